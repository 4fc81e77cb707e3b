// The packer's file system and signal calls.
#include "pack/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "volume/volume.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The temporary file's path, for the signal handlers too: written before the
// file is created, and armed only while the file exists under it.
char g_tempPath[4096 + 16];
volatile sig_atomic_t g_tempArmed = 0;

// The temporary file's last component is NEWIMAGE's, cut by the tail's length
// when it is this long, so that it grows no longer than NEWIMAGE's own.
const size_t kTailSize = 8;  // ".~" and six letters or digits
const size_t kCutFrom = 16;

void AddOutputName(const char* name, std::map<std::pair<int, int>, std::string>* names) {
  int disk, slot;
  if (strlen(name) == 4 && ParseOutputName(name, &disk, &slot)) (*names)[{disk, slot}] = name;
}

// Where the last component of `path` begins.
size_t LastComponent(const char* path) {
  size_t start = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    bool separator = path[i] == '/';
#ifdef _WIN32
    separator = separator || path[i] == '\\' || path[i] == ':';
#endif
    if (separator) start = i + 1;
  }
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

#ifdef _WIN32
namespace {

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}

HANDLE HandleOf(int fd) {
  return (HANDLE)_get_osfhandle(fd);
}

bool IdentityOfHandle(HANDLE h, uint64_t* volume, uint64_t* index) {
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return false;
  *volume = info.dwVolumeSerialNumber;
  *index = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
  return true;
}

int SystemWriteAt(int fd, const uint8_t* bytes, size_t size, int64_t offset) {
  while (size > 0) {
    DWORD chunk = size > (1u << 30) ? (1u << 30) : (DWORD)size;
    OVERLAPPED at = {};
    at.Offset = (DWORD)(uint64_t)offset;
    at.OffsetHigh = (DWORD)((uint64_t)offset >> 32);
    DWORD written = 0;
    if (!WriteFile(HandleOf(fd), bytes, chunk, &written, &at)) return ErrnoOf(GetLastError());
    if (written == 0) return EIO;
    bytes += written;
    size -= written;
    offset += written;
  }
  return 0;
}

int SystemCopyFile(int from, int to, int64_t size) {
  static uint8_t buffer[1 << 20];
  for (int64_t offset = 0; offset < size;) {
    size_t want =
        size - offset < (int64_t)sizeof(buffer) ? (size_t)(size - offset) : sizeof(buffer);
    size_t got = 0;
    int error = ReadAt(from, buffer, want, offset, &got);
    if (error != 0) return error;
    if (got == 0) return EIO;  // the image became shorter since it was opened
    error = SystemWriteAt(to, buffer, got, offset);
    if (error != 0) return error;
    offset += (int64_t)got;
  }
  return 0;
}

int SystemSyncFile(int fd) {
  return _commit(fd) == 0 ? 0 : errno;
}

int SystemCloseFile(int fd) {
  return _close(fd) == 0 ? 0 : errno;
}

int SystemMoveIntoPlace(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  return ErrnoOf(GetLastError());
}

// Runs on a thread of its own when Ctrl+C comes or the console closes. The
// temporary file was opened with FILE_SHARE_DELETE, so its name goes now and
// its bytes when the process ends; returning FALSE lets the default handler
// end the process.
BOOL WINAPI RemoveOnConsoleEvent(DWORD) {
  if (g_tempArmed) DeleteFileA(g_tempPath);
  g_tempArmed = 0;
  return FALSE;
}

}  // namespace

const FileSystemCalls kSystemFileSystem = {SystemCopyFile, SystemWriteAt, SystemSyncFile,
                                           SystemCloseFile, SystemMoveIntoPlace};

