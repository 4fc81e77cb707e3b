// D88Image: read-only access to the sectors of a D88 floppy-disk image file,
// and the little-endian readers the format's numbers are taken with.
#ifndef ZELVRIN_D88_D88_IMAGE_H_
#define ZELVRIN_D88_D88_IMAGE_H_

#include <cstdint>

#include "platform/file_system.h"

const int kMaxDisks = 64;           // disks looked for in one image file
const int kDiskHeaderSize = 0x2B0;  // 688 bytes: name, flags, disk size, track table
const int kTrackCount = 164;        // entries of a disk's track table
const int kSectorHeaderSize = 16;   // bytes in front of every sector's data

// Disk header fields.
const int kDiskNameOffset = 0x00;  // 16 bytes of text, zero-terminated when shorter
const int kDiskNameSize = 16;
const int kMediaTypeOffset = 0x1B;   // 1 byte
const int kDiskSizeOffset = 0x1C;    // unsigned 32-bit, the whole disk, this header included
const int kTrackTableOffset = 0x20;  // kTrackCount unsigned 32-bit offsets from the disk start
static_assert(kTrackTableOffset + 4 * kTrackCount == kDiskHeaderSize,
              "the track table ends the disk header");
static_assert(kDiskSizeOffset + 4 <= kTrackTableOffset && kMediaTypeOffset < kDiskSizeOffset &&
                  kDiskNameOffset + kDiskNameSize <= kMediaTypeOffset,
              "the disk header's fields lie apart");

// Sector header fields.
const int kSectorCylinderOffset = 0;   // C, H, R, N: the sector ID
const int kSectorCountOffset = 4;      // unsigned 16-bit, records in this track
const int kSectorDataSizeOffset = 14;  // unsigned 16-bit, data bytes after the header
static_assert(kSectorDataSizeOffset + 2 == kSectorHeaderSize, "the data size ends the header");

// The most records one scan of a track examines: as many as a 16-bit sector
// count can announce. Only a track whose counts are damaged comes near it.
const int kMaxScanRecords = 65536;

// p[0] + 256 * p[1], at any alignment and on any host byte order.
uint16_t ReadLE16(const uint8_t* p);
// p[0] + (p[1] << 8) + (p[2] << 16) + (p[3] << 24), taken as a signed 32-bit value.
int32_t ReadLE32(const uint8_t* p);

// One sector ID as a record's header carries it: the bytes C, H, R and N.
// Each is compared with its header byte as a whole number, so a value outside
// 0 to 255 matches no record.
struct SectorId {
  int c;  // cylinder
  int h;  // head (side)
  int r;  // sector number
  int n;  // size code: a full sector holds 128 << n bytes
};

