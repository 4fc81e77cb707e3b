// D88Image: finds the disks of a D88 file, loads one disk's header at a time
// and finds sectors by their ID among the records of a track, keeping the
// record headers that its lookups walk.
#include "d88/d88_image.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "platform/file_system.h"

// The size that the header states.
static_assert(sizeof(D88Image) > (18 << 20) && sizeof(D88Image) < (19 << 20),
              "a D88Image is about 19 MiB");

// The image is read by position into the block, and only when a wanted range
// is not already in it: no stream buffer to copy through and no seek before
// each read. A track of five 1024-byte sectors takes 5,200 bytes, so a fill
// holds the next couple of dozen tracks that a walk over a disk reads in
// order. Fills start on a 4 KiB boundary, and the largest range ever wanted
// (a record's data, at most 65,535 bytes) fits after any such start.
static const int kBlockAlign = 4096;

// A lookup looks at this many records of a run one by one before it turns to
// the run's index: a real track's sector is among them, and only the runs of
// long scans are ever indexed.
static const int kFirstLook = 16;

// A run is indexed once lookups have looked through this many times its
// length one by one: sorting it costs about as much, and a run that only a
// few lookups search is never sorted.
static const int kSearchesBeforeIndex = 16;

// KeptRun::next, for a run whose chain has not been walked past its last
// record, and for one whose chain ends there; and what Walk gives when the
// tables might not hold its walk.
static const int32_t kRunOpen = -1;
static const int32_t kRunEnds = -2;
static const int32_t kNoRoom = -3;

