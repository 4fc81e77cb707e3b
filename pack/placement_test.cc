// Where a file written anew goes: runs of sectors on one built disk, with the
// entries, fills and gaps that decide them.
#include "pack/placement.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "d88/d88_image.h"
#include "tests/support/files.h"
#include "tests/support/image_builder.h"
#include "tests/support/test_content.h"

namespace {

using zelvrin_test::Bytes;
using zelvrin_test::VolumeBuilder;

// Slot 0, the file to place, starts at sector 10 and is 2 sectors long.
struct Case {
  const char* what;
  std::function<void(VolumeBuilder&)> shape;
  int needed;
  int start;    // -1: no run
  int largest;  // when there is none
};

int Place(const Case& c, int* largest) {
  VolumeBuilder v;
  v.SetEntry(0, 10, 0, 2);
  v.WriteSector(10, zelvrin_test::Noise(1024, 1)).WriteSector(11, zelvrin_test::Noise(1024, 2));
  v.WriteSector(19, {});  // the disk has tracks 0 to 3: sectors 0 to 19
  c.shape(v);
  Bytes image = v.Build();
  zelvrin_test::ScratchFolder dir;
  zelvrin_test::WriteFileBytes(dir.File("image.d88"), image);
  auto owned = std::make_unique<D88Image>();
  D88Image& reader = *owned;
  EXPECT_TRUE(reader.Open(dir.File("image.d88").c_str()));
  EXPECT_TRUE(reader.SelectDisk(0));
  static DiskSectors sectors;
  MapDiskSectors(reader, v.Directory().data(), &sectors);
  for (int linear = 0; linear < kLinearSectors; ++linear) {
    int64_t offset = sectors.dataOffset[linear];
    sectors.unused[linear] = offset >= 0 && IsUnusedSector(image.data() + offset);
  }
  return FindRun(sectors, DirEntry{10, 0, 2}, c.needed, largest);
}

TEST(Placement, FindsTheRunTheRulesGive) {
  const Case cases[] = {
      {"its own sectors, then unused ones: the start stays", [](VolumeBuilder&) {}, 4, 10, 0},
      // Sectors 6 to 9 are unused and come first, but the own start wins.
      {"own start preferred over an earlier run", [](VolumeBuilder&) {}, 3, 10, 0},
      {"another entry after its sectors: the first run from 6",
       [](VolumeBuilder& v) { v.SetEntry(1, 12, 0, 1); }, 3, 6, 0},
      // A formatter's fill of E5 is unused as much as zeros are.
      {"sectors of one value other than zero are unused",
       [](VolumeBuilder& v) {
         v.SetEntry(1, 12, 0, 1);
         for (int s = 6; s < 10; ++s) v.WriteSector(s, Bytes(1024, 0xE5));
       },
       4, 6, 0},
      {"a sector in use breaks a run",
       [](VolumeBuilder& v) {
         v.SetEntry(1, 12, 0, 1);
         v.WriteSector(8, {1, 2, 3});
       },
       3, 9, 0},  // 9, then its own 10 and 11
      {"a missing sector breaks a run",
       [](VolumeBuilder& v) {
         v.SetEntry(1, 12, 0, 1);
         v.RemoveSector(7);
       },
       3, 8, 0},
      // An entry of length 0 still holds the sector its header lies in.
      {"an entry of length 0 holds its first sector",
       [](VolumeBuilder& v) { v.SetEntry(1, 12, 0, 0); }, 3, 6, 0},
      {"no run long enough",
       [](VolumeBuilder& v) { v.SetEntry(1, 9, 0, 1).SetEntry(2, 12, 0, 1).SetEntry(3, 16, 0, 1); },
       5, -1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int largest = -1;
    EXPECT_EQ(c.start, Place(c, &largest));
    if (c.start < 0) {
      EXPECT_EQ(c.largest, largest);
    }
  }
}

}  // namespace