// One D88 file holds disks packed end to end: disk k + 1 starts where disk k
// ends, disk k's size being the unsigned 32-bit number at kDiskSizeOffset of its
// 688-byte header. Nothing else locates a disk; there is no count and no file
// header. The header's track table gives, per track index t (cylinder t / 2,
// side t % 2 in the usual numbering), the offset of the track from the disk's
// first byte; 0 means the track is absent, and an offset beyond the disk size is
// taken as absent too. A track is a run of sector records packed end to end:
// a 16-byte header (ID bytes C H R N, the track's sector count, flags, and the
// data size) followed by that many data bytes. Records may stand in any order
// and may have different sizes; a sector is found by its full ID.
//
// Every record repeats the track's sector count, and a scan of a track trusts
// the record it has just read: after record i it stops when i equals that
// record's count minus 1. A record whose count is 0 stops the scan before its
// ID is looked at, a header cut short by the end of the file stops it, and so
// does the kMaxScanRecords-th record. A damaged count may thus end a scan early
// or carry it past the track's last record into whatever follows; the sector
// found is the first record of the scan with the ID sought.
//
// The records of the file form chains: each header says where the next one
// starts, whichever track's scan reached it. The reader reads the image by
// position through one 128 KiB block (and 4 KiB pages for headers far from it,
// the last 64 of them kept, so that a chain of records far apart neither moves
// the block nor reads its pages again) and keeps every record header that a
// scan walks, once, found again by its file offset: runs of consecutive records
// of one chain, each leading to the kept record where its chain goes on. Tracks
// that share records, on one disk or across disks, share what was walked;
// nothing kept is ever dropped, so no header is walked twice (a walk that runs
// into kept records notices it at the next sampled one, within 64 records or
// 256 KiB, and gives back what it took twice). A scan's end (its count rule,
// the 65,536-record bound, the end of its chain) does not depend on the ID
// sought: it is found once per track start, and a lookup then asks, run by run
// along the scan, for the first record with its ID, by a binary search over the
// records of each 65,536 kept ones sorted by ID (one scan's worth is looked
// through one by one before a sort is worth its cost). A lookup thus costs a
// few binary searches per run that its scan passes, however long the scan, and
// the whole of a run costs a few passes over the records it walks.
//
// Chains may interleave: records of one chain every 1 KiB, say, with those of
// 63 others in between. Walked one after another, each would read the whole
// stretch through the block again. So once a scan has walked 1,024 records
// alone, the scans of all the selected disk's tracks whose ends are not known
// yet are resolved together, in rounds: the headers of every scan that goes
// on are read ahead, always the scan whose next header lies first in the
// file, so that the stretch is read once between them, and each scan is then
// walked over the headers it read ahead.
//
// Memory grows with the records walked and nothing else: per record its ID and
// count (6 bytes), its place in the sorted order (2 bytes, once its records are
// searched at length), a file offset for every 32nd, and an entry in the table
// of sampled records (16 bytes in a table at most half full) for every 64th and
// for one every 256 KiB along a walk: under 9.5 bytes per record, and at most
// 64 more per 256 KiB that a walk spans. Then about 100 bytes per run, up to
// 530 KiB for the last, partly filled chunk of 65,536 records, and up to 512
// KiB for the ends of the scans of the 10,496 track starts that 64 disks can
// have. While scans are resolved together, up to 4 MiB of headers read ahead; 4
// KiB of pages once a header is read alone, 264 KiB once 16,384 pages have
// been. Records whose headers do not overlap take 16 bytes of the file each at
// least, so the tables stay under 60% of the bytes of the records walked, and
// of the image; only an image whose chains have headers overlapping one
// another's can hold more records than that, one per byte at most. Data sizes
// and offsets are read again from the file where needed. When a table cannot
// grow the reader fails with ENOMEM (GetError), and every lookup after that
// finds nothing.
//
// It never writes the image, never writes to a caller's buffer past the
// length the caller gave, however the image is damaged, and allocates only its
// record tables and pages, released by Close. All failures show in results.
// One thread at a time may use a reader; two readers share nothing.
class D88Image {
 public:
  // Why Open's walk over the disk headers stopped.
  enum DiskChainStop {
    kChainHeaderCut,  // fewer than 688 bytes were left for the next disk header
    kChainDiskLimit,  // kMaxDisks disks were found; nothing further was looked at
    kChainSmallDisk,  // the last disk's size is below 688 and places no next disk
  };

  D88Image();
  ~D88Image();
  D88Image(const D88Image&) = delete;
  D88Image& operator=(const D88Image&) = delete;

  // Opens the image at `path` (closing any earlier one and ending any
  // selection) and finds its disks: true, also when the file holds no disk.
  // False, with no image open, when the path cannot be opened or names
  // anything but a regular file or a block device (a folder, a pipe, a
  // character device such as /dev/urandom), or is null. Every call on the
  // file until Close goes through `fs`, which must outlive the opening.
  bool Open(const char* path, const FileSystem& fs = kSystemFileSystem);
  // Closes the image: no disk count, no selection; the last disk name stays.
  // The record tables are released.
  void Close();

  // The open image's size in bytes: as Open found it, or where a read found
  // the file to end before that; 0 when no file is open.
  int64_t GetFileSize() const { return m_fileSize; }
  // 0, or the errno value of the first read of the image that failed since
  // Open (ENOMEM when the tables could not grow); after an Open that failed,
  // why the file could not be opened, where the system said. After a failure every
  // lookup fails and nothing more is read: what the image holds past that
  // point is unknown, never taken as absent.
  int GetError() const { return m_error; }
  // Where Open's walk over the disk headers ended. GetChainEnd: for
  // kChainHeaderCut and kChainDiskLimit, the offset at which the next disk
  // header would begin (it may lie at or past the end of the file); for
  // kChainSmallDisk, the end of the last disk's 688-byte header. With no file
  // open: kChainHeaderCut at 0.
  DiskChainStop GetChainStop() const { return m_chainStop; }
  int64_t GetChainEnd() const { return m_chainEnd; }
  // For kChainSmallDisk, the disk size that the last disk gives; 0 otherwise.
  uint32_t GetChainStopDiskSize() const { return m_chainStopDiskSize; }
  // How many bytes the last disk found reaches past the end of the file by
  // its disk size (a cut image, or a damaged size that may hide the disks
  // after it); 0 when it ends within the file, for kChainSmallDisk, and with
  // no file open.
  int64_t GetBytesPastEnd() const {
    return m_chainStop != kChainSmallDisk && m_chainEnd > m_fileSize ? m_chainEnd - m_fileSize : 0;
  }
  // The open image's file descriptor (the C runtime's descriptor on Windows),
  // for comparing the image's identity with other files; -1 when none is open.
  int GetFileDescriptor() const { return m_fd; }

