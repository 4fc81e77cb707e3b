// The disk map: one look at every linear sector of a disk, then the holders
// from its directory.
#include "web/disk_map.h"

#include <cstddef>
#include <cstring>

#include "d88/d88_image.h"
#include "lzss/lzss.h"
#include "volume/entry_buffers.h"
#include "volume/read_entry.h"

// The numbers in MapLayoutField order, with sizes given in 32-bit words: 4 header fields, 6 per
// sector and 12 per entry, as the static_asserts in the header fix them.
const int32_t kMapLayout[kLayoutFieldCount] = {
    offsetof(DiskMap, sectors) / sizeof(int32_t),
    sizeof(MapSector) / sizeof(int32_t),
    sizeof(MapEntry) / sizeof(int32_t),
    kLinearSectors,
    kDirEntryCount,
    kVolumeSectorsPerTrack,
    kFirstFileSector,
    sizeof(DiskMap) / sizeof(int32_t),
    kLzssMaxFileSize,
};

// Shared by every call, so that MapDisk allocates nothing: the directory sector stays here through
// the slot walk, and g_sector takes each sector read in turn.
static uint8_t g_directory[kVolumeSectorSize];
static uint8_t g_sector[kVolumeSectorSize];
// The map reads only the entries' headers, which need no window.
static EntryBuffers g_entries;

static void LookAtSector(D88Image& image, int linear, MapSector* out) {
  FileLocation at = LocateRun(linear, 1);
  int64_t offset = 0;
  int size = 0;
  out->holder = kHeldByNothing;
  // No record with this ID on the track means the sector is missing, and it is never read.
  if (!image.LocateSector(at.track, FirstSectorId(at), &offset, &size)) {
    out->state = kSectorMissing;
    return;
  }
  int got = image.ReadSector(at.track, FirstSectorId(at), g_sector, kVolumeSectorSize);
  out->state = got == kVolumeSectorSize ? kSectorWhole : kSectorShort;
  // The packer writes only into records of exactly one sector's size.
  out->free = linear >= kFirstFileSector && size == kVolumeSectorSize && got == kVolumeSectorSize &&
              IsUnusedSector(g_sector);
}

static void Hold(MapSector* sector, int32_t holder) {
  // Only the first holder is kept. The directory is held first and slots are walked upward, so
  // holder ends as the directory or the lowest slot.
  if (sector->holders++ == 0) sector->holder = holder;
  sector->free = 0;
}

static void MapEntryOf(D88Image& image, int slot, const DirEntry& entry, DiskMap* map) {
  EntryRead read;
  ReadEntryHeader(image, &g_entries, entry, &read);
  MapEntry* out = &map->entries[map->entryCount++];
  out->slot = slot;
  out->entryBytes = entry.startLow | entry.startHigh << 8 | entry.length << 16;
  out->linearSector = read.loc.linearSector;
  out->track = read.loc.track;
  out->sector = read.loc.sector;
  out->length = entry.length;
  out->headerBytes = read.headerBytes;
  out->packedSize = read.header.packedSize;
  out->fileSize = read.header.fileSize;
  out->firstBad = -1;
  int first, held;
  HeldRun(entry, &first, &held);
  out->heldCount = held;
  // Every sector of the entry's run that is not whole counts as bad, and that includes any past
  // the 820 mapped sectors. At length 0 the loop does not run, so badSectors stays 0.
  for (int i = 0; i < entry.length; ++i) {
    int linear = read.loc.linearSector + i;
    if (linear < kLinearSectors && map->sectors[linear].state == kSectorWhole) continue;
    if (out->badSectors++ == 0) out->firstBad = linear;
  }
  for (int i = 0; i < held && first + i < kLinearSectors; ++i) Hold(&map->sectors[first + i], slot);
}

static MapSectorKind KindOf(const MapSector& sector) {
  if (sector.holder == kHeldByDirectory) return kKindDirectory;
  if (sector.holder >= 0) return kKindFile;
  if (sector.state == kSectorMissing) return kKindMissing;
  if (sector.state == kSectorShort) return kKindShort;
  return sector.free ? kKindFree : kKindInNoFile;
}

void MapDisk(D88Image& image, int diskIndex, DiskMap* map) {
  memset(map, 0, sizeof(*map));
  map->diskCount = image.GetDiskCount();
  map->disk = diskIndex;
  map->directoryRead = ReadVolumeDirectory(image, diskIndex, g_directory);
  // Every sector is looked at before any entry is mapped, because MapEntryOf reads each sector's
  // state.
  for (int linear = 0; linear < kLinearSectors; ++linear)
    LookAtSector(image, linear, &map->sectors[linear]);
  // The directory holds its sector even when it cannot be read, and it holds it before any entry,
  // so an entry over sector 5 only raises holders.
  Hold(&map->sectors[kDirectoryLinearSector], kHeldByDirectory);
  if (map->directoryRead) {
    for (int slot = 0; slot < kDirEntryCount; ++slot) {
      DirEntry entry = ReadDirEntry(g_directory, slot);
      if (!IsEmptyEntry(entry)) MapEntryOf(image, slot, entry, map);
    }
  }
  // Kind and damage are set only after all holders are known.
  for (MapSector& sector : map->sectors) {
    sector.kind = KindOf(sector);
    sector.damaged = sector.holder != kHeldByNothing && sector.state != kSectorWhole;
  }
}
