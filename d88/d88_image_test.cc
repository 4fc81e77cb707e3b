// Tests of the D88 reader: images built here with every field that matters set
// right or wrong on purpose, and real images made by other people's tools.
#include "d88/d88_image.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/d88_plain_scan.h"
#include "tests/support/files.h"
#include "tests/support/image_builder.h"
#include "tests/support/same_bytes.h"
#include "tests/support/test_content.h"

namespace {

using zelvrin_test::Bytes;
using zelvrin_test::Concat;
using zelvrin_test::DiskBuilder;
using zelvrin_test::ReadFileBytes;
using zelvrin_test::SameBytes;
using zelvrin_test::ScratchFolder;
using zelvrin_test::WriteFileBytes;

// Buffers start filled with this, so bytes a read must not touch show.
const uint8_t kFill = 0xEE;

// Sector data that differs from record to record and from byte to byte, so a
// read from the wrong record or the wrong position shows.
Bytes Pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = (uint8_t)(seed * 31 + i * 7 + (i >> 8));
  return b;
}

uint16_t Le16(const Bytes& b, size_t at) {
  return (uint16_t)(b.at(at) | b.at(at + 1) << 8);
}

uint32_t Le32(const Bytes& b, size_t at) {
  return (uint32_t)b.at(at) | (uint32_t)b.at(at + 1) << 8 | (uint32_t)b.at(at + 2) << 16 |
         (uint32_t)b.at(at + 3) << 24;
}

Bytes Slice(const Bytes& b, size_t from, size_t size) {
  return Bytes(b.begin() + from, b.begin() + from + size);
}

std::string WriteImage(const ScratchFolder& dir, const Bytes& image,
                       const std::string& name = "image.d88") {
  std::string path = dir.File(name);
  WriteFileBytes(path, image);
  return path;
}

// A disk with one 256-byte sector, C 0 H 0 R 1 N 1 on track 0: the sector that
// ExpectNoDiskSelected tries to read.
Bytes NamedDisk(const std::string& name, uint8_t seed = 0) {
  return DiskBuilder().SetName(name).AddSector(0, 0, 0, 1, 1, Pattern(256, seed)).Build();
}

// No disk is selected: every read gives 0 and touches nothing. The name is
// empty but after Close, which leaves the last one in place.
void ExpectNoDiskSelected(D88Image& d88, const char* name = "") {
  EXPECT_EQ(d88.GetCurrentDisk(), -1);
  EXPECT_EQ(d88.GetMediaType(), -1);
  EXPECT_STREQ(d88.GetDiskName(), name);
  Bytes buf(512, kFill);
  EXPECT_EQ(d88.ReadSector(0, {0, 0, 1, 1}, buf.data(), 256), 0);
  EXPECT_EQ(d88.ReadSectors(0, {0, 0, 1, 1}, buf.data(), 256), 0);
  EXPECT_EQ(d88.GetSectorIds(0, buf.data(), 64), 0);
  EXPECT_TRUE(SameBytes(Bytes(512, kFill), buf));
}

// The C H R N entries that GetSectorIds stores.
Bytes Ids(const std::vector<std::vector<uint8_t>>& ids) {
  Bytes out;
  for (const auto& id : ids) out.insert(out.end(), id.begin(), id.end());
  return out;
}

// Open: finding the disks.

TEST(D88ImageOpen, FindsTheDisksPackedEndToEnd) {
  std::vector<Bytes> many;
  for (int i = 0; i < 65; ++i) many.push_back(NamedDisk("D" + std::to_string(i)));
  std::vector<std::string> first64;
  for (int i = 0; i < 64; ++i) first64.push_back("D" + std::to_string(i));
  const int64_t kDisk = (int64_t)NamedDisk("").size();
  Bytes sixtyFourthSmall = Concat(std::vector<Bytes>(many.begin(), many.begin() + 63));
  sixtyFourthSmall = Concat(
      {sixtyFourthSmall, DiskBuilder().SetName("D63").SetDiskSize(0).Build(), NamedDisk("D64")});

  using Stop = D88Image::DiskChainStop;
  const Stop kCut = D88Image::kChainHeaderCut;
  const Stop kLimit = D88Image::kChainDiskLimit;
  const Stop kSmall = D88Image::kChainSmallDisk;
  struct Case {
    const char* what;
    Bytes image;
    int disks;
    std::vector<std::string> names;  // of the disks found, in file order
    Stop stop;                       // why the walk ended
    int64_t end;                     // GetChainEnd
    uint32_t stopDiskSize;           // GetChainStopDiskSize
  };
  const Case cases[] = {
      // No whole disk header: the file opens all the same.
      {"0 bytes", {}, 0, {}, kCut, 0, 0},
      {"1 byte", Bytes(1, 0), 0, {}, kCut, 0, 0},
      {"687 bytes, one short of a disk header", Bytes(687, 0x11), 0, {}, kCut, 0, 0},
      // A header and nothing else; its disk size 688 places no next disk in the file.
      {"a lone 688-byte header", DiskBuilder().SetName("H").Build(), 1, {"H"}, kCut, 688, 0},
      {"three disks",
       Concat({NamedDisk("A"), NamedDisk("B"), NamedDisk("C")}),
       3,
       {"A", "B", "C"},
       kCut,
       3 * kDisk,
       0},
      // The 65th disk is whole but never looked for; the walk ends where it begins.
      {"65 disks", Concat(many), 64, first64, kLimit, 64 * kDisk, 0},
      {"64 disks and not a byte more", Concat(std::vector<Bytes>(many.begin(), many.begin() + 64)),
       64, first64, kLimit, 64 * kDisk, 0},
      // A 64th disk of size 0 ends the chain by its size, not by the limit.
      {"the 64th disk's size is 0", sixtyFourthSmall, 64, first64, kSmall, 63 * kDisk + 688, 0},
      // A disk size of 0 would find this header again and again.
      {"first disk size 0 ends the walk",
       Concat({DiskBuilder().SetName("Z").SetDiskSize(0).Build(), NamedDisk("B")}),
       1,
       {"Z"},
       kSmall,
       688,
       0},
      // Below 688 the next header would overlap this one.
      {"disk size 687 ends the walk",
       Concat(
           {NamedDisk("A"), DiskBuilder().SetName("Z").SetDiskSize(687).Build(), NamedDisk("B")}),
       2,
       {"A", "Z"},
       kSmall,
       kDisk + 688,
       687},
      {"disk size 688 is whole: the next disk follows the header",
       Concat({DiskBuilder().SetName("A").SetDiskSize(688).Build(), NamedDisk("B")}),
       2,
       {"A", "B"},
       kCut,
       688 + kDisk,
       0},
      // The disk counts; nothing lies where the next one would start.
      {"disk size reaching past the end of the file",
       Concat({NamedDisk("A"), DiskBuilder().SetName("B").SetDiskSize(100000).Build()}),
       2,
       {"A", "B"},
       kCut,
       kDisk + 100000,
       0},
      {"second header cut short by the end of the file",
       Concat({NamedDisk("A"), Bytes(687, 0)}),
       1,
       {"A"},
       kCut,
       kDisk,
       0},
      // Taken as signed, 0x80000000 would move the next disk before the file's start.
      {"disk size 0x80000000",
       Concat({DiskBuilder().SetName("A").SetDiskSize(0x80000000).Build(), NamedDisk("B")}),
       1,
       {"A"},
       kCut,
       0x80000000,
       0},
      // 688 + 0xFFFFFD50 is 2^32: a 32-bit running offset would wrap to disk A.
      {"running offset reaching 2^32",
       Concat({DiskBuilder().SetName("A").SetDiskSize(688).Build(),
               DiskBuilder().SetName("B").SetDiskSize(0xFFFFFD50).Build(), NamedDisk("C")}),
       2,
       {"A", "B"},
       kCut,
       0x100000000,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder dir;
    auto d88Owned = std::make_unique<D88Image>();
    D88Image& d88 = *d88Owned;
    ASSERT_TRUE(d88.Open(WriteImage(dir, c.image).c_str()));
    EXPECT_EQ(d88.GetFileSize(), (int64_t)c.image.size());
    EXPECT_EQ(d88.GetChainStop(), c.stop);
    EXPECT_EQ(d88.GetChainEnd(), c.end);
    EXPECT_EQ(d88.GetChainStopDiskSize(), c.stopDiskSize);
    ASSERT_EQ(d88.GetDiskCount(), c.disks);
    for (int i = 0; i < c.disks; ++i) {
      SCOPED_TRACE("disk " + std::to_string(i));
      ASSERT_TRUE(d88.SelectDisk(i));
      EXPECT_EQ(d88.GetDiskName(), c.names[i]);
    }
    EXPECT_FALSE(d88.SelectDisk(c.disks));
    ExpectNoDiskSelected(d88);
  }
}

// Nothing is open: no descriptor, no size, no disk, and the walk stopped at 0.
void ExpectNoFile(D88Image& d88) {
  EXPECT_EQ(d88.GetFileDescriptor(), -1);
  EXPECT_EQ(d88.GetFileSize(), 0);
  EXPECT_EQ(d88.GetChainStop(), D88Image::kChainHeaderCut);
  EXPECT_EQ(d88.GetChainEnd(), 0);
  EXPECT_EQ(d88.GetDiskCount(), 0);
  EXPECT_FALSE(d88.SelectDisk(0));
}

// Only a regular file (or a block device) is an image. A named pipe is refused
// at once, without waiting for a writer; a character device such as
// /dev/urandom would give endless bytes that are never the same twice.
TEST(D88ImageOpen, WhatCannotBeOpenedGivesFalseAndNothingToRead) {
  ScratchFolder dir;
  std::filesystem::create_directory(dir.File("folder.d88"));
  std::vector<std::string> paths = {dir.File("absent.d88"), dir.File("folder.d88")};
#ifndef _WIN32
  ASSERT_EQ(mkfifo(dir.File("pipe.d88").c_str(), 0600), 0);
  paths.push_back(dir.File("pipe.d88"));
  for (const char* device : {"/dev/null", "/dev/urandom", "/dev/zero"})
    if (std::filesystem::exists(device)) paths.push_back(device);
#endif
  Bytes image = NamedDisk("A");
  std::string good = WriteImage(dir, image);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    auto d88Owned = std::make_unique<D88Image>();
    D88Image& d88 = *d88Owned;
    EXPECT_FALSE(d88.SelectDisk(0));  // before any Open
    ExpectNoFile(d88);
    EXPECT_FALSE(d88.Open(path.c_str()));
    ExpectNoFile(d88);
    ExpectNoDiskSelected(d88);
    // After an image: the failed Open closes it.
    ASSERT_TRUE(d88.Open(good.c_str()));
    ASSERT_TRUE(d88.SelectDisk(0));
    EXPECT_FALSE(d88.Open(path.c_str()));
    ExpectNoFile(d88);
    ExpectNoDiskSelected(d88);
  }
}

