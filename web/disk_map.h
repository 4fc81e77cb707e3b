// The page's picture of one disk: what holds each of its 820 linear sectors,
// whether the image holds each one whole, and every used entry's place and
// header, read with the reader and the volume layout of both programs.
#ifndef ZELVRIN_WEB_DISK_MAP_H_
#define ZELVRIN_WEB_DISK_MAP_H_

#include <cstddef>
#include <cstdint>

#include "volume/volume.h"

class D88Image;

// What the image holds for a sector, as the extractor's reads find it.
enum MapSectorState : int32_t {
  kSectorMissing = 0,  // no record with the sector's ID on its track
  kSectorShort = 1,    // a record, but fewer than 1024 of its data bytes can be read
  kSectorWhole = 2,
};

// Holders that are not a slot.
const int32_t kHeldByNothing = -1;
const int32_t kHeldByDirectory = -2;

// How the page draws a sector, the first that applies: what holds it, else
// what the image lacks, else whether the packer may use it.
enum MapSectorKind : int32_t {
  kKindDirectory = 0,
  kKindFile = 1,
  kKindMissing = 2,
  kKindShort = 3,
  kKindFree = 4,
  kKindInNoFile = 5,
};

// Every field is 32 bits wide, so that the page reads a map as one run of
// 32-bit integers: the four header fields, then 820 sectors of 6, then
// entryCount entries of 12.
struct MapSector {
  int32_t state;    // MapSectorState
  int32_t holder;   // the directory, the lowest slot whose entry holds it, or nothing
  int32_t holders;  // the directory and the entries that hold it, counted
  int32_t free;     // 1 where zelvrin-pack may move a file: see MapDisk
  int32_t kind;     // MapSectorKind
  int32_t damaged;  // 1 for a held sector that the image lacks or holds short
};

struct MapEntry {
  int32_t slot;
  int32_t entryBytes;  // the directory entry's three bytes, the first one lowest
  int32_t linearSector;
  int32_t track;
  int32_t sector;
  int32_t length;       // in sectors, as the entry says
  int32_t headerBytes;  // what the read of the first sector gave, 0 to 2048
  int32_t packedSize;   // the header's sizes; zeros where it could not be read
  int32_t fileSize;
  int32_t badSectors;  // sectors of the run that are missing or short
  int32_t firstBad;    // the linear sector of the first of them; -1 when none
  int32_t heldCount;   // the sectors it holds from linearSector on (HeldRun)
};

struct DiskMap {
  int32_t diskCount;
  int32_t disk;
  int32_t directoryRead;  // 0: the directory sector cannot be read whole; zelvrin skips the disk
  int32_t entryCount;     // used entries, in slot order: as many as the disk's report lines
  MapSector sectors[kLinearSectors];
  MapEntry entries[kDirEntryCount];
};

// The layout that the page's worker reads (web/page/worker.js), which it
// takes from MapLayout rather than knowing it.
static_assert(sizeof(MapSector) == 6 * 4 && sizeof(MapEntry) == 12 * 4, "32-bit fields only");
static_assert(offsetof(DiskMap, sectors) == 4 * 4 &&
                  offsetof(DiskMap, entries) == 4 * 4 + kLinearSectors * sizeof(MapSector),
              "the header, the sectors, then the entries");

// The numbers the page needs to read a map and to draw it, in this order.
enum MapLayoutField {
  kLayoutHeaderFields,
  kLayoutSectorFields,
  kLayoutEntryFields,
  kLayoutSectors,
  kLayoutMaxEntries,
  kLayoutSectorsPerTrack,
  kLayoutFirstFileSector,
  kLayoutMapWords,
  kLayoutMaxFileSize,  // the largest file a header holds, which the packer takes
  kLayoutFieldCount,
};
extern const int32_t kMapLayout[kLayoutFieldCount];

// Fills `map` for disk `diskIndex` of the open `image`. An entry holds its
// run of sectors and at least its first one, which the walk reads for the
// header even at length 0; the directory holds its sector. A sector is free
// where the packer may place a file: from linear sector 6 on, held by
// nothing, one whole 1024-byte record whose bytes are all one value. A
// sector of an entry's run that lies past the map's 820 counts as missing,
// as the reader finds no such track. Allocates nothing.
void MapDisk(D88Image& image, int diskIndex, DiskMap* map);

#endif  // ZELVRIN_WEB_DISK_MAP_H_
