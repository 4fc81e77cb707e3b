// What both commands of zelvrin-patch do with IMAGE: open it as the packer
// does, check the file they are to write, and walk every used entry as
// zelvrin does, its content as zelvrin writes it.
#ifndef ZELVRIN_PATCH_IMAGE_WALK_H_
#define ZELVRIN_PATCH_IMAGE_WALK_H_

#include <cstdint>

#include "d88/d88_image.h"
#include "platform/file_system.h"
#include "volume/problems.h"

// Opens the image at `path` into `image`: 0, or after reporting, the status
// to end with (1 when it cannot be opened or is not a regular file, 2 after
// a failed read or when it holds no disk).
int OpenImage(const FileSystem& fs, Problems* problems, const char* path, D88Image* image);

// Whether the file at `outPath` may be written by the run: it is not the
// image being read under any name, not a folder, and a regular file or
// nothing. False after reporting.
bool CheckOutputPath(const FileSystem& fs, Problems* problems, const D88Image& image,
                     const char* outPath);

struct WalkVisitor {
  // A used entry: what zelvrin writes for it (`size` bytes, valid until the
  // next entry is read).
  void (*entry)(void* context, int disk, int slot, const uint8_t* content, int size);
  // An empty slot, and a disk whose volume directory cannot be read (may be
  // null).
  void (*emptySlot)(void* context, int disk, int slot);
  void (*unreadableDisk)(void* context, int disk);
  void* context;
};

// Walks every disk and used slot of `image` (at `path`) in zelvrin's order,
// with the LZSS window carried on from file to file. False after reporting
// a failed read of the image. Its entry buffers are on the heap: memory
// that runs out throws std::bad_alloc.
bool WalkImage(D88Image& image, Problems* problems, const char* path, const WalkVisitor& visitor);

#endif  // ZELVRIN_PATCH_IMAGE_WALK_H_
