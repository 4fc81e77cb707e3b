// D88Image: finds the disks of a D88 file, loads one disk's header at a time
// and finds sectors by their ID among the records of a track.
#include "d88/d88_image.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// The image is read by position into this one buffer, and only when a wanted
// range is not already in it: no stream buffer to copy through and no seek
// before each read. A track of five 1024-byte sectors takes 5,200 bytes, so a
// fill holds the next couple of dozen tracks that a walk over a disk reads in
// order. Fills start on a 4 KiB boundary, and the largest range ever wanted
// (a record's data, at most 65,535 bytes) fits after any such start.
static const int kBlockSize = 128 * 1024;
static const int kBlockAlign = 4096;
static uint8_t g_block[kBlockSize];
static uint64_t g_blockFile = 0;   // m_fileGeneration of the reader whose file it holds; 0 none
static int64_t g_blockStart = 0;   // file offset of g_block[0]
static int g_blockLength = 0;      // bytes that the fill delivered
static bool g_blockAtEnd = false;  // the fill came up short: the file ends in the block

// The record memory of the selected disk. Per (track, ID): the first record of
// the track's scan with that ID, or, after a scan that found none, that there
// is none. Per track: how far its scan has been walked with every new ID
// remembered, so that the next lookup goes on from there, and once that walk
// has met the scan's stop, an ID not remembered is known absent. Real tracks
// hold a few dozen records and real disks a few thousand; the bounds below
// leave room for that and keep a damaged track, whose scan may run on over
// thousands of records, from filling the tables for the others. The walks
// never take the last slots: they stay for the answers of lookups past the
// walks, so that no pair is scanned for twice even on a disk whose every
// track runs on (the tool asks for at most 820 pairs on a disk).
static const int kRememberedPerTrack = 64;
static const int kSlotBits = 13;
static const int kSlotCount = 1 << kSlotBits;
static const int kMaxRemembered = kSlotCount * 3 / 4;  // keeps probe runs short
static const int kMaxWalkRemembered = kSlotCount / 2;

struct RememberedId {
  uint32_t stamp;  // in use while equal to g_stamp; a new disk moves g_stamp on
  uint32_t id;
  int64_t dataOffset;  // -1: the track's scan holds no record with this ID
  uint16_t dataSize;
  uint8_t track;
};

struct TrackMemory {
  bool started;
  int16_t remembered;  // IDs this track has added to g_slots by its walk
  // The walk so far: every record before this place has its ID remembered.
  // Its stopped flag means that the whole scan has been walked.
  int64_t offset;
  int32_t index;
  bool stopped;
};

static RememberedId g_slots[kSlotCount];
static uint32_t g_stamp = 1;  // every slot starts out free
static int g_rememberedCount = 0;
static TrackMemory g_tracks[kTrackCount];
static uint64_t g_memoryDisk = 0;  // m_diskGeneration of the disk the tables describe

// Hands out the names of files and disks; 0 is never handed out.
static uint64_t g_lastGeneration = 0;

uint16_t ReadLE16(const uint8_t* p) {
  return (uint16_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8));
}

