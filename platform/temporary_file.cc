// The temporary file: its name; its creation under a name, its renaming and
// removal and the signal cleanup, the Windows half, then the POSIX half; and
// the tries of names that both halves share.
#include "platform/temporary_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "platform/file_system.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// The temporary file's path, for the signal handlers too: written before the
// file is created, and armed only while the file exists under it.
char g_tempPath[4096 + 16];
volatile sig_atomic_t g_tempArmed = 0;

// The temporary file's last component is newPath's, cut by the tail's length
// when it is this long, so that it grows no longer than newPath's own.
const size_t kTailSize = 8;  // ".~" and six letters or digits
const size_t kCutFrom = 16;
// Names tried before a creation that keeps finding its name taken gives up.
const int kAttempts = 100;

// Where the last component of `path` begins.
size_t LastComponent(const char* path) {
  size_t start = 0;
  for (size_t i = 0; path[i] != '\0'; ++i)
    if (IsPathSeparator(path[i])) start = i + 1;
  return start;
}

// Writes a candidate temporary path for `newPath` into g_tempPath; false when
// it does not fit.
bool FormTemporaryPath(const char* newPath, unsigned long long seed) {
  size_t length = strlen(newPath);
  size_t base = LastComponent(newPath);
  size_t keep = length - base >= kCutFrom ? length - kTailSize : length;
  if (keep + kTailSize + 1 > sizeof(g_tempPath)) return false;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  memcpy(g_tempPath, newPath, keep);
  g_tempPath[keep] = '.';
  g_tempPath[keep + 1] = '~';
  for (size_t i = 0; i < kTailSize - 2; ++i) {
    g_tempPath[keep + 2 + i] = kLetters[seed % 36];
    seed /= 36;
  }
  g_tempPath[keep + kTailSize] = '\0';
  return true;
}

unsigned long long NextSeed(unsigned long long seed) {
  return seed * 6364136223846793005ull + 1442695040888963407ull;
}

}  // namespace

const char* GetTemporaryPath() {
  return g_tempPath;
}

#ifdef _WIN32
namespace {

// Runs on a thread of its own when Ctrl+C comes or the console closes. The
// temporary file was opened with FILE_SHARE_DELETE, so its name goes now and
// its bytes when the process ends; returning FALSE lets the default handler
// end the process.
BOOL WINAPI RemoveOnConsoleEvent(DWORD) {
  if (g_tempArmed) DeleteFileA(g_tempPath);
  g_tempArmed = 0;
  return FALSE;
}

unsigned long long ProcessNumber() {
  return GetCurrentProcessId();
}

// Creates the file at g_tempPath, only where nothing stands, and arms the
// cleanup; EEXIST when the name is taken.
int CreateAtTemporaryPath(const FileSystem& fs, int* fd) {
  int error = fs.createTemporary(g_tempPath, fd);
  if (error == 0) g_tempArmed = 1;
  return error;
}

}  // namespace

int MoveTemporaryIntoPlace(const FileSystem& fs, const char* newPath) {
  int error = fs.renameReplacing(g_tempPath, newPath);
  if (error == 0) g_tempArmed = 0;
  return error;
}

void RemoveTemporaryFile(const FileSystem& fs) {
  if (g_tempArmed) fs.removeName(g_tempPath);
  g_tempArmed = 0;
}

void RemoveTemporaryFileOnSignals() {
  SetConsoleCtrlHandler(RemoveOnConsoleEvent, TRUE);
}

#else
namespace {

// Every signal that ends a process by default and may be caught, as sort -o
// takes them; SIGPIPE and SIGXFSZ are ignored instead, SIGKILL cannot be
// caught.
const int kCleanupSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGALRM,
                               SIGUSR1, SIGUSR2, SIGPROF, SIGVTALRM, SIGXCPU};
// The signals of a fault: abort (an assert, a failed allocation outside the
// packer's own code), a bus error, a bad address.
const int kFaultSignals[] = {SIGABRT, SIGBUS, SIGSEGV};

// Keeps the signals that remove the temporary file waiting while the file
// and its armed state change together: a signal between creating the file
// and arming the cleanup would leave it behind. The fault signals are held
// too, since kill can send them at that moment as well; a fault of the
// process's own cannot arise within these few calls.
void HoldSignals(sigset_t* previous) {
  sigset_t held;
  sigemptyset(&held);
  for (int s : kCleanupSignals) sigaddset(&held, s);
  for (int s : kFaultSignals) sigaddset(&held, s);
  sigprocmask(SIG_BLOCK, &held, previous);
}

void ReleaseSignals(const sigset_t* previous) {
  sigprocmask(SIG_SETMASK, previous, nullptr);
}

// Only calls that a signal handler may make: unlink, signal, raise. The
// signal stays blocked until the handler returns, and is then taken with its
// default action.
void RemoveTemporaryAndEnd(int signalNumber) {
  if (g_tempArmed) unlink(g_tempPath);
  g_tempArmed = 0;
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

unsigned long long ProcessNumber() {
  return (unsigned long long)getpid();
}

// Creates the file at g_tempPath, only where nothing stands, and arms the
// cleanup with no signal between the two; EEXIST when the name is taken.
int CreateAtTemporaryPath(const FileSystem& fs, int* fd) {
  sigset_t previous;
  HoldSignals(&previous);
  int error = fs.createTemporary(g_tempPath, fd);
  if (error == 0) g_tempArmed = 1;
  ReleaseSignals(&previous);
  return error;
}

}  // namespace

int MoveTemporaryIntoPlace(const FileSystem& fs, const char* newPath) {
  sigset_t previous;
  HoldSignals(&previous);
  int error = fs.renameReplacing(g_tempPath, newPath);
  if (error == 0) g_tempArmed = 0;
  ReleaseSignals(&previous);
  return error;
}

void RemoveTemporaryFile(const FileSystem& fs) {
  sigset_t previous;
  HoldSignals(&previous);
  if (g_tempArmed) fs.removeName(g_tempPath);
  g_tempArmed = 0;
  ReleaseSignals(&previous);
}

void RemoveTemporaryFileOnSignals() {
  for (int s : kCleanupSignals) {
    struct sigaction action;
    if (sigaction(s, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
    memset(&action, 0, sizeof(action));
    action.sa_handler = RemoveTemporaryAndEnd;
    sigemptyset(&action.sa_mask);
    for (int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
    sigaction(s, &action, nullptr);
  }
  // A fault ends the process from inside its own work, where nothing may be
  // held back; the name goes as best it can, and the signal then ends the
  // process with its default action (and core dump).
  for (int s : kFaultSignals) {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = RemoveTemporaryAndEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(s, &action, nullptr);
  }
}
#endif

// Names are tried until one is free: another process may be creating its own
// temporary file beside the same new image.
int CreateTemporaryFile(const FileSystem& fs, const char* newPath, int* fd) {
  unsigned long long seed = NextSeed(ProcessNumber() << 32 ^ (unsigned long long)time(nullptr));
  for (int attempt = 0; attempt < kAttempts; ++attempt, seed = NextSeed(seed)) {
    if (!FormTemporaryPath(newPath, seed >> 16)) return ENAMETOOLONG;
    int error = CreateAtTemporaryPath(fs, fd);
    if (error != EEXIST) return error;
  }
  return EEXIST;
}
