// The in-process run: descriptors 1 and 2 pointed at files for the run, and
// the working folder changed, both put back afterwards.
#include "tests/support/in_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "tests/support/files.h"

namespace zelvrin_test {

InProcessRun RunInProcess(RunFunction program, const std::vector<std::string>& args,
                          const std::string& dir, const FileSystem& fs) {
  InProcessRun run;
  std::string outPath = dir + "/..stdout", errPath = dir + "/..stderr";
  // Flushed first so output buffered before the run still goes to the real streams.
  fflush(stdout);
  fflush(stderr);
  // Saved so both streams and the folder can be put back afterwards.
  int savedOut = dup(1), savedErr = dup(2), home = open(".", O_RDONLY);
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(out, 1);
  dup2(err, 2);
  close(out);
  close(err);
  if (chdir(dir.c_str()) == 0) {
    // A copy, since argv needs writable char pointers.
    std::vector<std::string> owned = args;
    std::vector<char*> argv;
    for (std::string& a : owned) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // If chdir fails the program never runs and status stays -1.
    run.status = program((int)owned.size(), argv.data(), fs);
  }
  // Flushed while 1 and 2 still point at the files, so the run's buffered output lands there.
  fflush(stdout);
  fflush(stderr);
  // Clears error and end flags the run may have left on stdout.
  clearerr(stdout);
  bool returned = fchdir(home) == 0;
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  close(home);
  // Failing to return marks the run -1 even if the program ran.
  if (!returned) run.status = -1;
  Bytes o, e;
  ReadWholeFile(outPath, &o);
  ReadWholeFile(errPath, &e);
  run.out.assign(o.begin(), o.end());
  run.err.assign(e.begin(), e.end());
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return run;
}

}  // namespace zelvrin_test
