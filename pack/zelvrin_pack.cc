// The packer: copies IMAGE into a temporary file beside NEWIMAGE, plans every
// used entry in the order of the extractor's walk and writes the sectors of
// the entries written anew into that copy by position, reads every file back
// out of it with the extractor's own code and compares it with IMAGE's and
// the folder's, and only then renames it into place.
#include "pack/zelvrin_pack.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "d88/d88_image.h"
#include "lzss/lzss.h"
#include "lzss/lzss_encoder.h"
#include "pack/placement.h"
#include "platform/file_system.h"
#include "platform/temporary_file.h"
#include "volume/bytes_not_walked.h"
#include "volume/entry_buffers.h"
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
// A span of the new image, read to find its unused sectors.
uint8_t g_span[128 * 1024];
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
  const FileSystem* fs;                  // every file call of the run goes through it
  const PackReplacements* replacements;  // in place of the folder's files, when given
  const char* imagePath;
  const char* newPath;
  std::unique_ptr<D88Image> reader;
  D88Image* image;  // IMAGE, opened once: every read of it goes through here
  int newFd;        // the temporary file, -1 once closed
  bool writeFailed;
  bool readFailed;  // a read of either image failed, and was said: planning stops
  std::map<SlotKey, std::string> folder;
  std::vector<Rewrite> rewrites;  // in the order of the walk
  Problems problems;
  // The entries of the old image as its walk reads them, with their window;
  // those of the new image when it is verified.
  EntryBuffers oldEntries;
  EntryBuffers newEntries;
  // The LZSS window of the new image's walk as planning foresees it.
  uint8_t newWindow[kLzssWindowSize];
  // The disk being planned.
  int disk;
  int64_t directoryOffset;
  uint8_t directory[kVolumeSectorSize];
  DiskSectors sectors;
  bool unusedKnown;
};

void PutLE16(uint8_t* p, int value) {
  p[0] = (uint8_t)(value & 0xFF);
  p[1] = (uint8_t)((value >> 8) & 0xFF);
}

bool SameBytes(const uint8_t* a, int aSize, const uint8_t* b, int bSize) {
  return aSize == bSize && (aSize == 0 || memcmp(a, b, (size_t)aSize) == 0);
}

// A reader's first failure: a failed read of the image at `path`, said with
// its reason, or tables that could not grow, which is memory that ran out
// like any other allocation of the run.
void SayImageError(PackRun* run, const char* path, int error) {
  if (error == ENOMEM) throw std::bad_alloc();
  ReportProblem(&run->problems, path, "cannot read: %s", strerror(error));
}

// Writes into the new image at `offset`; the first failure is reported, and
// nothing more is written.
void WriteToNewImage(PackRun* run, const uint8_t* bytes, size_t size, int64_t offset) {
  if (run->writeFailed) return;
  int error = run->fs->writeAt(run->newFd, bytes, size, offset);
  if (error == 0) return;
  ReportProblem(&run->problems, run->newPath, "cannot write: %s", strerror(error));
  run->writeFailed = true;
}

// A listing in progress: the names kept so far, and whether memory ran out.
struct NameListing {
  std::map<SlotKey, std::string>* names;
  bool lost;
};

// Keeps a name of the current folder that the naming rule makes. Called back
// from the listing, through which no exception may pass: memory that runs
// out is noted, and thrown again after it.
void AddOutputName(const char* name, void* context) {
  NameListing* listing = static_cast<NameListing*>(context);
  int disk, slot;
  if (!ParseOutputName(name, &disk, &slot)) return;
  try {
    (*listing->names)[{disk, slot}] = name;
  } catch (const std::bad_alloc&) {
    listing->lost = true;
  }
}

}  // namespace

bool ListOutputNames(const FileSystem& fs, Problems* problems,
                     std::map<std::pair<int, int>, std::string>* names) {
  NameListing listing = {names, false};
  int error = fs.listFolder(AddOutputName, &listing);
  if (listing.lost) throw std::bad_alloc();
  if (error == 0) return true;
  ReportProblem(problems, ".", "cannot read the folder: %s", strerror(error));
  return false;
}

