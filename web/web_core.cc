// What the page's worker calls in the core: zelvrin and zelvrin-pack run as
// their command lines run them, in the folder the worker has made current on
// its in-memory file system, and the disk map. Standard output and standard
// error reach the worker byte by byte, as a terminal would get them.
//
// The files zelvrin writes reach the worker through one call of its own,
// Module.onOutputFile(disk, slot, bytes), made when the walk writes a file:
// the link wraps the tool's CreateOutputFile and WriteOutputFile (see
// web/CMakeLists.txt), so that the walk is the command line's own. The view
// of the bytes is valid only during the call. The in-memory file stays
// empty: the worker keeps what it needs, and a crafted image's 1.4 GB of
// files never sit in the browser's memory at once.
#include <emscripten.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include "d88/d88_image.h"
#include "pack/zelvrin_pack.h"
#include "tool/zelvrin.h"
#include "web/disk_map.h"

static DiskMap g_map;

// The output file being written: created, then written and closed, one at a
// time, in the order of the walk.
static int g_outputDescriptor = -1;
static int g_outputDisk = 0;
static int g_outputSlot = 0;

// clang-format off
EM_JS(void, HandOutputFile, (int disk, int slot, const uint8_t* bytes, int size), {
  if (Module.onOutputFile) Module.onOutputFile(disk, slot, HEAPU8.subarray(bytes, bytes + size));
});
// clang-format on

extern "C" {

// The tool's CreateOutputFile(const char*, int, int) and
// WriteOutputFile(int, const uint8_t*, int), as the link names them.
int __real__Z16CreateOutputFilePKcii(const char* name, int diskIndex, int slot);
int __real__Z15WriteOutputFileiPKhi(int descriptor, const uint8_t* bytes, int size);

int __wrap__Z16CreateOutputFilePKcii(const char* name, int diskIndex, int slot) {
  g_outputDescriptor = __real__Z16CreateOutputFilePKcii(name, diskIndex, slot);
  g_outputDisk = diskIndex;
  g_outputSlot = slot;
  return g_outputDescriptor;
}

int __wrap__Z15WriteOutputFileiPKhi(int descriptor, const uint8_t* bytes, int size) {
  if (descriptor >= 0 && descriptor == g_outputDescriptor) {
    HandOutputFile(g_outputDisk, g_outputSlot, bytes, size);
    g_outputDescriptor = -1;
    return __real__Z15WriteOutputFileiPKhi(descriptor, bytes, 0);
  }
  return __real__Z15WriteOutputFileiPKhi(descriptor, bytes, size);
}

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

// The numbers of kMapLayout: how to read a map, and the volume's layout.
EMSCRIPTEN_KEEPALIVE const int32_t* WebMapLayout() {
  return kMapLayout;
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