int OpenFolderFile(const char* name, int* fd, int64_t* size) {
  // The link itself, never what it points to; a folder opens too, to be told.
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ErrnoOf(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  bool regular = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                 (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                           FILE_ATTRIBUTE_DEVICE)) == 0;
  if (!regular) {
    CloseHandle(h);
    return kNotRegularFile;
  }
  *size = (int64_t)(((uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow);
  *fd = _open_osfhandle((intptr_t)h, _O_RDONLY | _O_BINARY);
  if (*fd < 0) {
    CloseHandle(h);
    return EMFILE;
  }
  return 0;
}

int ReadFromFile(int fd, uint8_t* bytes, size_t size, size_t* got) {
  *got = 0;
  while (*got < size) {
    size_t want = size - *got;
    int n = _read(fd, bytes + *got, want > (1u << 30) ? (1u << 30) : (unsigned)want);
    if (n < 0) return errno != 0 ? errno : EIO;
    if (n == 0) break;
    *got += (size_t)n;
  }
  return 0;
}

int ReadAt(int fd, uint8_t* bytes, size_t size, int64_t offset, size_t* got) {
  *got = 0;
  while (*got < size) {
    DWORD want = size - *got > (1u << 30) ? (1u << 30) : (DWORD)(size - *got);
    OVERLAPPED at = {};
    uint64_t position = (uint64_t)offset + *got;
    at.Offset = (DWORD)position;
    at.OffsetHigh = (DWORD)(position >> 32);
    DWORD n = 0;
    if (!ReadFile(HandleOf(fd), bytes + *got, want, &n, &at)) {
      DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      return ErrnoOf(error);
    }
    if (n == 0) break;
    *got += n;
  }
  return 0;
}

void CloseFolderFile(int fd) {
  _close(fd);
}

bool IsRegularFile(int fd) {
  struct _stati64 st;
  return _fstati64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

bool IsFolder(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsSameFile(int fd, const char* path) {
  uint64_t v1, i1, v2, i2;
  if (!IdentityOfHandle(HandleOf(fd), &v1, &i1)) return false;
  HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool known = IdentityOfHandle(h, &v2, &i2);
  CloseHandle(h);
  return known && v1 == v2 && i1 == i2;
}

void ListOutputNames(std::map<std::pair<int, int>, std::string>* names) {
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA("*", &found);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    AddOutputName(found.cFileName, names);
  } while (FindNextFileA(h, &found));
  FindClose(h);
}

int CreateTemporaryFile(const char* newPath, int* fd) {
  unsigned long long seed =
      NextSeed((unsigned long long)GetCurrentProcessId() << 32 ^ (unsigned long long)time(nullptr));
  for (int attempt = 0; attempt < 100; ++attempt, seed = NextSeed(seed)) {
    if (!FormTemporaryPath(newPath, seed >> 16)) return ENAMETOOLONG;
    // DELETE access and FILE_SHARE_DELETE let the console handler remove the
    // name while the file is open.
    HANDLE h = CreateFileA(g_tempPath, GENERIC_READ | GENERIC_WRITE | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return ErrnoOf(error);
    }
    g_tempArmed = 1;
    *fd = _open_osfhandle((intptr_t)h, _O_RDWR | _O_BINARY);
    if (*fd < 0) {
      CloseHandle(h);
      RemoveTemporaryFile();
      return EMFILE;
    }
    return 0;
  }
  return EEXIST;
}

int MoveTemporaryIntoPlace(const char* newPath) {
  int error = g_fileSystem.moveIntoPlace(g_tempPath, newPath);
  if (error == 0) g_tempArmed = 0;
  return error;
}

void RemoveTemporaryFile() {
  if (g_tempArmed) DeleteFileA(g_tempPath);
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

// Keeps the cleanup signals waiting while the temporary file and its armed
// state change together.
void HoldSignals(sigset_t* previous) {
  sigset_t held;
  sigemptyset(&held);
  for (int s : kCleanupSignals) sigaddset(&held, s);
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

int SystemWriteAt(int fd, const uint8_t* bytes, size_t size, int64_t offset) {
  while (size > 0) {
    ssize_t written = pwrite(fd, bytes, size, (off_t)offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : EIO;
    bytes += written;
    size -= (size_t)written;
    offset += written;
  }
  return 0;
}

// Copies [offset, end) of `from` to the same place in `to`: in the kernel
// where it can, else through a buffer.
int CopyRange(int from, int to, int64_t offset, int64_t end) {
#ifdef __linux__
  while (offset < end) {
    off_t in = (off_t)offset, out = (off_t)offset;
    ssize_t n = copy_file_range(from, &in, to, &out, (size_t)(end - offset), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
      break;  // not between these files: through the buffer
    if (n < 0) return errno;
    if (n == 0) return EIO;  // the image became shorter since it was opened
    offset += n;
  }
#endif
  static uint8_t buffer[1 << 20];
  while (offset < end) {
    size_t want = end - offset < (int64_t)sizeof(buffer) ? (size_t)(end - offset) : sizeof(buffer);
    size_t got = 0;
    int error = ReadAt(from, buffer, want, offset, &got);
    if (error != 0) return error;
    if (got == 0) return EIO;
    error = SystemWriteAt(to, buffer, got, offset);
    if (error != 0) return error;
    offset += (int64_t)got;
  }
  return 0;
}

// The new file takes the image's size first; then only the image's data is
// copied, so that a hole in a sparse image stays a hole.
int SystemCopyFile(int from, int to, int64_t size) {
  if (ftruncate(to, (off_t)size) != 0) return errno;
#if !defined(SEEK_DATA)
  // No way to find the holes here (WebAssembly's file system): every byte.
  return CopyRange(from, to, 0, size);
#else
  int64_t offset = 0;
  while (offset < size) {
    off_t data = lseek(from, (off_t)offset, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) return 0;  // nothing but a hole up to the end
      return CopyRange(from, to, offset, size);
    }
    off_t hole = lseek(from, data, SEEK_HOLE);
    int64_t end = hole < 0 || hole > size ? size : (int64_t)hole;
    if ((int64_t)data >= size) return 0;
    int error = CopyRange(from, to, (int64_t)data, end);
    if (error != 0) return error;
    offset = end;
  }
  return 0;
#endif
}

int SystemSyncFile(int fd) {
  return fsync(fd) == 0 ? 0 : errno;
}

int SystemCloseFile(int fd) {
  return close(fd) == 0 ? 0 : errno;
}

int SystemMoveIntoPlace(const char* from, const char* to) {
  return rename(from, to) == 0 ? 0 : errno;
}

}  // namespace

const FileSystemCalls kSystemFileSystem = {SystemCopyFile, SystemWriteAt, SystemSyncFile,
                                           SystemCloseFile, SystemMoveIntoPlace};

int OpenFolderFile(const char* name, int* fd, int64_t* size) {
  int opened = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (opened < 0) return errno == ELOOP ? kNotRegularFile : errno;
  struct stat st;
  if (fstat(opened, &st) != 0) {
    int error = errno;
    close(opened);
    return error;
  }
  if (!S_ISREG(st.st_mode)) {
    close(opened);
    return kNotRegularFile;
  }
  *fd = opened;
  *size = (int64_t)st.st_size;
  return 0;
}

int ReadFromFile(int fd, uint8_t* bytes, size_t size, size_t* got) {
  *got = 0;
  while (*got < size) {
    ssize_t n = read(fd, bytes + *got, size - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    *got += (size_t)n;
  }
  return 0;
}

int ReadAt(int fd, uint8_t* bytes, size_t size, int64_t offset, size_t* got) {
  *got = 0;
  while (*got < size) {
    ssize_t n = pread(fd, bytes + *got, size - *got, (off_t)(offset + (int64_t)*got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    *got += (size_t)n;
  }
  return 0;
}

void CloseFolderFile(int fd) {
  close(fd);
}

bool IsRegularFile(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsSameFile(int fd, const char* path) {
  struct stat opened, named, link;
  if (fstat(fd, &opened) != 0) return false;
  if (stat(path, &named) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
    return true;
  return lstat(path, &link) == 0 && opened.st_dev == link.st_dev && opened.st_ino == link.st_ino;
}

void ListOutputNames(std::map<std::pair<int, int>, std::string>* names) {
  DIR* folder = opendir(".");
  if (!folder) return;
  while (const dirent* entry = readdir(folder)) AddOutputName(entry->d_name, names);
  closedir(folder);
}

int CreateTemporaryFile(const char* newPath, int* fd) {
  unsigned long long seed =
      NextSeed((unsigned long long)getpid() << 32 ^ (unsigned long long)time(nullptr));
  for (int attempt = 0; attempt < 100; ++attempt, seed = NextSeed(seed)) {
    if (!FormTemporaryPath(newPath, seed >> 16)) return ENAMETOOLONG;
    sigset_t previous;
    HoldSignals(&previous);
    // The image gets what a new file gets: 0666 less the umask.
    int opened = open(g_tempPath, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    int error = opened < 0 ? errno : 0;
    if (opened >= 0) g_tempArmed = 1;
    ReleaseSignals(&previous);
    if (opened >= 0) {
      *fd = opened;
      return 0;
    }
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

int MoveTemporaryIntoPlace(const char* newPath) {
  sigset_t previous;
  HoldSignals(&previous);
  int error = g_fileSystem.moveIntoPlace(g_tempPath, newPath);
  if (error == 0) g_tempArmed = 0;
  ReleaseSignals(&previous);
  return error;
}

void RemoveTemporaryFile() {
  sigset_t previous;
  HoldSignals(&previous);
  if (g_tempArmed) unlink(g_tempPath);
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
}
#endif

FileSystemCalls g_fileSystem = kSystemFileSystem;

const char* GetTemporaryPath() {
  return g_tempPath;
}