// The descriptor is the open image's, the reads never depend on where it
// stands, and every descriptor the reader opened it also closes.
TEST(D88ImageOpen, DescriptorAndSizeAreTheOpenFiles) {
  ScratchFolder dir;
  Bytes image = Concat({NamedDisk("A", 1), NamedDisk("B", 2)});
  image.resize(image.size() + 5, 0);  // bytes after the last disk count in the size
  std::string path = WriteImage(dir, image);
  std::string other = WriteImage(dir, NamedDisk("C", 3), "other.d88");
  auto d88Owned = std::make_unique<D88Image>();
  D88Image& d88 = *d88Owned;
  ExpectNoFile(d88);
  ASSERT_TRUE(d88.Open(path.c_str()));
  EXPECT_EQ(d88.GetFileSize(), (int64_t)image.size());
  int fd = d88.GetFileDescriptor();
  ASSERT_GE(fd, 0);
#ifndef _WIN32
  struct stat opened, named;
  ASSERT_EQ(fstat(fd, &opened), 0);
  ASSERT_EQ(stat(path.c_str(), &named), 0);
  EXPECT_EQ(opened.st_dev, named.st_dev);
  EXPECT_EQ(opened.st_ino, named.st_ino);

  ASSERT_TRUE(d88.SelectDisk(1));
  for (off_t at : {(off_t)0, (off_t)300, (off_t)image.size()}) {
    SCOPED_TRACE("descriptor at " + std::to_string(at));
    ASSERT_EQ(lseek(fd, at, SEEK_SET), at);
    Bytes buf(256);
    EXPECT_EQ(d88.ReadSector(0, {0, 0, 1, 1}, buf.data(), 256), 256);
    EXPECT_TRUE(SameBytes(Pattern(256, 2), buf));
  }

  // Opening another file closes this one's descriptor; so does Close.
  ASSERT_TRUE(d88.Open(other.c_str()));
  EXPECT_EQ(d88.GetFileSize(), (int64_t)NamedDisk("C").size());
  int otherFd = d88.GetFileDescriptor();
  ASSERT_GE(otherFd, 0);
  // The first descriptor is closed, or its number now names the other file.
  struct stat now;
  ASSERT_EQ(fstat(otherFd, &opened), 0);
  EXPECT_TRUE(fstat(fd, &now) != 0 || now.st_ino == opened.st_ino);
  d88.Close();
  ExpectNoFile(d88);
  EXPECT_EQ(fcntl(otherFd, F_GETFD), -1);
#endif
}

// Close ends the image and the selection, and keeps the last disk's name;
// a null path is no image.
TEST(D88ImageOpen, CloseEndsTheImage) {
  ScratchFolder dir;
  auto d88Owned = std::make_unique<D88Image>();
  D88Image& d88 = *d88Owned;
  d88.Close();  // nothing to close
  ExpectNoFile(d88);

  std::string path = WriteImage(dir, Concat({NamedDisk("A"), NamedDisk("B")}));
  ASSERT_TRUE(d88.Open(path.c_str()));
  ASSERT_TRUE(d88.SelectDisk(1));
  d88.Close();
  ExpectNoFile(d88);
  ExpectNoDiskSelected(d88, "B");

  ASSERT_TRUE(d88.Open(path.c_str()));
  ASSERT_TRUE(d88.SelectDisk(0));
  EXPECT_FALSE(d88.Open(nullptr));
  ExpectNoFile(d88);
  ExpectNoDiskSelected(d88);
}

// Opening again replaces the image and ends the earlier selection, so no read
// takes the new file with the old disk's track table.
TEST(D88ImageOpen, OpeningAgainEndsTheSelection) {
  ScratchFolder dir;
  std::string first = WriteImage(dir, Concat({NamedDisk("A", 1), NamedDisk("B", 2)}), "first.d88");
  std::string second = WriteImage(dir, NamedDisk("OTHER", 3), "second.d88");
  auto d88Owned = std::make_unique<D88Image>();
  D88Image& d88 = *d88Owned;
  ASSERT_TRUE(d88.Open(first.c_str()));
  ASSERT_TRUE(d88.SelectDisk(1));

  ASSERT_TRUE(d88.Open(second.c_str()));
  EXPECT_EQ(d88.GetDiskCount(), 1);
  ExpectNoDiskSelected(d88);
  ASSERT_TRUE(d88.SelectDisk(0));
  EXPECT_STREQ(d88.GetDiskName(), "OTHER");
  Bytes buf(256);
  EXPECT_EQ(d88.ReadSector(0, {0, 0, 1, 1}, buf.data(), 256), 256);
  EXPECT_TRUE(SameBytes(Pattern(256, 3), buf));

  EXPECT_FALSE(d88.Open(dir.File("absent.d88").c_str()));
  EXPECT_EQ(d88.GetDiskCount(), 0);
  EXPECT_FALSE(d88.SelectDisk(0));
  ExpectNoDiskSelected(d88);
}

// Disk and track offsets of 2^31 and more, and disk offsets past 2^32, in a
// sparse file of about 6 GiB that takes a few KiB of disk space.
TEST(D88ImageOpen, OffsetsBeyond2GiBAnd4GiB) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a sparse file of 6 GiB, which this platform would write out in full";
#else
  const uint64_t kDisk1 = 0x80001000;              // disk 0's size
  const uint64_t kDisk2 = kDisk1 + 0xFFFFFFFFull;  // disk 1's size added: past 2^32
  Bytes disk0 = DiskBuilder()
                    .SetName("NEAR")
                    .SetDiskSize((uint32_t)kDisk1)
                    .AddSector(1, 0, 1, 1, 1, Pattern(256, 0xA1))
                    .SetTrackOffset(0, 0x80000000)
                    .Build();
  // Track 0 of disk 0, 2 GiB into the disk: a header-less track taken from a
  // built disk.
  Bytes farTrack = DiskBuilder().AddSector(0, 0, 0, 1, 1, Pattern(256, 0xA0)).Build();
  farTrack.erase(farTrack.begin(), farTrack.begin() + kDiskHeaderSize);
  Bytes disk1 = DiskBuilder()
                    .SetName("FAR")
                    .SetDiskSize(0xFFFFFFFF)
                    .AddSector(0, 0, 0, 1, 1, Pattern(256, 0xB0))
                    .Build();
  Bytes disk2 = NamedDisk("BEYOND", 0xC0);

  ScratchFolder dir;
  std::string path = dir.File("large.d88");
  {
    std::ofstream out(path, std::ios::binary);
    const std::pair<uint64_t, const Bytes*> pieces[] = {
        {0, &disk0}, {0x80000000, &farTrack}, {kDisk1, &disk1}, {kDisk2, &disk2}};
    for (const auto& [at, bytes] : pieces) {
      out.seekp((std::streamoff)at);
      out.write((const char*)bytes->data(), (std::streamsize)bytes->size());
    }
    ASSERT_TRUE(out.good()) << "cannot write the sparse file " << path;
  }
  ASSERT_EQ(std::filesystem::file_size(path), kDisk2 + disk2.size());

  auto d88Owned = std::make_unique<D88Image>();
  D88Image& d88 = *d88Owned;
  ASSERT_TRUE(d88.Open(path.c_str()));
  ASSERT_EQ(d88.GetDiskCount(), 3);
  const struct {
    int disk;
    const char* name;
    int track, h;
    uint8_t seed;
  } reads[] = {
      {0, "NEAR", 0, 0, 0xA0},  // track offset 0x80000000
      {0, "NEAR", 1, 1, 0xA1},
      {1, "FAR", 0, 0, 0xB0},     // disk offset 0x80001000, disk size 0xFFFFFFFF
      {2, "BEYOND", 0, 0, 0xC0},  // disk offset past 2^32
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(std::string(r.name) + " track " + std::to_string(r.track));
    ASSERT_TRUE(d88.SelectDisk(r.disk));
    EXPECT_STREQ(d88.GetDiskName(), r.name);
    Bytes buf(256);
    EXPECT_EQ(d88.ReadSector(r.track, {0, r.h, 1, 1}, buf.data(), 256), 256);
    EXPECT_TRUE(SameBytes(Pattern(256, r.seed), buf));
  }