  // Sector numbers with which ReadSectors goes on at the next track (first) and
  // after which it moves to the next track (last). Not checked. Until set they
  // are 1 and 16, the 16 sectors per track of the common 2D and 2DD formats.
  void SetSectorRange(int first, int last);

  int GetDiskCount() const { return m_diskCount; }
  int GetCurrentDisk() const { return m_currentDisk; }

  // True when disk `index` is now selected. A failure leaves no disk selected.
  bool SelectDisk(int index);

  // The selected disk's name, at most 16 characters; empty when none.
  const char* GetDiskName() const { return m_name; }
  // The selected disk's media type byte, or -1 when no disk is selected.
  int GetMediaType() const { return m_mediaType; }

  // Finds the sector `id` on `track` of the selected disk and places at most
  // maxLen of its data bytes in buf. Returns the number of bytes placed, which
  // is less than the record announces when the file ends early; 0 when the
  // sector is not found or no disk is selected.
  int ReadSector(int track, SectorId id, uint8_t* buf, int maxLen);

  // True exactly when ReadSector would find a record for this ID (the same
  // lookup, also for a record whose data size is 0). Gives the file offset of
  // the record's data and the data size that its header announces, which may
  // reach past the end of the file. Nothing is read into any buffer.
  bool LocateSector(int track, SectorId id, int64_t* dataOffset, int* dataSize);

  // Reads consecutive sectors of size 128 << id.n into buf, `total` bytes at
  // most: after sector `last` of the range it goes on with sector `first` of
  // the next track, head 0 to head 1 of the same cylinder, head 1 to head 0 of
  // the next. Returns the bytes of the sectors read in full. The run ends at
  // the first sector that is missing or short; the bytes such a short sector
  // delivered lie in buf after the counted ones but are not counted.
  int ReadSectors(int track, SectorId id, uint8_t* buf, int total);

  // Stores the C, H, R, N bytes of the records that a scan of `track` examines,
  // in image order, as whole 4-byte entries in ids (idsLen bytes at most). A
  // record whose count is 0 ends the list unlisted. Returns the bytes stored.
  // Reads the track from the file every time; nothing is kept.
  int GetSectorIds(int track, uint8_t* ids, int idsLen);

 private:
  // A place in the scan of a track: the next record's header and its index.
  struct RecordWalk {
    int64_t offset;
    int32_t index;
    bool stopped;  // the scan has ended; no further record belongs to it
  };
  // One record as a scan meets it. The ID's four bytes C, H, R, N are read
  // as one little-endian number, so that an ID is compared at once.
  struct TrackRecord {
    uint32_t id;
    uint16_t dataSize;
    int64_t dataOffset;
  };

  static constexpr int kChunkBits = 16;  // kept records are stored 65,536 to a chunk
  static constexpr int kChunkRecords = 1 << kChunkBits;
  static constexpr int kCheckpointBits = 5;  // the offset of every 32nd record is kept
  static constexpr int kSampleBits = 6;      // every 64th record is in m_samples
  static constexpr int kSegmentBits = 8;     // count summaries per 256 records
  static_assert(kCheckpointBits <= kSampleBits, "a sampled record has its offset kept");
  static_assert(kChunkRecords - 1 <= UINT16_MAX, "a position in a chunk fits 16 bits");