static uint32_t SlotOf(int64_t offset, int bits) {
  return (uint32_t)(((uint64_t)offset * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

// The pair of m_answers slots where the answer for (start, id) may stand.
static uint32_t AnswerPairOf(int64_t start, uint32_t id, int pairBits) {
  uint64_t key = (uint64_t)start * 0x9E3779B97F4A7C15ull + id * 0xC2B2AE3D27D4EB4Full;
  key = (key ^ (key >> 29)) * 0x9E3779B97F4A7C15ull;
  return (uint32_t)(key >> (64 - pairBits));
}

uint16_t ReadLE16(const uint8_t* p) {
  return (uint16_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8));
}

int32_t ReadLE32(const uint8_t* p) {
  uint32_t v =
      (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
  return (int32_t)v;
}

D88Image::D88Image()
    : m_fs(&kSystemFileSystem),
      m_fd(-1),
      m_error(0),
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
      m_blockStart(0),
      m_blockLength(0),
      m_blockAtEnd(false),
      m_lastDataEnd(0),
      m_lastStart(-1),
      m_lastStartRecord(0),
      m_lastStartRun(0),
      m_recordCount(0),
      m_runCount(0),
      m_slotBits(kFirstSlotBits) {
  // The tables are not cleared beyond what is in use, so that their pages
  // are touched only as records are kept.
  ForgetRecords();
  ForgetAnswers();
}

D88Image::~D88Image() {
  Close();
}

// Reads `size` bytes at `offset` into `bytes` and gives how many came. A
// read that comes up short is taken up again where it stopped: only a read
// that gives nothing is the end of the file. Where that end lies before the
// size the file gave (a file of /sys states 4096 bytes and holds fewer), the
// file is as long as what it holds. A read that fails is the reader's error.
int D88Image::ReadImage(uint8_t* bytes, int size, int64_t offset) {
  size_t got = 0;
  while (got < (size_t)size) {
    size_t more = 0;
    int error = m_fs->readAt(m_fd, bytes + got, (size_t)size - got, offset + (int64_t)got, &more);
    if (error != 0) {
      Fail(error);
      break;
    }
    if (more == 0) {
      if (offset + (int64_t)got < m_fileSize) m_fileSize = offset + (int64_t)got;
      break;
    }
    got += more;
  }
  return (int)got;
}

// The first failed read is the error; from then on every lookup fails.
void D88Image::Fail(int error) {
  if (m_error == 0) m_error = error;
}

// Reads the block from the 4 KiB boundary at or before `offset`.
void D88Image::FillBlock(int64_t offset) {
  static_assert(kBlockSize >= kBlockAlign - 1 + UINT16_MAX && kBlockSize >= kDiskHeaderSize,
                "a record's data and a disk header fit after any start of a fill");
  int64_t start = offset - offset % kBlockAlign;
  m_blockStart = start;
  m_blockLength = ReadImage(m_block, kBlockSize, start);
  m_blockAtEnd = m_blockLength < kBlockSize;
}

// Whether the block says all there is about the len bytes at `offset`: they
// are in it, or the file ends before them.
inline bool D88Image::InBlock(int64_t offset, int len) const {
  return offset >= m_blockStart &&
         (m_blockAtEnd || offset + len <= m_blockStart + (int64_t)m_blockLength);
}

// The bytes at `offset`: *got of the len wanted are there, fewer only where
// the file ends. A range not wholly in the block is read with one fill. Every
// record header that a walk reads comes through here: it stays small enough
// to be taken into the loops that call it.
inline const uint8_t* D88Image::ImageBytes(int64_t offset, int len, int* got) {
  if (!InBlock(offset, len)) FillBlock(offset);
  int64_t at = offset - m_blockStart;
  int64_t left = m_blockLength - at;
  *got = left <= 0 ? 0 : left < len ? (int)left : len;
  return m_block + (*got > 0 ? at : 0);
}

void D88Image::ClearSelection() {
  m_currentDisk = -1;
  m_diskOffset = -1;
  m_mediaType = -1;
  m_diskSize = 0;
  memset(m_name, 0, sizeof(m_name));
}

void D88Image::Close() {
  if (m_fd >= 0) m_fs->closeFile(m_fd);
  m_fd = -1;
  m_error = 0;
  m_fileSize = 0;
  m_chainStop = kChainHeaderCut;
  m_chainEnd = 0;
  m_chainStopDiskSize = 0;
  m_diskCount = 0;
  m_currentDisk = -1;
  m_mediaType = -1;
  // The block, the records and the answers all describe the file just closed.
  m_blockStart = 0;
  m_blockLength = 0;
  m_blockAtEnd = false;
  m_lastDataEnd = 0;
  ForgetRecords();
  ForgetAnswers();
}

bool D88Image::Open(const char* path, const FileSystem& fs) {
  Close();
  ClearSelection();
  m_fs = &fs;
  // Only a regular file or a block device is taken as an image: a pipe, a
  // terminal or a device such as /dev/urandom gives bytes that are not there
  // again when read by position, or never ends.
  int error = path ? fs.openSeekable(path, &m_fd, &m_fileSize) : ENOENT;
  if (error != 0) {
    // A file that cannot be opened cannot be read: its reason stays.
    m_fd = -1;
    if (error > 0) Fail(error);
    return false;
  }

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
  if (m_fd < 0 || m_error != 0) return false;
  // The track table is left as it was: with the disk size at 0 every track is
  // absent until the next successful selection.
  ClearSelection();
  if (index < 0 || index >= m_diskCount) return false;

  int got;
  const uint8_t* header = ImageBytes(m_diskOffsets[index], kDiskHeaderSize, &got);
  if (got < kDiskHeaderSize || m_error != 0) {
    ClearSelection();
    return false;  // the file changed since it was opened, or cannot be read
  }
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
  // What is kept is told by file offsets, whichever disk's scan walked it: it
  // stays for the next disk, whose scans may run into the same records.
  return true;
}

// The file offset of the first record of `track` of the selected disk. An
// offset equal to the disk size is accepted: the track then starts right after
// the disk, where a damaged image may still hold its records.
bool D88Image::TrackStart(int track, int64_t* offset) const {
  if (m_fd < 0 || m_error != 0 || m_currentDisk < 0 || track < 0 || track >= kTrackCount)
    return false;
  uint32_t trackOffset = m_trackOffsets[track];
  if (trackOffset == 0 || trackOffset > m_diskSize) return false;
  *offset = m_diskOffset + trackOffset;
  return true;
}

// The loop step of a scan straight from the file, for GetSectorIds. Gives the
// record at the walk's place and moves past it, or false once the scan has
// ended.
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

// Forgets every kept record and run; the slots in use shrink back to the
// first few thousand, cleared.
void D88Image::ForgetRecords() {
  m_lastStart = -1;
  m_recordCount = 0;
  m_runCount = 0;
  m_slotBits = kFirstSlotBits;
  memset(m_slots, 0, sizeof(m_slots[0]) << kFirstSlotBits);
}

void D88Image::ForgetAnswers() {
  for (Answer& answer : m_answers) answer.start = -1;
}

// The kept record whose header lies at `offset`, or -1 with the free slot
// where it would be entered in *freeSlot.
int32_t D88Image::FindKept(int64_t offset, uint32_t* freeSlot) const {
  uint32_t mask = (1u << m_slotBits) - 1;
  for (uint32_t i = SlotOf(offset, m_slotBits);; i = (i + 1) & mask) {
    uint32_t slot = m_slots[i];
    if (slot == 0) {
      *freeSlot = i;
      return -1;
    }
    if (m_records[slot - 1].offset == offset) return (int32_t)(slot - 1);
  }
}

// Uses 1 << bits slots, cleared, and enters every kept record in them.
void D88Image::RebuildSlots(int bits) {
  assert(bits <= kMaxSlotBits);
  m_slotBits = bits;
  memset(m_slots, 0, sizeof(m_slots[0]) << bits);
  uint32_t mask = (1u << bits) - 1;
  for (int32_t k = 0; k < m_recordCount; ++k) {
    uint32_t i = SlotOf(m_records[k].offset, bits);
    while (m_slots[i] != 0) i = (i + 1) & mask;
    m_slots[i] = (uint32_t)k + 1;
  }
}

// Keeps a record that FindKept did not find, in the slot that it gave.
void D88Image::Keep(int64_t offset, uint32_t id, uint16_t count, uint16_t dataSize,
                    uint32_t freeSlot) {
  assert(m_recordCount < kMaxKeptRecords);
  int32_t k = m_recordCount++;
  m_records[k] = KeptRecord{offset, id, count, dataSize};
  // At most one record per two slots: more slots, and every record entered
  // again, when this one would pass that.
  if ((int64_t)m_recordCount * 2 > (int64_t)1 << m_slotBits)
    RebuildSlots(m_slotBits + 1);
  else
    m_slots[freeSlot] = (uint32_t)k + 1;
}

// The run that holds kept record `record`: runs are kept in the order they
// were walked, each after the one before.
int D88Image::RunOf(int32_t record) const {
  int low = 0, high = m_runCount - 1;
  while (low < high) {
    int mid = (low + high + 1) / 2;
    if (m_runs[mid].first <= record)
      low = mid;
    else
      high = mid - 1;
  }
  return low;
}

// The kept record at `offset`, where a scan for `id` goes on that has
// examined `examined` records so far. When it is not kept, walks the chain
// from there and keeps what it passes: as far as that scan goes or up to the
// record it looks for, then on through the headers that the block already
// holds, and never past a record that is kept already, which the new run then
// leads to. Gives kRunEnds when no record stands at `offset` (the end of the
// file, or a count of 0), and kNoRoom, having walked nothing, when the tables
// might not hold the walk.
int32_t D88Image::Walk(int64_t offset, int32_t examined, uint32_t id) {
  uint32_t freeSlot;
  int32_t kept = FindKept(offset, &freeSlot);
  if (kept >= 0) return kept;
  if (m_recordCount > kMaxKeptRecords - kMaxWalk || m_runCount == kMaxKeptRuns) return kNoRoom;
  int32_t first = m_recordCount;
  int32_t next = kRunOpen;
  bool scanGoesOn = true;
  for (;;) {
    if (!scanGoesOn && !InBlock(offset, kSectorHeaderSize)) break;
    if (m_recordCount > first && (kept = FindKept(offset, &freeSlot)) >= 0) {
      next = kept;
      break;
    }
    int got;
    const uint8_t* header = ImageBytes(offset, kSectorHeaderSize, &got);
    uint16_t count = got == kSectorHeaderSize ? ReadLE16(header + kSectorCountOffset) : 0;
    if (count == 0) {
      next = kRunEnds;
      break;
    }
    uint16_t dataSize = ReadLE16(header + kSectorDataSizeOffset);
    uint32_t recordId = (uint32_t)ReadLE32(header + kSectorCylinderOffset);
    Keep(offset, recordId, count, dataSize, freeSlot);
    offset += kSectorHeaderSize + dataSize;
    if (scanGoesOn) {
      scanGoesOn = recordId != id && examined != count - 1 && examined + 1 < kMaxScanRecords;
      ++examined;
    }
    assert(m_recordCount - first <= kMaxWalk);
  }
  if (m_recordCount == first) return next;
  m_runs[m_runCount++] = KeptRun{first, m_recordCount - first, next, 0, -1, 0, 0, false};
  return first;
}

// Sorts the positions of run `run` by (ID, position) into m_byId and by
// (stop key, position) into m_byStop. Each key and position are sorted as one
// number in m_sortKeys, so that no comparison looks anything up.
void D88Image::IndexRun(int run) {
  KeptRun& r = m_runs[run];
  assert(r.length <= kMaxWalk);
  const KeptRecord* records = m_records + r.first;
  uint64_t* keys = m_sortKeys;
  for (int32_t j = 0; j < r.length; ++j) keys[j] = (uint64_t)records[j].id << 32 | (uint32_t)j;
  std::sort(keys, keys + r.length);
  for (int32_t j = 0; j < r.length; ++j) m_byId[r.first + j] = (uint32_t)keys[j];
  // The stop key j - count, from -65,535 on, made positive.
  for (int32_t j = 0; j < r.length; ++j)
    keys[j] = (uint64_t)(j - records[j].count + 65536) << 32 | (uint32_t)j;
  std::sort(keys, keys + r.length);
  for (int32_t j = 0; j < r.length; ++j) m_byStop[r.first + j] = (uint32_t)keys[j];
  r.indexed = true;
  r.stopFrom = -1;
}

// SearchRun for an indexed run, from position `from` to `end` (exclusive).
// The scan stops after position j when it has examined j - from + examined
// records before it and that equals the record's count minus 1, that is when
// j - count + 1 equals from - examined: the first such j at or after `from`
// is found by its stop key, and the first j with the ID by its ID.
D88Image::RunSearch D88Image::SearchIndexed(int run, int32_t from, int32_t end, int32_t examined,
                                            uint32_t id, int32_t* at) {
  KeptRun& r = m_runs[run];
  const KeptRecord* records = m_records + r.first;
  const uint32_t* byId = m_byId + r.first;
  const uint32_t* hit =
      std::lower_bound(byId, byId + r.length, from, [records, id](uint32_t j, int32_t from) {
        return records[j].id != id ? records[j].id < id : (int32_t)j < from;
      });
  int32_t found = hit != byId + r.length && records[*hit].id == id ? (int32_t)*hit : end;
  // Every lookup of one scan meets the same stop: the last one is kept.
  int32_t target = from - examined - 1;  // j - count for the stop sought
  if (r.stopFrom != from || r.stopTarget != target) {
    const uint32_t* byStop = m_byStop + r.first;
    const uint32_t* stop = std::lower_bound(
        byStop, byStop + r.length, from, [records, target](uint32_t j, int32_t from) {
          int32_t key = (int32_t)j - records[j].count;
          return key != target ? key < target : (int32_t)j < from;
        });
    r.stopFrom = from;
    r.stopTarget = target;
    r.stopAt = stop != byStop + r.length && (int32_t)*stop - records[*stop].count == target
                   ? (int32_t)*stop
                   : r.length;
  }
  int32_t stopped = r.stopAt < end ? r.stopAt : end;
  // The record where the scan stops is still examined.
  if (found < end && found <= stopped) {
    *at = found;
    return kRunFound;
  }
  return stopped < end || end < r.length ? kRunStopped : kRunPassed;
}

// Looks through run `run` from its position `from`, the scan having examined
// `examined` records before it, for the first record with `id` before the
// scan stops. kRunPassed: the scan goes on past the run's last record.
D88Image::RunSearch D88Image::SearchRun(int run, int32_t from, int32_t examined, uint32_t id,
                                        int32_t* at) {
  KeptRun& r = m_runs[run];
  const KeptRecord* records = m_records + r.first;
  // The scan enters the run at one of its records, with records left to
  // examine.
  assert(run >= 0 && run < m_runCount && from >= 0 && from < r.length);
  assert(examined >= 0 && examined < kMaxScanRecords);
  // The scan examines kMaxScanRecords records at most.
  int64_t capped = (int64_t)from + (kMaxScanRecords - examined);
  int32_t end = capped < r.length ? (int32_t)capped : r.length;
  int32_t j = from;
  int32_t quick = end - from > kFirstLook ? from + kFirstLook : end;
  for (;;) {
    for (; j < quick; ++j) {
      if (records[j].id == id) {
        *at = j;
        return kRunFound;
      }
      if (examined + (j - from) == records[j].count - 1) return kRunStopped;
    }
    if (j == end) return end < r.length ? kRunStopped : kRunPassed;
    // A long search: one by one, until the run has been searched so often
    // that it is worth its index.
    if (r.indexed || r.searched >= kSearchesBeforeIndex * (int64_t)r.length) break;
    r.searched += end - j;
    quick = end;
  }
  if (!r.indexed) IndexRun(run);
  return SearchIndexed(run, j, end, examined + (j - from), id, at);
}

// The scan from the record at file offset `start` for `id`, through the kept
// runs, walking the chain where they end. kScanNoRoom: the tables might not
// hold a walk that the scan needs.
D88Image::ScanResult D88Image::Scan(int64_t start, uint32_t id, TrackRecord* found) {
  // Lookups come in turns on one track, sector after sector: where the last
  // one started is known.
  int32_t at;
  int run;
  if (start == m_lastStart) {
    at = m_lastStartRecord;
    run = m_lastStartRun;
  } else {
    at = Walk(start, 0, id);
    if (at == kNoRoom) return kScanNoRoom;
    if (at == kRunEnds) return kScanMissed;
    run = RunOf(at);
    m_lastStart = start;
    m_lastStartRecord = at;
    m_lastStartRun = run;
  }
  int32_t examined = 0;
  for (;;) {
    KeptRun& r = m_runs[run];
    // Runs follow one another in the order of the chain: the record the scan
    // goes on at is the one the run's search starts from.
    assert(at >= r.first && at < r.first + r.length);
    int32_t from = at - r.first;
    int32_t hit;
    RunSearch search = SearchRun(run, from, examined, id, &hit);
    if (search == kRunStopped) return kScanMissed;
    if (search == kRunFound) {
      const KeptRecord& record = m_records[r.first + hit];
      found->id = record.id;
      found->dataSize = record.dataSize;
      found->dataOffset = record.offset + kSectorHeaderSize;
      return kScanFound;
    }
    examined += r.length - from;
    if (examined >= kMaxScanRecords) return kScanMissed;
    if (r.next == kRunOpen) {
      const KeptRecord& last = m_records[r.first + r.length - 1];
      int32_t next = Walk(last.offset + kSectorHeaderSize + last.dataSize, examined, id);
      if (next == kNoRoom) return kScanNoRoom;
      r.next = next;
    }
    at = r.next;
    if (at == kRunEnds) return kScanMissed;
    run = RunOf(at);
  }
}

// The first record of the scan of `track` whose ID is `sector`.
bool D88Image::FindSector(int track, SectorId sector, TrackRecord* found) {
  int64_t start;
  if (!TrackStart(track, &start)) return false;
  // Header bytes hold 0 to 255: nothing else matches, and no scan is needed to
  // know it.
  if ((unsigned)sector.c > 255 || (unsigned)sector.h > 255 || (unsigned)sector.r > 255 ||
      (unsigned)sector.n > 255)
    return false;
  uint32_t id = (uint32_t)sector.c | (uint32_t)sector.h << 8 | (uint32_t)sector.r << 16 |
                (uint32_t)sector.n << 24;

  // The scan depends on its start alone: tracks of any disk that start at one
  // offset share their answers. Each pair of slots holds the later answer
  // first.
  Answer* pair = m_answers + 2 * AnswerPairOf(start, id, kAnswerPairBits);
  for (int k = 0; k < 2; ++k) {
    if (pair[k].start != start || pair[k].id != id) continue;
    if (k == 1) std::swap(pair[0], pair[1]);
    found->id = id;
    found->dataOffset = pair[0].dataOffset;
    found->dataSize = pair[0].dataSize;
    return pair[0].dataOffset >= 0;
  }
  ScanResult result = Scan(start, id, found);
  if (result == kScanNoRoom) {
    // Forget every run and walk afresh: one scan's walk always fits.
    ForgetRecords();
    result = Scan(start, id, found);
    assert(result != kScanNoRoom);
  }
  // A scan that a failed read cut short says nothing of the record.
  if (m_error != 0) return false;
  bool hit = result == kScanFound;
  pair[1] = pair[0];
  pair[0] = Answer{start, hit ? found->dataOffset : -1, id, hit ? found->dataSize : (uint16_t)0};
  return hit;
}

int D88Image::ReadSector(int track, SectorId id, uint8_t* buf, int maxLen) {
  TrackRecord record;
  if (!FindSector(track, id, &record)) return 0;
  int len = record.dataSize < maxLen ? record.dataSize : maxLen;
  if (len <= 0) return 0;
  // Data may be cut short by the end of the file: only what arrived counts.
  // Data that the block does not hold is read through it when it follows
  // the last data read, as a file's sectors do; elsewhere (a damaged image's
  // sectors may lie all over the file) it is read alone, and the block stays
  // where the reads that go on in order still want it.
  int got;
  bool next =
      record.dataOffset >= m_lastDataEnd && record.dataOffset - m_lastDataEnd <= kSectorHeaderSize;
  if (InBlock(record.dataOffset, len) || next) {
    const uint8_t* data = ImageBytes(record.dataOffset, len, &got);
    memcpy(buf, data, (size_t)got);
  } else {
    got = ReadImage(buf, len, record.dataOffset);
  }
  m_lastDataEnd = record.dataOffset + len;
  return m_error != 0 ? 0 : got;
}

bool D88Image::LocateSector(int track, SectorId id, int64_t* dataOffset, int* dataSize) {
  TrackRecord record;
  if (!FindSector(track, id, &record)) return false;
  *dataOffset = record.dataOffset;
  *dataSize = record.dataSize;
  return true;
}

int D88Image::ReadSectors(int track, SectorId id, uint8_t* buf, int total) {
  // 128 << n must stay a positive int; no record has a larger size code anyway.
  if (total <= 0 || id.n < 0 || id.n > 23) return 0;
  int chunk = 128 << id.n;
  int done = 0;
  while (done < total) {
    if (chunk > total - done) chunk = total - done;
    if (ReadSector(track, id, buf + done, chunk) < chunk) return done;
    done += chunk;
    if (id.r == m_lastSector) {
      ++track;
      if (id.h == 0) {
        id.h = 1;
      } else {
        id.h = 0;
        ++id.c;
      }
      id.r = m_firstSector;
    } else {
      ++id.r;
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
