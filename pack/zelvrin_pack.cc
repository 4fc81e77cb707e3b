// The packer: copies IMAGE into a temporary file beside NEWIMAGE, plans every
// used entry in the order of the extractor's walk and writes the sectors of
// the entries written anew into that copy by position, reads every file back
// out of it with the extractor's own code and compares it with IMAGE's and
// the folder's, and only then renames it into place.
#include "pack/zelvrin_pack.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "d88/d88_image.h"
#include "lzss/lzss.h"
#include "lzss/lzss_encoder.h"
#include "pack/file_system_calls.h"
#include "pack/placement.h"
#include "platform/file_system.h"
#include "platform/temporary_file.h"
#include "volume/bytes_not_walked.h"
#include "volume/file_buffer.h"
#include "volume/problems.h"
#include "volume/read_entry.h"
#include "volume/volume.h"

namespace {

using SlotKey = std::pair<int, int>;  // disk index, slot

// The folder's file of the entry being planned or verified, and one byte more
// to see a file that grew past the largest size while it was read.
uint8_t g_folderFile[kLzssMaxFileSize + 1];
// A file as it goes on the disk: header, then body (a stream may run past
// what a header holds before it is refused).
uint8_t g_diskFile[kFileHeaderSize + kLzssMaxStreamSize];
// An expansion made only to compare it.
uint8_t g_trial[kLzssMaxFileSize];
uint8_t g_sector[kVolumeSectorSize];
uint8_t g_oldDirectory[kVolumeSectorSize];
uint8_t g_newDirectory[kVolumeSectorSize];
uint8_t g_expectedDirectory[kVolumeSectorSize];

// Window positions 4078-4095: what one compressed file leaves to the next.
struct Carry {
  uint8_t bytes[kLzssCarriedOverSize];
};

Carry CarryOf(const uint8_t* window) {
  Carry carry;
  memcpy(carry.bytes, window + kLzssPrefillSize, kLzssCarriedOverSize);
  return carry;
}

void RestoreCarry(const Carry& carry, uint8_t* window) {
  memcpy(window + kLzssPrefillSize, carry.bytes, kLzssCarriedOverSize);
}

// An entry written anew: changed in the folder, or encoded again because
// the window that its stream reads no longer holds what it held. Its content
// is not kept: verification reads it again from the folder or from IMAGE.
struct Rewrite {
  int disk;
  int slot;
  DirEntry entry;  // as the new directory holds it
  uint8_t header[kFileHeaderSize];
  bool moved;
  bool fromFolder;  // the content is the folder's file, else what IMAGE gave
};

struct PackRun {
  const char* imagePath;
  const char* newPath;
  D88Image* image;  // IMAGE, opened once: every read of it goes through here
  int newFd;        // the temporary file, -1 once closed
  bool writeFailed;
  std::map<SlotKey, std::string> folder;
  std::vector<Rewrite> rewrites;  // in the order of the walk
  // The LZSS windows of the walk of the old image and of the new one.
  uint8_t oldWindow[kLzssWindowSize];
  uint8_t newWindow[kLzssWindowSize];
  // The disk being planned.
  int disk;
  int64_t directoryOffset;
  uint8_t directory[kVolumeSectorSize];
  DiskSectors sectors;
  bool unusedKnown;
};

// Keeps a name of the current folder that the naming rule makes, by disk
// index and slot.
void AddOutputName(const char* name, void* names) {
  int disk, slot;
  if (ParseOutputName(name, &disk, &slot))
    (*static_cast<std::map<SlotKey, std::string>*>(names))[{disk, slot}] = name;
}

void PutLE16(uint8_t* p, int value) {
  p[0] = (uint8_t)(value & 0xFF);
  p[1] = (uint8_t)((value >> 8) & 0xFF);
}

bool SameBytes(const uint8_t* a, int aSize, const uint8_t* b, int bSize) {
  return aSize == bSize && (aSize == 0 || memcmp(a, b, (size_t)aSize) == 0);
}

// Writes into the new image at `offset`; the first failure is reported, and
// nothing more is written.
void WriteToNewImage(PackRun* run, const uint8_t* bytes, size_t size, int64_t offset) {
  if (run->writeFailed) return;
  int error = g_fileSystem.writeAt(run->newFd, bytes, size, offset);
  if (error == 0) return;
  ReportProblem(run->newPath, "cannot write: %s", strerror(error));
  run->writeFailed = true;
}

// Reads the folder's file `name` into g_folderFile: true with its size, or
// false after reporting why it cannot be used. Nothing of a file too large is
// read.
bool ReadFolderFile(const char* name, int* size) {
  int fd;
  int64_t fileSize;
  int error = OpenRegularFile(name, &fd, &fileSize);
  if (error == kNotRegularFile) {
    ReportProblem(name, "not a regular file; nothing written");
    return false;
  }
  if (error != 0) {
    ReportProblem(name, "cannot read file: %s", strerror(error));
    return false;
  }
  size_t got = 0;
  if (fileSize <= kLzssMaxFileSize)
    error = ReadFromFile(fd, g_folderFile, sizeof(g_folderFile), &got);
  CloseFile(fd);
  if (error != 0) {
    ReportProblem(name, "cannot read file: %s", strerror(error));
    return false;
  }
  if (fileSize > kLzssMaxFileSize || got > (size_t)kLzssMaxFileSize) {
    long long bytes = fileSize > (int64_t)got ? (long long)fileSize : (long long)got;
    ReportProblem(name, "%lld bytes; a file holds at most %d", bytes, kLzssMaxFileSize);
    return false;
  }
  *size = (int)got;
  return true;
}

// Works out which whole sectors of the disk being planned are unused, from
// the new image as it stands: the sectors written so far count as written.
void MarkUnusedSectors(PackRun* run) {
  for (int linear = 0; linear < kLinearSectors; ++linear) {
    int64_t offset = run->sectors.dataOffset[linear];
    size_t got = 0;
    run->sectors.unused[linear] =
        offset >= 0 && ReadAt(run->newFd, g_sector, kVolumeSectorSize, offset, &got) == 0 &&
        got == (size_t)kVolumeSectorSize && IsUnusedSector(g_sector);
  }
  run->unusedKnown = true;
}

// Writes linear sector `linear` of the disk being planned with the `size`
// bytes at `bytes` (at most 1024), zeros after them.
void WriteSector(PackRun* run, int linear, const uint8_t* bytes, size_t size) {
  if (linear >= kLinearSectors || run->sectors.dataOffset[linear] < 0) return;
  memset(g_sector, 0, sizeof(g_sector));
  if (size > 0) memcpy(g_sector, bytes, size);
  WriteToNewImage(run, g_sector, sizeof(g_sector), run->sectors.dataOffset[linear]);
  if (run->unusedKnown) run->sectors.unused[linear] = IsUnusedSector(g_sector);
}

// Writes `count` sectors from linear sector `start` with `file` (`size`
// bytes), zeros past its end.
void WriteSectors(PackRun* run, int start, int count, const uint8_t* file, size_t size) {
  for (int i = 0; i < count; ++i) {
    size_t from = (size_t)i * kVolumeSectorSize;
    size_t part = from >= size                              ? 0
                  : size - from < (size_t)kVolumeSectorSize ? size - from
                                                            : (size_t)kVolumeSectorSize;
    WriteSector(run, start + i, file + (part > 0 ? from : 0), part);
  }
}

bool AllHeld(const PackRun& run, int start, int count) {
  for (int i = 0; i < count; ++i)
    if (start + i >= kLinearSectors || run.sectors.dataOffset[start + i] < 0) return false;
  return true;
}

// Puts `file` (header and body, `size` bytes) on the disk for the entry of
// `slot`. False after reporting when there is no room.
bool Place(PackRun* run, const char* name, int slot, const DirEntry& entry, const uint8_t* file,
           size_t size, Rewrite* rewrite) {
  FileLocation old = LocateFile(entry);
  int oldCount = entry.length;
  int needed = (int)((size + kVolumeSectorSize - 1) / kVolumeSectorSize);
  rewrite->entry = entry;
  rewrite->moved = false;
  if (needed <= oldCount && AllHeld(*run, old.linearSector, needed)) {
    // Back into its own sectors; the rest of them become zeros.
    WriteSectors(run, old.linearSector, oldCount, file, size);
    return true;
  }
  if (!run->unusedKnown) MarkUnusedSectors(run);
  int largest = 0;
  int start = FindRun(run->sectors, entry, needed, &largest);
  if (start < 0) {
    ReportProblem(name, "needs %d sectors; the largest free run on disk %d is %d", needed,
                  run->disk + 1, largest);
    return false;
  }
  // The old sectors that the new run does not cover are cleared, so that
  // they read as unused from now on.
  for (int i = 0; i < oldCount; ++i) {
    int linear = old.linearSector + i;
    if (linear < start || linear >= start + needed) WriteSector(run, linear, nullptr, 0);
  }
  WriteSectors(run, start, needed, file, size);
  DirEntry moved = {(uint8_t)(start & 0xFF), (uint8_t)(start >> 8), (uint8_t)needed};
  HoldSectors(entry, -1, &run->sectors);
  HoldSectors(moved, 1, &run->sectors);
  WriteDirEntry(run->directory, slot, moved);
  WriteToNewImage(run, run->directory, kVolumeSectorSize, run->directoryOffset);
  rewrite->entry = moved;
  rewrite->moved = true;
  return true;
}

// Writes `content` (`size` bytes) anew for the entry of `slot`, in the kind it
// had; `oldHeader` is the header the entry had.
void WriteAnew(PackRun* run, const char* name, int slot, const DirEntry& entry, bool stored,
               const uint8_t* oldHeader, const uint8_t* content, int size, bool fromFolder) {
  uint8_t* body = g_diskFile + kFileHeaderSize;
  int bodySize = size;
  if (stored) {
    if (size > 0) memcpy(body, content, (size_t)size);
  } else {
    // The extractor reads a stream with the zeros of its last sector after it.
    memset(body, 0, (size_t)kLzssMaxStreamSize);
    bodySize = EncodeLzss(content, size, body);
    // Expanded whatever its length, so that the new image's window carries on
    // as it will in the extractor's walk.
    ExpandLzss(body, size, g_trial, run->newWindow);
    if (!SameBytes(g_trial, size, content, size)) {
      ReportProblem(name, "its stream does not expand back to the file; nothing written");
      return;
    }
    // The packed size is 16-bit: a longer stream would be cut to a wrong one.
    if (bodySize > kLzssMaxFileSize) {
      ReportProblem(name, "its compressed stream takes %d bytes; a header holds at most %d",
                    bodySize, kLzssMaxFileSize);
      return;
    }
  }
  // Bytes 2-3 and 6-7 of the header are the game's own: they stay.
  memcpy(g_diskFile, oldHeader, kFileHeaderSize);
  PutLE16(g_diskFile + kPackedSizeOffset, bodySize);
  PutLE16(g_diskFile + kFileSizeOffset, size);

  Rewrite rewrite;
  rewrite.disk = run->disk;
  rewrite.slot = slot;
  memcpy(rewrite.header, g_diskFile, kFileHeaderSize);
  rewrite.fromFolder = fromFolder;
  if (!Place(run, name, slot, entry, g_diskFile, (size_t)(kFileHeaderSize + bodySize), &rewrite))
    return;
  run->rewrites.push_back(rewrite);
}

void PlanEntry(PackRun* run, int slot, const DirEntry& entry) {
  char name[kOutputNameSize];
  FormatOutputName(name, run->disk, slot);
  EntryRead read;
  ReadEntryHeader(*run->image, entry, &read);
  // The header as read, zeros past what was: a slot whose header could not
  // be read keeps the sizes the extractor reports for it (stored when equal).
  uint8_t header[kFileHeaderSize];
  memcpy(header, g_fileBuffer, kFileHeaderSize);
  ReadEntryContent(*run->image, &read, run->oldWindow);
  const int fileSize = read.header.fileSize;
  const bool stored = IsStored(read.header);
  // What the extractor gives for the entry stands at read.content until the
  // next entry is read.
  if (run->folder.count({run->disk, slot})) {
    int size;
    if (!ReadFolderFile(name, &size)) return;
    if (!SameBytes(g_folderFile, size, read.content, fileSize)) {
      WriteAnew(run, name, slot, entry, stored, header, g_folderFile, size, true);
      return;
    }
  }
  if (stored) return;
  // Unchanged, but its stream may read window bytes that an earlier file
  // written anew has changed.
  Carry before = CarryOf(run->newWindow);
  ExpandLzss(g_fileBuffer + kFileHeaderSize, fileSize, g_trial, run->newWindow);
  if (SameBytes(g_trial, fileSize, read.content, fileSize)) return;
  RestoreCarry(before, run->newWindow);
  WriteAnew(run, name, slot, entry, stored, header, read.content, fileSize, false);
}

// The folder's file of a slot that holds no file of the image is not added.
void ReportEmptySlot(const char* name, int disk, int slot) {
  ReportProblem(name, "slot %d of disk %d is empty; files are not added", slot, disk + 1);
}

void PlanDisk(PackRun* run) {
  D88Image& image = *run->image;
  if (!ReadVolumeDirectory(image, run->disk, run->directory)) {
    for (const auto& [key, name] : run->folder)
      if (key.first == run->disk)
        ReportProblem(name.c_str(),
                      "the volume directory of disk %d cannot be read; files are not added",
                      run->disk + 1);
    return;
  }
  FileLocation dir = LocateDirectory();
  int dirSize = 0;
  image.LocateSector(dir.track, FirstSectorId(dir), &run->directoryOffset, &dirSize);
  MapDiskSectors(image, run->directory, &run->sectors);
  run->unusedKnown = false;
  for (int slot = 0; slot < kDirEntryCount; ++slot) {
    DirEntry entry = ReadDirEntry(run->directory, slot);
    if (!IsEmptyEntry(entry)) {
      PlanEntry(run, slot, entry);
    } else if (run->folder.count({run->disk, slot})) {
      ReportEmptySlot(run->folder[{run->disk, slot}].c_str(), run->disk, slot);
    }
  }
}

// What the old image gives for the entry being verified.
struct OldEntry {
  uint8_t header[kFileHeaderSize];  // as read, zeros past what was
  bool wholeHeader;
  int fileSize;
  uint8_t content[kLzssMaxFileSize];
};
OldEntry g_oldEntry;

// Reads `entry` of the old image, whose disk is selected, into g_oldEntry;
// the old window carries on.
void ReadOldEntry(PackRun* run, const DirEntry& entry) {
  EntryRead read;
  ReadEntryHeader(*run->image, entry, &read);
  memcpy(g_oldEntry.header, g_fileBuffer, kFileHeaderSize);
  g_oldEntry.wholeHeader = read.headerBytes >= kFileHeaderSize;
  ReadEntryContent(*run->image, &read, run->oldWindow);
  g_oldEntry.fileSize = read.header.fileSize;
  if (g_oldEntry.fileSize > 0)
    memcpy(g_oldEntry.content, read.content, (size_t)g_oldEntry.fileSize);
}

// Reads one used entry of the new image and compares its header bytes and
// its content with what they must be: the plan's header, and the folder's
// file or the old image's content, for an entry written anew; the old
// image's header and content for any other. The new window carries on
// whatever the outcome. False when they differ; a folder file that cannot be
// read again is reported on its own and counts as the same.
bool VerifyEntry(PackRun* run, D88Image& fresh, const char* name, const DirEntry& entry,
                 const OldEntry& old, const Rewrite* written) {
  EntryRead read;
  ReadEntryHeader(fresh, entry, &read);
  bool same = memcmp(g_fileBuffer, written ? written->header : old.header, kFileHeaderSize) == 0 &&
              (read.headerBytes >= kFileHeaderSize) == (written || old.wholeHeader);
  ReadEntryContent(fresh, &read, run->newWindow);
  const int size = read.header.fileSize;
  if (written && written->fromFolder) {
    int wantSize;
    if (!ReadFolderFile(name, &wantSize)) return true;
    return same && SameBytes(read.content, size, g_folderFile, wantSize);
  }
  return same && SameBytes(read.content, size, old.content, old.fileSize);
}

void ReportDirectoryDiffers(int disk) {
  char subject[kDiskSubjectSize];
  FormatDiskSubject(subject, disk);
  ReportProblem(subject, "the new image's volume directory differs; nothing written");
}

// Every directory of the new image is IMAGE's with the moved entries' new
// places, and every entry gives what it must: slot by slot, the old image's
// entry and then the new image's, each walk with its own reader and window.
void Verify(PackRun* run, const char* tempPath) {
  D88Image& original = *run->image;
  // A reader holds the tables of the records it walks: too large for the
  // stack.
  auto freshImage = std::make_unique<D88Image>();
  D88Image& fresh = *freshImage;
  if (!fresh.Open(tempPath) || fresh.GetFileSize() != original.GetFileSize() ||
      fresh.GetDiskCount() != original.GetDiskCount()) {
    ReportProblem(run->newPath, "the new image cannot be read back; nothing written");
    return;
  }
  memset(run->oldWindow, 0, sizeof(run->oldWindow));
  memset(run->newWindow, 0, sizeof(run->newWindow));
  size_t next = 0;  // the next entry written anew, in the order of the walk
  for (int disk = 0; disk < original.GetDiskCount(); ++disk) {
    bool oldRead = ReadVolumeDirectory(original, disk, g_oldDirectory);
    bool newRead = ReadVolumeDirectory(fresh, disk, g_newDirectory);
    // What the new directory must hold: the old one with the new places.
    memcpy(g_expectedDirectory, g_oldDirectory, kVolumeSectorSize);
    for (size_t i = next; i < run->rewrites.size() && run->rewrites[i].disk == disk; ++i)
      WriteDirEntry(g_expectedDirectory, run->rewrites[i].slot, run->rewrites[i].entry);
    if (oldRead != newRead ||
        (oldRead && memcmp(g_expectedDirectory, g_newDirectory, kVolumeSectorSize) != 0)) {
      // The entries that follow would be compared with the wrong ones.
      ReportDirectoryDiffers(disk);
      return;
    }
    if (!oldRead) continue;
    for (int slot = 0; slot < kDirEntryCount; ++slot) {
      DirEntry entry = ReadDirEntry(g_newDirectory, slot);
      if (IsEmptyEntry(entry)) continue;
      const Rewrite* written = nullptr;
      if (next < run->rewrites.size() && run->rewrites[next].disk == disk &&
          run->rewrites[next].slot == slot)
        written = &run->rewrites[next++];
      // The directories are the same but for the new places: the old slot
      // is used too.
      ReadOldEntry(run, ReadDirEntry(g_oldDirectory, slot));
      char name[kOutputNameSize];
      FormatOutputName(name, disk, slot);
      if (!VerifyEntry(run, fresh, name, entry, g_oldEntry, written))
        ReportProblem(name, "the new image does not give this file back; nothing written");
    }
  }
}

void PrintRewrites(const PackRun& run) {
  for (const Rewrite& rewrite : run.rewrites) {
    PrintReportLine(stdout, rewrite.slot, rewrite.entry, ReadFileHeader(rewrite.header));
    if (!rewrite.moved) continue;
    char name[kOutputNameSize];
    FormatOutputName(name, rewrite.disk, rewrite.slot);
    FileLocation loc = LocateFile(rewrite.entry);
    fflush(stdout);
    ReportNote(name, "moved to track %d, sector %d (%d sectors)", loc.track, loc.sector,
               rewrite.entry.length);
  }
}

void CloseNewImage(PackRun* run) {
  if (run->newFd < 0) return;
  int error = g_fileSystem.closeFile(run->newFd);
  run->newFd = -1;
  if (error != 0 && GetProblemCount() == 0)
    ReportProblem(run->newPath, "cannot write: %s", strerror(error));
}

// Puts the new image on the disk, verifies it, prints the report and renames
// the image into place; a failure leaves NEWIMAGE as it was (Pack removes
// the temporary file).
void FinishNewImage(PackRun* run) {
  int error = g_fileSystem.syncFile(run->newFd);
  if (error != 0) ReportProblem(run->newPath, "cannot write: %s", strerror(error));
  CloseNewImage(run);
  if (GetProblemCount() == 0) Verify(run, GetTemporaryPath());
  if (GetProblemCount() == 0) {
    PrintRewrites(*run);
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout))
      ReportProblem("standard output", "cannot write: %s", strerror(errno != 0 ? errno : EIO));
  }
  if (GetProblemCount() == 0) {
    error = MoveTemporaryIntoPlace(run->newPath, g_fileSystem.moveIntoPlace);
    if (error != 0) ReportProblem(run->newPath, "cannot write: %s", strerror(error));
  }
}

