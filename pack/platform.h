// What the packer needs of the file system and of the process, on POSIX
// systems and on Windows. Each call that can fail returns 0 or the error's
// errno value.
#ifndef ZELVRIN_PACK_PLATFORM_H_
#define ZELVRIN_PACK_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

// The calls through which the new image is written and put in place. The
// packer makes them through g_fileSystem only, so that a test can swap one for
// a call that fails, or that damages what was written before it is verified
// (in the manner of ninja's DiskInterface), and see the packer refuse.
struct FileSystemCalls {
  // Makes the file `to` a copy of the first `size` bytes of `from`.
  int (*copyFile)(int from, int to, int64_t size);
  // Writes `size` bytes at `offset` of the file.
  int (*writeAt)(int fd, const uint8_t* bytes, size_t size, int64_t offset);
  // Puts what was written on the disk (fsync), before the new image is read
  // back and renamed into place.
  int (*syncFile)(int fd);
  int (*closeFile)(int fd);
  // Puts `from` in the place of `to`, replacing what stands there, in one step.
  int (*moveIntoPlace)(const char* from, const char* to);
};
extern const FileSystemCalls kSystemFileSystem;
extern FileSystemCalls g_fileSystem;  // kSystemFileSystem unless a test swaps a call

// What OpenFolderFile gives for anything but a regular file.
const int kNotRegularFile = -1;

// Opens the file `name` of the current folder for reading without following a
// symbolic link (or a reparse point on Windows) and without waiting for a
// writer, as a named pipe would make an open wait: kNotRegularFile for a link,
// a named pipe, a device or a folder. *size is the open file's size.
int OpenFolderFile(const char* name, int* fd, int64_t* size);
// Reads from the file's current position until `size` bytes or its end;
// *got is how many came.
int ReadFromFile(int fd, uint8_t* bytes, size_t size, size_t* got);
// Reads at `offset`; *got is how many came before the end of the file.
int ReadAt(int fd, uint8_t* bytes, size_t size, int64_t offset, size_t* got);
void CloseFolderFile(int fd);

// Whether the open file is a regular file: no named pipe, device or folder.
bool IsRegularFile(int fd);
// Whether `path` leads to a folder (through a symbolic link too).
bool IsFolder(const char* path);
// Whether `path` leads to the open file `fd`: its own name, a hard link, a
// symbolic link to it, or its name in another letter case where the file
// system ignores case.
bool IsSameFile(int fd, const char* path);

// The names in the current folder that the naming rule makes, by disk index
// and slot.
void ListOutputNames(std::map<std::pair<int, int>, std::string>* names);

// The new image's temporary file: created beside `newPath`, in its folder,
// under a name of its own that is no longer than newPath's last component
// when that has 16 characters or more (8 characters more otherwise), so that
// a name the file system takes for NEWIMAGE it takes for the temporary file
// too. Opened for reading and writing; from then on, until it is moved into
// place or removed, SIGINT, SIGTERM, SIGHUP and the other signals that end a
// process (Ctrl+C and the console's close on Windows) remove it before they
// end the process.
int CreateTemporaryFile(const char* newPath, int* fd);
const char* GetTemporaryPath();
// Renames the temporary file to `newPath` with g_fileSystem.moveIntoPlace;
// no signal comes between the rename and the end of the cleanup's watch.
int MoveTemporaryIntoPlace(const char* newPath);
// Removes the temporary file, if there is one.
void RemoveTemporaryFile();

// Makes SIGINT, SIGTERM, SIGHUP and every other signal that ends a process
// and may be caught (SIGQUIT, SIGALRM, SIGUSR1, ...) remove the temporary
// file and then end the process as they would have: the shell sees the usual
// status. A signal that the process ignores from its start stays ignored
// (nohup).
void RemoveTemporaryFileOnSignals();

#endif  // ZELVRIN_PACK_PLATFORM_H_