  // Kept records kChunkRecords * c onwards, in the order they were kept.
  struct Chunk {
    uint32_t id[kChunkRecords];
    uint16_t count[kChunkRecords];  // never 0: a record whose count is 0 is never kept
    int64_t checkpoint[kChunkRecords >> kCheckpointBits];
    // Per 256 records, the least and greatest count minus position in the
    // chunk, so that a search for a scan's stop passes most of them at once.
    int32_t lowest[kChunkRecords >> kSegmentBits];
    int32_t highest[kChunkRecords >> kSegmentBits];
    uint16_t* byId;    // positions 0 to indexed - 1 by (ID, position); null until needed
    int32_t indexed;   // positions that byId sorts
    int64_t searched;  // records looked through one by one past `indexed`
  };
  // Consecutive records first to first + length - 1 of one chain.
  struct KeptRun {
    int64_t start;  // the file offset of the first header
    int64_t last;   // the file offset of the last header
    int64_t end;    // where the chain goes on after the last record's data
    int32_t first;
    int32_t length;
    // What follows the last record: the index of a kept record, or one of
    // kRunOpen (not walked yet) and kRunEnds (no record: the chain ends).
    int32_t next;
  };
  // An open-addressing table keyed by file offset (offset -1: a free slot),
  // never more than half full.
  struct OffsetEntry {
    int64_t offset;
    int32_t a;
    int32_t b;
  };
  struct OffsetTable {
    OffsetEntry* slots;
    int bits;
    int32_t used;
  };
  // A scan whose end is being found: where it has got to along the kept runs.
  struct ScanState {
    int64_t start;     // its first record's header
    int64_t pending;   // where its chain must be walked on; -1 once its end is known
    int32_t run;       // the run whose chain goes on at `pending`; -1: nothing walked yet
    int32_t first;     // its first kept record (kRunEnds: none)
    int32_t at;        // the kept record it has reached
    int32_t examined;  // records examined before `at`, or up to `pending`
    int32_t last;      // its last kept record, once known; -1 when none
    // The headers read ahead from `pending` on: `ahead` of them in the
    // pool's segments from firstSegment to lastSegment; aheadEnds when no
    // record stands after them.
    int64_t cursor;  // the header after them
    int32_t firstSegment;
    int32_t lastSegment;
    int32_t ahead;
    int32_t aheadExamined;
    bool aheadEnds;
  };
  // A header read ahead: what a walk keeps of it and where the next one lies.
  struct AheadHeader {
    uint32_t id;
    uint16_t count;
    uint16_t dataSize;
  };
  // Headers read ahead, kAheadSegment to a segment; each segment of a scan's
  // names the next (-1: none).
  struct AheadPool {
    AheadHeader* headers;
    int32_t* links;
    int32_t segments;
    int32_t used;
  };
  // The headers read ahead that walks take instead of the file's while the
  // scans of a disk are resolved together: `count` of them from `segment`
  // on, the next (number `next`) at `offset`; `ends` when no record stands
  // after the last. No pool: walks read the file.
  struct Replay {
    const AheadPool* pool;
    int32_t segment;
    int32_t count;
    int32_t next;
    int64_t offset;
    bool ends;
  };
  // A lookup already answered: the scan from `start` for `id`.
  struct Answer {
    int64_t start;       // -1: the slot is free
    int64_t dataOffset;  // -1: no record of the scan has the ID
    uint32_t id;
    uint16_t dataSize;
  };

  static constexpr int kBlockSize = 128 * 1024;
  static constexpr int kPageSize = 4096;
  static constexpr int kPageCount = 64;
  // A page read alone, with the 16 bytes after it so that a header that
  // starts in the page is whole there.
  struct Page {
    int64_t start;  // -1: none
    int length;
    uint32_t used;  // when it was used last
    uint8_t bytes[kPageSize + kSectorHeaderSize];
  };
  static constexpr int kAnswerPairBits = 11;

  int ReadImage(uint8_t* bytes, int size, int64_t offset);
  void Fail(int error);
  void FillBlock(int64_t offset);
  const uint8_t* ImageBytes(int64_t offset, int len, int* got);
  bool InBlock(int64_t offset, int len) const;
  bool TrackStart(int track, int64_t* offset) const;
  bool NextRecord(RecordWalk* walk, TrackRecord* record);
  bool FindSector(int track, SectorId id, TrackRecord* found);

