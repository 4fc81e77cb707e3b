// The disk walk: every disk of the image, every slot of its volume directory,
// one report line per used entry, then the entry's file.
#include "tool/zelvrin.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "d88/d88_image.h"
#include "lzss/lzss.h"
#include "tool/extract_file.h"
#include "tool/output_files.h"
#include "volume/bytes_not_walked.h"
#include "volume/file_buffer.h"
#include "volume/problems.h"
#include "volume/read_entry.h"
#include "volume/volume.h"

// "ファイルをオープンできません" in Shift_JIS, written as these bytes on every console.
static const char kOpenError[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93\x82\xC5"
    "\x82\xAB\x82\xDC\x82\xB9\x82\xF1\n";

static uint8_t g_dirSector[kVolumeSectorSize];

// The one reader of a run, in static storage: it holds its own tables of the
// records it walks, and the tool allocates nothing.
static D88Image g_reader;

// The first error met while writing the report lines; 0 while none.
static int g_reportError = 0;

static void Report(int slot, const DirEntry& entry, const FileHeader& header) {
  errno = 0;
  PrintReportLine(stdout, slot, entry, header);
  if (g_reportError == 0 && ferror(stdout)) g_reportError = errno != 0 ? errno : EIO;
}

static void WalkEntry(D88Image& image, int diskIndex, int slot, const DirEntry& entry) {
  char name[kOutputNameSize];
  FormatOutputName(name, diskIndex, slot);
  EntryRead read;
  ReadEntryHeader(image, entry, &read);
  Report(slot, entry, read.header);
  if (read.headerBytes < kFileHeaderSize)
    ReportProblem(name, "cannot read the file header (track %d, sector %d)", read.loc.track,
                  read.loc.sector);
  ExtractFile(image, name, diskIndex, slot, &read);
}

static void WalkDisk(D88Image& image, int diskIndex) {
  if (!ReadVolumeDirectory(image, diskIndex, g_dirSector)) {
    char subject[kDiskSubjectSize];
    FormatDiskSubject(subject, diskIndex);
    ReportProblem(subject, "cannot read the volume directory (track %d, sector %d); disk skipped",
                  kDirectoryTrack, kDirectorySector);
    return;
  }
  for (int slot = 0; slot < kDirEntryCount; ++slot) {
    DirEntry entry = ReadDirEntry(g_dirSector, slot);
    if (!IsEmptyEntry(entry)) WalkEntry(image, diskIndex, slot, entry);
  }
}

// Says what of the image file the chain of disks did not reach: bytes after
// the last disk that the walk cannot place, or no disk at all.
static void ReportBytesNotWalked(const D88Image& image) {
  char subject[kDiskSubjectSize], text[160];
  if (DescribeBytesNotWalked(image, subject, text, sizeof(text)) != kEveryByteWalked)
    ReportProblem(subject, "%s", text);
}

// Says, after the walk, that the last disk's size reaches past the end of
// the file: a cut image, or a damaged size that may hide the disks after it.
static void ReportDiskPastEnd(const D88Image& image) {
  char subject[kDiskSubjectSize], text[160];
  if (DescribeDiskPastEnd(image, subject, text, sizeof(text))) ReportProblem(subject, "%s", text);
}

// The state a fresh process starts with; a second run in the same process
// must not see the first one's files, window or problems.
static void ResetRunState() {
  ResetProblems("zelvrin");
  ClearFileBuffer();
  g_reportError = 0;
  clearerr(stdout);
  memset(g_dirSector, 0, sizeof(g_dirSector));
  memset(g_lzssWindow, 0, sizeof(g_lzssWindow));
}

int RunZelvrin(int argc, char* argv[]) {
  if (argc != 2) {
    fputs("Usage: zelvrin (D88image)\n", stderr);
    return 1;
  }
  if (!g_reader.Open(argv[1])) {
    fputs(kOpenError, stderr);
    return 1;
  }
  ResetRunState();
  StartOutputFiles(g_reader.GetFileDescriptor());
  ReportBytesNotWalked(g_reader);
  int diskCount = g_reader.GetDiskCount();
  for (int i = 0; i < diskCount; ++i) WalkDisk(g_reader, i);
  ReportDiskPastEnd(g_reader);
  g_reader.Close();
  errno = 0;
  if (fflush(stdout) != 0 && g_reportError == 0) g_reportError = errno != 0 ? errno : EIO;
  if (g_reportError != 0)
    ReportProblem("standard output", "cannot write: %s", strerror(g_reportError));
  return GetProblemCount() > 0 ? 2 : 0;
}