// Nothing of a file too large is read.
bool ReadFolderFile(const FileSystem& fs, Problems* problems, const char* name, uint8_t* content,
                    int* size) {
  int fd;
  int64_t fileSize;
  int error = fs.openRegular(name, &fd, &fileSize);
  if (error == kNotRegularFile) {
    ReportProblem(problems, name, "not a regular file; nothing written");
    return false;
  }
  if (error != 0) {
    ReportProblem(problems, name, "cannot read file: %s", strerror(error));
    return false;
  }
  // Only a read that gives nothing is the end of the file.
  size_t got = 0;
  const size_t room = kLzssMaxFileSize + 1;
  while (error == 0 && fileSize <= kLzssMaxFileSize && got < room) {
    size_t more = 0;
    error = fs.readFromFile(fd, content + got, room - got, &more);
    if (more == 0) break;
    got += more;
  }
  fs.closeFile(fd);
  if (error != 0) {
    ReportProblem(problems, name, "cannot read file: %s", strerror(error));
    return false;
  }
  if (fileSize > kLzssMaxFileSize || got > (size_t)kLzssMaxFileSize) {
    long long bytes = fileSize > (int64_t)got ? (long long)fileSize : (long long)got;
    ReportProblem(problems, name, "%lld bytes; a file holds at most %d", bytes, kLzssMaxFileSize);
    return false;
  }
  *size = (int)got;
  return true;
}

