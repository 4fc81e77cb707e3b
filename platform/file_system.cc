// The file system calls: the Windows half, then the POSIX half, with what
// both halves share around them.
#include "platform/file_system.h"

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Copies [offset, end) of `from` to the same place in `to` through a buffer,
// by position, with the calls below.
int CopyThroughBuffer(int from, int to, int64_t offset, int64_t end) {
  static uint8_t buffer[1 << 20];
  while (offset < end) {
    size_t want = end - offset < (int64_t)sizeof(buffer) ? (size_t)(end - offset) : sizeof(buffer);
    size_t got = 0;
    int error = ReadAt(from, buffer, want, offset, &got);
    if (error != 0) return error;
    if (got == 0) return EIO;  // the file became shorter since it was opened
    error = WriteAt(to, buffer, got, offset);
    if (error != 0) return error;
    offset += (int64_t)got;
  }
  return 0;
}

}  // namespace

#ifdef _WIN32
namespace {

// One call moves at most this much: ReadFile and WriteFile count in 32 bits.
const size_t kLargestChunk = (size_t)1 << 30;

}  // namespace

int ErrnoOfSystemError(unsigned long error) {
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

namespace {

HANDLE HandleOf(int fd) {
  return (HANDLE)_get_osfhandle(fd);
}

bool IdentityOfHandle(HANDLE h, FileIdentity* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return false;
  id->device = info.dwVolumeSerialNumber;
  id->node = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
  return true;
}

// The identity of what `name` leads to; `flags` add FILE_FLAG_OPEN_REPARSE_POINT
// to look at a link itself.
bool IdentityOfOpened(const char* name, DWORD flags, FileIdentity* id) {
  HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool known = IdentityOfHandle(h, id);
  CloseHandle(h);
  return known;
}

OVERLAPPED At(int64_t offset) {
  OVERLAPPED at = {};
  at.Offset = (DWORD)(uint64_t)offset;
  at.OffsetHigh = (DWORD)((uint64_t)offset >> 32);
  return at;
}

// One write at the file's position: the bytes written, or -1 with errno set.
long long WriteOnce(int fd, const uint8_t* bytes, size_t size) {
  return _write(fd, bytes, size > kLargestChunk ? (unsigned)kLargestChunk : (unsigned)size);
}

}  // namespace

bool IdentityOfDescriptor(int fd, FileIdentity* id) {
  return IdentityOfHandle(HandleOf(fd), id);
}

bool IdentityOfName(const char* name, FileIdentity* id) {
  return IdentityOfOpened(name, FILE_FLAG_OPEN_REPARSE_POINT, id);
}

bool IsSameFile(int fd, const char* path) {
  FileIdentity opened, named;
  return IdentityOfDescriptor(fd, &opened) && IdentityOfOpened(path, 0, &named) &&
         SameFile(opened, named);
}

bool IsRegularFile(int fd) {
  struct _stati64 st;
  return _fstati64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

bool IsFolder(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsPathSeparator(char c) {
  return c == '/' || c == '\\' || c == ':';
}

bool OpenSeekableFile(const char* path, int* fd, int64_t* size) {
  struct _stati64 st;
  if (_stati64(path, &st) == 0 && (st.st_mode & _S_IFMT) != _S_IFREG) return false;
  int opened = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (opened < 0) return false;
  if (_fstati64(opened, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
    _close(opened);
    return false;
  }
  *fd = opened;
  *size = st.st_size > 0 ? (int64_t)st.st_size : 0;
  return true;
}

int OpenRegularFile(const char* name, int* fd, int64_t* size) {
  // The link itself, never what it points to; a folder opens too, to be told.
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ErrnoOfSystemError(GetLastError());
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

int CreateExclusive(const char* name, int* fd) {
  *fd = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  return *fd >= 0 ? 0 : errno != 0 ? errno : EIO;
}

int RemoveName(const char* name) {
  return _unlink(name) == 0 ? 0 : errno;
}

int ReadFromFile(int fd, uint8_t* bytes, size_t size, size_t* got) {
  *got = 0;
  while (*got < size) {
    size_t want = size - *got;
    int n =
        _read(fd, bytes + *got, want > kLargestChunk ? (unsigned)kLargestChunk : (unsigned)want);
    if (n < 0) return errno != 0 ? errno : EIO;
    if (n == 0) break;
    *got += (size_t)n;
  }
  return 0;
}

int ReadAt(int fd, uint8_t* bytes, size_t size, int64_t offset, size_t* got) {
  *got = 0;
  while (*got < size) {
    DWORD want = size - *got > kLargestChunk ? (DWORD)kLargestChunk : (DWORD)(size - *got);
    OVERLAPPED at = At(offset + (int64_t)*got);
    DWORD n = 0;
    // Past the end of the file ReadFile fails with ERROR_HANDLE_EOF.
    if (!ReadFile(HandleOf(fd), bytes + *got, want, &n, &at)) {
      DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      return ErrnoOfSystemError(error);
    }
    if (n == 0) break;
    *got += n;
  }
  return 0;
}

int WriteAt(int fd, const uint8_t* bytes, size_t size, int64_t offset) {
  while (size > 0) {
    DWORD chunk = size > kLargestChunk ? (DWORD)kLargestChunk : (DWORD)size;
    OVERLAPPED at = At(offset);
    DWORD written = 0;
    if (!WriteFile(HandleOf(fd), bytes, chunk, &written, &at))
      return ErrnoOfSystemError(GetLastError());
    if (written == 0) return EIO;
    bytes += written;
    size -= written;
    offset += written;
  }
  return 0;
}

int CopyFileData(int from, int to, int64_t size) {
  return CopyThroughBuffer(from, to, 0, size);
}

int SyncFile(int fd) {
  return _commit(fd) == 0 ? 0 : errno;
}

int CloseFile(int fd) {
  return _close(fd) == 0 ? 0 : errno != 0 ? errno : EIO;
}

int RenameReplacing(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  return ErrnoOfSystemError(GetLastError());
}

void ForEachNameInFolder(void (*visit)(const char* name, void* context), void* context) {
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA("*", &found);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    visit(found.cFileName, context);
  } while (FindNextFileA(h, &found));
  FindClose(h);
}

#else
namespace {

bool IdentityOfStat(const struct stat& st, FileIdentity* id) {
  id->device = (uint64_t)st.st_dev;
  id->node = (uint64_t)st.st_ino;
  return true;
}

long long WriteOnce(int fd, const uint8_t* bytes, size_t size) {
  return write(fd, bytes, size);
}

// A regular file or a block device: bytes that are there again when read by
// position, and an end.
bool IsSeekable(const struct stat& st) {
  return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

// Copies [offset, end) of `from` to the same place in `to`: in the kernel
// where it can, else through the buffer.
int CopyRange(int from, int to, int64_t offset, int64_t end) {
#ifdef __linux__
  while (offset < end) {
    off_t in = (off_t)offset, out = (off_t)offset;
    ssize_t n = copy_file_range(from, &in, to, &out, (size_t)(end - offset), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
      break;  // not between these files: through the buffer
    if (n < 0) return errno;
    if (n == 0) return EIO;  // the file became shorter since it was opened
    offset += n;
  }
#endif
  return CopyThroughBuffer(from, to, offset, end);
}

}  // namespace

bool IdentityOfDescriptor(int fd, FileIdentity* id) {
  struct stat st;
  return fstat(fd, &st) == 0 && IdentityOfStat(st, id);
}

// lstat: a symbolic link is looked at as itself, never followed.
bool IdentityOfName(const char* name, FileIdentity* id) {
  struct stat st;
  return lstat(name, &st) == 0 && IdentityOfStat(st, id);
}

bool IsSameFile(int fd, const char* path) {
  FileIdentity opened, named;
  if (!IdentityOfDescriptor(fd, &opened)) return false;
  struct stat st;
  if (stat(path, &st) == 0 && IdentityOfStat(st, &named) && SameFile(opened, named)) return true;
  return IdentityOfName(path, &named) && SameFile(opened, named);
}

bool IsRegularFile(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsPathSeparator(char c) {
  return c == '/';
}

bool OpenSeekableFile(const char* path, int* fd, int64_t* size) {
  struct stat st;
  if (stat(path, &st) == 0 && !IsSeekable(st)) return false;
  int opened = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (opened < 0) return false;
  if (fstat(opened, &st) != 0 || !IsSeekable(st)) {
    close(opened);
    return false;
  }
  // A block device gives its size only by seeking to its end.
  int64_t bytes = S_ISREG(st.st_mode) ? (int64_t)st.st_size : (int64_t)lseek(opened, 0, SEEK_END);
  *fd = opened;
  *size = bytes > 0 ? bytes : 0;
  return true;
}

int OpenRegularFile(const char* name, int* fd, int64_t* size) {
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

// O_EXCL fails on any name that stands, a dangling symbolic link included,
// and never opens what stands there, so a named pipe cannot block the open.
int CreateExclusive(const char* name, int* fd) {
  *fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  return *fd >= 0 ? 0 : errno;
}

int RemoveName(const char* name) {
  return unlink(name) == 0 ? 0 : errno;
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

int WriteAt(int fd, const uint8_t* bytes, size_t size, int64_t offset) {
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

// The new file takes the old one's size first; then only the data is
// copied, so that a hole in a sparse file stays a hole.
int CopyFileData(int from, int to, int64_t size) {
  if (ftruncate(to, (off_t)size) != 0) return errno;
#if !defined(SEEK_DATA)
  // No way to find the holes here (WebAssembly's file system): every byte.
  return CopyRange(from, to, 0, size);
#else
  int64_t offset = 0;
  while (offset < size) {
    off_t data = lseek(from, (off_t)offset, SEEK_DATA);
    if (data < 0) {
      if (errno != ENXIO) return CopyRange(from, to, offset, size);
      // No data from here on: a hole up to the end, or a file that has
      // become shorter since its size was taken, which is no copy.
      struct stat st;
      if (fstat(from, &st) != 0) return errno;
      return (int64_t)st.st_size < size ? EIO : 0;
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

int SyncFile(int fd) {
  return fsync(fd) == 0 ? 0 : errno;
}

int CloseFile(int fd) {
  return close(fd) == 0 ? 0 : errno != 0 ? errno : EIO;
}

int RenameReplacing(const char* from, const char* to) {
  return rename(from, to) == 0 ? 0 : errno;
}

void ForEachNameInFolder(void (*visit)(const char* name, void* context), void* context) {
  DIR* folder = opendir(".");
  if (!folder) return;
  while (const dirent* entry = readdir(folder)) visit(entry->d_name, context);
  closedir(folder);
}
#endif

int WriteAll(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    long long written = WriteOnce(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 && errno != 0 ? errno : EIO;
    bytes += written;
    size -= (size_t)written;
  }
  return 0;
}
