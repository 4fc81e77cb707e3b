// The calls through which the packer writes the new image and puts it in
// place, in one table that a test can swap.
#ifndef ZELVRIN_PACK_FILE_SYSTEM_CALLS_H_
#define ZELVRIN_PACK_FILE_SYSTEM_CALLS_H_

#include <cstddef>
#include <cstdint>

// The packer makes these calls through g_fileSystem only, so that a test can
// swap one for a call that fails, or that damages what was written before it
// is verified (in the manner of ninja's DiskInterface), and see the packer
// refuse. Each returns 0 or the error's errno value.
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
// The platform's calls (platform/file_system.h).
extern const FileSystemCalls kSystemFileSystem;
extern FileSystemCalls g_fileSystem;  // kSystemFileSystem unless a test swaps a call

#endif  // ZELVRIN_PACK_FILE_SYSTEM_CALLS_H_
