// What of an image file the chain of disks does not reach, in the words both
// programs say it with.
#ifndef ZELVRIN_VOLUME_BYTES_NOT_WALKED_H_
#define ZELVRIN_VOLUME_BYTES_NOT_WALKED_H_

#include <cstddef>

class D88Image;

enum BytesNotWalked {
  kEveryByteWalked,
  kNoDisk,              // the file is shorter than one disk header
  kBytesAfterLastDisk,  // bytes after the last disk that the walk cannot place
};

// Says which of the three holds for the open `image`, and for the last two
// forms the message: its subject ("disk 3", kDiskSubjectSize bytes) and its
// text ("not walked: 100 bytes after the last disk (a disk header needs
// 688)"), cut to the size given.
BytesNotWalked DescribeBytesNotWalked(const D88Image& image, char* subject, char* text,
                                      size_t textSize);

// True when the last disk of the open `image` reaches past the end of the
// file by its disk size, with the message: its subject ("disk 2") and its text
// ("its disk size reaches 1000 bytes past the end of the image").
bool DescribeDiskPastEnd(const D88Image& image, char* subject, char* text, size_t textSize);

#endif  // ZELVRIN_VOLUME_BYTES_NOT_WALKED_H_
