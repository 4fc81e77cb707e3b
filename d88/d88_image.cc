// D88Image: finds the disks of a D88 file, loads one disk's header at a time
// and finds sectors by their ID among the records of a track, keeping the
// record headers that its lookups walk.
#include "d88/d88_image.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/file_system.h"
#include "platform/memory.h"

// What a reader holds before it keeps any record: the block and the answers.
static_assert(sizeof(D88Image) < (256 << 10), "a D88Image is small until it keeps records");

// The image is read by position into the block, and only when a wanted range
// is not already in it: no stream buffer to copy through and no seek before
// each read. A track of five 1024-byte sectors takes 5,200 bytes, so a fill
// holds the next couple of dozen tracks that a walk over a disk reads in
// order. Fills start on a 4 KiB boundary, and the largest range ever wanted
// (a record's data, at most 65,535 bytes) fits after any start of a fill.
static const int kBlockAlign = 4096;

// A search looks through this many records one by one before it turns to the
// sorted order: a real track's sector is among them.
static const int kFirstLook = 16;

// A walk notices that it has run into kept records at the next sampled one,
// which is at most this many records on along the chain: every 64th record
// and the last of each run are sampled.
static const int kLookBack = 64;

// A walk also samples the first record that lies this many bytes or more
// after the last one it sampled, so that a walk meets a sampled record within
// 64 records or 256 KiB of the file and one record more, and a chain of
// records far apart is found at each of them at once.
static const int kSampleSpan = 256 * 1024;

// KeptRun::next for a run whose chain has not been walked past its last
// record, and for one whose chain ends there (also what Walk gives when no
// record stands where it starts).
static const int32_t kRunOpen = -1;
static const int32_t kRunEnds = -2;

// Pages read alone before the reader keeps kPageCount of them: a healthy
// image reads a few thousand, one by one in order; chains of records far
// apart read the same pages again and again.
static const int64_t kPagesBeforeCache = 16384;

// A scan that has walked this many records alone is a long one: the scans of
// every track of its disk whose ends are not known yet are then resolved
// together. A real track holds a few dozen records.
static const int32_t kLoneRecords = 1024;

