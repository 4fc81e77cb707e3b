// The packer's file system calls.
#include "pack/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "volume/volume.h"

#ifdef _WIN32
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

int ReadWholeFile(const char* path, std::vector<uint8_t>* bytes) {
  bytes->clear();
  FILE* file = fopen(path, "rb");
  if (!file) return errno != 0 ? errno : EIO;
  // Room for the whole file at once, so that an image is held once, not in a
  // buffer grown to twice its size; a file that grows meanwhile is read on.
  struct stat st;
  if (fstat(fileno(file), &st) == 0 && st.st_size > 0) bytes->reserve((size_t)st.st_size);
  uint8_t chunk[65536];
  size_t got;
  errno = 0;
  while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0)
    bytes->insert(bytes->end(), chunk, chunk + got);
  int error = ferror(file) ? (errno != 0 ? errno : EIO) : 0;
  fclose(file);
  return error;
}

static void AddOutputName(const char* name, std::map<std::pair<int, int>, std::string>* names) {
  int disk, slot;
  if (strlen(name) == 4 && ParseOutputName(name, &disk, &slot)) (*names)[{disk, slot}] = name;
}

#ifdef _WIN32
static bool IdentityOf(const char* path, uint64_t* volume, uint64_t* index) {
  HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return false;
  *volume = info.dwVolumeSerialNumber;
  *index = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
  return true;
}

bool IsSameFile(const char* first, const char* second) {
  uint64_t v1, i1, v2, i2;
  return IdentityOf(first, &v1, &i1) && IdentityOf(second, &v2, &i2) && v1 == v2 && i1 == i2;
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

static int CreateTemporary(const char* path, std::string* temp) {
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    char suffix[48];
    snprintf(suffix, sizeof(suffix), ".zelvrin-pack-%lu-%u", (unsigned long)GetCurrentProcessId(),
             attempt);
    *temp = std::string(path) + suffix;
    int fd = _open(temp->c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

static int WriteAll(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    unsigned chunk = size > (1u << 30) ? (1u << 30) : (unsigned)size;
    int written = _write(fd, bytes, chunk);
    if (written <= 0) return errno != 0 ? errno : EIO;
    bytes += written;
    size -= (size_t)written;
  }
  return _commit(fd) == 0 ? 0 : errno;
}

static int CloseFile(int fd) {
  return _close(fd);
}

int MoveIntoPlace(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  return GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
}

void RemoveFile(const char* path) {
  _unlink(path);
}
#else
bool IsSameFile(const char* first, const char* second) {
  struct stat a, b, link;
  if (stat(first, &a) != 0) return false;
  if (stat(second, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
  return lstat(second, &link) == 0 && a.st_dev == link.st_dev && a.st_ino == link.st_ino;
}

void ListOutputNames(std::map<std::pair<int, int>, std::string>* names) {
  DIR* folder = opendir(".");
  if (!folder) return;
  while (const dirent* entry = readdir(folder)) AddOutputName(entry->d_name, names);
  closedir(folder);
}

static int CreateTemporary(const char* path, std::string* temp) {
  *temp = std::string(path) + ".zelvrin-pack-XXXXXX";
  int fd = mkstemp(&(*temp)[0]);
  if (fd < 0) return -1;
  // mkstemp makes the file private; the image gets what a new file gets.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  return fd;
}

static int WriteAll(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : EIO;
    bytes += written;
    size -= (size_t)written;
  }
  // On the disk before it replaces NEWIMAGE, so that a crash leaves the old
  // or the new image, never a part of one.
  return fsync(fd) == 0 ? 0 : errno;
}

static int CloseFile(int fd) {
  return close(fd);
}

int MoveIntoPlace(const char* from, const char* to) {
  return rename(from, to) == 0 ? 0 : errno;
}

void RemoveFile(const char* path) {
  unlink(path);
}
#endif

int WriteTemporaryFile(const char* path, const std::vector<uint8_t>& bytes, std::string* temp) {
  int fd = CreateTemporary(path, temp);
  if (fd < 0) return errno != 0 ? errno : EIO;
  int error = WriteAll(fd, bytes.data(), bytes.size());
  if (CloseFile(fd) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (error != 0) RemoveFile(temp->c_str());
  return error;
}
