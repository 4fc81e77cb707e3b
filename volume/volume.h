// The game's volume on every disk: 1024-byte sectors numbered 1 to 5 on each
// track side, a directory of 3-byte entries in track 1 sector 1, and files of
// consecutive sectors that begin with an 8-byte header. Both programs, the
// extractor and the packer, take the layout and the output names from here.
#ifndef ZELVRIN_VOLUME_VOLUME_H_
#define ZELVRIN_VOLUME_VOLUME_H_

#include <cstdint>
#include <cstdio>

#include "d88/d88_image.h"

const int kVolumeSizeCode = 3;  // N = 3: 128 << 3 = 1024 bytes
const int kVolumeSectorSize = 1024;
const int kVolumeFirstSector = 1;
const int kVolumeLastSector = 5;
const int kVolumeSectorsPerTrack = 5;
static_assert(kVolumeSectorSize == 128 << kVolumeSizeCode, "the size code's sector size");
static_assert(kVolumeSectorsPerTrack == kVolumeLastSector - kVolumeFirstSector + 1,
              "sectors 1 to 5");

// The directory sector: track 1 (cylinder 0, head 1), sector 1. Its first 16
// bytes are not used; 336 entries of 3 bytes fill the rest exactly.
const int kDirectoryTrack = 1;
const int kDirectorySector = 1;
const int kDirEntriesOffset = 16;
const int kDirEntrySize = 3;
const int kDirEntryCount = 336;
static_assert(kDirEntriesOffset + kDirEntrySize * kDirEntryCount == kVolumeSectorSize,
              "16 unused bytes and 336 entries of 3 bytes fill the sector");
// A file's run holds at most as many sectors as the entry's length byte says.
const int kMaxEntrySectors = 255;

// The file header; the body follows it in the same run of sectors.
const int kFileHeaderSize = 8;
const int kPackedSizeOffset = 0;
const int kFileSizeOffset = 4;

// A directory entry: start sector (linear, low byte first) and length in
// 1024-byte sectors. All three bytes FF mark an empty slot.
struct DirEntry {
  uint8_t startLow;
  uint8_t startHigh;
  uint8_t length;
};

// Where a file lies. The linear sector number counts sectors in the order
// multi-sector reads step through them: track * 5 + (sector - 1).
struct FileLocation {
  int linearSector;
  int track;
  int cylinder;  // track >> 1
  int head;      // track & 1
  int sector;    // 1 to 5
  int byteLength;
};

// Equal sizes mean a stored body; any other packedSize marks an LZSS body
// that expands to fileSize bytes. packedSize is never a byte count.
struct FileHeader {
  int packedSize;
  int fileSize;
};

DirEntry ReadDirEntry(const uint8_t* directory, int slot);
void WriteDirEntry(uint8_t* directory, int slot, const DirEntry& entry);
bool IsEmptyEntry(const DirEntry& entry);
FileLocation LocateFile(const DirEntry& entry);
// The run of `sectors` sectors from linear sector `linearSector`; a single
// sector of the volume is a run of one.
FileLocation LocateRun(int linearSector, int sectors);

// The directory sector as a linear sector (5), and where it lies.
const int kDirectoryLinearSector =
    kDirectoryTrack * kVolumeSectorsPerTrack + kDirectorySector - kVolumeFirstSector;
inline FileLocation LocateDirectory() {
  return LocateRun(kDirectoryLinearSector, 1);
}
// Linear sectors 0 to 819 are the 164 tracks of the image's track table;
// files go from sector 6 on, past track 0 and the directory sector.
const int kLinearSectors = 820;
const int kFirstFileSector = 6;
static_assert(kLinearSectors == kTrackCount * kVolumeSectorsPerTrack, "164 tracks of 5 sectors");
static_assert(kFirstFileSector == kDirectoryLinearSector + 1,
              "track 0 and the directory sector come before the files");

// The sectors an entry holds: its run from its first sector, and at least
// that one, which the walk reads for the header even at length 0.
void HeldRun(const DirEntry& entry, int* first, int* count);

// Whether `data` (1024 bytes) is all one value, as a formatter leaves a
// sector that holds nothing. From sector 6 on, such a sector that no entry
// holds and that the image holds as one whole record of one sector is free:
// the packer may move a file there.
bool IsUnusedSector(const uint8_t* data);

// The ID that the record of the run's first sector carries.
inline SectorId FirstSectorId(const FileLocation& loc) {
  return SectorId{loc.cylinder, loc.head, loc.sector, kVolumeSizeCode};
}
FileHeader ReadFileHeader(const uint8_t* fileStart);
inline bool IsStored(const FileHeader& header) {
  return header.packedSize == header.fileSize;
}

// The report line of a used entry, in three pieces: the slot and the entry's
// bytes, the file's first track and sector and its size, then "\n" for a
// stored file or " ** fileSize packedSize\n" for a compressed one:
// FILE003: 0c 00 02 => TRACK = 02 SECTOR = 03 SIZE = 0612  ** 0612 0345
void PrintReportLine(FILE* out, int slot, const DirEntry& entry, const FileHeader& header);
// The same line in `line` (kReportLineSize bytes), zero-terminated; gives its
// length. The slot, the track and the sizes are not negative.
const int kReportLineSize = 96;
int FormatReportLine(char* line, int slot, const DirEntry& entry, const FileHeader& header);

// Output names: "%c%03d", the character of code 65 + diskIndex, then the
// slot. Disks past the 26th run on past 'Z': '[' for the 27th, 'a' for the
// 33rd, code 128 for the 64th. The names have no extension and no folder.
const int kOutputNameSize = 16;
void FormatOutputName(char* name, int diskIndex, int slot);

// The subject of a problem line about disk `diskIndex` as a whole: "disk N",
// N counting from 1.
const int kDiskSubjectSize = 24;
void FormatDiskSubject(char* subject, int diskIndex);
// The disk index (0 to 63) and slot (0 to 335) that `name` stands for; false
// for every name that FormatOutputName never makes.
bool ParseOutputName(const char* name, int* diskIndex, int* slot);

#endif  // ZELVRIN_VOLUME_VOLUME_H_
