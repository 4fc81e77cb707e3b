// D88Image: read-only access to the sectors of a D88 floppy-disk image file,
// and the little-endian readers the format's numbers are taken with.
#ifndef ZELVRIN_D88_D88_IMAGE_H_
#define ZELVRIN_D88_D88_IMAGE_H_

#include <cstdint>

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

// Sector header fields.
const int kSectorCylinderOffset = 0;   // C, H, R, N: the sector ID
const int kSectorCountOffset = 4;      // unsigned 16-bit, records in this track
const int kSectorDataSizeOffset = 14;  // unsigned 16-bit, data bytes after the header

// The most records one scan of a track examines: as many as a 16-bit sector
// count can announce. Only a track whose counts are damaged comes near it.
const int kMaxScanRecords = 65536;

// p[0] + 256 * p[1], at any alignment and on any host byte order.
uint16_t ReadLE16(const uint8_t* p);
// p[0] + (p[1] << 8) + (p[2] << 16) + (p[3] << 24), taken as a signed 32-bit value.
int32_t ReadLE32(const uint8_t* p);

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
// The reader reads the image by position through one fixed buffer, and keeps
// the selected disk's header values and, per track, the first record of each
// ID that its scans have passed, so that no (track, ID) pair is scanned for
// twice while a disk stays selected (up to a few thousand pairs, more than a
// real disk holds; past that a lookup costs one scan of at most
// kMaxScanRecords records). These tables are static and shared: readers that
// are used in turn take them over from each other and start afresh, so only
// one thread may use readers at a time.
//
// It never writes the image, never allocates, and never writes to a caller's
// buffer past the length the caller gave, however the image is damaged. All
// failures show in results.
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

  // A null path closes the image and gives true. A path opens that file (closing
  // any earlier one and ending any selection) and finds its disks: false when it
  // cannot be opened or names a directory, true otherwise, also when the file
  // holds no disk.
  bool Open(const char* path);

  // The open image's size in bytes as Open found it; 0 when no file is open.
  int64_t GetFileSize() const { return m_fileSize; }
  // Where Open's walk over the disk headers ended. GetChainEnd: for
  // kChainHeaderCut and kChainDiskLimit, the offset at which the next disk
  // header would begin (it may lie at or past the end of the file); for
  // kChainSmallDisk, the end of the last disk's 688-byte header. With no file
  // open: kChainHeaderCut at 0.
  DiskChainStop GetChainStop() const { return m_chainStop; }
  int64_t GetChainEnd() const { return m_chainEnd; }
  // For kChainSmallDisk, the disk size that the last disk gives; 0 otherwise.
  uint32_t GetChainStopDiskSize() const { return m_chainStopDiskSize; }
  // The open image's file descriptor (the C runtime's descriptor on Windows),
  // for comparing the image's identity with other files; -1 when none is open.
  int GetFileDescriptor() const { return m_fd; }

  // Sector numbers with which ReadSectors goes on at the next track (first) and
  // after which it moves to the next track (last). Not checked.
  void SetSectorRange(int first, int last);

  int GetDiskCount() const { return m_diskCount; }
  int GetCurrentDisk() const { return m_currentDisk; }

  // True when disk `index` is now selected. A failure leaves no disk selected.
  bool SelectDisk(int index);

  // The selected disk's name, at most 16 characters; empty when none.
  const char* GetDiskName() const { return m_name; }
  // The selected disk's media type byte, or -1 when no disk is selected.
  int GetMediaType() const { return m_mediaType; }

  // Finds the sector with ID c, h, r, n on `track` of the selected disk and
  // places at most maxLen of its data bytes in buf. Returns the number of bytes
  // placed, which is less than the record announces when the file ends early;
  // 0 when the sector is not found or no disk is selected. An ID value outside
  // 0 to 255 matches no record.
  int ReadSector(int track, int c, int h, int r, int n, uint8_t* buf, int maxLen);

  // True exactly when ReadSector would find a record for this ID (the same
  // lookup, also for a record whose data size is 0). Gives the file offset of
  // the record's data and the data size that its header announces, which may
  // reach past the end of the file. Nothing is read into any buffer.
  bool LocateSector(int track, int c, int h, int r, int n, int64_t* dataOffset, int* dataSize);

  // Reads consecutive sectors of size 128 << n into buf, `total` bytes at most:
  // after sector `last` of the range it goes on with sector `first` of the next
  // track, head 0 to head 1 of the same cylinder, head 1 to head 0 of the next.
  // Returns the bytes of the sectors read in full. The run ends at the first
  // sector that is missing or short; the bytes such a short sector delivered lie
  // in buf after the counted ones but are not counted.
  int ReadSectors(int track, int c, int h, int r, int n, uint8_t* buf, int total);

  // Stores the C, H, R, N bytes of the records that a scan of `track` examines,
  // in image order, as whole 4-byte entries in ids (idsLen bytes at most). A
  // record whose count is 0 ends the list unlisted. Returns the bytes stored.
  int GetSectorIds(int track, uint8_t* ids, int idsLen);

 private:
  // A place in the scan of a track: the next record's header and its index.
  struct RecordWalk {
    int64_t offset;
    int32_t index;
    bool stopped;  // the scan has ended; no further record belongs to it
  };
  // One record as the scan meets it. The ID's four bytes C, H, R, N are read
  // as one little-endian number, so that an ID is compared at once.
  struct TrackRecord {
    uint32_t id;
    uint16_t dataSize;
    int64_t dataOffset;
  };

  void FillBlock(int64_t offset);
  const uint8_t* ImageBytes(int64_t offset, int len, int* got);
  bool TrackStart(int track, int64_t* offset) const;
  bool NextRecord(RecordWalk* walk, TrackRecord* record);
  bool FindSector(int track, int c, int h, int r, int n, TrackRecord* found);
  void TakeRecordMemory();
  void ClearSelection();
  void CloseFile();

  int m_fd;
  int32_t m_currentDisk;
  int32_t m_diskCount;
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

  // Names, never reused within a process, for the open file and for the
  // selected disk: the shared block buffer and record tables note whose bytes
  // and records they hold.
  uint64_t m_fileGeneration;
  uint64_t m_diskGeneration;
};

#endif  // ZELVRIN_D88_D88_IMAGE_H_
