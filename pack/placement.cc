// Finding the sectors for a file written anew.
#include "pack/placement.h"

#include <cstring>

#include "d88/d88_image.h"

void MapDiskSectors(D88Image& image, int64_t fileSize, DiskSectors* sectors) {
  for (int linear = 0; linear < kLinearSectors; ++linear) {
    FileLocation at = LocateRun(linear, 1);
    int64_t offset;
    int size;
    bool whole = image.LocateSector(at.track, at.cylinder, at.head, at.sector, kVolumeSizeCode,
                                    &offset, &size) &&
                 size == kVolumeSectorSize && offset + kVolumeSectorSize <= fileSize;
    sectors->dataOffset[linear] = whole ? offset : -1;
  }
}

static bool IsUnused(const uint8_t* data) {
  for (int i = 1; i < kVolumeSectorSize; ++i)
    if (data[i] != data[0]) return false;
  return true;
}

int FindRun(const DiskSectors& sectors, const uint8_t* image, const uint8_t* directory, int slot,
            int needed, int* largest) {
  bool taken[kLinearSectors] = {};
  for (int other = 0; other < kDirEntryCount; ++other) {
    DirEntry entry = ReadDirEntry(directory, other);
    if (other == slot || IsEmptyEntry(entry)) continue;
    FileLocation loc = LocateFile(entry);
    int count = entry.length > 0 ? entry.length : 1;
    for (int i = 0; i < count && loc.linearSector + i < kLinearSectors; ++i)
      taken[loc.linearSector + i] = true;
  }
  FileLocation own = LocateFile(ReadDirEntry(directory, slot));
  int ownEnd = own.linearSector + own.byteLength / kVolumeSectorSize;
  bool usable[kLinearSectors] = {};
  for (int linear = kFirstFileSector; linear < kLinearSectors; ++linear) {
    int64_t offset = sectors.dataOffset[linear];
    if (offset < 0 || taken[linear]) continue;
    bool ownSector = linear >= own.linearSector && linear < ownEnd;
    usable[linear] = ownSector || IsUnused(image + offset);
  }

  int start = own.linearSector;
  if (start >= kFirstFileSector && start + needed <= kLinearSectors) {
    int i = 0;
    while (i < needed && usable[start + i]) ++i;
    if (i == needed) return start;
  }
  *largest = 0;
  int run = 0;
  for (int linear = kFirstFileSector; linear < kLinearSectors; ++linear) {
    run = usable[linear] ? run + 1 : 0;
    if (run > *largest) *largest = run;
    if (run == needed) return linear - needed + 1;
  }
  return -1;
}
