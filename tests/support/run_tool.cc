// Process running for the end-to-end tests (POSIX).
#include "tests/support/run_tool.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#ifndef ZELVRIN_BINARY
#define ZELVRIN_BINARY ""
#endif
#ifndef ZELVRIN_PACK_BINARY
#define ZELVRIN_PACK_BINARY ""
#endif
#ifndef ZELVRIN_PATCH_BINARY
#define ZELVRIN_PATCH_BINARY ""
#endif

namespace zelvrin_test {

std::string ToolBinary() {
  const char* env = getenv("ZELVRIN_TEST_BINARY");
  return env && *env ? env : ZELVRIN_BINARY;
}

// In the child: puts the standard streams and limits in place. Returns false
// when something could not be set up.
static bool PrepareChild(const RunOptions& options, const std::string& outPath,
                         const std::string& errPath, int pipeWrite) {
  int in = open("/dev/null", O_RDONLY);
  int out = pipeWrite >= 0
                ? pipeWrite
                : open(options.stdoutPath.empty() ? outPath.c_str() : options.stdoutPath.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || err < 0) return false;
  // Above the standard three, so that the dup2 calls below never clobber one.
  int moved[3] = {fcntl(in, F_DUPFD, 10), fcntl(out, F_DUPFD, 10), fcntl(err, F_DUPFD, 10)};
  for (int fd : moved)
    if (fd < 0) return false;
  for (int fd = 0; fd < 3; ++fd) {
    bool closeIt = fd == 0   ? options.closeStdin
                   : fd == 1 ? options.closeStdout
                             : options.closeStderr;
    if (closeIt)
      close(fd);
    else if (dup2(moved[fd], fd) < 0)
      return false;
  }
  for (int fd : {in, out, err, moved[0], moved[1], moved[2]})
    if (fd > 2) close(fd);
  // The signals that end a run at their default actions, whatever the test
  // runner was started with (a background job starts with SIGINT ignored),
  // but for those the test has the run start with ignored; and no core file
  // in the folder from a signal whose default action dumps one.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGALRM, SIGUSR1}) signal(s, SIG_DFL);
  for (int s : options.ignoredSignals) signal(s, SIG_IGN);
  struct rlimit noCore = {0, 0};
  if (setrlimit(RLIMIT_CORE, &noCore) != 0) return false;
  if (options.addressSpaceLimit >= 0) {
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = (rlim_t)options.addressSpaceLimit;
    if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
  }
  if (options.fileSizeLimit >= 0) {
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = (rlim_t)options.fileSizeLimit;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    // At its default action, which ends the process: the program under test
    // must ignore it itself.
    signal(SIGXFSZ, SIG_DFL);
  }
  return true;
}

// Reads from `fd` until `lines` newlines have come or the writer is done.
static std::string ReadLines(int fd, int lines) {
  std::string got;
  char buffer[4096];
  while (lines > 0) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && lines > 0; ++i) {
      got += buffer[i];
      if (buffer[i] == '\n') --lines;
    }
  }
  return got;
}

std::string PackBinary() {
  const char* env = getenv("ZELVRIN_PACK_TEST_BINARY");
  return env && *env ? env : ZELVRIN_PACK_BINARY;
}

std::string PatchBinary() {
  const char* env = getenv("ZELVRIN_PATCH_TEST_BINARY");
  return env && *env ? env : ZELVRIN_PATCH_BINARY;
}

static StartedRun StartProgram(const std::string& binary, const std::vector<std::string>& args,
                               const std::string& workDir, const RunOptions& options);
static ToolRun RunProgram(const std::string& binary, const std::vector<std::string>& args,
                          const std::string& workDir, const RunOptions& options);

ToolRun RunTool(const std::vector<std::string>& args, const std::string& workDir,
                const RunOptions& options) {
  return RunProgram(ToolBinary(), args, workDir, options);
}

ToolRun RunPack(const std::vector<std::string>& args, const std::string& workDir,
                const RunOptions& options) {
  return RunProgram(PackBinary(), args, workDir, options);
}

ToolRun RunPatch(const std::vector<std::string>& args, const std::string& workDir,
                 const RunOptions& options) {
  return RunProgram(PatchBinary(), args, workDir, options);
}

StartedRun StartPack(const std::vector<std::string>& args, const std::string& workDir,
                     const RunOptions& options) {
  return StartProgram(PackBinary(), args, workDir, options);
}