// Everything after the checks of the command line: the copy, the plan and the
// new image. The temporary file is gone again on every failure.
void Pack(PackRun* run) {
  int error = CreateTemporaryFile(run->newPath, &run->newFd);
  if (error != 0) {
    ReportProblem(run->newPath, "cannot write: %s", strerror(error));
    return;
  }
  D88Image& image = *run->image;
  error = g_fileSystem.copyFile(image.GetFileDescriptor(), run->newFd, image.GetFileSize());
  if (error != 0) {
    ReportProblem(run->newPath, "cannot write: %s", strerror(error));
  } else {
    for (run->disk = 0; run->disk < image.GetDiskCount(); ++run->disk) PlanDisk(run);
    for (const auto& [key, name] : run->folder)
      if (key.first >= image.GetDiskCount()) ReportEmptySlot(name.c_str(), key.first, key.second);
  }
  if (GetProblemCount() == 0) FinishNewImage(run);
  CloseNewImage(run);
  if (GetProblemCount() != 0) RemoveTemporaryFile();
}

}  // namespace

int RunZelvrinPack(int argc, char* argv[]) {
  if (argc != 3) {
    fputs("Usage: zelvrin-pack IMAGE NEWIMAGE\n", stderr);
    return 1;
  }
  ResetProblems("zelvrin-pack");
  clearerr(stdout);
  static PackRun run;
  run.imagePath = argv[1];
  run.newPath = argv[2];
  run.newFd = -1;
  run.writeFailed = false;
  run.folder.clear();
  run.rewrites.clear();
  memset(run.oldWindow, 0, sizeof(run.oldWindow));
  memset(run.newWindow, 0, sizeof(run.newWindow));
  ClearFileBuffer();

  // Only a regular file: a named pipe, a device or a folder holds no image
  // that can be copied, and may never end. The reader's tables are too large
  // for the stack.
  auto reader = std::make_unique<D88Image>();
  D88Image& image = *reader;
  if (!image.Open(run.imagePath) || !IsRegularFile(image.GetFileDescriptor())) {
    ReportNote(run.imagePath, "cannot open the image");
    return 1;
  }
  run.image = &image;
  if (IsSameFile(image.GetFileDescriptor(), run.newPath)) {
    ReportProblem(run.newPath, "is the image being read; not written");
    return 2;
  }
  if (IsFolder(run.newPath)) {
    ReportProblem(run.newPath, "cannot write: %s", strerror(EISDIR));
    return 2;
  }
  char subject[kDiskSubjectSize], text[160];
  BytesNotWalked notWalked = DescribeBytesNotWalked(image, subject, text, sizeof(text));
  if (notWalked == kNoDisk) {
    ReportProblem(subject, "%s", text);
    return 2;
  }
  ForEachNameInFolder(AddOutputName, &run.folder);
  Pack(&run);
  if (GetProblemCount() != 0) return 2;
  if (notWalked == kBytesAfterLastDisk) ReportNote(subject, "%s; copied unchanged", text);
  if (DescribeDiskPastEnd(image, subject, text, sizeof(text))) ReportNote(subject, "%s", text);
  return 0;
}
