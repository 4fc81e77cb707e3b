// The file system calls that both programs make, on POSIX systems and on
// Windows, with the two halves side by side in file_system.cc. A descriptor
// is the C runtime's on Windows. Every call that can fail returns 0 or the
// error's errno value unless it says otherwise; none of them allocates.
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

// The identity of the open file `fd`; false when it cannot be had.
bool IdentityOfDescriptor(int fd, FileIdentity* id);
// The identity of what stands under `name` itself: a symbolic link (a
// reparse point on Windows) is looked at as itself, never followed. False
// when nothing stands there or it cannot be looked at.
bool IdentityOfName(const char* name, FileIdentity* id);

// Whether `path` leads to the open file `fd`: its own name, a hard link, a
// symbolic link to it, or its name in another letter case where the file
// system ignores case.
bool IsSameFile(int fd, const char* path);
// Whether the open file is a regular file: no named pipe, device or folder.
bool IsRegularFile(int fd);
// Whether `path` leads to a folder (through a symbolic link too).
bool IsFolder(const char* path);
// Whether `c` separates the components of a path: '/', and on Windows also
// '\' and the drive's ':'.
bool IsPathSeparator(char c);

// Opens `path` for reading by position: a regular file, or a block device
// where there are any, whose bytes are there again when read again and which
// ends. Anything else (a folder, a named pipe, a terminal, a device such as
// /dev/urandom) is looked at before it is opened and refused without being
// opened, and a named pipe put in its place in between is refused without
// waiting for a writer. False when the file cannot be opened or is refused;
// else *size is its size in bytes.
bool OpenSeekableFile(const char* path, int* fd, int64_t* size);

// What OpenRegularFile gives for anything but a regular file.
const int kNotRegularFile = -1;

// Opens the file `name` for reading without following a symbolic link (or a
// reparse point on Windows) and without waiting for a writer, as a named pipe
// would make an open wait: kNotRegularFile for a link, a named pipe, a device
// or a folder. *size is the open file's size.
int OpenRegularFile(const char* name, int* fd, int64_t* size);

// Creates the file `name` for writing only where nothing stands under that
// name (O_CREAT | O_EXCL), never opening what stands there: a symbolic link,
// a dangling one included, or a named pipe gives EEXIST. Binary on Windows;
// what a new file gets on POSIX (0666 less the umask).
int CreateExclusive(const char* name, int* fd);
// Removes the name `name` (never what a symbolic link leads to).
int RemoveName(const char* name);

// Reads from the file's current position until `size` bytes or its end;
// *got is how many came.
int ReadFromFile(int fd, uint8_t* bytes, size_t size, size_t* got);
// Reads at `offset` without moving the file's position; *got is how many
// came before the end of the file or an error.
int ReadAt(int fd, uint8_t* bytes, size_t size, int64_t offset, size_t* got);
// Writes all `size` bytes at the file's position, going on after a partial
// write or an interruption; EIO for a write that writes nothing.
int WriteAll(int fd, const uint8_t* bytes, size_t size);
// Writes all `size` bytes at `offset`, in the same way.
int WriteAt(int fd, const uint8_t* bytes, size_t size, int64_t offset);
// Makes the file `to` a copy of the first `size` bytes of `from`: in the
// kernel where it can, and on Linux with the holes of a sparse file kept as
// holes. EIO when `from` has become shorter.
int CopyFileData(int from, int to, int64_t size);
// Puts what was written to the file on the disk (fsync).
int SyncFile(int fd);
int CloseFile(int fd);
// Puts the file `from` in the place of `to`, replacing what stands there, in
// one step.
int RenameReplacing(const char* from, const char* to);

#ifdef _WIN32
// The errno value for an error code of the Windows API (GetLastError).
int ErrnoOfSystemError(unsigned long error);
#endif

// Calls visit(name, context) for every name in the current folder ("." and
// ".." included on POSIX); nothing when it cannot be read.
void ForEachNameInFolder(void (*visit)(const char* name, void* context), void* context);

#endif  // ZELVRIN_PLATFORM_FILE_SYSTEM_H_
