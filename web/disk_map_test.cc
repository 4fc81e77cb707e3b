// The disk map on images made for it: what holds each sector, which sectors
// the packer may use, and, for each entry, the damage that zelvrin reports
// for it, found in the same sectors.
#include "web/disk_map.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "d88/d88_image.h"
#include "tests/support/files.h"
#include "tests/support/image_builder.h"
#include "tests/support/test_content.h"
#include "tool/zelvrin.h"

namespace {

using zelvrin_test::Bytes;
using zelvrin_test::BytesOf;
using zelvrin_test::ScratchFolder;
using zelvrin_test::VolumeBuilder;

// Writes `image` into a scratch folder and keeps it there for the map and
// for runs of the tool.
class DiskMapTest : public ::testing::Test {
 protected:
  void Load(const Bytes& image) {
    path_ = dir_.File("image.d88");
    zelvrin_test::WriteFileBytes(path_, image);
  }

  DiskMap Map(int disk) {
    static D88Image image;  // too large for the stack; Open starts it afresh
    EXPECT_TRUE(image.Open(path_.c_str()));
    DiskMap map;
    MapDisk(image, disk, &map);
    return map;
  }

  // What zelvrin prints for the image, run in-process in a folder of its own.
  std::string Run(std::string* out) {
    ScratchFolder work;
    char cwd[4096];
    EXPECT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    EXPECT_EQ(0, chdir(work.path().c_str()));
    std::string image = path_;
    char program[] = "zelvrin";
    char* argv[] = {program, &image[0], nullptr};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    RunZelvrin(2, argv);
    *out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, chdir(cwd));
    return err;
  }

  ScratchFolder dir_;
  std::string path_;
};