  uint32_t IdOf(int32_t k) const { return m_chunks[k >> kChunkBits]->id[k & (kChunkRecords - 1)]; }
  bool Keep(int64_t offset, uint32_t id, uint16_t count);
  int RunOf(int32_t record) const;
  bool AddRun(const KeptRun& run);
  bool RecordOffsets(int32_t from, int n, int64_t* offsets);
  bool KeptRecord(int32_t record, TrackRecord* found);
  int32_t KeptInLastRun(int64_t offset);
  int32_t Walk(int64_t offset, int32_t examined, int32_t limit);
  const uint8_t* HeaderBytes(int64_t offset, int* got, bool inOrder);
  bool ReadHeader(int64_t offset, uint8_t* header);
  int MatchBefore(int32_t sample, const int64_t* walked, int32_t walkedCount, const int64_t* ahead,
                  int aheadCount);
  bool CloseWalk(int32_t first, int64_t start, int64_t last, int64_t end, int32_t next);
  bool ScanBounds(int64_t start, int32_t* first, int32_t* last);
  static ScanState NewScan(int64_t start);
  void FollowScan(ScanState* scan);
  bool WalkScan(ScanState* scan, int32_t limit);
  bool ResolveTogether(ScanState* requested);
  void ReadAhead(ScanState* scans, const int* active, int count, AheadPool* pool,
                 OffsetTable* marks);
  bool ReadAheadStep(ScanState* scan, int index, AheadPool* pool, OffsetTable* marks);
  int FindPage(int64_t start) const;
  bool InPage(int64_t offset) const;
  int32_t FindStop(int32_t from, int32_t length, int32_t examined);
  int32_t FindId(int32_t first, int32_t last, uint32_t id);
  int32_t SearchIds(int32_t from, int32_t end, uint32_t id);
  bool IndexChunk(Chunk* chunk, int32_t fill);
  const OffsetEntry* Find(const OffsetTable& table, int64_t offset) const;
  bool Resize(OffsetTable* table, int bits);
  bool Reserve(OffsetTable* table, int64_t entries);
  bool Insert(OffsetTable* table, int64_t offset, int32_t a, int32_t b);
  bool InsertStart(int64_t start, int32_t first, int32_t last);
  void Erase(OffsetTable* table, int64_t offset);
  static void Release(OffsetTable* table);
  void ReleaseRecords();
  void ForgetAnswers();
  void ClearSelection();

  const FileSystem* m_fs;
  int m_fd;
  int m_error;
  int32_t m_currentDisk;
  int32_t m_diskCount;
  int32_t m_trackStarts;  // the tracks that the disks' tables name, as Open read them
  int32_t m_firstSector;
  int32_t m_lastSector;
  int64_t m_diskOffsets[kMaxDisks];
  uint32_t m_diskSize;
  int64_t m_diskOffset;
  uint32_t m_trackOffsets[kTrackCount];
  int32_t m_mediaType;
  char m_name[kDiskNameSize + 1];

  int64_t m_fileSize;
  DiskChainStop m_chainStop;
  int64_t m_chainEnd;
  uint32_t m_chainStopDiskSize;

  // The block: the file's bytes from m_blockStart, m_blockLength of them;
  // m_blockAtEnd when the fill came up short, so that the file ends in it.
  int64_t m_blockStart;
  int m_blockLength;
  bool m_blockAtEnd;
  int64_t m_lastDataEnd;  // where the data of the last ReadSector ended
  // The pages: headers far from the block, each read alone with the 4 KiB
  // page it starts in. One page until 16,384 have been read alone, kPageCount
  // from then on, the one used longest ago giving way; allocated when the
  // first is read. m_lastPage: the page used last (-1: none).
  Page* m_pages;
  int m_pageCount;
  int m_lastPage;
  uint32_t m_pageClock;
  int64_t m_pageReads;

  // The record tables, all allocated as they grow and released by Close.
  Chunk** m_chunks;
  int m_chunkSlots;
  int32_t m_recordCount;
  KeptRun* m_runs;
  int m_runSlots;
  int m_runCount;
  OffsetTable m_samples;  // offset of a sampled record -> its index (a)
  OffsetTable m_starts;   // track start -> the first (a) and last (b) record of its scan
  // The scan whose ends were asked for last, as m_starts holds them: a file's
  // sectors are looked up track after track, each several times. Start -1:
  // none.
  int64_t m_lastScanStart;
  int32_t m_lastScanFirst;
  int32_t m_lastScanLast;
  // The run that RunOf gave last, tried first: a file's records lie in one.
  mutable int m_lastRun;
  uint16_t* m_sortScratch;
  Answer m_answers[2 << kAnswerPairBits];
  // The last lookup's answer, whatever its scan: a file's first sector is
  // looked up for its header and then again for its data.
  Answer m_lastAnswer;
  // The last record whose offset RecordOffsets gave, and the run it lies in
  // (its first record and start): a file's sectors are consecutive records,
  // and the next one's offset is one header on from there, not up to 31 on
  // from its checkpoint. m_resolvedRunFirst -1: none.
  int32_t m_resolvedRecord;
  int32_t m_resolvedRunFirst;
  int64_t m_resolvedRunStart;
  int64_t m_resolvedOffset;
  Replay m_replay;
  uint8_t m_block[kBlockSize];
};

#endif  // ZELVRIN_D88_D88_IMAGE_H_