int32_t ReadLE32(const uint8_t* p) {
  uint32_t v =
      (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
  return (int32_t)v;
}

// Reads up to len bytes at `offset` with positioned reads, which leave the
// descriptor's own position alone; returns the bytes read, fewer only at the
// end of the file or on an error.
static int ReadAt(int fd, uint8_t* buf, int len, int64_t offset) {
  int done = 0;
  while (done < len) {
#ifdef _WIN32
    OVERLAPPED at = {};
    at.Offset = (DWORD)(uint64_t)(offset + done);
    at.OffsetHigh = (DWORD)((uint64_t)(offset + done) >> 32);
    DWORD got = 0;
    // Past the end of the file ReadFile fails with ERROR_HANDLE_EOF.
    if (!ReadFile((HANDLE)_get_osfhandle(fd), buf + done, (DWORD)(len - done), &got, &at) ||
        got == 0)
      break;
#else
    ssize_t got = pread(fd, buf + done, (size_t)(len - done), (off_t)(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
#endif
    done += (int)got;
  }
  return done;
}

static void CloseDescriptor(int fd) {
#ifdef _WIN32
  _close(fd);
#else
  close(fd);
#endif
}

D88Image::D88Image()
    : m_fd(-1),
      m_currentDisk(-1),
      m_diskCount(0),
      m_firstSector(1),
      m_lastSector(16),
      m_diskOffsets(),
      m_diskSize(0),
      m_diskOffset(-1),
      m_trackOffsets(),
      m_mediaType(-1),
      m_name(),
      m_fileSize(0),
      m_chainStop(kChainHeaderCut),
      m_chainEnd(0),
      m_chainStopDiskSize(0),
      m_fileGeneration(0),
      m_diskGeneration(0) {}

D88Image::~D88Image() {
  CloseFile();
}

// Reads the block from the 4 KiB boundary at or before `offset`.
void D88Image::FillBlock(int64_t offset) {
  int64_t start = offset - offset % kBlockAlign;
  g_blockFile = m_fileGeneration;
  g_blockStart = start;
  g_blockLength = ReadAt(m_fd, g_block, kBlockSize, start);
  g_blockAtEnd = g_blockLength < kBlockSize;
}

// The bytes at `offset`: *got of the len wanted are there, fewer only where
// the file ends. A range not wholly in the block is read with one fill. Every
// record header of every scan comes through here: it stays small enough to be
// taken into the loops that call it.
inline const uint8_t* D88Image::ImageBytes(int64_t offset, int len, int* got) {
  int64_t at = offset - g_blockStart;
  if (g_blockFile != m_fileGeneration || at < 0 || (!g_blockAtEnd && at + len > g_blockLength)) {
    FillBlock(offset);
    at = offset - g_blockStart;
  }
  int64_t left = g_blockLength - at;
  *got = left <= 0 ? 0 : left < len ? (int)left : len;
  return g_block + (*got > 0 ? at : 0);
}

void D88Image::ClearSelection() {
  m_currentDisk = -1;
  m_diskOffset = -1;
  m_mediaType = -1;
  m_diskSize = 0;
  memset(m_name, 0, sizeof(m_name));
}

void D88Image::CloseFile() {
  if (m_fd >= 0) CloseDescriptor(m_fd);
  m_fd = -1;
  m_fileSize = 0;
  m_chainStop = kChainHeaderCut;
  m_chainEnd = 0;
  m_chainStopDiskSize = 0;
}

bool D88Image::Open(const char* path) {
  CloseFile();
  m_diskCount = 0;
  m_currentDisk = -1;
  m_mediaType = -1;
  if (!path) return true;
  ClearSelection();

#ifdef _WIN32
  int fd = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  struct _stati64 st;
  bool known = fd >= 0 && _fstati64(fd, &st) == 0;
  bool directory = known && (st.st_mode & _S_IFMT) == _S_IFDIR;
  int64_t size = known ? (int64_t)st.st_size : 0;
#else
  // Non-blocking, so that a named pipe given as the image does not wait for a
  // writer; positioned reads refuse pipes, and such an image holds no disk.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  bool known = fd >= 0 && fstat(fd, &st) == 0;
  bool directory = known && S_ISDIR(st.st_mode);
  // A block device gives its size only by seeking to its end.
  int64_t size = !known ? 0
                 : S_ISREG(st.st_mode) ? (int64_t)st.st_size
                                       : (int64_t)lseek(fd, 0, SEEK_END);
#endif
  if (fd < 0) return false;
  // A directory opens on some systems, but it is no image.
  if (directory) {
    CloseDescriptor(fd);
    return false;
  }
  m_fd = fd;
  m_fileSize = size > 0 ? size : 0;
  m_fileGeneration = ++g_lastGeneration;

  int64_t offset = 0;
  for (;;) {
    if (m_diskCount == kMaxDisks) {
      m_chainStop = kChainDiskLimit;
      break;
    }
    int got;
    const uint8_t* header = ImageBytes(offset, kDiskHeaderSize, &got);
    if (got < kDiskHeaderSize) {
      m_chainStop = kChainHeaderCut;
      break;
    }
    m_diskOffsets[m_diskCount++] = offset;
    uint32_t diskSize = (uint32_t)ReadLE32(header + kDiskSizeOffset);
    // A disk too small to hold its own header leaves nothing to say where the
    // next one starts; following it would find the same header over and over.
    if (diskSize < (uint32_t)kDiskHeaderSize) {
      m_chainStop = kChainSmallDisk;
      m_chainStopDiskSize = diskSize;
      offset += kDiskHeaderSize;
      break;
    }
    offset += diskSize;
  }
  m_chainEnd = offset;
  return true;
}

void D88Image::SetSectorRange(int first, int last) {
  m_firstSector = first;
  m_lastSector = last;
}

bool D88Image::SelectDisk(int index) {
  if (m_fd < 0) return false;
  // The track table is left as it was: with the disk size at 0 every track is
  // absent until the next successful selection.
  ClearSelection();
  if (index < 0 || index >= m_diskCount) return false;

  int got;
  const uint8_t* header = ImageBytes(m_diskOffsets[index], kDiskHeaderSize, &got);
  if (got < kDiskHeaderSize) return false;  // the file changed since it was opened
  for (int t = 0; t < kTrackCount; ++t)
    m_trackOffsets[t] = (uint32_t)ReadLE32(header + kTrackTableOffset + 4 * t);
  m_mediaType = header[kMediaTypeOffset];
  m_diskSize = (uint32_t)ReadLE32(header + kDiskSizeOffset);
  m_diskOffset = m_diskOffsets[index];
  // The name fills all 16 bytes when it is 16 characters long; the byte after
  // it is not always zero in real images, so it is never looked at.
  for (int i = 0; i < kDiskNameSize && header[kDiskNameOffset + i] != 0; ++i)
    m_name[i] = (char)header[kDiskNameOffset + i];
  m_currentDisk = index;
  // A new disk: what the record tables hold belongs to another.
  m_diskGeneration = ++g_lastGeneration;
  return true;
}

// The file offset of the first record of `track` of the selected disk. An
// offset equal to the disk size is accepted: the track then starts right after
// the disk, where a damaged image may still hold its records.
bool D88Image::TrackStart(int track, int64_t* offset) const {
  if (m_fd < 0 || m_currentDisk < 0 || track < 0 || track >= kTrackCount) return false;
  uint32_t trackOffset = m_trackOffsets[track];
  if (trackOffset == 0 || trackOffset > m_diskSize) return false;
  *offset = m_diskOffset + trackOffset;
  return true;
}

// The one loop step over a track's records: every reader of records walks with
// it. Gives the record at the walk's place and moves past it, or false once the
// scan has ended.
inline bool D88Image::NextRecord(RecordWalk* walk, TrackRecord* record) {
  if (walk->stopped || walk->index >= kMaxScanRecords) {
    walk->stopped = true;
    return false;
  }
  int got;
  const uint8_t* header = ImageBytes(walk->offset, kSectorHeaderSize, &got);
  // A record that counts no sectors is never found and ends the scan, as does
  // a header that the end of the file cuts short.
  int count = got == kSectorHeaderSize ? ReadLE16(header + kSectorCountOffset) : 0;
  if (count == 0) {
    walk->stopped = true;
    return false;
  }
  record->id = (uint32_t)ReadLE32(header + kSectorCylinderOffset);
  record->dataSize = ReadLE16(header + kSectorDataSizeOffset);
  record->dataOffset = walk->offset + kSectorHeaderSize;
  walk->offset = record->dataOffset + record->dataSize;
  // Each record carries the track's count, and the one just read decides:
  // a smaller count than the records already passed does not end the scan.
  walk->stopped = walk->index == count - 1;
  ++walk->index;
  return true;
}

// Makes the record tables this reader's, empty, when another disk or another
// reader has used them since.
void D88Image::TakeRecordMemory() {
  if (g_memoryDisk == m_diskGeneration) return;
  g_memoryDisk = m_diskGeneration;
  if (++g_stamp == 0) {  // after 2^32 disks: clear the stamps for real
    memset(g_slots, 0, sizeof(g_slots));
    g_stamp = 1;
  }
  g_rememberedCount = 0;
  memset(g_tracks, 0, sizeof(g_tracks));
}

// The slot that holds (track, id), or the free slot where it would go.
static RememberedId* SlotFor(int track, uint32_t id) {
  uint64_t key = ((uint64_t)track << 32 | id) * 0x9E3779B97F4A7C15ull;
  for (uint32_t i = (uint32_t)(key >> (64 - kSlotBits));; i = (i + 1) & (kSlotCount - 1)) {
    RememberedId* slot = &g_slots[i];
    if (slot->stamp != g_stamp || (slot->id == id && slot->track == track)) return slot;
  }
}

static bool Remember(RememberedId* slot, int track, uint32_t id, int64_t dataOffset,
                     uint16_t dataSize) {
  if (slot->stamp == g_stamp || g_rememberedCount >= kMaxRemembered) return false;
  slot->stamp = g_stamp;
  slot->id = id;
  slot->track = (uint8_t)track;
  slot->dataOffset = dataOffset;
  slot->dataSize = dataSize;
  ++g_rememberedCount;
  return true;
}

// The first record of the scan of `track` whose ID is c, h, r, n.
bool D88Image::FindSector(int track, int c, int h, int r, int n, TrackRecord* found) {
  int64_t start;
  if (!TrackStart(track, &start)) return false;
  // Header bytes hold 0 to 255: nothing else matches, and no scan is needed to
  // know it.
  if ((unsigned)c > 255 || (unsigned)h > 255 || (unsigned)r > 255 || (unsigned)n > 255)
    return false;
  uint32_t id = (uint32_t)c | (uint32_t)h << 8 | (uint32_t)r << 16 | (uint32_t)n << 24;

  TakeRecordMemory();
  RememberedId* slot = SlotFor(track, id);
  if (slot->stamp == g_stamp) {
    found->id = id;
    found->dataOffset = slot->dataOffset;
    found->dataSize = slot->dataSize;
    return slot->dataOffset >= 0;
  }
  TrackMemory& memory = g_tracks[track];
  if (!memory.started) {
    memory.started = true;
    memory.offset = start;
  }
  // Every ID before the stop is remembered: this one is not on the track.
  if (memory.stopped) return false;

  // Walk on from where the track's memory ends, remembering each new ID while
  // there is room; past that the walk is a plain scan for this ID alone.
  RecordWalk walk = {memory.offset, memory.index, false};
  bool remembering = true;
  bool hit = false;
  TrackRecord record;
  while (!hit) {
    remembering = remembering && memory.remembered < kRememberedPerTrack &&
                  g_rememberedCount < kMaxWalkRemembered;
    if (!NextRecord(&walk, &record)) break;
    hit = record.id == id;
    if (remembering) {
      if (Remember(SlotFor(track, record.id), track, record.id, record.dataOffset, record.dataSize))
        ++memory.remembered;
      memory.offset = walk.offset;
      memory.index = walk.index;
      memory.stopped = walk.stopped;
    }
  }
  if (remembering) memory.stopped = walk.stopped;
  if (!hit) {
    // The answer for this ID, so that it is never scanned for again.
    if (!memory.stopped) Remember(SlotFor(track, id), track, id, -1, 0);
    return false;
  }
  // Remembered by the walk, or now as the answer for this ID.
  Remember(SlotFor(track, id), track, id, record.dataOffset, record.dataSize);
  *found = record;
  return true;
}

int D88Image::ReadSector(int track, int c, int h, int r, int n, uint8_t* buf, int maxLen) {
  TrackRecord record;
  if (!FindSector(track, c, h, r, n, &record)) return 0;
  int len = record.dataSize < maxLen ? record.dataSize : maxLen;
  if (len <= 0) return 0;
  // Data may be cut short by the end of the file: only what arrived counts.
  int got;
  const uint8_t* data = ImageBytes(record.dataOffset, len, &got);
  memcpy(buf, data, (size_t)got);
  return got;
}

bool D88Image::LocateSector(int track, int c, int h, int r, int n, int64_t* dataOffset,
                            int* dataSize) {
  TrackRecord record;
  if (!FindSector(track, c, h, r, n, &record)) return false;
  *dataOffset = record.dataOffset;
  *dataSize = record.dataSize;
  return true;
}

int D88Image::ReadSectors(int track, int c, int h, int r, int n, uint8_t* buf, int total) {
  // 128 << n must stay a positive int; no record has a larger size code anyway.
  if (total <= 0 || n < 0 || n > 23) return 0;
  int chunk = 128 << n;
  int done = 0;
  while (done < total) {
    if (chunk > total - done) chunk = total - done;
    if (ReadSector(track, c, h, r, n, buf + done, chunk) < chunk) return done;
    done += chunk;
    if (r == m_lastSector) {
      ++track;
      if (h == 0) {
        h = 1;
      } else {
        h = 0;
        ++c;
      }
      r = m_firstSector;
    } else {
      ++r;
    }
  }
  return done;
}

int D88Image::GetSectorIds(int track, uint8_t* ids, int idsLen) {
  int64_t start;
  if (!TrackStart(track, &start)) return 0;
  RecordWalk walk = {start, 0, false};
  TrackRecord record;
  int stored = 0;
  while (stored + 4 <= idsLen && NextRecord(&walk, &record)) {
    for (int k = 0; k < 4; ++k) ids[stored + k] = (uint8_t)(record.id >> (8 * k));
    stored += 4;
  }
  return stored;
}
