// The disk walk: every disk of the image, every slot of its volume directory,
// one report line per used entry, then the entry's file.
#include "tool/zelvrin.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "d88/d88_image.h"
#include "platform/memory.h"
#include "tool/extract_file.h"
#include "tool/zelvrin_run.h"
#include "volume/bytes_not_walked.h"
#include "volume/read_entry.h"

namespace {

// "ファイルをオープンできません" in Shift_JIS, written as these bytes on every console.
const char kOpenError[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93\x82\xC5"
    "\x82\xAB\x82\xDC\x82\xB9\x82\xF1\n";

// In static storage: the tool allocates nothing. The reader holds its own
// tables of the records it walks.
D88Image g_reader;
ZelvrinRun g_run;

// Notes the first failed write of the report, with the reason of the write
// that failed: a stream in error keeps failing, with other reasons or none.
void NoteReportError(ZelvrinRun* run) {
  if (run->reportError == 0 && ferror(stdout)) run->reportError = errno != 0 ? errno : EIO;
}

void Report(ZelvrinRun* run, int slot, const DirEntry& entry, const FileHeader& header) {
  errno = 0;
  PrintReportLine(stdout, slot, entry, header);
  NoteReportError(run);
}

// False when a read of the image failed: the walk goes no further.
bool WalkEntry(ZelvrinRun* run, int diskIndex, int slot, const DirEntry& entry) {
  D88Image& image = *run->image;
  char name[kOutputNameSize];
  FormatOutputName(name, diskIndex, slot);
  EntryRead read;
  ReadEntryHeader(image, &run->entries, entry, &read);
  if (image.GetError() != 0) return false;
  Report(run, slot, entry, read.header);
  if (read.headerBytes < kFileHeaderSize)
    ReportProblem(&run->problems, name, "cannot read the file header (track %d, sector %d)",
                  read.loc.track, read.loc.sector);
  ExtractFile(run, name, diskIndex, slot, &read);
  return image.GetError() == 0;
}

bool WalkDisk(ZelvrinRun* run, int diskIndex) {
  D88Image& image = *run->image;
  if (!ReadVolumeDirectory(image, diskIndex, run->directory)) {
    if (image.GetError() != 0) return false;
    char subject[kDiskSubjectSize];
    FormatDiskSubject(subject, diskIndex);
    ReportProblem(&run->problems, subject,
                  "cannot read the volume directory (track %d, sector %d); disk skipped",
                  kDirectoryTrack, kDirectorySector);
    return true;
  }
  for (int slot = 0; slot < kDirEntryCount; ++slot) {
    DirEntry entry = ReadDirEntry(run->directory, slot);
    if (!IsEmptyEntry(entry) && !WalkEntry(run, diskIndex, slot, entry)) return false;
  }
  return true;
}

// Says what of the image file the chain of disks did not reach: bytes after
// the last disk that the walk cannot place, or no disk at all.
void ReportBytesNotWalked(ZelvrinRun* run, const D88Image& image) {
  char subject[kDiskSubjectSize], text[160];
  if (DescribeBytesNotWalked(image, subject, text, sizeof(text)) != kEveryByteWalked)
    ReportProblem(&run->problems, subject, "%s", text);
}

// Says, after the walk, that the last disk's size reaches past the end of
// the file: a cut image, or a damaged size that may hide the disks after it.
void ReportDiskPastEnd(ZelvrinRun* run, const D88Image& image) {
  char subject[kDiskSubjectSize], text[160];
  if (DescribeDiskPastEnd(image, subject, text, sizeof(text)))
    ReportProblem(&run->problems, subject, "%s", text);
}

// The walk of an open image. A read that fails ends it, said once; what was
// read before is written.
void Walk(ZelvrinRun* run, const char* imagePath) {
  D88Image& image = *run->image;
  if (image.GetError() == 0) ReportBytesNotWalked(run, image);
  int diskCount = image.GetDiskCount();
  for (int i = 0; i < diskCount && image.GetError() == 0; ++i)
    if (!WalkDisk(run, i)) break;
  if (image.GetError() != 0)
    ReportProblem(&run->problems, imagePath, "cannot read: %s", strerror(image.GetError()));
  else
    ReportDiskPastEnd(run, image);
}

}  // namespace

int RunZelvrin(int argc, char* argv[], const FileSystem& fs) {
  if (argc != 2) {
    fputs("Usage: zelvrin (D88image)\n", stderr);
    return 1;
  }
  if (!g_reader.Open(argv[1], fs)) {
    fputs(kOpenError, stderr);
    return 1;
  }
  // The state a fresh process starts with: a second run in the same process
  // sees nothing of the first one's files, window or problems. Making it
  // writes all of its 830 KiB, whose pages are mapped first in one call.
  PrepareToWrite(&g_run, sizeof(g_run));
  ZelvrinRun* run = new (&g_run) ZelvrinRun();
  run->image = &g_reader;
  run->problems = Problems{"zelvrin", 0};
  clearerr(stdout);
  StartOutputFiles(&run->outputs, fs, &run->problems, g_reader.GetFileDescriptor());
  Walk(run, argv[1]);
  g_reader.Close();
  errno = 0;
  if (fflush(stdout) != 0) NoteReportError(run);
  if (run->reportError != 0)
    ReportProblem(&run->problems, "standard output", "cannot write: %s",
                  strerror(run->reportError));
  return run->problems.count > 0 ? 2 : 0;
}
