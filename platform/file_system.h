// The file system as both programs and the reader see it: one table of calls,
// handed to each run, on POSIX systems and on Windows, with the two halves
// side by side in file_system.cc. A descriptor is the C runtime's on
// Windows. Every call returns 0 or the error's errno value; none of them
// allocates. A test hands a run a table of its own to make any call fail.
#ifndef ZELVRIN_PLATFORM_FILE_SYSTEM_H_
#define ZELVRIN_PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>

// What a file is, whichever name leads to it: its device (volume) and its
// node (file index). Two names lead to one file exactly when their
// identities are the same: a hard link, or a name in another letter case on
// a file system that ignores case.
struct FileIdentity {
  uint64_t device;
  uint64_t node;
};

inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.node == b.node;
}

enum FileKind {
  kRegularFile,
  kFolder,
  kBlockDevice,
  kOtherKind,  // a named pipe, a character device, a socket, a link looked at itself
};

struct FileStatus {
  FileIdentity identity;
  FileKind kind;
  int64_t size;  // of a regular file or a block device; 0 for anything else
};

// What the opening calls give, in place of an errno value, for a file of a
// kind they refuse.
const int kNotRegularFile = -1;

struct FileSystem {
  // What stands under `name`: with followLink, what a symbolic link leads to;
  // without, a link (a reparse point on Windows) is looked at as itself.
  // ENOENT when nothing stands there.
  int (*statusOfName)(const char* name, bool followLink, FileStatus* status);
  int (*statusOfFile)(int fd, FileStatus* status);
  // Calls visit(name, context) for every name in the current folder ("." and
  // ".." included on POSIX); an error when the folder cannot be listed whole.
  int (*listFolder)(void (*visit)(const char* name, void* context), void* context);

  // Opens `path` for reading by position: a regular file, or a block device
  // where there are any, whose bytes are there again when read again and
  // which ends. Anything else (a folder, a named pipe, a terminal, a device
  // such as /dev/urandom) is looked at before it is opened and refused
  // (kNotRegularFile) without being opened, and a named pipe put in its place
  // in between is refused without waiting for a writer. *size is its size.
  int (*openSeekable)(const char* path, int* fd, int64_t* size);
  // Opens the file `name` for reading without following a symbolic link (or
  // a reparse point) and without waiting for a writer: kNotRegularFile for a
  // link, a named pipe, a device or a folder. *size is the open file's size.
  int (*openRegular)(const char* name, int* fd, int64_t* size);
  // Creates the file `name` for writing only where nothing stands under that
  // name (O_CREAT | O_EXCL), never opening what stands there: a symbolic
  // link, a dangling one included, or a named pipe gives EEXIST. Binary on
  // Windows; what a new file gets on POSIX (0666 less the umask).
  int (*createExclusive)(const char* name, int* fd);
  // The same, opened for reading and writing, and on Windows with the
  // sharing that lets its name be removed while it is open.
  int (*createTemporary)(const char* name, int* fd);

  // Reads from the file's current position until `size` bytes or its end;
  // *got is how many came.
  int (*readFromFile)(int fd, uint8_t* bytes, size_t size, size_t* got);
  // Reads at `offset` without moving the file's position; *got is how many
  // came before the end of the file or an error.
  int (*readAt)(int fd, uint8_t* bytes, size_t size, int64_t offset, size_t* got);
  // Writes all `size` bytes at the file's position, going on after a partial
  // write or an interruption; EIO for a write that writes nothing.
  int (*writeAll)(int fd, const uint8_t* bytes, size_t size);
  // Writes all `size` bytes at `offset`, in the same way.
  int (*writeAt)(int fd, const uint8_t* bytes, size_t size, int64_t offset);
  // Makes the file `to` a copy of the first `size` bytes of `from`: in the
  // kernel where it can, and on Linux with the holes of a sparse file kept as
  // holes. EIO when `from` has become shorter.
  int (*copyFileData)(int from, int to, int64_t size);
  // Puts what was written to the file on the disk (fsync).
  int (*syncFile)(int fd);
  int (*closeFile)(int fd);

  // Puts the file `from` in the place of `to`, replacing what stands there,
  // in one step.
  int (*renameReplacing)(const char* from, const char* to);
  // Removes the name `name` (never what a symbolic link leads to).
  int (*removeName)(const char* name);
};

// The system's calls.
extern const FileSystem kSystemFileSystem;

// Whether `path` leads to the open file `fd`: its own name, a hard link, a
// symbolic link to it, or its name in another letter case where the file
// system ignores case. False when either cannot be looked at.
bool IsSameFile(const FileSystem& fs, int fd, const char* path);
// Whether `c` separates the components of a path: '/', and on Windows also
// '\' and the drive's ':'.
bool IsPathSeparator(char c);

#ifdef _WIN32
// The errno value for an error code of the Windows API (GetLastError).
int ErrnoOfSystemError(unsigned long error);
#endif

#endif  // ZELVRIN_PLATFORM_FILE_SYSTEM_H_
