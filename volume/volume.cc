// Decoding of directory entries and file headers.
#include "volume/volume.h"

#include <cstdio>

#include "d88/d88_image.h"

// The first disk's character in the output names, 'A'.
static const int kFirstDiskCode = 65;

DirEntry ReadDirEntry(const uint8_t* directory, int slot) {
  const uint8_t* p = directory + kDirEntriesOffset + kDirEntrySize * slot;
  return DirEntry{p[0], p[1], p[2]};
}

void WriteDirEntry(uint8_t* directory, int slot, const DirEntry& entry) {
  uint8_t* p = directory + kDirEntriesOffset + kDirEntrySize * slot;
  p[0] = entry.startLow;
  p[1] = entry.startHigh;
  p[2] = entry.length;
}

bool IsEmptyEntry(const DirEntry& entry) {
  return entry.startLow == 0xFF && entry.startHigh == 0xFF && entry.length == 0xFF;
}

FileLocation LocateFile(const DirEntry& entry) {
  return LocateRun(entry.startLow | (entry.startHigh << 8), entry.length);
}

FileLocation LocateRun(int linearSector, int sectors) {
  FileLocation loc;
  loc.linearSector = linearSector;
  loc.track = linearSector / kVolumeSectorsPerTrack;
  loc.sector = linearSector % kVolumeSectorsPerTrack + kVolumeFirstSector;
  loc.cylinder = loc.track >> 1;
  loc.head = loc.track & 1;
  loc.byteLength = sectors * kVolumeSectorSize;
  return loc;
}

void HeldRun(const DirEntry& entry, int* first, int* count) {
  FileLocation loc = LocateFile(entry);
  *first = loc.linearSector;
  *count = entry.length > 0 ? entry.length : 1;
}

bool IsUnusedSector(const uint8_t* data) {
  for (int i = 1; i < kVolumeSectorSize; ++i)
    if (data[i] != data[0]) return false;
  return true;
}

FileHeader ReadFileHeader(const uint8_t* fileStart) {
  return FileHeader{ReadLE16(fileStart + kPackedSizeOffset), ReadLE16(fileStart + kFileSizeOffset)};
}

void PrintReportLine(FILE* out, int slot, const DirEntry& entry, const FileHeader& header) {
  FileLocation loc = LocateFile(entry);
  fprintf(out, "FILE%03d: %02x %02x %02x => ", slot, entry.startLow, entry.startHigh, entry.length);
  fprintf(out, "TRACK = %02d SECTOR = %02x SIZE = %04x ", loc.track, loc.sector, header.fileSize);
  if (IsStored(header))
    fprintf(out, "\n");
  else
    fprintf(out, " ** %04x %04x\n", header.fileSize, header.packedSize);
}

void FormatOutputName(char* name, int diskIndex, int slot) {
  snprintf(name, kOutputNameSize, "%c%03d", kFirstDiskCode + diskIndex, slot);
}

void FormatDiskSubject(char* subject, int diskIndex) {
  snprintf(subject, kDiskSubjectSize, "disk %d", diskIndex + 1);
}

bool ParseOutputName(const char* name, int* diskIndex, int* slot) {
  int disk = (unsigned char)name[0] - kFirstDiskCode;
  if (disk < 0 || disk >= kMaxDisks) return false;
  int number = 0;
  for (int i = 1; i <= 3; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    number = number * 10 + (name[i] - '0');
  }
  if (name[4] != '\0' || number >= kDirEntryCount) return false;
  *diskIndex = disk;
  *slot = number;
  return true;
}
