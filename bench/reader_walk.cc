// reader_walk IMAGE: the reader calls that the tool makes on IMAGE, with the
// salvage of damaged files that the tool does: for every used entry the
// first sector (limit 2048 bytes), the whole file with one ReadSectors, and,
// when that comes up short, each remaining sector of the file with ReadSector
// (a 255-sector file whose sectors are all missing costs 255 lookups, most of
// them pairs already answered). Nothing is decoded or written. Prints the time
// that the reads took, the lookups made and the peak resident memory.
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "d88/d88_image.h"
#include "volume/volume.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

static uint8_t g_directory[kVolumeSectorSize];
static uint8_t g_file[409600];

// The sector after `at` in the order in which ReadSectors steps.
static void StepSector(FileLocation* at) {
  if (at->sector == kVolumeLastSector) {
    ++at->track;
    at->cylinder += at->head;
    at->head ^= 1;
    at->sector = kVolumeFirstSector;
  } else {
    ++at->sector;
  }
}

// Its tables are too large for the stack.
static D88Image image;

int main(int argc, char* argv[]) {
  if (argc != 2 || !image.Open(argv[1])) {
    fprintf(stderr, "usage: reader_walk IMAGE\n");
    return 1;
  }
  long entries = 0, salvaged = 0, lookups = 0;
  auto start = std::chrono::steady_clock::now();
  for (int disk = 0; disk < image.GetDiskCount(); ++disk) {
    image.SelectDisk(disk);
    image.SetSectorRange(kVolumeFirstSector, kVolumeLastSector);
    ++lookups;
    FileLocation directory = LocateDirectory();
    if (image.ReadSectors(directory.track, FirstSectorId(directory), g_directory,
                          kVolumeSectorSize) < kVolumeSectorSize)
      continue;
    for (int slot = 0; slot < kDirEntryCount; ++slot) {
      DirEntry entry = ReadDirEntry(g_directory, slot);
      if (IsEmptyEntry(entry)) continue;
      ++entries;
      FileLocation at = LocateFile(entry);
      image.ReadSector(at.track, FirstSectorId(at), g_file, 2048);
      int got = image.ReadSectors(at.track, FirstSectorId(at), g_file, at.byteLength);
      int sectors = at.byteLength / kVolumeSectorSize;
      int read = got / kVolumeSectorSize;
      lookups += 1 + read + (read < sectors ? 1 : 0);
      if (read == sectors) continue;
      ++salvaged;
      // On after the sector that ended the run.
      for (int k = 0; k <= read; ++k) StepSector(&at);
      for (int k = read + 1; k < sectors; ++k, StepSector(&at), ++lookups)
        image.ReadSector(at.track, FirstSectorId(at), g_file + k * kVolumeSectorSize,
                         kVolumeSectorSize);
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long peakKiB = 0;
#ifndef _WIN32
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) == 0) peakKiB = usage.ru_maxrss;
#endif
  printf(
      "%s: %d disks, %ld entries (%ld read sector by sector), %ld lookups in %.3f s; "
      "peak RSS %ld KiB\n",
      argv[1], image.GetDiskCount(), entries, salvaged, lookups, seconds, peakKiB);
  return 0;
}
