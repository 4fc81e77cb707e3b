// Where a file that is written anew goes on its disk: back into its own
// sectors when it fits there, else into the first run of sectors that no
// other entry holds and that are unused, as a formatter leaves them.
#ifndef ZELVRIN_PACK_PLACEMENT_H_
#define ZELVRIN_PACK_PLACEMENT_H_

#include <cstdint>

#include "volume/volume.h"

class D88Image;

// Linear sectors 0 to 819 are the 164 tracks of the image's track table;
// files go from sector 6 on, past track 0 and the directory sector.
const int kLinearSectors = 820;
const int kFirstFileSector = 6;

// The sectors of one disk that a file can be written to: for each linear
// sector, the offset of its data in the image file, or -1 where the disk does
// not hold it as one whole 1024-byte record of size code 3.
struct DiskSectors {
  int64_t dataOffset[kLinearSectors];
};

// Maps the sectors of the disk that `image` has selected; `fileSize` bounds
// what a record's data may claim.
void MapDiskSectors(D88Image& image, int64_t fileSize, DiskSectors* sectors);

// The first sector of a run of `needed` sectors for the file of `slot`, in a
// disk whose image bytes are `image` and whose directory is `directory`:
// every sector of the run is held whole, lies outside every other used
// entry's sectors (an entry holds at least its first sector, which the walk
// reads for the header even at length 0), and is either one of the file's
// own sectors or unused, all 1024 bytes one value. A run at the file's own
// start is preferred; otherwise the first run from sector 6 on. Returns -1
// when there is none, with the largest such run in *largest.
int FindRun(const DiskSectors& sectors, const uint8_t* image, const uint8_t* directory, int slot,
            int needed, int* largest);

#endif  // ZELVRIN_PACK_PLACEMENT_H_
