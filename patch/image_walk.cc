// Opening and walking IMAGE for zelvrin-patch.
#include "patch/image_walk.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "lzss/lzss.h"
#include "volume/bytes_not_walked.h"
#include "volume/entry_buffers.h"
#include "volume/problems.h"
#include "volume/read_entry.h"
#include "volume/volume.h"

// A reader's first failure: a failed read, said with its reason, or tables
// that could not grow, which is memory that ran out like any other.
static void SayImageError(Problems* problems, const char* path, int error) {
  // Thrown rather than reported, so nothing is said here; the command's catch of std::bad_alloc
  // reports the lack of memory.
  if (error == ENOMEM) throw std::bad_alloc();
  ReportProblem(problems, path, "cannot read: %s", strerror(error));
}

int OpenImage(const FileSystem& fs, Problems* problems, const char* path, D88Image* image) {
  FileStatus status;
  bool opened = image->Open(path, fs);
  // An image that opened but whose reader failed is a failed read, status 2, told apart from one
  // that did not open, status 1.
  if (opened && image->GetError() != 0) {
    SayImageError(problems, path, image->GetError());
    return 2;
  }
  // A descriptor that is no regular file counts as not opened, status 1.
  if (!opened || fs.statusOfFile(image->GetFileDescriptor(), &status) != 0 ||
      status.kind != kRegularFile) {
    ReportNote(*problems, path, "cannot open the image");
    return 1;
  }
  char subject[kDiskSubjectSize], text[160];
  // Only a result of kNoDisk ends the run here; `subject` and `text` are then reported.
  if (DescribeBytesNotWalked(*image, subject, text, sizeof(text)) == kNoDisk) {
    ReportProblem(problems, subject, "%s", text);
    return 2;
  }
  return 0;
}

bool CheckOutputPath(const FileSystem& fs, Problems* problems, const D88Image& image,
                     const char* outPath) {
  // Compared by file identity through the name and through a link itself, so another name for
  // IMAGE is caught too.
  if (IsSameFile(fs, image.GetFileDescriptor(), outPath)) {
    ReportProblem(problems, outPath, "is the image being read; not written");
    return false;
  }
  FileStatus target;
  int error = fs.statusOfName(outPath, true, &target);
  // A name that does not stand yet may be written; any other failed look is reported with its
  // reason.
  if (error == ENOENT) return true;
  if (error != 0) {
    ReportProblem(problems, outPath, "cannot write: %s", strerror(error));
    return false;
  }
  if (target.kind == kFolder) {
    // A folder is reported with EISDIR's text.
    ReportProblem(problems, outPath, "cannot write: %s", strerror(EISDIR));
    return false;
  }
  if (target.kind != kRegularFile) {
    ReportProblem(problems, outPath, "not a regular file; not written");
    return false;
  }
  return true;
}

bool WalkImage(D88Image& image, Problems* problems, const char* path, const WalkVisitor& visitor) {
  auto buffers = std::make_unique<EntryBuffers>();
  StartEntryBuffers(buffers.get());
  uint8_t directory[kVolumeSectorSize];
  // The walk stops at the image's first error, which is reported once after the loops.
  for (int disk = 0; disk < image.GetDiskCount() && image.GetError() == 0; ++disk) {
    if (!ReadVolumeDirectory(image, disk, directory)) {
      // With no image error, the disk is skipped; with one, the loop ends and that error is
      // reported below.
      if (image.GetError() == 0 && visitor.unreadableDisk)
        visitor.unreadableDisk(visitor.context, disk);
      continue;
    }
    for (int slot = 0; slot < kDirEntryCount && image.GetError() == 0; ++slot) {
      DirEntry entry = ReadDirEntry(directory, slot);
      if (IsEmptyEntry(entry)) {
        if (visitor.emptySlot) visitor.emptySlot(visitor.context, disk, slot);
        continue;
      }
      EntryRead read;
      ReadEntryHeader(image, buffers.get(), entry, &read);
      // The buffers stay the same from entry to entry, carrying the window on; `read.content` is
      // only good until the next entry is read.
      ReadEntryContent(image, buffers.get(), &read);
      if (image.GetError() == 0)
        visitor.entry(visitor.context, disk, slot, read.content, read.header.fileSize);
    }
  }
  if (image.GetError() == 0) return true;
  SayImageError(problems, path, image.GetError());
  return false;
}