#endif
}

// SelectDisk: name, media type and the disk the reads go to.

TEST(D88ImageSelectDisk, SelectsOrEndsTheSelection) {
  // The 16-byte name runs into the terminator and reserved bytes, which are
  // not zero here; the 2-character name has text after its zero byte.
  Bytes disk0 = DiskBuilder()
                    .SetName("ABCDEFGHIJKLMNOP")
                    .PatchHeader(0x10, 'Q')
                    .PatchHeader(0x11, 'R')
                    .SetMediaType(0x20)
                    .AddSector(0, 0, 0, 1, 1, Pattern(256, 0x10))
                    .Build();
  Bytes disk1 = DiskBuilder()
                    .SetName(std::string("AB\0CDEF", 7))
                    .SetMediaType(0x00)
                    .AddSector(0, 0, 0, 9, 1, Pattern(64, 0x19))
                    .AddSector(0, 0, 0, 1, 1, Pattern(256, 0x11))
                    .Build();
  Bytes disk2 = DiskBuilder()
                    .SetName("Third disk")
                    .SetMediaType(0xFF)
                    .AddSector(0, 0, 0, 1, 1, Pattern(256, 0x12))
                    .Build();
  ScratchFolder dir;
  auto d88Owned = std::make_unique<D88Image>();
  D88Image& d88 = *d88Owned;
  ASSERT_TRUE(d88.Open(WriteImage(dir, Concat({disk0, disk1, disk2})).c_str()));
  ASSERT_EQ(d88.GetDiskCount(), 3);

  struct Case {
    const char* what;
    int index;
    bool ok;
    const char* name;
    int mediaType;
    uint8_t seed;  // of the sector C 0 H 0 R 1 N 1 on track 0
  };
  // One object through all rows, so that every failing selection follows a
  // successful one that it must end.
  const Case cases[] = {
      {"16 name bytes, byte 0x10 not read; media type 0x20", 0, true, "ABCDEFGHIJKLMNOP", 32, 0x10},
      {"the disk count as index", 3, false, "", -1, 0},
      {"the third of three disks", 2, true, "Third disk", 255, 0x12},
      {"-1", -1, false, "", -1, 0},
      {"the first disk again", 0, true, "ABCDEFGHIJKLMNOP", 32, 0x10},
      {"a 2-character name after a 16-character one", 1, true, "AB", 0, 0x11},
      {"64", 64, false, "", -1, 0},
      {"the third disk again", 2, true, "Third disk", 255, 0x12},
      {"INT_MIN", INT_MIN, false, "", -1, 0},
      {"the second disk after a failure", 1, true, "AB", 0, 0x11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(d88.SelectDisk(c.index), c.ok);
    if (!c.ok) {
      ExpectNoDiskSelected(d88);
      continue;
    }
    EXPECT_EQ(d88.GetCurrentDisk(), c.index);
    EXPECT_STREQ(d88.GetDiskName(), c.name);
    EXPECT_EQ(d88.GetMediaType(), c.mediaType);
    Bytes buf(256);
    EXPECT_EQ(d88.ReadSector(0, {0, 0, 1, 1}, buf.data(), 256), 256);
    EXPECT_TRUE(SameBytes(Pattern(256, c.seed), buf));
  }
}

// ReadSector: finding a record by its ID.

// One disk whose tracks each show one way of finding, or not finding, a
// sector; record data is Pattern(size, seed) with the seed given here. The
// last track's only sector loses its last 100 data bytes to the end of the file.
Bytes SamplerImage() {
  DiskBuilder d;
  d.AddSector(0, 0, 0, 1, 1, Pattern(256, 0x01)).AddSector(0, 0, 0, 2, 1, Pattern(256, 0x02));
  // Out of order, mixed sizes, and IDs that differ in one byte only.
  d.AddSector(1, 0, 1, 3, 2, Pattern(512, 0x13))
      .AddSector(1, 0, 1, 1, 0, Pattern(128, 0x11))
      .AddSector(1, 0, 1, 2, 1, Pattern(256, 0x12))
      .AddSector(1, 0, 1, 1, 1, Pattern(256, 0x14))
      .AddSector(1, 1, 1, 1, 1, Pattern(256, 0x15))
      .AddSector(1, 0, 0, 1, 1, Pattern(256, 0x16));
  // Four records that announce a count of 2.
  for (uint8_t r = 1; r <= 4; ++r) {
    d.AddSector(2, 0, 0, r, 1, Pattern(64, (uint8_t)(0x20 + r)));
    d.Record(2, r - 1).sectorCount = 2;
  }
  // Five records: the second announces a count of 1, the fourth a count of 4.
  for (uint8_t r = 1; r <= 5; ++r) d.AddSector(3, 0, 0, r, 1, Pattern(64, (uint8_t)(0x30 + r)));
  d.Record(3, 1).sectorCount = 1;
  d.Record(3, 3).sectorCount = 4;
  d.AddSector(4, 0, 0, 1, 1, Pattern(64, 0x41)).AddSector(4, 0, 0, 2, 1, Pattern(64, 0x42));
  d.Record(4, 0).sectorCount = 0;
  d.AddSector(5, 0, 0, 1, 1, {}).AddSector(5, 0, 0, 2, 1, Pattern(64, 0x52));
  d.AddSector(6, 0xFF, 0xFF, 0xFF, 0xFF, Pattern(32, 0x61))
      .AddSector(6, 0, 0, 0, 0, Pattern(32, 0x62));
  // Track 7 announces 3 records but holds 1: the scan runs on into track 8.
  d.AddSector(7, 0, 0, 1, 1, Pattern(64, 0x71));
  d.Record(7, 0).sectorCount = 3;
  d.AddSector(8, 4, 0, 1, 1, Pattern(64, 0x81)).AddSector(8, 4, 0, 2, 1, Pattern(64, 0x82));
  d.AddSector(20, 10, 0, 1, 1, Pattern(256, 0x91));
  Bytes image = d.Build();
  image.resize(image.size() - 100);
  return image;
}

TEST(D88ImageReadSector, FindsTheRecordByItsId) {
  ScratchFolder dir;
  Bytes image = SamplerImage();
  auto d88Owned = std::make_unique<D88Image>();
  D88Image& d88 = *d88Owned;
  ASSERT_TRUE(d88.Open(WriteImage(dir, image).c_str()));
  ASSERT_EQ(d88.GetDiskCount(), 1);  // the disk size reaches past the end of the file
  ASSERT_TRUE(d88.SelectDisk(0));

  struct Case {
    const char* what;
    int track, c, h, r, n, maxLen;
    int want;       // bytes placed, and returned
    uint8_t seed;   // of the record they come from
    int announced;  // the record's data size as LocateSector gives it; -1: not found
  };
  const Case cases[] = {
      {"first record", 0, 0, 0, 1, 1, 1024, 256, 0x01, 256},
      {"second record", 0, 0, 0, 2, 1, 1024, 256, 0x02, 256},
      {"track -1", -1, 0, 0, 1, 1, 1024, 0, 0, -1},
      {"track 164", 164, 0, 0, 1, 1, 1024, 0, 0, -1},
      {"track with offset 0", 9, 0, 0, 1, 1, 1024, 0, 0, -1},
      {"R not on the track", 0, 0, 0, 3, 1, 1024, 0, 0, -1},
      {"maxLen below the data size: only maxLen bytes", 0, 0, 0, 2, 1, 100, 100, 0x02, 256},
      {"maxLen 0 on a match", 0, 0, 0, 1, 1, 0, 0, 0x01, 256},
      {"first record, out of order, 512 bytes", 1, 0, 1, 3, 2, 1024, 512, 0x13, 512},
      {"R1 N0, 128 bytes", 1, 0, 1, 1, 0, 1024, 128, 0x11, 128},
      {"R2 after R1", 1, 0, 1, 2, 1, 1024, 256, 0x12, 256},
      {"same C H R, other N", 1, 0, 1, 1, 1, 1024, 256, 0x14, 256},
      {"same H R N, other C", 1, 1, 1, 1, 1, 1024, 256, 0x15, 256},
      {"same C R N, other H", 1, 0, 0, 1, 1, 1024, 256, 0x16, 256},
      {"N of no record", 1, 0, 1, 2, 2, 1024, 0, 0, -1},
      {"count 2: R2 is examined", 2, 0, 0, 2, 1, 1024, 64, 0x22, 64},
      {"count 2: R3 is not", 2, 0, 0, 3, 1, 1024, 0, 0, -1},
      {"count 2: nor R4", 2, 0, 0, 4, 1, 1024, 0, 0, -1},
      {"the record at index 1 that announces count 1 is still matched", 3, 0, 0, 2, 1, 1024, 64,
       0x32, 64},
      // The scan stops after record i only when i is its count minus 1: 1 is not 0.
      {"a later record is found past one whose count is 1 at index 1", 3, 0, 0, 3, 1, 1024, 64,
       0x33, 64},
      {"the record at index 3 that announces count 4 is matched", 3, 0, 0, 4, 1, 1024, 64, 0x34,
       64},
      {"nothing after the record at index 3 whose count is 4", 3, 0, 0, 5, 1, 1024, 0, 0, -1},
      {"matching record with count 0", 4, 0, 0, 1, 1, 1024, 0, 0, -1},
      {"a record after one with count 0", 4, 0, 0, 2, 1, 1024, 0, 0, -1},
      {"matching record with data size 0", 5, 0, 0, 1, 1, 1024, 0, 0, 0},
      {"the record after an empty one", 5, 0, 0, 2, 1, 1024, 64, 0x52, 64},
      {"ID bytes FF", 6, 255, 255, 255, 255, 1024, 32, 0x61, 32},
      {"ID bytes 00", 6, 0, 0, 0, 0, 1024, 32, 0x62, 32},
      {"-1 does not match FF", 6, -1, -1, -1, -1, 1024, 0, 0, -1},
      {"c 256 does not match 00", 6, 256, 0, 0, 0, 1024, 0, 0, -1},
      {"h 256 does not match 00", 6, 0, 256, 0, 0, 1024, 0, 0, -1},
      {"r 256 does not match 00", 6, 0, 0, 256, 0, 1024, 0, 0, -1},
      {"n 256 does not match 00", 6, 0, 0, 0, 256, 1024, 0, 0, -1},
      {"a count of 3 carries the scan into the next track", 7, 4, 0, 1, 1, 1024, 64, 0x81, 64},
      // The data read reports what it delivered.
      {"data cut short by the end of the file", 20, 10, 0, 1, 1, 1024, 156, 0x91, 256},
      {"maxLen within what the file still holds", 20, 10, 0, 1, 1, 100, 100, 0x91, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes buf(1024, kFill);
    EXPECT_EQ(d88.ReadSector(c.track, {c.c, c.h, c.r, c.n}, buf.data(), c.maxLen), c.want);
    Bytes want(1024, kFill);
    Bytes data = Pattern((size_t)c.want, c.seed);
    std::copy(data.begin(), data.end(), want.begin());
    EXPECT_TRUE(SameBytes(want, buf));

    // LocateSector finds the same record, also where no byte is read from it,
    // and points at its data in the file.
    int64_t dataOffset = -1;
    int dataSize = -1;
    bool located = d88.LocateSector(c.track, {c.c, c.h, c.r, c.n}, &dataOffset, &dataSize);
    EXPECT_EQ(located, c.announced >= 0);
    if (located && c.announced >= 0) {
      EXPECT_EQ(dataSize, c.announced);
      ASSERT_GE(dataOffset, kDiskHeaderSize);
      size_t inFile = std::min((size_t)dataSize, image.size() - (size_t)dataOffset);
      EXPECT_TRUE(SameBytes(Pattern(inFile, c.seed), Slice(image, (size_t)dataOffset, inFile)));
    }
  }
}

// Shapes of damage that make scans long, for the reader's record memory.

// Every entry of the track table points at one track of 300 records, each ID
// found again 150 records later with other data.
Bytes SharedTrackDisk() {
  DiskBuilder d;
  for (int k = 0; k < 300; ++k)
    d.AddSector(0, 0, (uint8_t)(k % 2), (uint8_t)(k % 150 + 1), (uint8_t)(k % 3),
                Pattern((size_t)(8 + k % 40), (uint8_t)k));
  for (int t = 1; t < kTrackCount; ++t) d.SetTrackOffset(t, kDiskHeaderSize);
  return d.Build();
}

// Eight tracks whose counts (0xFFFF) never stop a scan: each runs on over the
// tracks after it and a region of 3,000 tiny records to the end of the file.
// Some of the region's IDs are those of the tracks' records, found there first
// by the scans of later tracks; the others are found nowhere else.
Bytes RunOnDisk() {
  DiskBuilder d;
  for (int t = 0; t < 8; ++t)
    for (int r = 1; r <= 3; ++r) {
      d.AddSector(t, (uint8_t)(t >> 1), (uint8_t)(t & 1), (uint8_t)r, 1,
                  Pattern(32, (uint8_t)(16 * t + r)));
      d.Record(t, r - 1).sectorCount = 0xFFFF;
    }
  for (int k = 0; k < 3000; ++k) {
    if (k % 250 == 0) {
      int t = k / 250 % 8;
      d.AddSector(8, (uint8_t)(t >> 1), (uint8_t)(t & 1), 2, 1, Pattern(4, (uint8_t)k));
    } else {
      d.AddSector(8, (uint8_t)(k % 200), 9, (uint8_t)(1 + k % 7), 0, Pattern((size_t)(k % 3), 0));
    }
    d.Record(8, k).sectorCount = 2;
  }
  d.SetTrackOffset(8, 0);  // reached only by running on
  return d.Build();
}

// 164 tracks of 48 records with IDs of their own: a disk of 7,872 records,
// many more IDs than a track holds.
Bytes CrowdedDisk() {
  DiskBuilder d;
  for (int t = 0; t < kTrackCount; ++t)
    for (int r = 0; r < 48; ++r)
      d.AddSector(t, (uint8_t)(t >> 1), (uint8_t)(t & 1), (uint8_t)r, 0,
                  Pattern(4, (uint8_t)(t + r)));
  return d.Build();
}

// One track of 65,537 tiny records whose counts never stop the scan: the
// 65,536th (index 65,535, ID FF FF 01 00) is the last one examined, and the
// 65,537th (ID 00 00 02 00, found nowhere else) is never looked at. Tracks 1
// to 163 start one record apart from the second record on, so that their
// scans reach as many records further, the last 163 of them past the 65,537th.
Bytes LongestScanDisk() {
  DiskBuilder d;
  for (int k = 0; k <= kMaxScanRecords + kTrackCount; ++k) {
    bool last = k == kMaxScanRecords;
    d.AddSector(0, last ? 0 : (uint8_t)k, last ? 0 : (uint8_t)(k >> 8), last ? 2 : 1, 0, {});
    // Index 65,534 with a count of 65,535 would stop the scan there.
    d.Record(0, k).sectorCount = k == kMaxScanRecords - 2 ? 1 : 0xFFFF;
  }
  for (int t = 1; t < kTrackCount; ++t)
    d.SetTrackOffset(t, (uint32_t)(kDiskHeaderSize + kSectorHeaderSize * t));
  return d.Build();
}

// A disk name that a scan running into the disk reads as a record header: an
// ID that no lookup here asks for, a count of 0xFFFF, and 672 bytes of data
// that step exactly over the rest of the 688-byte disk header.
const std::string kRunOnName(
    "RUNO\xFF\xFF"
    "ON DISK!"
    "\xA0\x02",
    16);

// The file offset of the records of `track` in a built disk.
uint32_t TrackOffset(const Bytes& disk, int track) {
  return Le32(disk, 0x20 + 4 * (size_t)track);
}

// Small disks whose every track but the directory's (track 1, whose record's
// count 0xFFFF never stops a scan) starts at the end of its disk, so that
// each scan runs on through the next disks' headers and directories into a
// tail of `tail` records, where the last disk's other tracks start. The tail
// holds many more IDs than a track, some of them again and again, and counts
// that stop each disk's scans at another record.
Bytes SharedTailImage(int disks, int tail) {
  std::vector<Bytes> parts;
  for (int k = 0; k < disks; ++k) {
    DiskBuilder d;
    d.SetName(kRunOnName);
    d.AddSector(1, 0, 1, 1, 3, Pattern(64, (uint8_t)k));
    d.Record(1, 0).sectorCount = 0xFFFF;
    bool last = k == disks - 1;
    for (int i = 0; last && i < tail; ++i) {
      d.AddSector(2, (uint8_t)(i % 97), (uint8_t)(i % 3), (uint8_t)(i % 11 + 1), (uint8_t)(i % 4),
                  Pattern((size_t)(i % 41 * 7), (uint8_t)i));
      // Past the first thousand, disk j's scans stop at the j-th record of
      // those at 50 m + 7 (the scans of disk j run through two records of
      // each later disk first).
      int j = i / 50 % disks;
      int before = j == disks - 1 ? 0 : 2 * (disks - 1 - j);
      d.Record(2, i).sectorCount = i >= 1000 && i % 50 == 7 ? (uint16_t)(before + i + 1) : 0xFFFF;
    }
    Bytes built = d.Build();
    uint32_t end = last ? TrackOffset(built, 2) : (uint32_t)built.size();
    for (int t = 0; t < kTrackCount; ++t)
      if (t != 1) d.SetTrackOffset(t, end);
    parts.push_back(d.Build());
  }
  return Concat(parts);
}

// Disks whose tracks start one record apart inside one long run of `records`
// records on track 0 (record i holding i % 23 times sizeStep bytes): track t at record t for even t
// and at record 200 - t for odd t, so that lookups in track order meet later starts first too. The
// run of each disk goes on through the next disk's header into its run.
// Now and then a count stops the scans of some starts but not of others.
Bytes OneApartImage(int disks, int records, size_t sizeStep = 19) {
  std::vector<Bytes> parts;
  for (int k = 0; k < disks; ++k) {
    DiskBuilder d;
    d.SetName(kRunOnName);
    std::vector<uint32_t> at;
    uint32_t offset = kDiskHeaderSize;
    for (int i = 0; i < records; ++i) {
      size_t size = (size_t)(i % 23) * sizeStep;
      d.AddSector(0, (uint8_t)(i % 61), (uint8_t)k, (uint8_t)(i % 13 + 1), 1,
                  Pattern(size, (uint8_t)(i + k)));
      d.Record(0, i).sectorCount = i % 40 == 3 ? (uint16_t)(1 + i * 53 % 900) : 0xFFFF;
      at.push_back(offset);
      offset += (uint32_t)(kSectorHeaderSize + size);
    }
    for (int t = 1; t < kTrackCount; ++t) d.SetTrackOffset(t, at[(size_t)(t % 2 ? 200 - t : t)]);
    parts.push_back(d.Build());
  }
  return Concat(parts);
}

// One disk whose tracks start in `chains` interleaved chains of `records`
// records each, after the disk header: record j of chain k lies at 16 (chains
// j + k) from there, its data stepping over the other chains' headers, so
// that consecutive tracks read different chains and each chain's scans pass
// the others' headers. IDs repeat across chains; now and then a count stops
// the scans of one start but not of the others.
Bytes InterleavedChainsDisk(int chains, int records) {
  const size_t region = (size_t)kSectorHeaderSize * (size_t)chains * (size_t)records;
  DiskBuilder d;
  d.SetName("CHAINS");
  d.SetDiskSize((uint32_t)(kDiskHeaderSize + region));
  for (int t = 0; t < kTrackCount; ++t) {
    size_t entry = (size_t)t * 397 % (size_t)(records - 100);
    d.SetTrackOffset(t, (uint32_t)(kDiskHeaderSize + kSectorHeaderSize * (entry * (size_t)chains +
                                                                          (size_t)(t % chains))));
  }
  Bytes image = d.Build();
  image.resize(kDiskHeaderSize);
  image.resize(kDiskHeaderSize + region, 0);
  for (int j = 0; j < records; ++j)
    for (int k = 0; k < chains; ++k) {
      uint8_t* header = image.data() + kDiskHeaderSize +
                        kSectorHeaderSize * ((size_t)j * (size_t)chains + (size_t)k);
      header[0] = (uint8_t)j;
      header[1] = (uint8_t)(j >> 8);
      header[2] = (uint8_t)(j % 90 + 1);
      header[3] = (uint8_t)(k % 4);
      uint16_t count = j % 4999 == 7 ? (uint16_t)(j * 7 % 60000 + 1) : 0xFFFF;
      header[4] = (uint8_t)count;
      header[5] = (uint8_t)(count >> 8);
      uint16_t dataSize = (uint16_t)(kSectorHeaderSize * (chains - 1));
      header[14] = (uint8_t)dataSize;
      header[15] = (uint8_t)(dataSize >> 8);
    }
  return image;
}

// Whatever the reader keeps, whichever scans walked it first and wherever
// they started, every lookup gives what a plain scan from the track's first
// record gives: the first matching record within the scan's bounds. Two
// readers take turns on each image, and each is held against the plain scan
// of tests/support/d88_plain_scan.h.
TEST(D88ImageReadSector, RecordMemoryGivesWhatAPlainScanGives) {
  DiskBuilder many;
  for (int i = 0; i < 100; ++i)
    many.AddSector(0, 0, 0, (uint8_t)(i % 90 + 1), 1, Pattern(16 + i, (uint8_t)i));
  many.AddSector(1, 0, 0, 1, 1, Pattern(40, 0xA1));
  struct Shape {
    const char* what;
    Bytes image;
    int steps;
  };
  const Shape shapes[] = {
      // The odd tracks of the sampler, the last of whose data the file cuts short.
      {"sampler tracks", Concat({many.Build(), SamplerImage()}), 3000},
      {"shared track, run-on tracks", Concat({SharedTrackDisk(), RunOnDisk()}), 3000},
      {"crowded disk", Concat({CrowdedDisk(), NamedDisk("N")}), 6000},
      {"the longest scan, from starts one record apart", LongestScanDisk(), 300},
      // Scans of eight disks that run into one tail, from every disk's start.
      {"shared tail", SharedTailImage(8, 3000), 3000},
      {"starts one record apart", OneApartImage(3, 1500), 3000},
      // Walks that start inside kept runs pass many KiB before they meet a
      // record that an earlier walk sampled.
      {"starts one record apart, records of up to 2 KiB", OneApartImage(2, 1500, 90), 3000},
      // Ten chains of 65,536 records, each scan as long as a scan can be.
      {"interleaved chains", InterleavedChainsDisk(10, kMaxScanRecords), 2000},
  };
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (int)((seed >> 8) % bound);
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    ScratchFolder dir;
    const Bytes& image = shape.image;
    std::string path = WriteImage(dir, image);
    zelvrin_test::PlainChain chain = zelvrin_test::PlainWalkDisks(image.data(), image.size());
    const int disks = (int)chain.disks.size();
    // The IDs of each track's scan, to pick from.
    std::map<std::pair<int, int>, Bytes> trackIds;
    auto idsOf = [&](int disk, int track) -> const Bytes& {
      auto key = std::make_pair(disk, track);
      auto it = trackIds.find(key);
      if (it == trackIds.end())
        it = trackIds
                 .emplace(key, zelvrin_test::PlainSectorIds(image.data(), image.size(),
                                                            chain.disks[(size_t)disk], track,
                                                            kMaxScanRecords))
                 .first;
      return it->second;
    };

    // Each reader stays on a disk, and mostly on a few tracks, for a while, so
    // that what it keeps grows.
    auto readerPair = std::make_unique<D88Image[]>(2);
    D88Image* readers = readerPair.get();
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(readers[k].Open(path.c_str()));
    const int hot[] = {0, 1, 2, 5, 7, kTrackCount - 1};
    int current = 0;
    for (int step = 0; step < shape.steps; ++step) {
      if (next(30) == 0) current = 1 - current;
      D88Image& reader = readers[current];
      int disk = reader.GetCurrentDisk();
      if (disk < 0 || next(40) == 0) {
        disk = next(disks);
        ASSERT_TRUE(reader.SelectDisk(disk));
      }
      int track = next(10) < 7 ? hot[next(6)] : next(kTrackCount + 2) - 1;
      bool inTable = track >= 0 && track < kTrackCount;
      // IDs of the track's own scan, of another track's (found first elsewhere
      // or not at all on this one), made up, or outside 0 to 255.
      int pick = next(10), c, h, r, n;
      const Bytes none;
      const Bytes& ids = pick >= 5 ? idsOf(disk, hot[next(6)])
                         : inTable ? idsOf(disk, track)
                                   : none;
      if (pick < 7 && !ids.empty()) {
        size_t k = (size_t)next((uint32_t)ids.size() / 4) * 4;
        c = ids[k], h = ids[k + 1], r = ids[k + 2], n = ids[k + 3];
      } else if (pick < 9) {
        c = next(8), h = next(3), r = next(160), n = next(4);
      } else {
        c = next(2) ? -1 : 256, h = 0, r = 1, n = 1;
      }
      SCOPED_TRACE(testing::Message()
                   << "step " << step << ": reader " << (&reader - readers) << " disk " << disk
                   << " track " << track << " C " << c << " H " << h << " R " << r << " N " << n);
      zelvrin_test::PlainRecord want = zelvrin_test::PlainFindSector(
          image.data(), image.size(), chain.disks[(size_t)disk], track, c, h, r, n);
      if (next(3) == 0) {
        int64_t dataOffset = -1;
        int dataSize = -1;
        ASSERT_EQ(reader.LocateSector(track, {c, h, r, n}, &dataOffset, &dataSize), want.found);
        if (want.found) {
          EXPECT_EQ(dataOffset, (int64_t)want.dataOffset);
          EXPECT_EQ(dataSize, (int)want.dataSize);
        }
      } else {
        int maxLen = next(611) - 10;
        size_t len = 0;  // what the record announces, what maxLen allows, what the file holds
        if (want.found && maxLen > 0) {
          len = std::min((size_t)want.dataSize, (size_t)maxLen);
          len = std::min(len, image.size() - std::min(image.size(), (size_t)want.dataOffset));
        }
        Bytes got(600, kFill);
        ASSERT_EQ(reader.ReadSector(track, {c, h, r, n}, got.data(), maxLen), (int)len);
        Bytes expected = len > 0 ? Slice(image, (size_t)want.dataOffset, len) : Bytes();
        expected.resize(600, kFill);
        ASSERT_TRUE(SameBytes(expected, got));
      }
      if (next(10) == 0) {
        // The plain list ends with its track's scan too.
        Bytes listed(256, kFill);
        int idsLen = next(257);
        Bytes plainIds = inTable ? idsOf(disk, track) : Bytes();
        plainIds.resize(std::min(plainIds.size(), (size_t)idsLen / 4 * 4));
        ASSERT_EQ(reader.GetSectorIds(track, listed.data(), idsLen), (int)plainIds.size());
        plainIds.resize(256, kFill);
        ASSERT_TRUE(SameBytes(plainIds, listed));
      }
    }
  }
}

// A scan examines at most 65,536 records, whatever the counts say.
TEST(D88ImageReadSector, AScanExaminesAtMost65536Records) {
  ScratchFolder dir;
  auto d88Owned = std::make_unique<D88Image>();
  D88Image& d88 = *d88Owned;
  ASSERT_TRUE(d88.Open(WriteImage(dir, LongestScanDisk()).c_str()));
  ASSERT_TRUE(d88.SelectDisk(0));
  struct Case {
    const char* what;
    int c, h, r;
    bool found;
  };
  const Case cases[] = {
      {"the 65,537th record, never examined", 0, 0, 2, false},
      {"the 65,536th record, examined last", 255, 255, 1, true},
      {"the first record", 0, 0, 1, true},
      {"past the count of 1 at index 65,534", 254, 255, 1, true},
      {"again the 65,537th, answered from the kept answers", 0, 0, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t dataOffset;
    int dataSize;
    EXPECT_EQ(d88.LocateSector(0, {c.c, c.h, c.r, 0}, &dataOffset, &dataSize), c.found);
  }
  std::vector<uint8_t> ids(4 * (kMaxScanRecords + 1) + 4, kFill);
  EXPECT_EQ(d88.GetSectorIds(0, ids.data(), (int)ids.size()), 4 * kMaxScanRecords);
  EXPECT_TRUE(SameBytes(Ids({{255, 255, 1, 0}}), ids.data() + 4 * (kMaxScanRecords - 1), 4));
}

// Tracks whose scans reach ten times 65,536 records: every lookup finds what
// is there, in track order and again backwards, the first tracks' records
// still kept when the last ones are walked. Each track is a run of 65,536 tiny
// records with IDs of their own, whose counts never stop a scan (a count of 1
// stops none past its first record), so that its scan is exactly its own
// records.
TEST(D88ImageReadSector, TenTracksOf65536Records) {
  const int kTracks = 10;
  DiskBuilder d;
  for (int t = 0; t < kTracks; ++t)
    for (int k = 0; k < kMaxScanRecords; ++k) {
      d.AddSector(t, (uint8_t)k, (uint8_t)(k >> 8), (uint8_t)t, 0, {});
      d.Record(t, k).sectorCount = k == 0 ? 2 : 1;
    }
  Bytes image = d.Build();
  ScratchFolder dir;
  auto d88Owned = std::make_unique<D88Image>();
  D88Image& d88 = *d88Owned;
  ASSERT_TRUE(d88.Open(WriteImage(dir, image).c_str()));
  ASSERT_TRUE(d88.SelectDisk(0));
  // Every track in order, then again backwards.
  std::vector<int> order;
  for (int t = 0; t < kTracks; ++t) order.push_back(t);
  for (int t = kTracks - 1; t >= 0; --t) order.push_back(t);
  for (int t : order) {
    SCOPED_TRACE("track " + std::to_string(t));
    int64_t start = TrackOffset(image, t);
    for (int k : {0, 1, 40000, kMaxScanRecords - 1}) {
      int64_t dataOffset = -1;
      int dataSize = -1;
      ASSERT_TRUE(d88.LocateSector(t, {k & 0xFF, k >> 8, t, 0}, &dataOffset, &dataSize)) << k;
      EXPECT_EQ(dataOffset, start + kSectorHeaderSize * (k + 1));
      EXPECT_EQ(dataSize, 0);
    }
    // The next track's first ID lies past this scan's last record.
    int64_t dataOffset;
    int dataSize;
    EXPECT_FALSE(d88.LocateSector(t, {0, 0, t + 1, 0}, &dataOffset, &dataSize));
    EXPECT_FALSE(d88.LocateSector(t, {0, 0, t, 1}, &dataOffset, &dataSize));
  }
}

// Two readers of two images, used in turns, each give their own image's
// sectors: what one keeps is never the other's, though the records stand at
// the same offsets.
TEST(D88ImageReadSector, TwoReadersKeepTheirOwnRecords) {
  ScratchFolder dir;
  std::string paths[2];
  for (int k = 0; k < 2; ++k) {
    DiskBuilder d;
    for (int t = 0; t < 4; ++t)
      for (int r = 1; r <= 200; ++r) {
        d.AddSector(t, (uint8_t)t, 0, (uint8_t)r, (uint8_t)k, Pattern(8, (uint8_t)(k * 64 + r)));
        d.Record(t, r - 1).sectorCount = 0xFFFF;
      }
    paths[k] = WriteImage(dir, d.Build(), "image" + std::to_string(k) + ".d88");
  }
  auto owned = std::make_unique<D88Image[]>(2);
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(owned[k].Open(paths[k].c_str()));
    ASSERT_TRUE(owned[k].SelectDisk(0));
  }
  for (int round = 0; round < 2; ++round)
    for (int t = 0; t < 4; ++t)
      for (int r = 200; r >= 1; r -= 7)
        for (int k = 0; k < 2; ++k) {
          SCOPED_TRACE(testing::Message() << "reader " << k << " track " << t << " R " << r);
          Bytes buf(8, kFill);
          EXPECT_EQ(owned[k].ReadSector(t, {t, 0, r, k}, buf.data(), 8), 8);
          EXPECT_TRUE(SameBytes(Pattern(8, (uint8_t)(k * 64 + r)), buf));
          EXPECT_EQ(owned[k].ReadSector(t, {t, 0, r, 1 - k}, buf.data(), 8), 0);
        }
}

// The bound on track offsets, and disk sizes and track offsets as unsigned
// 32-bit values.
TEST(D88ImageReadSector, TrackOffsetAgainstDiskSize) {
  struct Case {
    const char* what;
    std::optional<uint32_t> diskSize;     // as built: the disk's length
    std::optional<uint32_t> trackOffset;  // as built: 688, right after the header
    bool found;
  };
  const Case cases[] = {
      {"as built", {}, {}, true},
      {"offset equal to the disk size", 688, {}, true},
      {"offset one past the disk size", 687, {}, false},
      {"offset 0", {}, 0, false},
      {"disk size 0xFFFFFFFF", 0xFFFFFFFF, {}, true},
      {"disk size 0x80000000", 0x80000000, {}, true},
      {"offset 0x80000000 past a small disk size", {}, 0x80000000, false},
      {"track past the end of the file, within the disk size", 0x10000, 0x8000, false},
      {"offset 0xFFFFFFF0 within disk size 0xFFFFFFFF, past the end of the file", 0xFFFFFFFF,
       0xFFFFFFF0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiskBuilder disk;
    disk.AddSector(0, 0, 0, 1, 1, Pattern(256, 0xB1));
    if (c.diskSize) disk.SetDiskSize(*c.diskSize);
    if (c.trackOffset) disk.SetTrackOffset(0, *c.trackOffset);
    ScratchFolder dir;
    auto d88Owned = std::make_unique<D88Image>();
    D88Image& d88 = *d88Owned;
    ASSERT_TRUE(d88.Open(WriteImage(dir, disk.Build()).c_str()));
    ASSERT_EQ(d88.GetDiskCount(), 1);
    ASSERT_TRUE(d88.SelectDisk(0));
    Bytes buf(256, kFill);
    Bytes ids(4, kFill);
    if (c.found) {
      EXPECT_EQ(d88.ReadSector(0, {0, 0, 1, 1}, buf.data(), 256), 256);
      EXPECT_TRUE(SameBytes(Pattern(256, 0xB1), buf));
      EXPECT_EQ(d88.GetSectorIds(0, ids.data(), 4), 4);
      EXPECT_TRUE(SameBytes(Ids({{0, 0, 1, 1}}), ids));
    } else {
      EXPECT_EQ(d88.ReadSector(0, {0, 0, 1, 1}, buf.data(), 256), 0);
      EXPECT_EQ(d88.GetSectorIds(0, ids.data(), 4), 0);
      EXPECT_TRUE(SameBytes(Bytes(256, kFill), buf));
      EXPECT_TRUE(SameBytes(Bytes(4, kFill), ids));
    }
  }
}

// ReadSectors: runs of sectors across sides and cylinders.

// Sectors of 128 bytes (N 0) on track t = 2C + H. Tracks 0 to 4 hold R 1 to 5
// with seed 16t + R; the other records are there for one case each. The last
// sector of the image loses its last 28 bytes to the end of the file.
Bytes RunImage() {
  DiskBuilder d;
  for (int t = 0; t <= 4; ++t)
    for (int r = 1; r <= 5; ++r)
      d.AddSector(t, (uint8_t)(t >> 1), (uint8_t)(t & 1), (uint8_t)r, 0,
                  Pattern(128, (uint8_t)(16 * t + r)));
  d.AddSector(0, 0, 0, 6, 0, Pattern(128, 0x06)).AddSector(0, 0, 0, 7, 0, Pattern(128, 0x07));
  d.AddSector(1, 0, 2, 5, 0, Pattern(128, 0xE5));
  d.AddSector(5, 2, 1, 1, 0, Pattern(128, 0x51)).AddSector(5, 2, 1, 2, 1, Pattern(256, 0x52));
  d.AddSector(6, 3, 0, 1, 0, Pattern(128, 0x61))
      .AddSector(6, 3, 0, 2, 0, Pattern(100, 0x62))
      .AddSector(6, 3, 0, 3, 0, Pattern(128, 0x63));
  d.AddSector(7, 3, 1, 1, 0, Pattern(128, 0x71)).AddSector(7, 3, 1, 2, 0, Pattern(128, 0x72));
  Bytes image = d.Build();
  image.resize(image.size() - 28);
  return image;
}

TEST(D88ImageReadSectors, ReadsRunsAcrossTracks) {
  ScratchFolder dir;
  auto d88Owned = std::make_unique<D88Image>();
  D88Image& d88 = *d88Owned;
  ASSERT_TRUE(d88.Open(WriteImage(dir, RunImage()).c_str()));
  ASSERT_TRUE(d88.SelectDisk(0));

  struct Piece {
    uint8_t seed;     // the record read
    int bytes = 128;  // of its data that land in buf
  };
  struct Case {
    const char* what;
    int first, last;  // sector range
    int track, c, h, r, total;
    int want;
    std::vector<Piece> pieces;  // in buf order, also bytes that are not counted
  };
  const Case cases[] = {
      {"total 0", 1, 5, 0, 0, 0, 1, 0, 0, {}},
      {"total below 0", 1, 5, 0, 0, 0, 1, -128, 0, {}},
      {"one sector", 1, 5, 0, 0, 0, 1, 128, 128, {{0x01}}},
      // The half chunk is read with the half as its length.
      {"one and a half chunks", 1, 5, 0, 0, 0, 1, 192, 192, {{0x01}, {0x02, 64}}},
      {"past R5 of head 0: head 1, same cylinder", 1, 5, 2, 1, 0, 5, 256, 256, {{0x25}, {0x31}}},
      // From track 3, C 1, H 1, R 4: R 5, then track 4, C 2, H 0, R 1.
      {"past R5 of head 1: next cylinder", 1, 5, 3, 1, 1, 4, 384, 384, {{0x34}, {0x35}, {0x41}}},
      {"sector range 3 to 4", 3, 4, 0, 0, 0, 3, 512, 512, {{0x03}, {0x04}, {0x13}, {0x14}}},
      // R 6 and 7 are on track 0; the run never passes to track 1.
      {"r above the last sector", 1, 5, 0, 0, 0, 6, 512, 256, {{0x06}, {0x07}}},
      {"head 2 becomes head 0, next cylinder", 1, 5, 1, 0, 2, 5, 256, 256, {{0xE5}, {0x21}}},
      // R 2 of track 5 has size code 1, the run size code 0.
      {"second sector of another size", 1, 5, 5, 2, 1, 1, 384, 128, {{0x51}}},
      // Its 100 bytes lie in buf but are not counted.
      {"second sector short", 1, 5, 6, 3, 0, 1, 384, 128, {{0x61}, {0x62, 100}}},
      {"second sector cut by end of file", 1, 5, 7, 3, 1, 1, 384, 128, {{0x71}, {0x72, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    d88.SetSectorRange(c.first, c.last);
    Bytes buf(1024, kFill);
    EXPECT_EQ(d88.ReadSectors(c.track, {c.c, c.h, c.r, 0}, buf.data(), c.total), c.want);
    Bytes want;
    for (const Piece& p : c.pieces) {
      Bytes data = Pattern((size_t)p.bytes, p.seed);
      want.insert(want.end(), data.begin(), data.end());
    }
    want.resize(1024, kFill);
    EXPECT_TRUE(SameBytes(want, buf));
  }
}

// GetSectorIds: the IDs of a track's records.

TEST(D88ImageGetSectorIds, ListsTheRecordsInImageOrder) {
  DiskBuilder d;
  std::vector<std::vector<uint8_t>> sixteen;
  for (uint8_t r = 1; r <= 16; ++r) {
    d.AddSector(0, 0, 0, r, 1, Pattern(16, r));
    sixteen.push_back({0, 0, r, 1});
  }
  d.AddSector(1, 0, 1, 1, 1, Pattern(16, 1))
      .AddSector(1, 0, 1, 10, 1, Pattern(16, 2))
      .AddSector(1, 0, 1, 2, 2, Pattern(32, 3))
      .AddSector(1, 0, 1, 3, 2, {})
      .AddSector(1, 0, 1, 4, 2, Pattern(32, 4));
  for (uint8_t r = 1; r <= 4; ++r) d.AddSector(2, 1, 0, r, 1, Pattern(16, r));
  d.Record(2, 2).sectorCount = 0;
  for (uint8_t r = 1; r <= 4; ++r) d.AddSector(3, 1, 1, r, 1, Pattern(16, r));
  d.Record(3, 2).sectorCount = 1;
  // The second record's header is cut short by the end of the file.
  d.AddSector(4, 2, 0, 1, 1, Pattern(16, 1)).AddSector(4, 2, 0, 2, 1, Pattern(16, 2));
  Bytes image = d.Build();
  image.resize(image.size() - 24);

  ScratchFolder dir;
  auto d88Owned = std::make_unique<D88Image>();
  D88Image& d88 = *d88Owned;
  ASSERT_TRUE(d88.Open(WriteImage(dir, image).c_str()));
  ASSERT_TRUE(d88.SelectDisk(0));

  auto first = [&](size_t k) {
    return Ids(std::vector<std::vector<uint8_t>>(sixteen.begin(), sixteen.begin() + k));
  };
  struct Case {
    const char* what;
    int track, idsLen;
    Bytes want;
  };
  const Case cases[] = {
      {"idsLen 0", 0, 0, {}},
      {"idsLen 1", 0, 1, {}},
      {"idsLen 2", 0, 2, {}},
      {"idsLen 3", 0, 3, {}},
      {"idsLen 4", 0, 4, first(1)},
      {"idsLen 10 on 16 records: two whole entries", 0, 10, first(2)},
      {"idsLen 64 on 16 records", 0, 64, first(16)},
      {"idsLen 100 on 16 records: the count ends the list", 0, 100, first(16)},
      {"idsLen 64 on 5 records, in image order, data size 0 among them", 1, 64,
       Ids({{0, 1, 1, 1}, {0, 1, 10, 1}, {0, 1, 2, 2}, {0, 1, 3, 2}, {0, 1, 4, 2}})},
      {"a record with count 0 ends the list, unlisted", 2, 64, Ids({{1, 0, 1, 1}, {1, 0, 2, 1}})},
      // The third record's count of 1 is not its index plus 1; the fourth's count
      // of 4 is, and track 4's records after it are not listed.
      {"a count below the records passed does not end the list", 3, 64,
       Ids({{1, 1, 1, 1}, {1, 1, 2, 1}, {1, 1, 3, 1}, {1, 1, 4, 1}})},
      {"a header cut short by the end of the file ends the list", 4, 64, Ids({{2, 0, 1, 1}})},
      {"track -1", -1, 64, {}},
      {"track 164", 164, 64, {}},
      {"absent track", 5, 64, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes ids(128, kFill);
    EXPECT_EQ(d88.GetSectorIds(c.track, ids.data(), c.idsLen), (int)c.want.size());
    Bytes want = c.want;
    want.resize(128, kFill);
    EXPECT_TRUE(SameBytes(want, ids));
  }
}

// ReadLE16, ReadLE32.

TEST(D88ImageByteOrder, ReadsLittleEndianAtAnyAlignment) {
  struct Case {
    uint8_t bytes[4];
    uint16_t le16;
    int32_t le32;
  };
  const Case cases[] = {
      {{0x01, 0x02, 0x03, 0x04}, 0x0201, 0x04030201},
      {{0xB0, 0x02, 0x00, 0x00}, 688, 688},  // a disk header's size
      {{0x80, 0x00, 0x00, 0x00}, 0x0080, 0x80},
      {{0x00, 0x80, 0x00, 0x00}, 0x8000, 0x8000},
      {{0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFF, INT32_MAX},
      {{0x00, 0x00, 0x00, 0x80}, 0x0000, INT32_MIN},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, -1},
  };
  for (const Case& c : cases) {
    for (int at = 0; at < 8; ++at) {
      SCOPED_TRACE(zelvrin_test::HexBytes(c.bytes, 4) + "at offset " + std::to_string(at));
      alignas(8) uint8_t buf[16];
      memset(buf, 0xA5, sizeof(buf));
      memcpy(buf + at, c.bytes, 4);
      EXPECT_EQ(ReadLE16(buf + at), c.le16);
      EXPECT_EQ(ReadLE32(buf + at), c.le32);
    }
  }
}

// Real images (see realworld/README.md of the shared folder).

std::string RealImage(const char* name) {
  std::string shared = zelvrin_test::SharedDir();
  return shared.empty() ? "" : shared + "/realworld/" + name;
}

const char kNoRealImages[] =
    "the shared folder with realworld/*.d88 is absent (set ZELVRIN_SHARED_DIR); real images "
    "not tested";

struct RawRecord {
  uint8_t c, h, r, n;
  uint16_t count, dataSize;
  size_t dataAt;  // file offset of the data
};

// The records of a track, taken from the file's bytes directly; ends at a
// short header or after the first record's count.
std::vector<RawRecord> RawTrack(const Bytes& file, size_t diskAt, int track) {
  std::vector<RawRecord> out;
  size_t at = diskAt + Le32(file, diskAt + 0x20 + 4 * (size_t)track);
  while (at + 16 <= file.size()) {
    RawRecord rec{file[at],           file[at + 1],        file[at + 2], file[at + 3],
                  Le16(file, at + 4), Le16(file, at + 14), at + 16};
    out.push_back(rec);
    if (out.size() >= out.front().count) break;
    at += 16 + rec.dataSize;
  }
  return out;
}

TEST(D88ImageRealImages, MixedSizesOutOfOrder) {
  if (zelvrin_test::SharedDir().empty()) GTEST_SKIP() << kNoRealImages;
  std::string path = RealImage("lsx-mixed-sizes.d88");
  Bytes file = ReadFileBytes(path);
  auto d88Owned = std::make_unique<D88Image>();
  D88Image& d88 = *d88Owned;
  ASSERT_TRUE(d88.Open(path.c_str()));
  ASSERT_EQ(d88.GetDiskCount(), 1);
  ASSERT_TRUE(d88.SelectDisk(0));

  Bytes ids(64, kFill);
  ASSERT_EQ(d88.GetSectorIds(0, ids.data(), 64), 40);
  Bytes want = Ids({{0, 0, 1, 1},
                    {0, 0, 10, 1},
                    {0, 0, 2, 2},
                    {0, 0, 3, 2},
                    {0, 0, 4, 2},
                    {0, 0, 5, 2},
                    {0, 0, 6, 2},
                    {0, 0, 7, 2},
                    {0, 0, 8, 2},
                    {0, 0, 9, 2}});
  want.resize(64, kFill);
  EXPECT_TRUE(SameBytes(want, ids));

  std::vector<RawRecord> track = RawTrack(file, 0, 0);
  ASSERT_EQ(track.size(), 10u);
  for (const RawRecord& rec : track) {
    SCOPED_TRACE("R " + std::to_string(rec.r) + " N " + std::to_string(rec.n));
    ASSERT_EQ(rec.dataSize, 128u << rec.n);
    Bytes buf(1024, kFill);
    ASSERT_EQ(d88.ReadSector(0, {rec.c, rec.h, rec.r, rec.n}, buf.data(), 1024), rec.dataSize);
    Bytes data = Slice(file, rec.dataAt, rec.dataSize);
    data.resize(1024, kFill);
    EXPECT_TRUE(SameBytes(data, buf));
  }
}

TEST(D88ImageRealImages, LastTrackCutShort) {
  if (zelvrin_test::SharedDir().empty()) GTEST_SKIP() << kNoRealImages;
  std::string path = RealImage("truncated-last-track.d88");
  Bytes file = ReadFileBytes(path);
  ASSERT_EQ(Le32(file, 0x1C), file.size());
  int last = kTrackCount - 1;
  while (last > 0 && Le32(file, 0x20 + 4 * (size_t)last) == 0) --last;
  std::vector<RawRecord> track = RawTrack(file, 0, last);
  ASSERT_EQ(track.size(), 1u);  // the only record before the end of the file
  const RawRecord& rec = track[0];
  ASSERT_EQ(rec.count, 16u);
  ASSERT_EQ(rec.dataAt + rec.dataSize, file.size());

  auto d88Owned = std::make_unique<D88Image>();
  D88Image& d88 = *d88Owned;
  ASSERT_TRUE(d88.Open(path.c_str()));
  ASSERT_EQ(d88.GetDiskCount(), 1);
  ASSERT_TRUE(d88.SelectDisk(0));
  Bytes ids(64, kFill);
  EXPECT_EQ(d88.GetSectorIds(last, ids.data(), 64), 4);
  Bytes buf(4096, kFill);
  ASSERT_EQ(d88.ReadSector(last, {rec.c, rec.h, rec.r, rec.n}, buf.data(), 4096), rec.dataSize);
  Bytes want = Slice(file, rec.dataAt, rec.dataSize);
  want.resize(4096, kFill);
  EXPECT_TRUE(SameBytes(want, buf));
  for (int r = rec.r + 1; r <= 16; ++r) {
    SCOPED_TRACE("R " + std::to_string(r));
    EXPECT_EQ(d88.ReadSector(last, {rec.c, rec.h, r, rec.n}, buf.data(), 4096), 0);
  }
  d88.SetSectorRange(1, 16);
  Bytes run(16 * rec.dataSize, kFill);
  EXPECT_EQ(d88.ReadSectors(last, {rec.c, rec.h, rec.r, rec.n}, run.data(), (int)run.size()),
            rec.dataSize);

  // The same image cut 56 bytes into the last sector's data: the reads give
  // what the file still holds and leave the rest of the buffer alone.
  ScratchFolder dir;
  Bytes cut(file.begin(), file.end() - 56);
  auto cutImageOwned = std::make_unique<D88Image>();
  D88Image& cutImage = *cutImageOwned;
  ASSERT_TRUE(cutImage.Open(WriteImage(dir, cut).c_str()));
  ASSERT_TRUE(cutImage.SelectDisk(0));
  std::fill(buf.begin(), buf.end(), kFill);
  EXPECT_EQ(cutImage.ReadSector(last, {rec.c, rec.h, rec.r, rec.n}, buf.data(), 4096),
            rec.dataSize - 56);
  want = Slice(file, rec.dataAt, rec.dataSize - 56);
  want.resize(4096, kFill);
  EXPECT_TRUE(SameBytes(want, buf));
  std::fill(buf.begin(), buf.end(), kFill);
  EXPECT_EQ(cutImage.ReadSectors(last, {rec.c, rec.h, rec.r, rec.n}, buf.data(), 2 * rec.dataSize),
            0);
  EXPECT_TRUE(SameBytes(want, buf));
}

TEST(D88ImageRealImages, ThreeDisksEndToEnd) {
  if (zelvrin_test::SharedDir().empty()) GTEST_SKIP() << kNoRealImages;
  const char* parts[] = {"hubasic-2d.d88", "cpm-2d.d88", "lsx-mixed-sizes.d88"};
  std::string path = RealImage("three-disks.d88");
  Bytes file = ReadFileBytes(path);
  auto d88Owned = std::make_unique<D88Image>();
  D88Image& d88 = *d88Owned;
  ASSERT_TRUE(d88.Open(path.c_str()));
  ASSERT_EQ(d88.GetDiskCount(), 3);

  size_t diskAt = 0;
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(parts[k]);
    std::string partPath = RealImage(parts[k]);
    Bytes part = ReadFileBytes(partPath);
    ASSERT_TRUE(SameBytes(part, file.data() + diskAt, std::min(part.size(), file.size() - diskAt)));
    ASSERT_TRUE(d88.SelectDisk(k));
    EXPECT_EQ(d88.GetCurrentDisk(), k);
    EXPECT_EQ(d88.GetMediaType(), file[diskAt + 0x1B]);
    std::string name((const char*)&file[diskAt], 16);
    name.resize(strlen(name.c_str()));
    EXPECT_EQ(d88.GetDiskName(), name);

    // Every sector of track 0 and of a track further in, as the disk alone
    // gives it and as the bytes in the packed file hold it.
    auto singleOwned = std::make_unique<D88Image>();
    D88Image& single = *singleOwned;
    ASSERT_TRUE(single.Open(partPath.c_str()));
    ASSERT_EQ(single.GetDiskCount(), 1);
    ASSERT_TRUE(single.SelectDisk(0));
    for (int t : {0, 37}) {
      std::vector<RawRecord> track = RawTrack(file, diskAt, t);
      ASSERT_FALSE(track.empty());
      for (const RawRecord& rec : track) {
        SCOPED_TRACE("track " + std::to_string(t) + " R " + std::to_string(rec.r));
        Bytes packed(1024, kFill), alone(1024, kFill);
        ASSERT_EQ(d88.ReadSector(t, {rec.c, rec.h, rec.r, rec.n}, packed.data(), 1024),
                  rec.dataSize);
        ASSERT_EQ(single.ReadSector(t, {rec.c, rec.h, rec.r, rec.n}, alone.data(), 1024),
                  rec.dataSize);
        Bytes want = Slice(file, rec.dataAt, rec.dataSize);
        want.resize(1024, kFill);
        EXPECT_TRUE(SameBytes(want, packed));
        EXPECT_TRUE(SameBytes(alone, packed));
      }
    }
    diskAt += part.size();
  }
  EXPECT_EQ(diskAt, file.size());

  // The first disk's name fills all 16 bytes and runs on into the header.
  ASSERT_TRUE(d88.SelectDisk(0));
  EXPECT_EQ(strlen(d88.GetDiskName()), 16u);
  EXPECT_NE(file[0x10], 0);
}

}  // namespace