namespace {

// The new content of slot `slot` of disk `disk`, named `name`, into
// g_folderFile: the folder's file, or the replacement made from `current`
// (`currentSize` bytes, what IMAGE gives for the slot). False after a problem
// was reported.
bool ReadNewContent(PackRun* run, const char* name, int disk, int slot, const uint8_t* current,
                    int currentSize, int* size) {
  if (!run->replacements) return ReadFolderFile(*run->fs, &run->problems, name, g_folderFile, size);
  const PackReplacements& r = *run->replacements;
  return r.make(r.context, &run->problems, disk, slot, current, currentSize, g_folderFile, size);
}

// Reads up to `size` bytes at `offset` of the new image, taking a short read
// up again where it stopped; *got is how many came before its end. False
// after reporting a read that failed.
bool ReadNewImage(PackRun* run, uint8_t* bytes, size_t size, int64_t offset, size_t* got) {
  *got = 0;
  while (*got < size) {
    size_t more = 0;
    int error =
        run->fs->readAt(run->newFd, bytes + *got, size - *got, offset + (int64_t)*got, &more);
    if (error != 0) {
      ReportProblem(&run->problems, run->newPath, "cannot read: %s", strerror(error));
      run->readFailed = true;
      return false;
    }
    if (more == 0) break;
    *got += more;
  }
  return true;
}

// Works out which whole sectors of the disk being planned are unused, from
// the new image as it stands: the sectors written so far count as written.
// The sectors are read a span at a time, as a disk's lie one after another.
// False after a failed read.
bool MarkUnusedSectors(PackRun* run) {
  int64_t spanStart = -1;
  size_t spanLength = 0;
  for (int linear = 0; linear < kLinearSectors; ++linear) {
    int64_t offset = run->sectors.dataOffset[linear];
    run->sectors.unused[linear] = false;
    if (offset < 0) continue;
    if (spanStart < 0 || offset < spanStart ||
        offset + kVolumeSectorSize > spanStart + (int64_t)spanLength) {
      if (!ReadNewImage(run, g_span, sizeof(g_span), offset, &spanLength)) return false;
      spanStart = offset;
    }
    bool whole = offset + kVolumeSectorSize <= spanStart + (int64_t)spanLength;
    run->sectors.unused[linear] = whole && IsUnusedSector(g_span + (offset - spanStart));
  }
  run->unusedKnown = true;
  return true;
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
  if (!run->unusedKnown && !MarkUnusedSectors(run)) return false;
  int largest = 0;
  int start = FindRun(run->sectors, entry, needed, &largest);
  if (start < 0) {
    ReportProblem(&run->problems, name, "needs %d sectors; the largest free run on disk %d is %d",
                  needed, run->disk + 1, largest);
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
      ReportProblem(&run->problems, name,
                    "its stream does not expand back to the file; nothing written");
      return;
    }
    // The packed size is 16-bit: a longer stream would be cut to a wrong one.
    if (bodySize > kLzssMaxFileSize) {
      ReportProblem(&run->problems, name,
                    "its compressed stream takes %d bytes; a header holds at most %d", bodySize,
                    kLzssMaxFileSize);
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
  EntryBuffers* old = &run->oldEntries;
  ReadEntryHeader(*run->image, old, entry, &read);
  // The header as read, zeros past what was: a slot whose header could not
  // be read keeps the sizes the extractor reports for it (stored when equal).
  uint8_t header[kFileHeaderSize];
  memcpy(header, old->file, kFileHeaderSize);
  ReadEntryContent(*run->image, old, &read);
  // After a failed read the entry is not known: the walk ends, said once.
  if (run->image->GetError() != 0) return;
  const int fileSize = read.header.fileSize;
  const bool stored = IsStored(read.header);
  // What the extractor gives for the entry stands at read.content until the
  // next entry is read.
  if (run->folder.count({run->disk, slot})) {
    int size;
    if (!ReadNewContent(run, name, run->disk, slot, read.content, fileSize, &size)) return;
    if (!SameBytes(g_folderFile, size, read.content, fileSize)) {
      WriteAnew(run, name, slot, entry, stored, header, g_folderFile, size, true);
      return;
    }
  }
  if (stored) return;
  // Unchanged, but its stream may read window bytes that an earlier file
  // written anew has changed.
  Carry before = CarryOf(run->newWindow);
  ExpandLzss(old->file + kFileHeaderSize, fileSize, g_trial, run->newWindow);
  if (SameBytes(g_trial, fileSize, read.content, fileSize)) return;
  RestoreCarry(before, run->newWindow);
  WriteAnew(run, name, slot, entry, stored, header, read.content, fileSize, false);
}

// The folder's file of a slot that holds no file of the image is not added.
void ReportEmptySlot(PackRun* run, const char* name, int disk, int slot) {
  ReportProblem(&run->problems, name, "slot %d of disk %d is empty; files are not added", slot,
                disk + 1);
}

// Plans the disk run->disk. False when a read failed: planning stops.
bool PlanDisk(PackRun* run) {
  D88Image& image = *run->image;
  if (!ReadVolumeDirectory(image, run->disk, run->directory)) {
    if (image.GetError() != 0) return false;
    for (const auto& [key, name] : run->folder)
      if (key.first == run->disk)
        ReportProblem(&run->problems, name.c_str(),
                      "the volume directory of disk %d cannot be read; files are not added",
                      run->disk + 1);
    return true;
  }
  // The directory was just read whole: the same lookup finds its record.
  FileLocation dir = LocateDirectory();
  int dirSize = 0;
  bool located = image.LocateSector(dir.track, FirstSectorId(dir), &run->directoryOffset, &dirSize);
  assert(located && dirSize >= kVolumeSectorSize);
  if (!located) return false;
  MapDiskSectors(image, run->directory, &run->sectors);
  run->unusedKnown = false;
  for (int slot = 0; slot < kDirEntryCount; ++slot) {
    if (image.GetError() != 0 || run->readFailed) return false;
    DirEntry entry = ReadDirEntry(run->directory, slot);
    if (!IsEmptyEntry(entry)) {
      PlanEntry(run, slot, entry);
    } else if (run->folder.count({run->disk, slot})) {
      ReportEmptySlot(run, run->folder[{run->disk, slot}].c_str(), run->disk, slot);
    }
  }
  return image.GetError() == 0 && !run->readFailed;
}

// Reads `entry` of the old image, whose disk is selected, into the old
// entries' buffers, where it stays until the next old entry is read; the old
// window carries on.
void ReadOldEntry(PackRun* run, const DirEntry& entry, EntryRead* read) {
  ReadEntryHeader(*run->image, &run->oldEntries, entry, read);
  ReadEntryContent(*run->image, &run->oldEntries, read);
}

// Reads one used entry of the new image and compares its header bytes and
// its content with what they must be: the plan's header, and the folder's
// file or the old image's content, for an entry written anew; the old
// image's header and content (`old`, as ReadOldEntry gave them) for any
// other. The new window carries on whatever the outcome. False when they
// differ; a folder file that cannot be read again is reported on its own and
// counts as the same.
bool VerifyEntry(PackRun* run, D88Image& fresh, const char* name, int disk, int slot,
                 const DirEntry& entry, const EntryRead& old, const Rewrite* written) {
  EntryRead read;
  ReadEntryHeader(fresh, &run->newEntries, entry, &read);
  const uint8_t* oldHeader = run->oldEntries.file;
  bool same =
      memcmp(run->newEntries.file, written ? written->header : oldHeader, kFileHeaderSize) == 0 &&
      (read.headerBytes >= kFileHeaderSize) == (written || old.headerBytes >= kFileHeaderSize);
  ReadEntryContent(fresh, &run->newEntries, &read);
  const int size = read.header.fileSize;
  if (written && written->fromFolder) {
    int wantSize;
    if (!ReadNewContent(run, name, disk, slot, old.content, old.header.fileSize, &wantSize))
      return true;
    return same && SameBytes(read.content, size, g_folderFile, wantSize);
  }
  return same && SameBytes(read.content, size, old.content, old.header.fileSize);
}

// Says the failed read of either image, once: true when there was one.
bool SayReadError(PackRun* run, const D88Image& fresh) {
  if (run->image->GetError() != 0)
    SayImageError(run, run->imagePath, run->image->GetError());
  else if (fresh.GetError() != 0)
    SayImageError(run, run->newPath, fresh.GetError());
  else
    return false;
  return true;
}

void ReportDirectoryDiffers(PackRun* run, int disk) {
  char subject[kDiskSubjectSize];
  FormatDiskSubject(subject, disk);
  ReportProblem(&run->problems, subject,
                "the new image's volume directory differs; nothing written");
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
  bool opened = fresh.Open(tempPath, *run->fs);
  if (SayReadError(run, fresh)) return;
  if (!opened || fresh.GetFileSize() != original.GetFileSize() ||
      fresh.GetDiskCount() != original.GetDiskCount()) {
    ReportProblem(&run->problems, run->newPath,
                  "the new image cannot be read back; nothing written");
    return;
  }
  // Both walks start afresh, each with its own buffers and window.
  StartEntryBuffers(&run->oldEntries);
  StartEntryBuffers(&run->newEntries);
  size_t next = 0;  // the next entry written anew, in the order of the walk
  for (int disk = 0; disk < original.GetDiskCount(); ++disk) {
    bool oldRead = ReadVolumeDirectory(original, disk, g_oldDirectory);
    bool newRead = ReadVolumeDirectory(fresh, disk, g_newDirectory);
    if (SayReadError(run, fresh)) return;
    // What the new directory must hold: the old one with the new places.
    memcpy(g_expectedDirectory, g_oldDirectory, kVolumeSectorSize);
    for (size_t i = next; i < run->rewrites.size() && run->rewrites[i].disk == disk; ++i)
      WriteDirEntry(g_expectedDirectory, run->rewrites[i].slot, run->rewrites[i].entry);
    if (oldRead != newRead ||
        (oldRead && memcmp(g_expectedDirectory, g_newDirectory, kVolumeSectorSize) != 0)) {
      // The entries that follow would be compared with the wrong ones.
      ReportDirectoryDiffers(run, disk);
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
      EntryRead old;
      ReadOldEntry(run, ReadDirEntry(g_oldDirectory, slot), &old);
      char name[kOutputNameSize];
      FormatOutputName(name, disk, slot);
      bool same = VerifyEntry(run, fresh, name, disk, slot, entry, old, written);
      if (SayReadError(run, fresh)) return;
      if (!same)
        ReportProblem(&run->problems, name,
                      "the new image does not give this file back; nothing written");
    }
  }
}

// Notes the first failed write of the report with the reason of the write
// that failed: a stream in error keeps failing, with other reasons or none.
void NoteReportError(int* reportError) {
  if (*reportError == 0 && ferror(stdout)) *reportError = errno != 0 ? errno : EIO;
}

// Prints the report; the first failed write is a problem, with its reason.
void PrintRewrites(PackRun& run) {
  int reportError = 0;
  for (const Rewrite& rewrite : run.rewrites) {
    errno = 0;
    PrintReportLine(stdout, rewrite.slot, rewrite.entry, ReadFileHeader(rewrite.header));
    NoteReportError(&reportError);
    if (!rewrite.moved) continue;
    char name[kOutputNameSize];
    FormatOutputName(name, rewrite.disk, rewrite.slot);
    FileLocation loc = LocateFile(rewrite.entry);
    errno = 0;
    fflush(stdout);
    NoteReportError(&reportError);
    ReportNote(run.problems, name, "moved to track %d, sector %d (%d sectors)", loc.track,
               loc.sector, rewrite.entry.length);
  }
  errno = 0;
  fflush(stdout);
  NoteReportError(&reportError);
  if (reportError != 0)
    ReportProblem(&run.problems, "standard output", "cannot write: %s", strerror(reportError));
}

void CloseNewImage(PackRun* run) {
  if (run->newFd < 0) return;
  int error = run->fs->closeFile(run->newFd);
  run->newFd = -1;
  if (error != 0 && run->problems.count == 0)
    ReportProblem(&run->problems, run->newPath, "cannot write: %s", strerror(error));
}

// Puts the new image on the disk, verifies it, prints the report and renames
// the image into place; a failure leaves NEWIMAGE as it was (Pack removes
// the temporary file).
void FinishNewImage(PackRun* run) {
  int error = run->fs->syncFile(run->newFd);
  if (error != 0) ReportProblem(&run->problems, run->newPath, "cannot write: %s", strerror(error));
  CloseNewImage(run);
  if (run->problems.count == 0) Verify(run, GetTemporaryPath());
  if (run->problems.count == 0 && run->replacements && run->replacements->printReport)
    run->replacements->printReport(run->replacements->context);
  if (run->problems.count == 0) PrintRewrites(*run);
  if (run->problems.count == 0) {
    error = MoveTemporaryIntoPlace(*run->fs, run->newPath);
    if (error != 0)
      ReportProblem(&run->problems, run->newPath, "cannot write: %s", strerror(error));
  }
}

// Everything after the checks of the command line: the copy, the plan and the
// new image. The temporary file is gone again on every failure.
void Pack(PackRun* run) {
  int error = CreateTemporaryFile(*run->fs, run->newPath, &run->newFd);
  if (error != 0) {
    ReportProblem(&run->problems, run->newPath, "cannot write: %s", strerror(error));
    return;
  }
  D88Image& image = *run->image;
  error = run->fs->copyFileData(image.GetFileDescriptor(), run->newFd, image.GetFileSize());
  if (error != 0) {
    ReportProblem(&run->problems, run->newPath, "cannot write: %s", strerror(error));
  } else {
    for (run->disk = 0; run->disk < image.GetDiskCount(); ++run->disk)
      if (!PlanDisk(run)) break;
    // A failed read of IMAGE is said once, in place of what planning found
    // after it; a failed read of the copy has been said.
    if (image.GetError() != 0)
      SayImageError(run, run->imagePath, image.GetError());
    else if (!run->readFailed)
      for (const auto& [key, name] : run->folder)
        if (key.first >= image.GetDiskCount())
          ReportEmptySlot(run, name.c_str(), key.first, key.second);
  }
  if (run->problems.count == 0) FinishNewImage(run);
  CloseNewImage(run);
  if (run->problems.count != 0) RemoveTemporaryFile(*run->fs);
}

// NEWIMAGE is a regular file or nothing, and no file that the run reads:
// IMAGE, or a file of the folder under an output name, under any of its
// names. False after reporting, before anything is done.
bool CheckNewImage(PackRun* run) {
  const FileSystem& fs = *run->fs;
  if (IsSameFile(fs, run->image->GetFileDescriptor(), run->newPath)) {
    ReportProblem(&run->problems, run->newPath, "is the image being read; not written");
    return false;
  }
  FileStatus target;
  int error = fs.statusOfName(run->newPath, true, &target);
  if (error == ENOENT) return true;  // nothing there, or a link that leads nowhere
  if (error != 0) {
    ReportProblem(&run->problems, run->newPath, "cannot write: %s", strerror(error));
    return false;
  }
  if (target.kind == kFolder) {
    ReportProblem(&run->problems, run->newPath, "cannot write: %s", strerror(EISDIR));
    return false;
  }
  if (target.kind != kRegularFile) {
    ReportProblem(&run->problems, run->newPath, "not a regular file; not written");
    return false;
  }
  if (run->replacements) return true;  // no file of the folder is read
  for (const auto& entry : run->folder) {
    const char* name = entry.second.c_str();
    FileStatus read;
    if (fs.statusOfName(name, false, &read) == 0 && SameFile(read.identity, target.identity)) {
      ReportProblem(&run->problems, run->newPath,
                    "is the folder's file %s, which this run reads; not written", name);
      return false;
    }
  }
  return true;
}

// The names of the current folder that the naming rule makes. False after
// reporting a folder that cannot be listed.
bool ReadFolderNames(PackRun* run) {
  if (run->replacements) {
    char name[kOutputNameSize];
    for (const auto& [disk, slot] : run->replacements->slots) {
      FormatOutputName(name, disk, slot);
      run->folder[{disk, slot}] = name;
    }
    return true;
  }
  return ListOutputNames(*run->fs, &run->problems, &run->folder);
}

// The run after the check of the command line; the reader and the run's
// state are made afresh on the heap (the reader's tables are too large for
// the stack) and freed on the way out, an exception included.
int RunPack(const FileSystem& fs, const char* program, const PackReplacements* replacements,
            const char* imagePath, const char* newPath, std::unique_ptr<PackRun>* owned) {
  *owned = std::make_unique<PackRun>();
  PackRun& run = **owned;
  run.fs = &fs;
  run.replacements = replacements;
  run.imagePath = imagePath;
  run.newPath = newPath;
  run.newFd = -1;
  run.problems = Problems{program, 0};

  // Only a regular file: a named pipe, a device or a folder holds no image
  // that can be copied, and may never end.
  run.reader = std::make_unique<D88Image>();
  D88Image& image = *run.reader;
  FileStatus status;
  bool opened = image.Open(imagePath, fs);
  if (opened && image.GetError() != 0) {
    SayImageError(&run, imagePath, image.GetError());
    return 2;
  }
  if (!opened || fs.statusOfFile(image.GetFileDescriptor(), &status) != 0 ||
      status.kind != kRegularFile) {
    ReportNote(run.problems, imagePath, "cannot open the image");
    return 1;
  }
  run.image = &image;
  if (!ReadFolderNames(&run) || !CheckNewImage(&run)) return 2;
  char subject[kDiskSubjectSize], text[160];
  BytesNotWalked notWalked = DescribeBytesNotWalked(image, subject, text, sizeof(text));
  if (notWalked == kNoDisk) {
    ReportProblem(&run.problems, subject, "%s", text);
    return 2;
  }
  Pack(&run);
  if (run.problems.count != 0) return 2;
  if (notWalked == kBytesAfterLastDisk)
    ReportNote(run.problems, subject, "%s; copied unchanged", text);
  if (DescribeDiskPastEnd(image, subject, text, sizeof(text)))
    ReportNote(run.problems, subject, "%s", text);
  return 0;
}

// A run of the packer for `program`, from the folder's files or from
// `replacements`.
int StartPack(const char* program, const PackReplacements* replacements, const char* imagePath,
              const char* newPath, const FileSystem& fs) {
  clearerr(stdout);
  std::unique_ptr<PackRun> run;
  try {
    return RunPack(fs, program, replacements, imagePath, newPath, &run);
  } catch (const std::bad_alloc&) {
    // Nothing is written: the temporary file, if there is one, goes.
    if (run && run->newFd >= 0) fs.closeFile(run->newFd);
    RemoveTemporaryFile(fs);
    Problems problems = {program, 0};
    ReportProblem(run ? &run->problems : &problems, newPath, "cannot allocate memory");
    return 2;
  }
}

}  // namespace

int RunZelvrinPack(int argc, char* argv[], const FileSystem& fs) {
  if (argc != 3) {
    fputs("Usage: zelvrin-pack IMAGE NEWIMAGE\n", stderr);
    return 1;
  }
  return StartPack("zelvrin-pack", nullptr, argv[1], argv[2], fs);
}

int RunPackWithReplacements(const PackReplacements& replacements, const char* imagePath,
                            const char* newPath, const FileSystem& fs) {
  return StartPack(replacements.program, &replacements, imagePath, newPath, fs);
}
