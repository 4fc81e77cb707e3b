// Runs the built programs, zelvrin, zelvrin-pack and zelvrin-patch, in a folder and
// captures what they printed (POSIX).
#ifndef ZELVRIN_TESTS_SUPPORT_RUN_TOOL_H_
#define ZELVRIN_TESTS_SUPPORT_RUN_TOOL_H_

#include <memory>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace zelvrin_test {

struct ToolRun {
  int status = -1;   // exit status; -1 when the process did not exit normally
  int signal = 0;    // the signal that ended the process, 0 when it exited
  std::string out;   // standard output bytes
  std::string err;   // standard error bytes
  long peakKiB = 0;  // the process's peak resident memory (of the launcher too, under one)
};

// The binary under test: ZELVRIN_TEST_BINARY from the environment when set,
// else the path the build compiled in. ZELVRIN_TEST_LAUNCHER (for example
// "wine") runs it through another program.
std::string ToolBinary();
// The packer under test: ZELVRIN_PACK_TEST_BINARY, or the path the build
// compiled in.
std::string PackBinary();
// The patch program under test: ZELVRIN_PATCH_TEST_BINARY, or the path the
// build compiled in.
std::string PatchBinary();

// How the standard streams and limits around a run differ from the usual:
// standard input empty, standard output and error captured.
struct RunOptions {
  bool closeStdin = false;
  bool closeStdout = false;
  bool closeStderr = false;
  std::string stdoutPath;  // standard output goes to this file (/dev/full, say)
  // Standard output is a pipe whose reader goes away after this many lines,
  // as `| head -N` does; what it read is the run's `out`. 0: not a pipe.
  int stdoutLinesRead = 0;
  // Standard output is a pipe whose reader is gone before the run starts, as
  // with `| true`.
  bool stdoutReaderGone = false;
  // Standard output is a pipe that is already full and that nobody reads;
  // the first write of the report blocks until the run is waited for, which
  // closes the pipe.
  bool stdoutPipeFull = false;
  // RLIMIT_FSIZE in bytes, with SIGXFSZ at its default action: a write past
  // it ends the program unless the program ignores the signal itself.
  long long fileSizeLimit = -1;
  // RLIMIT_AS in bytes, as `ulimit -v` sets it (in KiB): an allocation past
  // it fails.
  long long addressSpaceLimit = -1;
  // Signals ignored when the program starts, as nohup ignores SIGHUP.
  std::vector<int> ignoredSignals;
};

// Runs the binary with `args` in `workDir`.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& workDir,
                const RunOptions& options = RunOptions());
// The same with the packer.
ToolRun RunPack(const std::vector<std::string>& args, const std::string& workDir,
                const RunOptions& options = RunOptions());
// The same with the patch program.
ToolRun RunPatch(const std::vector<std::string>& args, const std::string& workDir,
                 const RunOptions& options = RunOptions());

// A run of a program that has been started and is not yet waited for, so
// that a test can look at the process and send it signals.
struct StartedRun {
  int pid = -1;
  std::shared_ptr<ScratchFolder> capture;  // where standard output and error go
  int pipeRead = -1;                       // the read end of a standard output pipe
  bool captureOut = true;
};
StartedRun StartPack(const std::vector<std::string>& args, const std::string& workDir,
                     const RunOptions& options = RunOptions());
ToolRun WaitFor(StartedRun* run);

// Whether the binary runs through another program (Wine): POSIX-only setup
// such as hard links and device files means nothing there.
bool UnderLauncher();

}  // namespace zelvrin_test

#endif  // ZELVRIN_TESTS_SUPPORT_RUN_TOOL_H_
