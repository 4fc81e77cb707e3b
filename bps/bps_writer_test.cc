// The writer: what it makes reads back byte for byte, never leaves 16 bytes
// of an original in a row as new bytes, stays small for small edits, and
// refuses what a patch cannot hold.
#include "bps/bps_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bps/bps_reader.h"
#include "tests/support/bps_patch.h"
#include "tests/support/same_bytes.h"
#include "tests/support/test_content.h"

namespace {

using zelvrin_test::Bytes;
using zelvrin_test::BytesOf;
using zelvrin_test::Join;
using zelvrin_test::MakePatch;
using zelvrin_test::PatchActions;
using zelvrin_test::PatchFile;
using zelvrin_test::Prose;
using zelvrin_test::PseudoRandom;
using zelvrin_test::SameBytes;
using zelvrin_test::WordText;

Bytes Slice(const Bytes& bytes, size_t from, size_t size) {
  return Bytes(bytes.begin() + (long)from, bytes.begin() + (long)(from + size));
}

// `bytes` with the byte at each of `places` changed.
Bytes Flipped(Bytes bytes, std::vector<size_t> places) {
  for (size_t place : places) bytes[place] ^= 0x5A;
  return bytes;
}

// `bytes` with `inserted` put in at `at`.
Bytes Inserted(const Bytes& bytes, size_t at, const std::string& inserted) {
  return Join(Join(Slice(bytes, 0, at), BytesOf(inserted)), Slice(bytes, at, bytes.size() - at));
}

// New bytes between pieces of `length` bytes taken from all over `source`.
Bytes Pieces(const Bytes& source, size_t length, int count, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes target;
  for (int i = 0; i < count; ++i) {
    target.push_back((uint8_t)rng());
    size_t from = rng() % (source.size() - length);
    target = Join(target, Slice(source, from, length));
  }
  return target;
}

struct Change {
  const char* what;
  Bytes source;
  Bytes target;
};

std::vector<Change> Changes() {
  const Bytes text = Prose(20000);
  const Bytes words = WordText(30000, 7);
  const Bytes noise = PseudoRandom(5000, 3);
  return {
      {"nothing to something", {}, text},
      {"something to nothing", text, {}},
      {"unchanged", text, text},
      {"one byte flipped", text, Flipped(text, {10000})},
      {"first and last bytes flipped", text, Flipped(text, {0, text.size() - 1})},
      {"a word made longer", words, Inserted(words, 12345, "somewhat ")},
      {"a stretch cut out", words, Join(Slice(words, 0, 9000), Slice(words, 9500, 20500))},
      {"halves swapped", words, Join(Slice(words, 15000, 15000), Slice(words, 0, 15000))},
      {"another file altogether", noise, PseudoRandom(5000, 4)},
      {"runs that only the new file holds", noise, Join(Bytes(30000, 0), Bytes(500, 0x20))},
      {"pieces of 16 between new bytes", noise, Pieces(noise, 16, 300, 1)},
      {"pieces of 40 between new bytes", words, Pieces(words, 40, 500, 2)},
      {"repeated text", Prose(3000), Join(Join(Prose(3000), Prose(3000)), Prose(3000))},
      {"the largest file", PseudoRandom(65535, 5), Flipped(PseudoRandom(65535, 5), {30000})},
  };
}

// Every file of the patch made from its original.
void ExpectAppliesBack(const Bytes& patch, const std::vector<PatchFile>& files) {
  BpsReader reader;
  ASSERT_EQ(reader.Open(patch.data(), patch.size()), kBpsOk);
  ASSERT_EQ(reader.FileCount(), (int)files.size());
  for (int i = 0; i < (int)files.size(); ++i) {
    BpsFile file = reader.File(i);
    EXPECT_EQ(file.diskIndex, files[i].disk);
    EXPECT_EQ(file.slot, files[i].slot);
    ASSERT_EQ(file.sourceSize, (int)files[i].source.size());
    ASSERT_EQ(file.targetSize, (int)files[i].target.size());
    Bytes made(files[i].target.size() + 1, 0xEE);  // one byte more, which stays
    EXPECT_EQ(reader.ApplyFile(i, files[i].source.data(), made.data()), kBpsOk) << i;
    EXPECT_EQ(made.back(), 0xEE);
    made.pop_back();
    EXPECT_TRUE(SameBytes(files[i].target, made)) << i;
  }
}

TEST(BpsWriter, EveryChangeAppliesBack) {
  std::vector<PatchFile> files;
  int slot = 0;
  for (const Change& change : Changes()) {
    SCOPED_TRACE(change.what);
    PatchFile file = {0, slot++, change.source, change.target};
    ExpectAppliesBack(MakePatch({file}), {file});
    files.push_back(file);
  }
  // All in one patch, each file made on its own and in any order.
  Bytes patch = MakePatch(files);
  ExpectAppliesBack(patch, files);
  BpsReader reader;
  ASSERT_EQ(reader.Open(patch.data(), patch.size()), kBpsOk);
  for (int i = (int)files.size() - 1; i >= 0; --i) {
    Bytes made(files[i].target.size());
    EXPECT_EQ(reader.ApplyFile(i, files[i].source.data(), made.data()), kBpsOk) << i;
    EXPECT_TRUE(SameBytes(files[i].target, made)) << i;
  }
}

// The rule: no TargetRead holds 16 bytes in a row that stand anywhere in the
// original of its file.
TEST(BpsWriter, NoSixteenBytesOfTheOriginalAsNewBytes) {
  for (const Change& change : Changes()) {
    SCOPED_TRACE(change.what);
    Bytes patch = MakePatch({{1, 2, change.source, change.target}});
    std::string original(change.source.begin(), change.source.end());
    for (const auto& action : PatchActions(patch)) {
      if (action.action != 1) continue;
      std::string literal(action.literal.begin(), action.literal.end());
      for (size_t i = 0; i + 16 <= literal.size(); ++i)
        ASSERT_EQ(original.find(literal.substr(i, 16)), std::string::npos)
            << "new bytes at " << i << " of a run of " << literal.size();
    }
  }
  // Exactly at the edge: pieces of 16 bytes of the original are all copied,
  // so that at most the byte before each is new (it may stand before the
  // piece in the original too).
  const Bytes noise = PseudoRandom(5000, 3);
  Bytes target = Pieces(noise, 16, 300, 1);
  size_t literalBytes = 0;
  for (const auto& action : PatchActions(MakePatch({{0, 0, noise, target}})))
    if (action.action == 1) literalBytes += action.literal.size();
  EXPECT_LE(literalBytes, 300u);
}

// A few changed bytes cost under 1% of the file beside the header, the list
// line and the checksums.
TEST(BpsWriter, SmallEditsMakeSmallPatches) {
  struct Edit {
    const char* what;
    size_t size;
    std::vector<size_t> flips;
  };
  const Edit edits[] = {
      {"one byte of 4,000", 4000, {2000}},
      {"three bytes of 4,000", 4000, {100, 2000, 3900}},
      {"five bytes of 20,000", 20000, {1, 5000, 10000, 15000, 19998}},
      {"ten bytes of 65,535",
       65535,
       {0, 7000, 14000, 21000, 28000, 35000, 42000, 49000, 56000, 65534}},
  };
  for (const Edit& edit : edits) {
    Bytes source = WordText(edit.size, 11);
    Bytes patch = MakePatch({{0, 3, source, Flipped(source, edit.flips)}});
    Bytes empty = MakePatch({{0, 3, source, source}});
    // An unchanged file is a header of less than a hundred bytes.
    EXPECT_LT(empty.size(), 100u) << edit.what;
    EXPECT_LT(patch.size() - empty.size(), edit.size / 100) << edit.what;
  }
}

TEST(BpsWriter, RefusesWhatAPatchCannotHold) {
  const Bytes small = BytesOf("small");
  const Bytes large(kBpsMaxFileSize + 1, 'x');
  struct Case {
    const char* what;
    std::vector<PatchFile> files;
    BpsProblem problem;
  };
  const Case cases[] = {
      {"an original too large", {{0, 0, large, small}}, kBpsFileTooLarge},
      {"a new content too large", {{0, 0, small, large}}, kBpsFileTooLarge},
      {"slots out of order", {{0, 5, small, small}, {0, 4, small, small}}, kBpsFilesOutOfOrder},
      {"disks out of order", {{1, 0, small, small}, {0, 335, small, small}}, kBpsFilesOutOfOrder},
      {"a file twice", {{2, 7, small, small}, {2, 7, small, small}}, kBpsFilesOutOfOrder},
      {"a 65th disk", {{64, 0, small, small}}, kBpsBadMetadata},
      {"a slot past the directory", {{0, 336, small, small}}, kBpsBadMetadata},
  };
  for (const Case& c : cases) {
    BpsProblem problem;
    EXPECT_TRUE(MakePatch(c.files, &problem).empty()) << c.what;
    EXPECT_EQ(problem, c.problem) << c.what;
  }
  // Every slot of 64 disks fits; one more file does not.
  BpsWriter writer;
  ASSERT_EQ(writer.Begin(), kBpsOk);
  for (int disk = 0; disk < kMaxDisks; ++disk)
    for (int slot = 0; slot < kDirEntryCount; ++slot)
      ASSERT_EQ(writer.AddFile(disk, slot, nullptr, 0, nullptr, 0), kBpsOk);
  EXPECT_EQ(writer.AddFile(kMaxDisks - 1, kDirEntryCount - 1, nullptr, 0, nullptr, 0),
            kBpsTooManyFiles);
}

}  // namespace
