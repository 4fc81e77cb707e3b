// Finding the sectors for a file written anew.
#include "pack/placement.h"

#include "d88/d88_image.h"

// Adds delta to the holder count of each sector in the entry's held run, skipping any that fall
// past the last linear sector.
void HoldSectors(const DirEntry& entry, int delta, DiskSectors* sectors) {
  int first, count;
  HeldRun(entry, &first, &count);
  for (int i = 0; i < count && first + i < kLinearSectors; ++i)
    sectors->holders[first + i] = (uint16_t)(sectors->holders[first + i] + delta);
}

void MapDiskSectors(D88Image& image, const uint8_t* directory, DiskSectors* sectors) {
  const int64_t fileSize = image.GetFileSize();
  for (int linear = 0; linear < kLinearSectors; ++linear) {
    FileLocation at = LocateRun(linear, 1);
    int64_t offset;
    int size;
    // A sector gets an offset only if it is found, has exactly the volume sector size and lies
    // wholly inside the image file; otherwise -1 marks it as having no data.
    bool whole = image.LocateSector(at.track, FirstSectorId(at), &offset, &size) &&
                 size == kVolumeSectorSize && offset + kVolumeSectorSize <= fileSize;
    sectors->dataOffset[linear] = whole ? offset : -1;
    sectors->unused[linear] = false;
    sectors->holders[linear] = 0;
  }
  // Holder counts start at zero above, so after this loop each count equals the number of
  // non-empty entries whose run covers that sector.
  for (int slot = 0; slot < kDirEntryCount; ++slot) {
    DirEntry entry = ReadDirEntry(directory, slot);
    if (!IsEmptyEntry(entry)) HoldSectors(entry, 1, sectors);
  }
}

int FindRun(const DiskSectors& sectors, const DirEntry& own, int needed, int* largest) {
  int heldFirst, heldCount;
  HeldRun(own, &heldFirst, &heldCount);
  int ownFirst = heldFirst, ownEnd = heldFirst + own.length;
  bool usable[kLinearSectors] = {};
  for (int linear = kFirstFileSector; linear < kLinearSectors; ++linear) {
    bool heldByOwn = linear >= heldFirst && linear < heldFirst + heldCount;
    // The file's own hold is subtracted so that its own sectors are not seen as taken by another
    // file.
    int others = sectors.holders[linear] - (heldByOwn ? 1 : 0);
    if (sectors.dataOffset[linear] < 0 || others > 0) continue;
    bool ownSector = linear >= ownFirst && linear < ownEnd;
    usable[linear] = ownSector || sectors.unused[linear];
  }

  // Rewriting in place is tried first, when the run from the file's first sector fits on the disk.
  if (ownFirst >= kFirstFileSector && ownFirst + needed <= kLinearSectors) {
    int i = 0;
    while (i < needed && usable[ownFirst + i]) ++i;
    if (i == needed) return ownFirst;
  }
  *largest = 0;
  int run = 0;
  for (int linear = kFirstFileSector; linear < kLinearSectors; ++linear) {
    run = usable[linear] ? run + 1 : 0;
    if (run > *largest) *largest = run;
    // First fit: with needed 3 and usable sectors 10, 11 and 12, this returns 12 - 3 + 1 = 10;
    // largest then counts only the runs seen up to there.
    if (run == needed) return linear - needed + 1;
  }
  return -1;
}
