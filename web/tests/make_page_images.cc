// make_page_images DIR: writes the images that the page's tests open beside
// the sample image: damaged.d88 (every kind of damage the map shows, a
// Shift_JIS text and a BMP picture), not-an-image.txt, crafted.d88, a 100 MB
// image whose 5,376 entries all expand the same 65,535 bytes,
// sixty-four.d88, two files on each of 64 disks, and cut.d88, two full disks
// cut short.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/image_builder.h"
#include "tests/support/test_content.h"

using zelvrin_test::Bytes;
using zelvrin_test::BytesOf;
using zelvrin_test::VolumeBuilder;

static Bytes Story(int lines) {
  return zelvrin_test::NumberedLines(lines, "the caravan waits at the ford until the river falls.");
}

// "ゼルヴリンの見本" and "これはテストです。" in Shift_JIS, with ASCII lines between.
static Bytes ShiftJisText() {
  Bytes text = {0x83, 0x5B, 0x83, 0x8B, 0x83, 0x94, 0x83, 0x8A, 0x83,
                0x93, 0x82, 0xCC, 0x8C, 0xA9, 0x96, 0x7B, '\r', '\n'};
  Bytes line = BytesOf("DISK 1, FILE 0\r\n");
  text.insert(text.end(), line.begin(), line.end());
  Bytes sentence = {0x82, 0xB1, 0x82, 0xEA, 0x82, 0xCD, 0x83, 0x65, 0x83,
                    0x58, 0x83, 0x67, 0x82, 0xC5, 0x82, 0xB7, 0x81, 0x42};
  text.insert(text.end(), sentence.begin(), sentence.end());
  text.push_back('\r');
  text.push_back('\n');
  return text;
}

// Disk 1 holds whole files, a file with a missing sector, one with a short
// sector, two entries on one run, an entry whose first sector is missing and
// a sector of old data that no entry holds; disk 2's directory sector is
// missing; a few bytes after the last disk are too few for a disk header.
static Bytes DamagedImage() {
  VolumeBuilder first;
  first.FullDisk();
  int next = first.AddStoredFile(0, 6, ShiftJisText());
  next = first.AddCompressedFile(1, next, Story(60));
  next = first.AddStoredFile(2, next, zelvrin_test::BmpPicture(40, 24));
  int damagedStart = next;
  next = first.AddStoredFile(3, next, Story(50));  // 4 sectors; the third one goes
  first.RemoveSector(damagedStart + 2);
  next = first.AddCompressedFile(4, next, zelvrin_test::BmpPicture(64, 40));
  first.SetSectorDataSize(next - 1, 512, 512);
  Bytes directory = first.Directory();
  first.SetEntry(5, directory[16 + 3], directory[16 + 4], directory[16 + 5]);  // slot 1's run
  first.SetEntry(9, 60, 0, 2);
  first.RemoveSector(60);
  first.WriteSector(40, BytesOf("old data that no entry holds"));

  VolumeBuilder second;
  second.AddStoredFile(0, 6, BytesOf("DISK 2\r\n"));
  second.RemoveSector(5);

  Bytes image = zelvrin_test::Concat({first.Build(), second.Build()});
  image.insert(image.end(), 100, 0x5A);
  return image;
}

// 16 disks of 6,553,600 bytes: every slot of every directory names one
// compressed file of 65,535 zeros, and the rest of each disk is filler.
static Bytes CraftedImage() {
  const int kDisks = 16;
  const size_t kDiskBytes = 6553600;
  Bytes image;
  for (int d = 0; d < kDisks; ++d) {
    VolumeBuilder volume;
    volume.AddCompressedFile(0, 6, Bytes(65535, 0));
    Bytes directory = volume.Directory();
    for (int slot = 1; slot < 336; ++slot)
      volume.SetEntry(slot, directory[16], directory[17], directory[18]);
    zelvrin_test::DiskBuilder disk = volume.ToDisk();
    disk.SetDiskSize((uint32_t)kDiskBytes);
    Bytes bytes = disk.Build();
    bytes.resize(kDiskBytes, 0xE5);
    image.insert(image.end(), bytes.begin(), bytes.end());
  }
  return image;
}

// 64 small disks of two files each, in slots 0 and 5, the 64th disk's first
// one compressed: every disk character of the naming rule, up to the byte
// 0x80 of the 64th.
static Bytes SixtyFourDisks() {
  std::vector<Bytes> disks;
  for (int d = 0; d < 64; ++d) {
    VolumeBuilder volume;
    Bytes text = BytesOf("DISK " + std::to_string(d + 1) + "\r\n");
    int next =
        d == 63 ? volume.AddCompressedFile(0, 6, Story(20)) : volume.AddStoredFile(0, 6, text);
    volume.AddStoredFile(5, next, BytesOf("SLOT 5 OF DISK " + std::to_string(d + 1) + "\r\n"));
    disks.push_back(volume.Build());
  }
  return zelvrin_test::Concat(disks);
}

// Two full disks of 200 files of three sectors each, cut short at 60% of
// their length: most files of the second disk lose sectors, and the table
// comes after hundreds of problem lines.
static Bytes CutImage() {
  std::vector<Bytes> disks;
  for (int d = 0; d < 2; ++d) {
    VolumeBuilder volume;
    volume.FullDisk();
    int next = 6;
    for (int slot = 0; slot < 200; ++slot)
      next = volume.AddStoredFile(slot, next, zelvrin_test::Noise(2500, d * 1000 + slot));
    disks.push_back(volume.Build());
  }
  Bytes image = zelvrin_test::Concat(disks);
  image.resize(image.size() * 6 / 10);
  return image;
}

int main(int argc, char* argv[]) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_page_images DIR\n");
    return 1;
  }
  std::string dir = argv[1];
  try {
    zelvrin_test::WriteFileBytes(dir + "/damaged.d88", DamagedImage());
    zelvrin_test::WriteFileBytes(dir + "/not-an-image.txt",
                                 BytesOf("This is a text file, not a D88 image.\n"));
    zelvrin_test::WriteFileBytes(dir + "/crafted.d88", CraftedImage());
    zelvrin_test::WriteFileBytes(dir + "/sixty-four.d88", SixtyFourDisks());
    zelvrin_test::WriteFileBytes(dir + "/cut.d88", CutImage());
  } catch (const std::exception& e) {
    fprintf(stderr, "make_page_images: %s\n", e.what());
    return 1;
  }
  return 0;
}
