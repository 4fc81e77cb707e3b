// Decoding of directory entries and file headers.
#include "volume/volume.h"

#include <cstdio>
#include <cstring>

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

namespace {

const char kHexDigits[] = "0123456789abcdef";

// `value` in decimal, at least `digits` digits with leading zeros, as "%0Nd"
// writes a number that is not negative.
char* PutDecimal(char* p, unsigned value, int digits) {
  char reversed[10];
  int n = 0;
  do {
    reversed[n++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n < digits) reversed[n++] = '0';
  while (n > 0) *p++ = reversed[--n];
  return p;
}

// `value` in lower-case hexadecimal, at least `digits` digits, as "%0Nx".
char* PutHex(char* p, unsigned value, int digits) {
  char reversed[8];
  int n = 0;
  do {
    reversed[n++] = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n < digits) reversed[n++] = '0';
  while (n > 0) *p++ = reversed[--n];
  return p;
}

// A literal part of the line: its length is known where it is written, so
// that it goes as a few fixed moves.
template <size_t N>
char* PutText(char* p, const char (&text)[N]) {
  memcpy(p, text, N - 1);
  return p + N - 1;
}

}  // namespace

// The line is built digit by digit: printf, parsing its formats field by
// field for every file, took a fifth of the instructions of a whole image.
int FormatReportLine(char* line, int slot, const DirEntry& entry, const FileHeader& header) {
  FileLocation loc = LocateFile(entry);
  char* p = PutText(line, "FILE");
  p = PutDecimal(p, (unsigned)slot, 3);
  p = PutText(p, ": ");
  p = PutHex(p, entry.startLow, 2);
  *p++ = ' ';
  p = PutHex(p, entry.startHigh, 2);
  *p++ = ' ';
  p = PutHex(p, entry.length, 2);
  p = PutText(p, " => TRACK = ");
  p = PutDecimal(p, (unsigned)loc.track, 2);
  p = PutText(p, " SECTOR = ");
  p = PutHex(p, (unsigned)loc.sector, 2);
  p = PutText(p, " SIZE = ");
  p = PutHex(p, (unsigned)header.fileSize, 4);
  *p++ = ' ';
  if (!IsStored(header)) {
    p = PutText(p, " ** ");
    p = PutHex(p, (unsigned)header.fileSize, 4);
    *p++ = ' ';
    p = PutHex(p, (unsigned)header.packedSize, 4);
  }
  *p++ = '\n';
  *p = '\0';
  return (int)(p - line);
}

void PrintReportLine(FILE* out, int slot, const DirEntry& entry, const FileHeader& header) {
  char line[kReportLineSize];
  int length = FormatReportLine(line, slot, entry, header);
  fwrite(line, 1, (size_t)length, out);
}

void FormatOutputName(char* name, int diskIndex, int slot) {
  // "%c%03d": the disk's character, then the slot in at least three digits.
  name[0] = (char)(kFirstDiskCode + diskIndex);
  *PutDecimal(name + 1, (unsigned)slot, 3) = '\0';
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
