// What the page's worker calls in the core: zelvrin and zelvrin-pack run as
// their command lines run them, in the folder the worker has made current on
// its in-memory file system, and the disk map. Standard output and standard
// error reach the worker byte by byte, as a terminal would get them.
#include <emscripten.h>
#include <sys/stat.h>

#include <cstdio>

#include "d88/d88_image.h"
#include "pack/zelvrin_pack.h"
#include "tool/zelvrin.h"
#include "web/disk_map.h"

static DiskMap g_map;

extern "C" {

// `zelvrin IMAGE`; the exit status.
EMSCRIPTEN_KEEPALIVE int WebRunZelvrin(const char* image) {
  char program[] = "zelvrin";
  char* argv[] = {program, const_cast<char*>(image), nullptr};
  int status = RunZelvrin(2, argv);
  fflush(stdout);
  return status;
}

// `zelvrin-pack IMAGE NEWIMAGE`; the exit status.
EMSCRIPTEN_KEEPALIVE int WebRunPack(const char* image, const char* newImage) {
  // The runtime starts with a umask of 0777, which no shell hands a program:
  // the packer gives its new image what a new file gets, and that would be
  // no permission at all, so that its own check could not read it back.
  umask(022);
  char program[] = "zelvrin-pack";
  char* argv[] = {program, const_cast<char*>(image), const_cast<char*>(newImage), nullptr};
  int status = RunZelvrinPack(3, argv);
  fflush(stdout);
  return status;
}

// The map of disk `diskIndex`, valid until the next call; null when the
// image cannot be opened.
EMSCRIPTEN_KEEPALIVE const DiskMap* WebMapDisk(const char* image, int diskIndex) {
  // Too large for the stack, and made only when a map is first asked for;
  // Open starts it afresh for every call.
  static D88Image* reader = new D88Image;
  if (!reader->Open(image)) return nullptr;
  MapDisk(*reader, diskIndex, &g_map);
  reader->Close();
  return &g_map;
}

}  // extern "C"