int Lines(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

TEST_F(DiskMapTest, HoldersAndFreeSectors) {
  VolumeBuilder disk;
  disk.FullDisk();
  disk.AddStoredFile(0, 6, Bytes(1500, 'a'));                // sectors 6 and 7
  disk.AddCompressedFile(3, 10, zelvrin_test::Prose(3000));  // from 10
  disk.SetEntry(7, 20, 0, 0);                                // length 0: its first sector only
  disk.WriteSector(30, BytesOf("left behind"));
  Load(disk.Build());
  DiskMap map = Map(0);

  EXPECT_EQ(1, map.diskCount);
  EXPECT_EQ(1, map.directoryRead);
  ASSERT_EQ(3, map.entryCount);
  struct Expected {
    int linear;
    int32_t holder;
    int32_t holders;
    int32_t free;
    int32_t kind;
  };
  const Expected kSectors[] = {
      {0, kHeldByNothing, 0, 0, kKindInNoFile},     // track 0: never a place for files
      {4, kHeldByNothing, 0, 0, kKindInNoFile},     //
      {5, kHeldByDirectory, 1, 0, kKindDirectory},  // the directory
      {6, 0, 1, 0, kKindFile},                      // slot 0's two sectors
      {7, 0, 1, 0, kKindFile},                      //
      {8, kHeldByNothing, 0, 1, kKindFree},         // formatter's zeros, held by nothing
      {10, 3, 1, 0, kKindFile},                     // slot 3
      {20, 7, 1, 0, kKindFile},                     // the first sector of the empty entry
      {21, kHeldByNothing, 0, 1, kKindFree},        //
      {30, kHeldByNothing, 0, 0, kKindInNoFile},    // data that nothing holds is not free
      {819, kHeldByNothing, 0, 1, kKindFree},       // the last sector of the last track
  };
  for (const Expected& want : kSectors) {
    SCOPED_TRACE("linear sector " + std::to_string(want.linear));
    const MapSector& got = map.sectors[want.linear];
    EXPECT_EQ(kSectorWhole, got.state);
    EXPECT_EQ(want.holder, got.holder);
    EXPECT_EQ(want.holders, got.holders);
    EXPECT_EQ(want.free, got.free);
    EXPECT_EQ(want.kind, got.kind);
    EXPECT_EQ(0, got.damaged);
  }

  const MapEntry& stored = map.entries[0];
  EXPECT_EQ(0, stored.slot);
  EXPECT_EQ(6 | 0 << 8 | 2 << 16, stored.entryBytes);
  EXPECT_EQ(6, stored.linearSector);
  EXPECT_EQ(1, stored.track);
  EXPECT_EQ(2, stored.sector);
  EXPECT_EQ(2, stored.length);
  EXPECT_EQ(1500, stored.fileSize);
  EXPECT_EQ(1500, stored.packedSize);
  EXPECT_EQ(1024, stored.headerBytes);
  EXPECT_EQ(0, stored.badSectors);
  EXPECT_EQ(-1, stored.firstBad);
  const MapEntry& compressed = map.entries[1];
  EXPECT_EQ(3, compressed.slot);
  EXPECT_EQ(3000, compressed.fileSize);
  EXPECT_NE(3000, compressed.packedSize);
  EXPECT_EQ(2, stored.heldCount);
  EXPECT_EQ(7, map.entries[2].slot);
  EXPECT_EQ(0, map.entries[2].length);
  EXPECT_EQ(1, map.entries[2].heldCount);

  std::string out;
  EXPECT_EQ("", Run(&out));
  EXPECT_EQ(map.entryCount, Lines(out));
}

// Every kind of damage in an entry's run: the map counts the sectors that
// zelvrin reports missing or short, and names the same first one.
TEST_F(DiskMapTest, DamageIsWhatZelvrinReports) {
  struct Case {
    const char* what;
    int start;                            // the file's four sectors
    void (*damage)(VolumeBuilder* disk);  // of a full disk
    int32_t state;                        // of the first damaged sector
    int badSectors;
    int firstBad;
  };
  const Case kCases[] = {
      {"a missing sector in the middle", 10, [](VolumeBuilder* d) { d->RemoveSector(12); },
       kSectorMissing, 1, 12},
      {"a short last sector", 10, [](VolumeBuilder* d) { d->SetSectorDataSize(13, 512, 512); },
       kSectorShort, 1, 13},
      {"two missing sectors", 10, [](VolumeBuilder* d) { d->RemoveSector(11).RemoveSector(13); },
       kSectorMissing, 2, 11},
      {"the first sector missing", 10, [](VolumeBuilder* d) { d->RemoveSector(10); },
       kSectorMissing, 1, 10},
      {"the last sector cut short by the end of the file", 816,
       [](VolumeBuilder* d) { d->SetSectorDataSize(819, 1024, 300); }, kSectorShort, 1, 819},
      {"a run past the last track", 814,
       [](VolumeBuilder* d) { d->SetEntry(1, 818 & 0xFF, 818 >> 8, 4); }, kSectorMissing, 2, 820},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    VolumeBuilder disk;
    disk.FullDisk();
    disk.AddStoredFile(0, 6, BytesOf("a whole file"));
    disk.AddStoredFile(1, c.start, zelvrin_test::Noise(4000, 1));
    c.damage(&disk);
    Load(disk.Build());
    DiskMap map = Map(0);
    ASSERT_EQ(2, map.entryCount);
    const MapEntry& entry = map.entries[1];
    EXPECT_EQ(c.badSectors, entry.badSectors);
    EXPECT_EQ(c.firstBad, entry.firstBad);
    if (c.firstBad < kLinearSectors) {
      EXPECT_EQ(c.state, map.sectors[c.firstBad].state);
      EXPECT_EQ(1, map.sectors[c.firstBad].holder);
      EXPECT_EQ(kKindFile, map.sectors[c.firstBad].kind);
      EXPECT_EQ(1, map.sectors[c.firstBad].damaged);
    }
    EXPECT_EQ(0, map.entries[0].badSectors);

    std::string out;
    std::string err = Run(&out);
    char line[160];
    snprintf(line, sizeof(line),
             "zelvrin: A001: %d of 4 sectors missing or short (first: track %d, sector %d)",
             entry.badSectors, entry.firstBad / 5, entry.firstBad % 5 + 1);
    EXPECT_NE(std::string::npos, err.find(line)) << err;
    EXPECT_EQ(std::string::npos, err.find("A000")) << err;
  }
}

TEST_F(DiskMapTest, SharedRunsAndASkippedDisk) {
  VolumeBuilder first;
  first.AddStoredFile(2, 6, Bytes(2000, 'x'));
  first.SetEntry(5, 6, 0, 3);  // over slot 2's sectors and one more
  first.SetEntry(9, 5, 0, 1);  // the directory sector itself
  VolumeBuilder second;
  second.AddStoredFile(0, 6, BytesOf("skipped"));
  second.RemoveSector(5);
  Load(zelvrin_test::Concat({first.Build(), second.Build()}));

  DiskMap map = Map(0);
  EXPECT_EQ(2, map.diskCount);
  ASSERT_EQ(3, map.entryCount);
  EXPECT_EQ(2, map.sectors[6].holder);
  EXPECT_EQ(2, map.sectors[6].holders);
  EXPECT_EQ(5, map.sectors[8].holder);
  EXPECT_EQ(1, map.sectors[8].holders);
  EXPECT_EQ(kHeldByDirectory, map.sectors[5].holder);
  EXPECT_EQ(2, map.sectors[5].holders);

  DiskMap skipped = Map(1);
  EXPECT_EQ(0, skipped.directoryRead);
  EXPECT_EQ(0, skipped.entryCount);
  EXPECT_EQ(kSectorMissing, skipped.sectors[5].state);
  EXPECT_EQ(kHeldByDirectory, skipped.sectors[5].holder);
  EXPECT_EQ(kKindDirectory, skipped.sectors[5].kind);
  EXPECT_EQ(1, skipped.sectors[5].damaged);
  EXPECT_EQ(kSectorWhole, skipped.sectors[6].state);
  EXPECT_EQ(kHeldByNothing, skipped.sectors[6].holder);

  // One report line per entry of the disks whose directory was read.
  std::string out;
  Run(&out);
  EXPECT_EQ(map.entryCount + skipped.entryCount, Lines(out));
}

// A record that reads whole but is not one 1024-byte sector, and a short
// blank one: the packer writes into neither.
TEST_F(DiskMapTest, OnlyWholeRecordsOfOneSectorAreFree) {
  VolumeBuilder disk;
  disk.FullDisk();
  disk.SetSectorDataSize(50, 2048, 2048);
  disk.SetSectorDataSize(60, 512, 512);
  Load(disk.Build());
  DiskMap map = Map(0);
  EXPECT_EQ(kSectorWhole, map.sectors[50].state);
  EXPECT_EQ(0, map.sectors[50].free);
  EXPECT_EQ(kSectorShort, map.sectors[60].state);
  EXPECT_EQ(0, map.sectors[60].free);
  EXPECT_EQ(kKindShort, map.sectors[60].kind);
  EXPECT_EQ(0, map.sectors[60].damaged);
  EXPECT_EQ(1, map.sectors[51].free);
}

TEST_F(DiskMapTest, ADiskThatCannotBeSelected) {
  Load(BytesOf("not an image"));
  DiskMap map = Map(0);
  EXPECT_EQ(0, map.diskCount);
  EXPECT_EQ(0, map.directoryRead);
  EXPECT_EQ(0, map.entryCount);
  for (const MapSector& sector : map.sectors) {
    EXPECT_EQ(kSectorMissing, sector.state);
    EXPECT_EQ(sector.holder == kHeldByDirectory ? kKindDirectory : kKindMissing, sector.kind);
  }
}

}  // namespace