// Headers read ahead at most at a time while scans are resolved together,
// 8 bytes each: 4 MiB, handed out to the scans that read in segments of 256
// as they need them.
static const int64_t kAheadHeaders = 1 << 19;
static const int32_t kAheadSegment = 256;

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
      m_trackStarts(0),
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
      m_pages(nullptr),
      m_pageCount(0),
      m_lastPage(-1),
      m_pageClock(0),
      m_pageReads(0),
      m_chunks(nullptr),
      m_chunkSlots(0),
      m_recordCount(0),
      m_runs(nullptr),
      m_runSlots(0),
      m_runCount(0),
      m_samples(),
      m_starts(),
      m_lastScanStart(-1),
      m_lastScanFirst(-1),
      m_lastScanLast(-1),
      m_lastRun(0),
      m_sortScratch(nullptr),
      m_lastAnswer(),
      m_resolvedRecord(0),
      m_resolvedRunFirst(-1),
      m_resolvedRunStart(0),
      m_resolvedOffset(0),
      m_replay() {
  // The answers are all written now: their pages are mapped in one call.
  PrepareToWrite(m_answers, sizeof(m_answers));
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
  m_trackStarts = 0;
  m_currentDisk = -1;
  m_mediaType = -1;
  // The block, the records and the answers all describe the file just closed.
  m_blockStart = 0;
  m_blockLength = 0;
  m_blockAtEnd = false;
  m_lastDataEnd = 0;
  free(m_pages);
  m_pages = nullptr;
  m_pageCount = 0;
  m_lastPage = -1;
  m_pageClock = 0;
  m_pageReads = 0;
  m_error = 0;
  ReleaseRecords();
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

  // An image as large as the block fills all of it at the first fill.
  if (m_fileSize >= kBlockSize) PrepareToWrite(m_block, sizeof(m_block));

  int64_t offset = 0;
  for (;;) {
    if (m_diskCount == kMaxDisks) {
      m_chainStop = kChainDiskLimit;
      break;
    }
    // The header alone: the block would take 128 KiB at every disk, of which
    // the walk through the disks needs 688 bytes.
    uint8_t header[kDiskHeaderSize];
    if (ReadImage(header, kDiskHeaderSize, offset) < kDiskHeaderSize) {
      m_chainStop = kChainHeaderCut;
      break;
    }
    m_diskOffsets[m_diskCount++] = offset;
    uint32_t diskSize = (uint32_t)ReadLE32(header + kDiskSizeOffset);
    for (int t = 0; t < kTrackCount; ++t) {
      uint32_t trackOffset = (uint32_t)ReadLE32(header + kTrackTableOffset + 4 * t);
      if (trackOffset != 0 && trackOffset <= diskSize) ++m_trackStarts;
    }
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

void D88Image::ReleaseRecords() {
  for (int c = 0; c < m_chunkSlots; ++c) {
    if (m_chunks[c] == nullptr) continue;
    free(m_chunks[c]->byId);
    free(m_chunks[c]);
  }
  free(m_chunks);
  m_chunks = nullptr;
  m_chunkSlots = 0;
  m_recordCount = 0;
  free(m_runs);
  m_runs = nullptr;
  m_runSlots = 0;
  m_runCount = 0;
  Release(&m_samples);
  Release(&m_starts);
  free(m_sortScratch);
  m_sortScratch = nullptr;
  m_resolvedRunFirst = -1;
  m_lastScanStart = -1;
  m_lastRun = 0;
}

void D88Image::ForgetAnswers() {
  for (Answer& answer : m_answers) answer.start = -1;
  m_lastAnswer.start = -1;
}

void D88Image::Release(OffsetTable* table) {
  free(table->slots);
  *table = OffsetTable();
}

const D88Image::OffsetEntry* D88Image::Find(const OffsetTable& table, int64_t offset) const {
  if (table.slots == nullptr) return nullptr;
  uint32_t mask = (1u << table.bits) - 1;
  for (uint32_t i = SlotOf(offset, table.bits);; i = (i + 1) & mask) {
    const OffsetEntry& entry = table.slots[i];
    if (entry.offset == offset) return &entry;
    if (entry.offset < 0) return nullptr;
  }
}

// Gives the table 1 << bits slots and enters its entries again.
bool D88Image::Resize(OffsetTable* table, int bits) {
  OffsetEntry* slots = (OffsetEntry*)malloc(sizeof(OffsetEntry) << bits);
  if (slots == nullptr) {
    Fail(ENOMEM);
    return false;
  }
  // Every slot is written below: its pages are mapped in one call.
  PrepareToWrite(slots, sizeof(OffsetEntry) << bits);
  uint32_t mask = (1u << bits) - 1;
  for (uint32_t i = 0; i <= mask; ++i) slots[i].offset = -1;
  for (uint32_t i = 0; table->slots != nullptr && i < 1u << table->bits; ++i) {
    const OffsetEntry& entry = table->slots[i];
    if (entry.offset < 0) continue;
    uint32_t j = SlotOf(entry.offset, bits);
    while (slots[j].offset >= 0) j = (j + 1) & mask;
    slots[j] = entry;
  }
  free(table->slots);
  table->slots = slots;
  table->bits = bits;
  return true;
}

// Makes an empty table large enough for `entries` at most half full, so that
// it never grows on the way there: each size it would grow through is a new
// allocation whose pages are all written once more (on 64 disks, 10,496
// track starts: 496 KiB of tables written and dropped).
bool D88Image::Reserve(OffsetTable* table, int64_t entries) {
  if (table->slots != nullptr) return true;
  int bits = 10;
  while (((int64_t)1 << bits) < 2 * entries) ++bits;
  return Resize(table, bits);
}

// Enters (or replaces) the entry for `offset`. A table is at most half full:
// twice the slots, and every entry entered again, when this one would pass
// that.
bool D88Image::Insert(OffsetTable* table, int64_t offset, int32_t a, int32_t b) {
  if (table->slots == nullptr || 2 * ((int64_t)table->used + 1) > (int64_t)1 << table->bits) {
    if (!Resize(table, table->slots == nullptr ? 10 : table->bits + 1)) return false;
  }
  uint32_t mask = (1u << table->bits) - 1;
  uint32_t i = SlotOf(offset, table->bits);
  while (table->slots[i].offset >= 0 && table->slots[i].offset != offset) i = (i + 1) & mask;
  if (table->slots[i].offset < 0) ++table->used;
  table->slots[i] = OffsetEntry{offset, a, b};
  return true;
}

// Notes a track start's scan. Its keys are the tracks that the disks' tables
// name, counted when the image was opened: the table is made for them all at
// once (it still grows should a table say more when its disk is selected).
bool D88Image::InsertStart(int64_t start, int32_t first, int32_t last) {
  return Reserve(&m_starts, m_trackStarts) && Insert(&m_starts, start, first, last);
}

// Removes the entry for `offset`, if any, moving back the entries after it
// that its slot had pushed on.
void D88Image::Erase(OffsetTable* table, int64_t offset) {
  if (table->slots == nullptr) return;
  uint32_t mask = (1u << table->bits) - 1;
  uint32_t i = SlotOf(offset, table->bits);
  while (table->slots[i].offset != offset) {
    if (table->slots[i].offset < 0) return;
    i = (i + 1) & mask;
  }
  for (uint32_t j = (i + 1) & mask; table->slots[j].offset >= 0; j = (j + 1) & mask) {
    uint32_t home = SlotOf(table->slots[j].offset, table->bits);
    // The entry at j may fill the hole at i unless its home lies after i.
    if (((j - home) & mask) >= ((j - i) & mask)) {
      table->slots[i] = table->slots[j];
      i = j;
    }
  }
  table->slots[i].offset = -1;
  --table->used;
}

// Records whose pages are mapped ahead at a time: 32 KiB of IDs and 16 KiB of
// counts, never more than that unused.
static const int kPreparedRecords = 8192;

// Keeps the record whose header lies at `offset` as record m_recordCount.
bool D88Image::Keep(int64_t offset, uint32_t id, uint16_t count) {
  int32_t k = m_recordCount;
  int c = k >> kChunkBits;
  int at = k & (kChunkRecords - 1);
  if (k == INT32_MAX) {
    Fail(ENOMEM);
    return false;
  }
  if (c == m_chunkSlots) {
    int slots = m_chunkSlots == 0 ? 16 : 2 * m_chunkSlots;
    Chunk** grown = (Chunk**)realloc(m_chunks, sizeof(Chunk*) * (size_t)slots);
    if (grown == nullptr) {
      Fail(ENOMEM);
      return false;
    }
    for (int i = m_chunkSlots; i < slots; ++i) grown[i] = nullptr;
    m_chunks = grown;
    m_chunkSlots = slots;
  }
  Chunk* chunk = m_chunks[c];
  if (chunk == nullptr) {
    // Its pages are touched only as records are kept.
    chunk = (Chunk*)malloc(sizeof(Chunk));
    if (chunk == nullptr) {
      Fail(ENOMEM);
      return false;
    }
    chunk->byId = nullptr;
    chunk->indexed = 0;
    chunk->searched = 0;
    m_chunks[c] = chunk;
  }
  // A walk gives back only records that it kept itself, never sorted ones.
  assert(at >= chunk->indexed);
  // The pages of the next kPreparedRecords records are mapped in one call
  // each, rather than one trap into the kernel per page as they are written.
  static_assert(kChunkRecords % kPreparedRecords == 0, "stretches end where a chunk does");
  if ((at & (kPreparedRecords - 1)) == 0) {
    PrepareToWrite(&chunk->id[at], sizeof(chunk->id[0]) * kPreparedRecords);
    PrepareToWrite(&chunk->count[at], sizeof(chunk->count[0]) * kPreparedRecords);
  }
  chunk->id[at] = id;
  chunk->count[at] = count;
  if ((at & ((1 << kCheckpointBits) - 1)) == 0) chunk->checkpoint[at >> kCheckpointBits] = offset;
  // A record given back leaves its segment's bounds wider than they need
  // be, never narrower.
  int32_t key = (int32_t)count - at;
  int segment = at >> kSegmentBits;
  if ((at & ((1 << kSegmentBits) - 1)) == 0) {
    chunk->lowest[segment] = key;
    chunk->highest[segment] = key;
  } else {
    chunk->lowest[segment] = std::min(chunk->lowest[segment], key);
    chunk->highest[segment] = std::max(chunk->highest[segment], key);
  }
  ++m_recordCount;
  return true;
}

// The run that holds kept record `record`: runs are kept in the order they
// were walked, each after the one before.
int D88Image::RunOf(int32_t record) const {
  assert(m_runCount > 0 && record >= 0 && record < m_recordCount);
  if (m_lastRun < m_runCount && m_runs[m_lastRun].first <= record &&
      record < m_runs[m_lastRun].first + m_runs[m_lastRun].length)
    return m_lastRun;
  int low = 0, high = m_runCount - 1;
  while (low < high) {
    int mid = (low + high + 1) / 2;
    if (m_runs[mid].first <= record)
      low = mid;
    else
      high = mid - 1;
  }
  m_lastRun = low;
  return low;
}

bool D88Image::AddRun(const KeptRun& run) {
  if (m_runCount == m_runSlots) {
    int slots = m_runSlots == 0 ? 256 : 2 * m_runSlots;
    KeptRun* grown = (KeptRun*)realloc(m_runs, sizeof(KeptRun) * (size_t)slots);
    if (grown == nullptr) {
      Fail(ENOMEM);
      return false;
    }
    m_runs = grown;
    m_runSlots = slots;
  }
  m_runs[m_runCount++] = run;
  return true;
}

// The kept page that starts at `start`, or -1.
int D88Image::FindPage(int64_t start) const {
  if (m_lastPage >= 0 && m_pages[m_lastPage].start == start) return m_lastPage;
  for (int page = 0; page < m_pageCount; ++page)
    if (m_pages[page].start == start) return page;
  return -1;
}

// Whether a kept page holds the whole header at `offset`.
bool D88Image::InPage(int64_t offset) const {
  const int64_t start = offset - offset % kPageSize;
  const int page = FindPage(start);
  return page >= 0 && offset + kSectorHeaderSize <= start + m_pages[page].length;
}

// The header at `offset`, *got of its 16 bytes there (fewer only where the
// file ends): from the block when it holds it; else from a page, read alone
// so that the block stays where the reads in order want it, and kept, since
// chains of records far apart (one record per disk, say) are walked again
// and again over the same few pages. Headers that go on past the page used
// last, in order, are read through the block by a walk (inOrder); other reads
// of a header never move the block. A healthy image reads few
// pages alone: it keeps one, and 64 only once many have been read.
const uint8_t* D88Image::HeaderBytes(int64_t offset, int* got, bool inOrder) {
  if (InBlock(offset, kSectorHeaderSize)) return ImageBytes(offset, kSectorHeaderSize, got);
  const int64_t start = offset - offset % kPageSize;
  int page = FindPage(start);
  if (page < 0) {
    if (inOrder && m_lastPage >= 0 && m_pages[m_lastPage].length > 0 &&
        start == m_pages[m_lastPage].start + kPageSize)
      return ImageBytes(offset, kSectorHeaderSize, got);
    const int wanted = ++m_pageReads < kPagesBeforeCache ? 1 : kPageCount;
    if (m_pageCount < wanted) {
      Page* grown = (Page*)realloc(m_pages, sizeof(Page) * (size_t)wanted);
      if (grown == nullptr) {
        Fail(ENOMEM);
        *got = 0;
        return m_block;
      }
      for (int k = m_pageCount; k < wanted; ++k) {
        grown[k].start = -1;
        grown[k].length = 0;
        grown[k].used = 0;
      }
      m_pages = grown;
      m_pageCount = wanted;
    }
    page = 0;
    for (int k = 1; k < m_pageCount; ++k)
      if (m_pages[k].used < m_pages[page].used) page = k;
    m_pages[page].start = start;
    m_pages[page].length = ReadImage(m_pages[page].bytes, (int)sizeof(m_pages[page].bytes), start);
  }
  m_pages[page].used = ++m_pageClock;
  m_lastPage = page;
  const int64_t left = start + m_pages[page].length - offset;
  *got = left <= 0 ? 0 : left < kSectorHeaderSize ? (int)left : kSectorHeaderSize;
  return m_pages[page].bytes + (offset - start);
}

// A header read again, or looked at past a walk: the block stays.
bool D88Image::ReadHeader(int64_t offset, uint8_t* header) {
  int got;
  const uint8_t* bytes = HeaderBytes(offset, &got, false);
  if (got < kSectorHeaderSize) return false;
  memcpy(header, bytes, kSectorHeaderSize);
  return true;
}

// The file offsets of kept records from to from + n - 1, which lie in one
// run: from the offset kept for every 32nd record (or the run's start) on
// through the data sizes of the headers in between, read again. False only
// when the file no longer holds a header that was walked.
bool D88Image::RecordOffsets(int32_t from, int n, int64_t* offsets) {
  const KeptRun& run = m_runs[RunOf(from)];
  assert(n > 0 && from + n <= run.first + run.length);
  int32_t k = from & ~((1 << kCheckpointBits) - 1);
  int64_t offset = run.start;
  if (k > run.first)
    offset = m_chunks[k >> kChunkBits]->checkpoint[(k & (kChunkRecords - 1)) >> kCheckpointBits];
  else
    k = run.first;
  // The same run (the same first record and start: a run given back and
  // walked again under the same indexes is another) holds the same headers.
  if (m_resolvedRunFirst == run.first && m_resolvedRunStart == run.start && m_resolvedRecord > k &&
      m_resolvedRecord <= from) {
    k = m_resolvedRecord;
    offset = m_resolvedOffset;
  }
  for (;; ++k) {
    if (k >= from) offsets[k - from] = offset;
    if (k == from + n - 1) {
      m_resolvedRecord = k;
      m_resolvedRunFirst = run.first;
      m_resolvedRunStart = run.start;
      m_resolvedOffset = offset;
      return true;
    }
    uint8_t header[kSectorHeaderSize];
    if (!ReadHeader(offset, header)) return false;
    offset += kSectorHeaderSize + ReadLE16(header + kSectorDataSizeOffset);
  }
}

// The record of the run kept last whose header lies at `offset`, or -1: a
// chain runs forward through the file, so the offsets kept for every 32nd
// record of the run rise, and a binary search over them leaves at most 31
// headers to step over.
int32_t D88Image::KeptInLastRun(int64_t offset) {
  if (m_runCount == 0) return -1;
  const KeptRun& run = m_runs[m_runCount - 1];
  if (offset < run.start || offset > run.last) return -1;
  const int32_t step = 1 << kCheckpointBits;
  const int32_t end = run.first + run.length;
  auto checkpoint = [this](int32_t k) {
    return m_chunks[k >> kChunkBits]->checkpoint[(k & (kChunkRecords - 1)) >> kCheckpointBits];
  };
  // The last checkpointed record at or before `offset`: the run's first, or
  // one of first, first + 32, ... rounded up to a multiple of 32.
  int32_t k = run.first;
  int64_t at = run.start;
  int32_t low = 0, high = (end - 1 - ((run.first + step - 1) & ~(step - 1))) / step;
  const int32_t base = (run.first + step - 1) & ~(step - 1);
  if (base < end) {
    while (low < high) {
      int32_t mid = (low + high + 1) / 2;
      if (checkpoint(base + mid * step) <= offset)
        low = mid;
      else
        high = mid - 1;
    }
    if (checkpoint(base + low * step) <= offset) {
      k = base + low * step;
      at = checkpoint(k);
    }
  }
  // The record RecordOffsets gave last, when it lies in this run between
  // there and `offset`: most often the last sector of the track before.
  if (m_resolvedRunFirst == run.first && m_resolvedRunStart == run.start && m_resolvedRecord > k &&
      m_resolvedRecord < end && m_resolvedOffset <= offset) {
    k = m_resolvedRecord;
    at = m_resolvedOffset;
  }
  for (; at < offset && k < end - 1; ++k) {
    uint8_t header[kSectorHeaderSize];
    if (!ReadHeader(at, header)) return -1;
    at += kSectorHeaderSize + ReadLE16(header + kSectorDataSizeOffset);
  }
  return at == offset ? k : -1;
}

bool D88Image::KeptRecord(int32_t record, TrackRecord* found) {
  int64_t offset;
  uint8_t header[kSectorHeaderSize];
  if (!RecordOffsets(record, 1, &offset) || !ReadHeader(offset, header)) return false;
  found->id = IdOf(record);
  found->dataSize = ReadLE16(header + kSectorDataSizeOffset);
  found->dataOffset = offset + kSectorHeaderSize;
  return true;
}

// How many of the headers that come just before sampled record `sample`
// along a walk's chain are the records just before it in its run: first the
// aheadCount headers passed after the walk's last record (ahead, in chain
// order), then the walk's own records, whose offsets `walked` holds by index
// modulo kLookBack.
int D88Image::MatchBefore(int32_t sample, const int64_t* walked, int32_t walkedCount,
                          const int64_t* ahead, int aheadCount) {
  const KeptRun& run = m_runs[RunOf(sample)];
  int64_t most = std::min<int64_t>(sample - run.first, (int64_t)aheadCount + walkedCount);
  int n = (int)std::min<int64_t>(most, kLookBack - 1);
  int64_t offsets[kLookBack];
  if (n == 0 || !RecordOffsets(sample - n, n, offsets)) return 0;
  int matched = 0;
  for (int i = 1; i <= n; ++i) {
    int64_t mine = i <= aheadCount ? ahead[aheadCount - i]
                                   : walked[(m_recordCount - (i - aheadCount)) & (kLookBack - 1)];
    if (mine != offsets[n - i]) break;
    matched = i;
  }
  return matched;
}

// Keeps the run of records first to m_recordCount - 1, whose chain goes on
// at `end` with `next`, and enters its sampled records.
bool D88Image::CloseWalk(int32_t first, int64_t start, int64_t last, int64_t end, int32_t next) {
  int32_t count = m_recordCount;
  if (!AddRun(KeptRun{start, last, end, first, count - first, next})) return false;
  int32_t step = 1 << kSampleBits;
  for (int32_t k = (first + step - 1) & ~(step - 1); k < count; k += step) {
    int64_t offset =
        m_chunks[k >> kChunkBits]->checkpoint[(k & (kChunkRecords - 1)) >> kCheckpointBits];
    if (!Insert(&m_samples, offset, k, 0)) return false;
  }
  return Insert(&m_samples, last, count - 1, 0);
}

// The kept record at `offset`, where a scan goes on that has examined
// `examined` records so far. When it is not kept, walks the chain from there
// and keeps what it passes: as far as that scan goes, then on through the
// headers that the block or a kept page already holds, and up to kLookBack -
// 1 headers further (one page read alone at most) without keeping them. The
// record at `offset` may also stand in the run kept last: then nothing is
// walked. A walk that meets a sampled record has run
// into kept ones: its run leads there, and records that it took twice are
// given back. Gives kRunEnds when no record stands at `offset` (the end of
// the file, a count of 0) or a table cannot grow.
//
// A walk pauses, its run left open where the chain goes on, once it has kept
// `limit` records of a scan that goes on; and, while headers read ahead stand
// in for the file (m_replay), where they end before its scan does. A paused
// walk reads nothing further. kRunOpen: it paused before it kept a record.
// Past the end of its scan, a walk over headers read ahead keeps those that
// were read ahead.
int32_t D88Image::Walk(int64_t offset, int32_t examined, int32_t limit) {
  // The next track of a disk most often starts among the records that the
  // last walk went on through: found there, nothing is walked twice.
  const int32_t inLastRun = KeptInLastRun(offset);
  if (inLastRun >= 0) return inLastRun;
  const int32_t first = m_recordCount;
  const int64_t start = offset;
  const bool replaying = m_replay.pool != nullptr;
  int64_t sampled = start;
  int64_t walked[kLookBack];
  int64_t ahead[kLookBack];
  int aheadCount = 0;
  int32_t next = kRunOpen;
  int32_t sample = -1;
  bool scanGoesOn = true;
  bool paused = false;  // stopped where its chain goes on, with nothing read past it
  for (;;) {
    if (!scanGoesOn && (replaying ? offset != m_replay.offset || m_replay.next == m_replay.count
                                  : !InBlock(offset, kSectorHeaderSize) && !InPage(offset)))
      break;
    if (scanGoesOn && m_recordCount - first >= limit) {
      paused = true;
      break;
    }
    const OffsetEntry* kept = Find(m_samples, offset);
    if (kept != nullptr) {
      sample = kept->a;
      break;
    }
    uint32_t id;
    uint16_t count, dataSize;
    if (replaying) {
      // Only the headers read ahead: the walk pauses where they end, and the
      // next round reads on from there.
      if (offset != m_replay.offset || m_replay.next == m_replay.count) {
        if (offset == m_replay.offset && m_replay.ends)
          next = kRunEnds;
        else
          paused = true;
        break;
      }
      if (m_replay.next > 0 && m_replay.next % kAheadSegment == 0)
        m_replay.segment = m_replay.pool->links[m_replay.segment];
      const AheadHeader& header =
          m_replay.pool
              ->headers[(int64_t)m_replay.segment * kAheadSegment + m_replay.next % kAheadSegment];
      ++m_replay.next;
      id = header.id;
      count = header.count;
      dataSize = header.dataSize;
      m_replay.offset += kSectorHeaderSize + dataSize;
    } else {
      int got;
      const uint8_t* header = HeaderBytes(offset, &got, true);
      count = got == kSectorHeaderSize ? ReadLE16(header + kSectorCountOffset) : 0;
      if (count == 0) {
        next = kRunEnds;
        break;
      }
      id = (uint32_t)ReadLE32(header + kSectorCylinderOffset);
      dataSize = ReadLE16(header + kSectorDataSizeOffset);
    }
    if (!Keep(offset, id, count)) break;
    walked[(m_recordCount - 1) & (kLookBack - 1)] = offset;
    if (offset - sampled >= kSampleSpan) {
      if (!Insert(&m_samples, offset, m_recordCount - 1, 0)) break;
      sampled = offset;
    }
    offset += kSectorHeaderSize + dataSize;
    if (scanGoesOn) {
      scanGoesOn = examined != count - 1 && examined + 1 < kMaxScanRecords;
      ++examined;
    }
  }
  // The look past the walk reads one page alone at most: the walk ended
  // where neither the block nor a page held the next header, and the block
  // stays where the data reads that follow want it.
  for (int64_t at = offset, pages = 0;
       !paused && sample < 0 && next == kRunOpen && aheadCount < kLookBack - 1;) {
    const OffsetEntry* kept = Find(m_samples, at);
    uint8_t header[kSectorHeaderSize];
    if (kept != nullptr)
      sample = kept->a;
    else if ((!InBlock(at, kSectorHeaderSize) && !InPage(at) && ++pages > 1) ||
             !ReadHeader(at, header) || ReadLE16(header + kSectorCountOffset) == 0)
      break;
    else
      ahead[aheadCount++] = at, at += kSectorHeaderSize + ReadLE16(header + kSectorDataSizeOffset);
  }
  if (m_error != 0) {
    m_recordCount = first;
    return kRunEnds;
  }
  int64_t end = offset;
  if (sample >= 0) {
    int matched = MatchBefore(sample, walked, m_recordCount - first, ahead, aheadCount);
    if (matched >= aheadCount) {
      // The chain after the walk's records is kept from record sample -
      // matched on; those of the walk's records that are, go back, with
      // the samples that the walk made of them.
      int given = matched - aheadCount;
      if (given > 0) end = walked[(m_recordCount - given) & (kLookBack - 1)];
      for (int k = 1; k <= given; ++k) {
        int64_t taken = walked[(m_recordCount - k) & (kLookBack - 1)];
        const OffsetEntry* own = Find(m_samples, taken);
        if (own != nullptr && own->a >= m_recordCount - given) Erase(&m_samples, taken);
      }
      m_recordCount -= given;
      next = sample - matched;
    }
  }
  if (m_recordCount == first) return next;
  int64_t last = walked[(m_recordCount - 1) & (kLookBack - 1)];
  if (!CloseWalk(first, start, last, end, next)) {
    m_recordCount = first;
    return kRunEnds;
  }
  return first;
}

// Kept records from `from` to from + length - 1, of one run: the first at
// which a scan stops that has examined `examined` records before `from`, by
// the rule that it stops after a record when the records it has examined
// equal that record's count: -1 when none.
int32_t D88Image::FindStop(int32_t from, int32_t length, int32_t examined) {
  const int32_t end = from + length;
  for (int32_t k = from; k < end;) {
    const int32_t base = k & ~(kChunkRecords - 1);
    const Chunk* chunk = m_chunks[k >> kChunkBits];
    const int32_t chunkEnd = std::min(end, base + kChunkRecords) - base;
    // Position j of the chunk stops the scan when its count minus j is this.
    const int64_t target = (int64_t)examined - from + 1 + base;
    for (int32_t j = k - base; j < chunkEnd;) {
      int segment = j >> kSegmentBits;
      int32_t segmentEnd = std::min((segment + 1) << kSegmentBits, chunkEnd);
      if (target >= chunk->lowest[segment] && target <= chunk->highest[segment]) {
        for (; j < segmentEnd; ++j)
          if ((int32_t)chunk->count[j] - j == target) return base + j;
      }
      j = segmentEnd;
    }
    k = base + chunkEnd;
  }
  return -1;
}

// A scan from `start` with nothing walked yet.
D88Image::ScanState D88Image::NewScan(int64_t start) {
  ScanState scan = ScanState();
  scan.start = start;
  scan.pending = start;
  scan.run = -1;
  scan.first = kRunEnds;
  scan.at = kRunEnds;
  scan.last = -1;
  return scan;
}

// Follows a scan along the kept runs from record `at`: to its end, or to the
// end of a run whose chain has not been walked on yet (`pending`).
void D88Image::FollowScan(ScanState* scan) {
  while (scan->at >= 0) {
    const int run = RunOf(scan->at);
    const int32_t runEnd = m_runs[run].first + m_runs[run].length;
    const int32_t length = std::min(runEnd - scan->at, kMaxScanRecords - scan->examined);
    int32_t stop = FindStop(scan->at, length, scan->examined);
    if (stop >= 0 || length < runEnd - scan->at || scan->examined + length == kMaxScanRecords) {
      scan->last = stop >= 0 ? stop : scan->at + length - 1;
      break;
    }
    scan->examined += length;
    if (m_runs[run].next == kRunOpen) {
      scan->run = run;
      scan->pending = m_runs[run].end;
      return;
    }
    if (m_runs[run].next == kRunEnds) scan->last = runEnd - 1;
    scan->at = m_runs[run].next;
  }
  scan->pending = -1;
}

// Walks a scan on at `pending` (keeping at most `limit` records of it) and
// follows it as far as the kept runs go. False when the walk paused before it
// kept anything: the scan is where it was.
bool D88Image::WalkScan(ScanState* scan, int32_t limit) {
  int32_t next;
  if (scan->run < 0) {
    next = Walk(scan->pending, 0, limit);
    if (next == kRunOpen) return false;
    scan->first = next;
  } else {
    // Another scan may have walked on from the same run's end already.
    next = m_runs[scan->run].next;
    if (next == kRunOpen) {
      next = Walk(m_runs[scan->run].end, scan->examined, limit);
      if (next == kRunOpen) return false;
      m_runs[scan->run].next = next;
    }
    if (next == kRunEnds) scan->last = m_runs[scan->run].first + m_runs[scan->run].length - 1;
  }
  scan->at = next;
  FollowScan(scan);
  return true;
}

// The first and last kept record of the scan from `start` (first kRunEnds
// when no record stands there), walking what is not kept yet: the last is
// where the count rule, the 65,536-record bound or the end of the chain ends
// it, whatever ID is sought. Found once per start.
bool D88Image::ScanBounds(int64_t start, int32_t* first, int32_t* last) {
  if (start == m_lastScanStart) {
    *first = m_lastScanFirst;
    *last = m_lastScanLast;
    return true;
  }
  const OffsetEntry* known = Find(m_starts, start);
  if (known != nullptr) {
    *first = known->a;
    *last = known->b;
    m_lastScanStart = start;
    m_lastScanFirst = known->a;
    m_lastScanLast = known->b;
    return true;
  }
  ScanState scan = NewScan(start);
  for (int32_t kept = 0; scan.pending >= 0 && m_error == 0;) {
    const int32_t before = m_recordCount;
    if (kept >= kLoneRecords || !WalkScan(&scan, kLoneRecords - kept)) {
      if (!ResolveTogether(&scan)) return false;
      break;
    }
    kept += std::max(0, m_recordCount - before);
  }
  if (m_error != 0) return false;
  *first = scan.first;
  *last = scan.last;
  if (!InsertStart(start, scan.first, scan.last)) return false;
  m_lastScanStart = start;
  m_lastScanFirst = scan.first;
  m_lastScanLast = scan.last;
  return true;
}

// Resolves a long scan together with the scans of the selected disk's other
// tracks whose ends are not known yet, in rounds. Each round reads ahead the
// headers of every scan that goes on, all of them in the order of their
// offsets, so that chains that interleave through one stretch of the file
// read it once between them instead of once each; then walks each scan over
// the headers it read ahead. The ends of all these scans are entered; the
// requested one's are left in *requested.
bool D88Image::ResolveTogether(ScanState* requested) {
  ScanState scans[kTrackCount + 1];
  int n = 0;
  scans[n++] = *requested;
  for (int t = 0; t < kTrackCount; ++t) {
    int64_t start;
    if (!TrackStart(t, &start) || Find(m_starts, start) != nullptr) continue;
    bool listed = false;
    for (int i = 0; i < n && !listed; ++i) listed = scans[i].start == start;
    if (!listed) scans[n++] = NewScan(start);
  }
  // No more headers than the file can hold, and a segment for each scan: a
  // small image takes little.
  AheadPool pool = AheadPool();
  pool.segments =
      (int32_t)(std::min(kAheadHeaders,
                         std::max<int64_t>(m_fileSize / kSectorHeaderSize, kAheadSegment * n)) /
                kAheadSegment);
  pool.headers = (AheadHeader*)malloc(sizeof(AheadHeader) * kAheadSegment * (size_t)pool.segments);
  pool.links = (int32_t*)malloc(sizeof(int32_t) * (size_t)pool.segments);
  if (pool.headers == nullptr || pool.links == nullptr) Fail(ENOMEM);
  OffsetTable marks = OffsetTable();
  while (m_error == 0) {
    int active[kTrackCount + 1];
    int count = 0;
    for (int i = 0; i < n; ++i)
      if (scans[i].pending >= 0) active[count++] = i;
    if (count == 0) break;
    ReadAhead(scans, active, count, &pool, &marks);
    Release(&marks);
    bool moved = false;
    for (int k = 0; k < count && m_error == 0; ++k) {
      ScanState* scan = &scans[active[k]];
      m_replay = Replay{&pool, scan->firstSegment, scan->ahead, 0, scan->pending, scan->aheadEnds};
      while (scan->pending >= 0 && m_error == 0 && WalkScan(scan, INT32_MAX)) moved = true;
    }
    m_replay = Replay();
    // The scan read first in a round always reads a header, or stops at a
    // kept one or at the end of its chain; should no scan have moved all the
    // same, one walks on from the file.
    if (!moved && m_error == 0) WalkScan(&scans[active[0]], kLoneRecords);
  }
  m_replay = Replay();
  Release(&marks);
  free(pool.headers);
  free(pool.links);
  if (m_error != 0) return false;
  for (int i = 1; i < n; ++i)
    if (!InsertStart(scans[i].start, scans[i].first, scans[i].last)) return false;
  *requested = scans[0];
  return true;
}

// Reads ahead the headers of the scans active[0] to active[count - 1] from
// where each goes on, until the pool is full, at every step the scan whose
// next header lies first in the file: while one stretch of the file is in
// the block, every chain through it is read there. A scan that goes on where
// another goes on too reads nothing; it follows the other's walk.
void D88Image::ReadAhead(ScanState* scans, const int* active, int count, AheadPool* pool,
                         OffsetTable* marks) {
  pool->used = 0;
  // The scans that read, as a heap by the offset of their next header.
  int heap[kTrackCount + 1];
  int size = 0;
  auto before = [scans, &heap](int a, int b) {
    return scans[heap[a]].cursor < scans[heap[b]].cursor;
  };
  auto sink = [&](int at) {
    for (;;) {
      int least = at;
      for (int child = 2 * at + 1; child <= 2 * at + 2 && child < size; ++child)
        if (before(child, least)) least = child;
      if (least == at) return;
      std::swap(heap[at], heap[least]);
      at = least;
    }
  };
  for (int k = 0; k < count; ++k) {
    ScanState* scan = &scans[active[k]];
    scan->cursor = scan->pending;
    scan->firstSegment = -1;
    scan->lastSegment = -1;
    scan->ahead = 0;
    scan->aheadExamined = scan->examined;
    scan->aheadEnds = false;
    bool follows = false;
    for (int j = 0; j < k && !follows; ++j) follows = scans[active[j]].pending == scan->pending;
    if (!follows) heap[size++] = active[k];
  }
  for (int at = size / 2 - 1; at >= 0; --at) sink(at);
  while (size > 0 && m_error == 0) {
    if (!ReadAheadStep(&scans[heap[0]], heap[0], pool, marks)) heap[0] = heap[--size];
    sink(0);
  }
}

// Reads ahead headers of one scan: false when it is done for this round (the
// pool is full, its scan ends, it meets a kept record or one another scan
// read ahead, or no record stands there); true when its next header lies
// outside the block and the kept pages, so that another scan's may come first.
bool D88Image::ReadAheadStep(ScanState* scan, int index, AheadPool* pool, OffsetTable* marks) {
  for (int read = 0;; ++read) {
    const int64_t at = scan->cursor;
    const bool scanEnded = scan->aheadExamined >= kMaxScanRecords;
    if ((read > 0 || scanEnded) && !InBlock(at, kSectorHeaderSize) && !InPage(at))
      return !scanEnded;
    // A chain runs forward through the file: a scan never meets its own marks.
    if (Find(m_samples, at) != nullptr || Find(*marks, at) != nullptr) return false;
    int got;
    const uint8_t* header = HeaderBytes(at, &got, true);
    uint16_t count = got == kSectorHeaderSize ? ReadLE16(header + kSectorCountOffset) : 0;
    if (m_error != 0) return false;
    if (count == 0) {
      scan->aheadEnds = true;
      return false;
    }
    if (scan->ahead % kAheadSegment == 0) {
      if (pool->used == pool->segments) return false;
      const int32_t segment = pool->used++;
      if (scan->ahead == 0)
        scan->firstSegment = segment;
      else
        pool->links[scan->lastSegment] = segment;
      pool->links[segment] = -1;
      scan->lastSegment = segment;
    }
    if (scan->ahead % kLookBack == 0 && !Insert(marks, at, index, 0)) return false;
    uint16_t dataSize = ReadLE16(header + kSectorDataSizeOffset);
    pool->headers[(int64_t)scan->lastSegment * kAheadSegment + scan->ahead % kAheadSegment] =
        AheadHeader{(uint32_t)ReadLE32(header + kSectorCylinderOffset), count, dataSize};
    ++scan->ahead;
    scan->cursor = at + kSectorHeaderSize + dataSize;
    // Past the end of its scan, as a walk does, on through the headers that
    // the block or a kept page holds.
    if (scan->aheadExamined < kMaxScanRecords) {
      if (scan->aheadExamined == count - 1) scan->aheadExamined = kMaxScanRecords;
      ++scan->aheadExamined;
    }
  }
}

// Sorts positions 0 to fill - 1 of the chunk by (ID, position): four stable
// passes over the ID's bytes, from the lowest.
bool D88Image::IndexChunk(Chunk* chunk, int32_t fill) {
  if (chunk->byId == nullptr) chunk->byId = (uint16_t*)malloc(sizeof(uint16_t) * kChunkRecords);
  if (m_sortScratch == nullptr) m_sortScratch = (uint16_t*)malloc(sizeof(uint16_t) * kChunkRecords);
  if (chunk->byId == nullptr || m_sortScratch == nullptr) {
    Fail(ENOMEM);
    return false;
  }
  uint16_t* in = chunk->byId;
  uint16_t* out = m_sortScratch;
  for (int32_t j = 0; j < fill; ++j) in[j] = (uint16_t)j;
  for (int shift = 0; shift < 32; shift += 8) {
    int32_t starts[257] = {};
    for (int32_t j = 0; j < fill; ++j) ++starts[((chunk->id[in[j]] >> shift) & 0xFF) + 1];
    for (int b = 0; b < 256; ++b) starts[b + 1] += starts[b];
    for (int32_t j = 0; j < fill; ++j) out[starts[(chunk->id[in[j]] >> shift) & 0xFF]++] = in[j];
    std::swap(in, out);
  }
  static_assert(32 / 8 % 2 == 0, "an even number of passes ends in byId");
  chunk->indexed = fill;
  chunk->searched = 0;
  return true;
}

// The first kept record from `from` to end - 1 (of one run) with `id`, or -1.
// Each chunk's part is looked through one by one when it is short or past
// the chunk's sorted positions; once a chunk's worth has been looked through
// so, the chunk is sorted again, whole.
int32_t D88Image::SearchIds(int32_t from, int32_t end, uint32_t id) {
  for (int32_t k = from; k < end;) {
    const int32_t base = k & ~(kChunkRecords - 1);
    Chunk* chunk = m_chunks[k >> kChunkBits];
    int32_t low = k - base;
    const int32_t high = std::min(end - base, kChunkRecords);
    const int32_t fill = std::min(m_recordCount - base, kChunkRecords);
    const bool longSearch = high - low > kFirstLook;
    if (longSearch && high > chunk->indexed && chunk->searched >= fill && !IndexChunk(chunk, fill))
      return -1;
    const uint32_t* ids = chunk->id;
    if (longSearch && low < chunk->indexed) {
      const int32_t sortedEnd = std::min(high, chunk->indexed);
      const uint16_t* byId = chunk->byId;
      const uint16_t* at = std::lower_bound(
          byId, byId + chunk->indexed, low,
          [ids, id](uint16_t j, int32_t low) { return ids[j] != id ? ids[j] < id : j < low; });
      if (at != byId + chunk->indexed && ids[*at] == id && *at < sortedEnd) return base + *at;
      low = sortedEnd;
    }
    if (longSearch) chunk->searched += high - low;
    for (int32_t j = low; j < high; ++j)
      if (ids[j] == id) return base + j;
    k = base + high;
  }
  return -1;
}

// The first kept record with `id` of the scan whose records are `at` to
// `last` along the chain, or -1: run by run.
int32_t D88Image::FindId(int32_t at, int32_t last, uint32_t id) {
  for (;;) {
    const KeptRun& run = m_runs[RunOf(at)];
    const int32_t runEnd = run.first + run.length;
    const bool ends = last >= at && last < runEnd;
    int32_t found = SearchIds(at, ends ? last + 1 : runEnd, id);
    if (found >= 0 || ends) return found;
    // ScanBounds walked the scan up to `last`: every run before it leads on.
    assert(run.next >= 0);
    at = run.next;
    if (at < 0) return -1;
  }
}

// The first record of the scan of `track` whose ID is `sector`.
bool D88Image::FindSector(int track, SectorId sector, TrackRecord* found) {
  int64_t start;
  if (m_error != 0 || !TrackStart(track, &start)) return false;
  // Header bytes hold 0 to 255: nothing else matches, and no scan is needed to
  // know it.
  if ((unsigned)sector.c > 255 || (unsigned)sector.h > 255 || (unsigned)sector.r > 255 ||
      (unsigned)sector.n > 255)
    return false;
  uint32_t id = (uint32_t)sector.c | (uint32_t)sector.h << 8 | (uint32_t)sector.r << 16 |
                (uint32_t)sector.n << 24;

  if (m_lastAnswer.start == start && m_lastAnswer.id == id) {
    found->id = id;
    found->dataOffset = m_lastAnswer.dataOffset;
    found->dataSize = m_lastAnswer.dataSize;
    return m_lastAnswer.dataOffset >= 0;
  }
  int32_t first, last;
  if (!ScanBounds(start, &first, &last)) return false;
  if (first < 0) return false;
  // A scan of a few records in one run, as every track of a sound disk has,
  // is looked through at once. The answers of longer scans are kept: the
  // scan depends on its start alone, so tracks of any disk that start at one
  // offset share them. Each pair of slots holds the later answer first.
  const KeptRun& run = m_runs[RunOf(first)];
  const bool shortScan =
      last >= first && last < run.first + run.length && last - first < kFirstLook;
  Answer* pair = shortScan ? nullptr : m_answers + 2 * AnswerPairOf(start, id, kAnswerPairBits);
  for (int k = 0; pair != nullptr && k < 2; ++k) {
    if (pair[k].start != start || pair[k].id != id) continue;
    if (k == 1) std::swap(pair[0], pair[1]);
    m_lastAnswer = pair[0];
    found->id = id;
    found->dataOffset = pair[0].dataOffset;
    found->dataSize = pair[0].dataSize;
    return pair[0].dataOffset >= 0;
  }
  int32_t record = FindId(first, last, id);
  bool hit = record >= 0 && KeptRecord(record, found);
  if (m_error != 0) return false;
  m_lastAnswer =
      Answer{start, hit ? found->dataOffset : -1, id, hit ? found->dataSize : (uint16_t)0};
  if (pair != nullptr) {
    pair[1] = pair[0];
    pair[0] = m_lastAnswer;
  }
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