// A pipe whose buffer is full: its write end blocks again, its read end is
// kept by the caller and never read.
static void FillPipe(int fds[2]) {
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  int flags = fcntl(fds[1], F_GETFL);
  fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
  char block[4096] = {};
  while (write(fds[1], block, sizeof(block)) > 0) {
  }
  while (write(fds[1], block, 1) > 0) {
  }
  fcntl(fds[1], F_SETFL, flags);
}

static StartedRun StartProgram(const std::string& binary, const std::vector<std::string>& args,
                               const std::string& workDir, const RunOptions& options) {
  StartedRun started;
  started.capture = std::make_shared<ScratchFolder>();
  std::string outPath = started.capture->File("stdout"), errPath = started.capture->File("stderr");
  std::vector<std::string> argv;
  const char* launcher = getenv("ZELVRIN_TEST_LAUNCHER");
  if (launcher && *launcher) argv.push_back(launcher);
  argv.push_back(binary);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  if (options.stdoutPipeFull) {
    FillPipe(pipeFds);
  } else if (options.stdoutLinesRead > 0 || options.stdoutReaderGone) {
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    if (options.stdoutReaderGone) {
      close(pipeFds[0]);
      pipeFds[0] = -1;
    }
  }
  // A forked child starts with the test's resident pages, and the peak that
  // wait4 gives counts them: memory this process freed but kept goes back
  // first, so that the peak is the program's own.
  malloc_trim(0);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (pipeFds[0] >= 0) close(pipeFds[0]);
    if (!PrepareChild(options, outPath, errPath, pipeFds[1]) || chdir(workDir.c_str()) != 0)
      _exit(127);
    execvp(cargv[0], cargv.data());
    _exit(127);
  }
  if (pipeFds[1] >= 0) close(pipeFds[1]);
  started.pid = pid;
  started.pipeRead = pipeFds[0];
  started.captureOut = pipeFds[1] < 0 && options.stdoutPath.empty() && !options.closeStdout;
  return started;
}

ToolRun WaitFor(StartedRun* started) {
  ToolRun run;
  int wstatus = 0;
  struct rusage usage = {};
  // A reader that never read goes away first: a run blocked on its report
  // gets EPIPE and ends.
  if (started->pipeRead >= 0) close(started->pipeRead);
  started->pipeRead = -1;
  while (wait4(started->pid, &wstatus, 0, &usage) < 0) {
  }
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  run.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  run.peakKiB = usage.ru_maxrss;
  if (started->captureOut) {
    Bytes out = ReadFileBytes(started->capture->File("stdout"));
    run.out.assign(out.begin(), out.end());
  }
  Bytes err = ReadFileBytes(started->capture->File("stderr"));
  run.err.assign(err.begin(), err.end());
  return run;
}

// Options that leave the program's standard output and error to the capture
// files and set no limit.
static bool PlainOptions(const RunOptions& o) {
  return !o.closeStdin && !o.closeStdout && !o.closeStderr && o.stdoutPath.empty() &&
         o.stdoutLinesRead <= 0 && !o.stdoutReaderGone && !o.stdoutPipeFull &&
         o.fileSizeLimit < 0 && o.addressSpaceLimit < 0 && o.ignoredSignals.empty();
}

static ToolRun RunProgram(const std::string& binary, const std::vector<std::string>& args,
                          const std::string& workDir, const RunOptions& options) {
  if (UnderLauncher() && PlainOptions(options)) {
    // Each program says why whenever it fails, on standard error. A failure
    // with nothing on either stream is the launcher's: Wine now and then
    // fails to start a program (seen once in six CI runs: status 1, no
    // output, no file written). It is run again, twice at most, and each
    // such failure is said in the test's log.
    ToolRun run;
    for (int attempt = 1; attempt <= 3; ++attempt) {
      StartedRun started = StartProgram(binary, args, workDir, options);
      run = WaitFor(&started);
      if (run.status == 0 || !run.out.empty() || !run.err.empty()) break;
      fprintf(stderr, "run_tool: %s under %s: status %d and no output (attempt %d)\n",
              binary.c_str(), getenv("ZELVRIN_TEST_LAUNCHER"), run.status, attempt);
    }
    return run;
  }
  StartedRun started = StartProgram(binary, args, workDir, options);
  if (options.stdoutLinesRead <= 0) return WaitFor(&started);
  // The reader takes its lines while the program writes, then goes away
  // (WaitFor closes the pipe).
  std::string lines = ReadLines(started.pipeRead, options.stdoutLinesRead);
  ToolRun run = WaitFor(&started);
  run.out = lines;
  return run;
}

bool UnderLauncher() {
  const char* launcher = getenv("ZELVRIN_TEST_LAUNCHER");
  return launcher && *launcher;
}

}  // namespace zelvrin_test
