// Where a file that is written anew goes on its disk: back into its own
// sectors when it fits there, else into the first run of sectors that no
// other entry holds and that are unused, as a formatter leaves them.
#ifndef ZELVRIN_PACK_PLACEMENT_H_
#define ZELVRIN_PACK_PLACEMENT_H_

#include <cstdint>

#include "d88/d88_image.h"
#include "volume/volume.h"

// The sectors of one disk as the packer writes it: for each linear sector,
// the offset of its data in the image file, or -1 where the disk does not
// hold it as one whole 1024-byte record of size code 3; whether its bytes in
// the new image are all one value, as a formatter leaves unused sectors
// (which the packer works out only for a disk where a file must move); and
// how many used entries hold it (an entry holds its run, and at least its
// first sector, which the walk reads for the header even at length 0).
struct DiskSectors {
  int64_t dataOffset[kLinearSectors];
  bool unused[kLinearSectors];
  uint16_t holders[kLinearSectors];
};

// Maps the sectors of the disk that `image` has selected, whose directory is
// `directory`; a sector whose data the end of the image file cuts short is
// not held whole. No sector is unused yet.
void MapDiskSectors(D88Image& image, const uint8_t* directory, DiskSectors* sectors);

// Counts `entry`'s sectors as held once more (delta 1) or once less (-1).
void HoldSectors(const DirEntry& entry, int delta, DiskSectors* sectors);

// The first sector of a run of `needed` sectors for the file of entry `own`:
// every sector of the run is held whole, is held by no other entry, and is
// either one of the file's own sectors or unused. A run at the file's own
// start is preferred; otherwise the first run from sector 6 on. Returns -1
// when there is none, with the largest such run in *largest.
int FindRun(const DiskSectors& sectors, const DirEntry& own, int needed, int* largest);

#endif  // ZELVRIN_PACK_PLACEMENT_H_
