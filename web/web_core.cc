// What the page's worker calls in the core: zelvrin, zelvrin-pack and
// zelvrin-patch run as their command lines run them, on the page's file
// system, and the disk map. Standard output and standard error reach the
// worker byte by byte, as a terminal would get them.
//
// The worker puts the files a run reads (WebPutFile, WebPutOutputFile) and
// gets every file the run writes through one call of its own,
// Module.onOutputFile(name, disk, slot, bytes): disk and slot are those of an
// output name, -1 for any other (the packer's new image, a patch); the view of
// the bytes is valid only during the call. zelvrin's files are handed over one
// by one as the walk writes them, so that a crafted image's 1.4 GB of files
// never sit in the browser's memory at once.
#include <emscripten.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "d88/d88_image.h"
#include "pack/zelvrin_pack.h"
#include "patch/zelvrin_patch.h"
#include "tool/zelvrin.h"
#include "volume/volume.h"
#include "web/disk_map.h"
#include "web/page_file_system.h"

static DiskMap g_map;

// The map's reader stays open on one image from one disk's map to the next,
// so that the records one disk's walk keeps serve the next disk's (on an
// image whose tracks lead into chains at its end, each disk's walk is all of
// them). Any other call closes it first: none can change or remove the file
// under it, and a run has the memory it would hold.
static D88Image* g_mapReader;
static char g_mapImage[4096];  // the image it has open; empty: none

static void CloseMapReader() {
  if (g_mapReader != nullptr) g_mapReader->Close();
  g_mapImage[0] = '\0';
}

// clang-format off
EM_JS(void, HandToPage, (const char* name, int disk, int slot, const uint8_t* bytes, size_t size), {
  if (Module.onOutputFile) {
    Module.onOutputFile(UTF8ToString(name), disk, slot, HEAPU8.subarray(bytes, bytes + size));
  }
});
// clang-format on

static void TakeFile(const char* name, int disk, int slot, const uint8_t* bytes, size_t size) {
  HandToPage(name, disk, slot, bytes, size);
}

// Runs a program on the page's file system with `argv`; its exit status.
static int RunOnPage(int (*program)(int, char**, const FileSystem&), int argc, char** argv) {
  CloseMapReader();
  StartPageRun(TakeFile);
  int status = program(argc, argv, kPageFileSystem);
  fflush(stdout);
  fflush(stderr);
  EndPageRun();
  return status;
}

extern "C" {

// Room for a file of `size` bytes under `name`, for the worker to fill; null
// when memory ran out.
EMSCRIPTEN_KEEPALIVE uint8_t* WebPutFile(const char* name, size_t size) {
  CloseMapReader();
  return PutPageFile(name, size);
}

// The same for the current folder's file of disk `disk`, slot `slot`, under
// its output name as zelvrin spells it, byte for byte (the 64th disk's first
// byte is 0x80, which no JavaScript string gives as one byte).
EMSCRIPTEN_KEEPALIVE uint8_t* WebPutOutputFile(int disk, int slot, size_t size) {
  CloseMapReader();
  if (disk < 0 || disk >= kMaxDisks || slot < 0 || slot >= kDirEntryCount) return nullptr;
  char name[kOutputNameSize];
  FormatOutputName(name, disk, slot);
  return PutPageFile(name, size);
}

EMSCRIPTEN_KEEPALIVE void WebRemoveFile(const char* name) {
  CloseMapReader();
  RemovePageFile(name);
}

EMSCRIPTEN_KEEPALIVE void WebClearFolder() {
  CloseMapReader();
  ClearPageFolder();
}

// `zelvrin IMAGE`; the exit status.
EMSCRIPTEN_KEEPALIVE int WebRunZelvrin(char* image) {
  char program[] = "zelvrin";
  char* argv[] = {program, image, nullptr};
  return RunOnPage(RunZelvrin, 2, argv);
}

// `zelvrin-pack IMAGE NEWIMAGE`; the exit status.
EMSCRIPTEN_KEEPALIVE int WebRunPack(char* image, char* newImage) {
  char program[] = "zelvrin-pack";
  char* argv[] = {program, image, newImage, nullptr};
  return RunOnPage(RunZelvrinPack, 3, argv);
}

// `zelvrin-patch make IMAGE PATCH`; the exit status.
EMSCRIPTEN_KEEPALIVE int WebMakePatch(char* image, char* patch) {
  char program[] = "zelvrin-patch";
  char command[] = "make";
  char* argv[] = {program, command, image, patch, nullptr};
  return RunOnPage(RunZelvrinPatch, 4, argv);
}

// `zelvrin-patch apply PATCH IMAGE NEWIMAGE`; the exit status.
EMSCRIPTEN_KEEPALIVE int WebApplyPatch(char* patch, char* image, char* newImage) {
  char program[] = "zelvrin-patch";
  char command[] = "apply";
  char* argv[] = {program, command, patch, image, newImage, nullptr};
  return RunOnPage(RunZelvrinPatch, 5, argv);
}

// The numbers of kMapLayout: how to read a map, and the volume's layout.
EMSCRIPTEN_KEEPALIVE const int32_t* WebMapLayout() {
  return kMapLayout;
}

// The map of disk `diskIndex`, valid until the next call; null when the
// image cannot be opened.
EMSCRIPTEN_KEEPALIVE const DiskMap* WebMapDisk(const char* image, int diskIndex) {
  // Too large for the stack, and made only when a map is first asked for.
  if (g_mapReader == nullptr) g_mapReader = new D88Image;
  if (g_mapImage[0] == '\0' || strcmp(g_mapImage, image) != 0) {
    CloseMapReader();
    if (!g_mapReader->Open(image, kPageFileSystem)) return nullptr;
    if (strlen(image) < sizeof(g_mapImage)) strcpy(g_mapImage, image);
  }
  MapDisk(*g_mapReader, diskIndex, &g_map);
  // A name too long to hold, or a reader that failed, starts afresh next time.
  if (g_mapImage[0] == '\0' || g_mapReader->GetError() != 0) CloseMapReader();
  return &g_map;
}

}  // extern "C"
