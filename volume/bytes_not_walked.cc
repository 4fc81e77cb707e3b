// The bytes that the chain of disks leaves unwalked, and why.
#include "volume/bytes_not_walked.h"

#include <cstdio>

#include "d88/d88_image.h"
#include "volume/volume.h"

// Gives one of three results: with no disk, the subject is "disk 1" and the text counts the whole
// file; otherwise the text counts the bytes from the chain's end to the file's end, with the
// reason the chain stopped.
BytesNotWalked DescribeBytesNotWalked(const D88Image& image, char* subject, char* text,
                                      size_t textSize) {
  long long fileSize = (long long)image.GetFileSize();
  int disks = image.GetDiskCount();
  // Written before any case is chosen, so the subject holds "disk N+1" even when every byte was
  // walked; with 3 disks found it reads "disk 4".
  FormatDiskSubject(subject, disks);  // the disk after the last one found
  if (disks == 0) {
    snprintf(text, textSize, "the image holds no disk (%lld byte%s; a disk header needs %d)",
             fileSize, fileSize == 1 ? "" : "s", kDiskHeaderSize);
    return kNoDisk;
  }
  // Example: a 1000-byte file whose chain ends at 900 gives rest 100, so the text says "100
  // bytes".
  long long rest = fileSize - (long long)image.GetChainEnd();
  if (rest <= 0) return kEveryByteWalked;
  const char* unit = rest == 1 ? "" : "s";
  switch (image.GetChainStop()) {
    case D88Image::kChainHeaderCut:
      snprintf(text, textSize,
               "not walked: %lld byte%s after the last disk (a disk header needs %d)", rest, unit,
               kDiskHeaderSize);
      break;
    case D88Image::kChainDiskLimit:
      snprintf(text, textSize,
               "not walked: %lld byte%s after the last disk (at most %d disks are read)", rest,
               unit, kMaxDisks);
      break;
    case D88Image::kChainSmallDisk:
      snprintf(text, textSize,
               "not walked: %lld byte%s after the last disk (disk %d gives a disk size of %u)",
               rest, unit, disks, (unsigned)image.GetChainStopDiskSize());
      break;
  }
  return kBytesAfterLastDisk;
}

bool DescribeDiskPastEnd(const D88Image& image, char* subject, char* text, size_t textSize) {
  long long past = (long long)image.GetBytesPastEnd();
  // With no disk there is nothing to name, so nothing is written and the result is false.
  if (past <= 0 || image.GetDiskCount() == 0) return false;
  FormatDiskSubject(subject, image.GetDiskCount() - 1);
  snprintf(text, textSize, "its disk size reaches %lld byte%s past the end of the image", past,
           past == 1 ? "" : "s");
  return true;
}
