// The system's file system calls: the Windows half, then the POSIX half,
// with what both halves share around them, and the table that hands them to
// a run. Nothing else reaches them: every call is made through a table.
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

int ReadAt(int fd, uint8_t* bytes, size_t size, int64_t offset, size_t* got);
int WriteAt(int fd, const uint8_t* bytes, size_t size, int64_t offset);

// Copies [offset, end) of `from` to the same place in `to` through a buffer,
// by position.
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
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

namespace {

// One call moves at most this much: ReadFile and WriteFile count in 32 bits.
const size_t kLargestChunk = (size_t)1 << 30;

HANDLE HandleOf(int fd) {
  return (HANDLE)_get_osfhandle(fd);
}

int StatusOfHandle(HANDLE h, FileStatus* status) {
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE) return EBADF;
  if (!GetFileInformationByHandle(h, &info)) return ErrnoOfSystemError(GetLastError());
  status->identity.device = info.dwVolumeSerialNumber;
  status->identity.node = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
  DWORD attributes = info.dwFileAttributes;
  status->kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kFolder
                 : (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0 ||
                         GetFileType(h) != FILE_TYPE_DISK
                     ? kOtherKind
                     : kRegularFile;
  status->size = status->kind == kRegularFile
                     ? (int64_t)(((uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow)
                     : 0;
  return 0;
}

int StatusOfName(const char* name, bool followLink, FileStatus* status) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ErrnoOfSystemError(GetLastError());
  int error = StatusOfHandle(h, status);
  CloseHandle(h);
  return error;
}

int StatusOfFile(int fd, FileStatus* status) {
  return StatusOfHandle(HandleOf(fd), status);
}

int ListFolder(void (*visit)(const char* name, void* context), void* context) {
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA("*", &found);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : ErrnoOfSystemError(error);
  }
  do {
    visit(found.cFileName, context);
  } while (FindNextFileA(h, &found));
  DWORD error = GetLastError();
  FindClose(h);
  return error == ERROR_NO_MORE_FILES ? 0 : ErrnoOfSystemError(error);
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

int OpenSeekable(const char* path, int* fd, int64_t* size) {
  struct _stati64 st;
  if (_stati64(path, &st) == 0 && (st.st_mode & _S_IFMT) != _S_IFREG) return kNotRegularFile;
  int opened = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (opened < 0) return errno != 0 ? errno : EIO;
  if (_fstati64(opened, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
    _close(opened);
    return kNotRegularFile;
  }
  *fd = opened;
  *size = st.st_size > 0 ? (int64_t)st.st_size : 0;
  return 0;
}

int OpenRegular(const char* name, int* fd, int64_t* size) {
  // The link itself, never what it points to; a folder opens too, to be told.
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ErrnoOfSystemError(GetLastError());
  FileStatus status;
  int error = StatusOfHandle(h, &status);
  if (error != 0 || status.kind != kRegularFile) {
    CloseHandle(h);
    return error != 0 ? error : kNotRegularFile;
  }
  *size = status.size;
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

// DELETE access and FILE_SHARE_DELETE let the console handler remove the name
// while the file is open.
int CreateTemporary(const char* name, int* fd) {
  HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE | DELETE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ErrnoOfSystemError(GetLastError());
  *fd = _open_osfhandle((intptr_t)h, _O_RDWR | _O_BINARY);
  if (*fd < 0) {
    CloseHandle(h);
    DeleteFileA(name);
    return EMFILE;
  }
  return 0;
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

}  // namespace

bool IsPathSeparator(char c) {
  return c == '/' || c == '\\' || c == ':';
}

#else
namespace {

int StatusOfStat(const struct stat& st, FileStatus* status) {
  status->identity.device = (uint64_t)st.st_dev;
  status->identity.node = (uint64_t)st.st_ino;
  status->kind = S_ISREG(st.st_mode)   ? kRegularFile
                 : S_ISDIR(st.st_mode) ? kFolder
                 : S_ISBLK(st.st_mode) ? kBlockDevice
                                       : kOtherKind;
  status->size = S_ISREG(st.st_mode) ? (int64_t)st.st_size : 0;
  return 0;
}

// lstat without followLink: a symbolic link is looked at as itself.
int StatusOfName(const char* name, bool followLink, FileStatus* status) {
  struct stat st;
  if ((followLink ? stat(name, &st) : lstat(name, &st)) != 0) return errno;
  return StatusOfStat(st, status);
}

// A block device gives its size only by seeking to its end.
int StatusOfFile(int fd, FileStatus* status) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  StatusOfStat(st, status);
  if (status->kind == kBlockDevice) {
    off_t end = lseek(fd, 0, SEEK_END);
    status->size = end > 0 ? (int64_t)end : 0;
  }
  return 0;
}

// readdir gives null at the end and on an error, which only errno tells
// apart.
int ListFolder(void (*visit)(const char* name, void* context), void* context) {
  DIR* folder = opendir(".");
  if (!folder) return errno;
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(folder);
    if (!entry) {
      error = errno;
      break;
    }
    visit(entry->d_name, context);
  }
  closedir(folder);
  return error;
}

long long WriteOnce(int fd, const uint8_t* bytes, size_t size) {
  return write(fd, bytes, size);
}

// A regular file or a block device: bytes that are there again when read by
// position, and an end.
bool IsSeekable(const struct stat& st) {
  return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

int OpenSeekable(const char* path, int* fd, int64_t* size) {
  struct stat st;
  if (stat(path, &st) == 0 && !IsSeekable(st)) return kNotRegularFile;
  int opened = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (opened < 0) return errno;
  FileStatus status;
  int error = StatusOfFile(opened, &status);
  if (error != 0 || (status.kind != kRegularFile && status.kind != kBlockDevice)) {
    close(opened);
    return error != 0 ? error : kNotRegularFile;
  }
  *fd = opened;
  *size = status.size > 0 ? status.size : 0;
  return 0;
}

int OpenRegular(const char* name, int* fd, int64_t* size) {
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

int CreateTemporary(const char* name, int* fd) {
  *fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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

}  // namespace

bool IsPathSeparator(char c) {
  return c == '/';
}
#endif

namespace {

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

}  // namespace

const FileSystem kSystemFileSystem = {
    StatusOfName,    StatusOfFile, ListFolder,      OpenSeekable, OpenRegular, CreateExclusive,
    CreateTemporary, ReadFromFile, ReadAt,          WriteAll,     WriteAt,     CopyFileData,
    SyncFile,        CloseFile,    RenameReplacing, RemoveName,
};

// The name as given, and the name itself when it is a link, so that a link
// to the file and a dangling link over its name are both seen.
bool IsSameFile(const FileSystem& fs, int fd, const char* path) {
  FileStatus opened, named;
  if (fs.statusOfFile(fd, &opened) != 0) return false;
  if (fs.statusOfName(path, true, &named) == 0 && SameFile(opened.identity, named.identity))
    return true;
  return fs.statusOfName(path, false, &named) == 0 && SameFile(opened.identity, named.identity);
}
