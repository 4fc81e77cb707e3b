// zelvrin-pack IMAGE NEWIMAGE: puts the files of the current folder back into
// a copy of a D88 image.
#ifndef ZELVRIN_PACK_ZELVRIN_PACK_H_
#define ZELVRIN_PACK_ZELVRIN_PACK_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "volume/problems.h"

// Runs the program as `zelvrin-pack IMAGE NEWIMAGE` would, in the current
// directory: 0 when NEWIMAGE was written and verified, 1 after a wrong call or
// an image that cannot be opened, 2 when problems were reported and nothing
// was written. Each call starts afresh, so it may be called again in one
// process. Every call on the file system goes through `fs`. Nothing is
// thrown out: memory that runs out is a problem like any other.
int RunZelvrinPack(int argc, char* argv[], const FileSystem& fs = kSystemFileSystem);

// Reads the folder's file `name` as the packer does into `content`, which
// has room for 65,536 bytes (one more than a file holds, to see a file that
// grew while it was read): true with its size, or false after reporting why
// it cannot be used (not a regular file, too large, unreadable) in `problems`.
bool ReadFolderFile(const FileSystem& fs, Problems* problems, const char* name, uint8_t* content,
                    int* size);

// The current folder's names that the naming rule makes, by disk index and
// slot: true, or false after reporting a folder that cannot be listed in
// `problems`. Memory that runs out while the names are kept is thrown as
// std::bad_alloc once the listing has ended.
bool ListOutputNames(const FileSystem& fs, Problems* problems,
                     std::map<std::pair<int, int>, std::string>* names);

// New contents for used slots that another program (zelvrin-patch) works out,
// in place of the folder's files.
struct PackReplacements {
  const char* program;                     // opens every message line
  std::vector<std::pair<int, int>> slots;  // disk index and slot of each
  // Makes the new content of a slot into `out` (room for 65,536 bytes) from
  // `current` (`currentSize` bytes), what the image gives for the slot; true
  // with its size, or false after reporting a problem in `problems`. Called
  // while the new image is planned and again while it is verified.
  bool (*make)(void* context, Problems* problems, int disk, int slot, const uint8_t* current,
               int currentSize, uint8_t* out, int* size);
  // Prints the program's own report lines, after verification and before
  // the packer's report lines; may be null.
  void (*printReport)(void* context);
  void* context;
};

// Writes NEWIMAGE from IMAGE as RunZelvrinPack does for a folder that holds
// the replacements' contents under their output names, the current folder
// left alone; the same checks, messages (opened by `program`) and status.
int RunPackWithReplacements(const PackReplacements& replacements, const char* imagePath,
                            const char* newPath, const FileSystem& fs = kSystemFileSystem);

#endif  // ZELVRIN_PACK_ZELVRIN_PACK_H_
