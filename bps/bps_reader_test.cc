// The reader against damaged and hostile patches: each is refused by Open
// with the problem that names it, or by ApplyFile when only the originals can
// show it; nothing is read or written outside the patch and the target.
#include "bps/bps_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bps/crc32.h"
#include "tests/support/bps_patch.h"
#include "tests/support/test_content.h"

namespace {

using zelvrin_test::AssemblePatch;
using zelvrin_test::BpsAction;
using zelvrin_test::BpsFileLine;
using zelvrin_test::BpsNumber;
using zelvrin_test::BpsOffset;
using zelvrin_test::Bytes;
using zelvrin_test::BytesOf;
using zelvrin_test::FixPatchChecksum;
using zelvrin_test::Join;
using zelvrin_test::MakePatch;
using zelvrin_test::Prose;

// The original and the new content differ from their first few bytes on, and each is long enough
// for the ten-byte copies below to leave room for new bytes after them.
const Bytes kSource = BytesOf("the original text of a file, long enough to copy from");
const Bytes kTarget = BytesOf("the new text of a file, long enough to copy from it");

// Takes the checksum that the list's lines and the trailer hold, so tests can give the right sums
// or, on purpose, wrong ones.
uint32_t CrcOf(const Bytes& bytes) {
  return Crc32(bytes.data(), bytes.size());
}

// The first line that Open requires. Patches whose metadata lacks it are refused as
// kBpsNotZelvrin, and a different version number is refused as kBpsOtherVersion.
const std::string kHead = kBpsMetadataFirstLine;
// Names slot 3 of the first disk and gives the sizes and checksums of kSource and kTarget. Several
// cases cut or splice this line to damage one field.
const std::string kLine = BpsFileLine("A003", kSource, kTarget);

// A patch of one file, A003, from kSource to kTarget, with `actions`.
Bytes OneFile(const Bytes& actions) {
  // The trailer's whole checksums equal this one file's, so ApplyFile's final comparison holds
  // once the file is made.
  return AssemblePatch(kSource.size(), kTarget.size(), kHead + kLine, actions, CrcOf(kSource),
                       CrcOf(kTarget));
}

// kTarget as new bytes alone.
Bytes AsLiterals() {
  // One TargetRead (kind 1) as long as kTarget, followed by all its bytes, so the actions make
  // exactly the listed new size.
  return Join(BpsAction(1, kTarget.size()), kTarget);
}

// `count` empty files, A000 on.
std::string EmptyFiles(int count) {
  std::string list = kHead;
  for (int i = 0; i < count; ++i) {
    char name[kOutputNameSize];
    // `% kMaxDisks` keeps every name a valid output name however large `count` is. A patch with
    // too many files is therefore refused for its count, not for a bad line.
    FormatOutputName(name, i / kDirEntryCount % kMaxDisks, i % kDirEntryCount);
    list += BpsFileLine(name, Bytes(), Bytes());
  }
  return list;
}

TEST(BpsReader, ValidPatchesOpen) {
  // In the second patch, a SourceRead of 4 gives "abcd". The TargetCopy of 6 from offset 0 then
  // reads target positions 0 to 5 while writing 4 to 9, so positions 4 and 5 come from bytes it
  // has just made: "abcdabcdab".
  const Bytes patches[] = {
      OneFile(AsLiterals()),
      // Copies of every kind, a TargetCopy running on into what it makes.
      AssemblePatch(4, 10, kHead + BpsFileLine("B000", BytesOf("abcd"), BytesOf("abcdabcdab")),
                    Join(Join(BpsAction(0, 4), BpsAction(3, 6)), BpsOffset(0)),
                    CrcOf(BytesOf("abcd")), CrcOf(BytesOf("abcdabcdab"))),
      AssemblePatch(0, 0, EmptyFiles(kBpsMaxFiles), Bytes(), 0, 0),
      AssemblePatch(0, 0, kHead, Bytes(), 0, 0),  // no file at all
  };
  for (const Bytes& patch : patches) {
    BpsReader reader;
    EXPECT_EQ(reader.Open(patch.data(), patch.size()), kBpsOk);
  }
}

TEST(BpsReader, RefusesDamagedAndHostilePatches) {
  // The second patch above (B000, "abcd" to "abcdabcdab") shows that a copy may run into the bytes
  // it makes.
  const Bytes good = OneFile(AsLiterals());
  Bytes flipped = good;
  // The patch checksum is left unchanged here, so only that checksum can show the change.
  flipped[30] ^= 1;
  Bytes wrongTrailer = good;
  // The patch checksum is the last four bytes, least significant first. This flips the top bit of
  // its high byte.
  wrongTrailer.back() ^= 0x80;
  Bytes otherMagic = good;
  // The checksum is recomputed after the magic changes, so Open must refuse "BPS2" by its magic
  // and not by its checksum.
  otherMagic[3] = '2';
  FixPatchChecksum(&otherMagic);
  std::string twoLines = kHead + kLine + BpsFileLine("A004", kSource, kTarget);
  Bytes twoFiles = AssemblePatch(2 * kSource.size(), 2 * kTarget.size(), twoLines,
                                 Join(AsLiterals(), AsLiterals()), 0, 0);
  Bytes longMetadata = Join(
      Join(BytesOf("BPS1"), Join(Join(BpsNumber(0), BpsNumber(0)), BpsNumber(1000))), Bytes(16, 0));
  FixPatchChecksum(&longMetadata);
  struct Case {
    const char* what;
    Bytes patch;
    BpsProblem problem;
  };
  // Each case damages one thing and keeps the rest valid, so the problem returned names that one
  // fault. Open's order of checks decides which problem comes first.
  const Case cases[] = {
      {"empty", Bytes(), kBpsCutShort},
      {"the magic alone", BytesOf("BPS1"), kBpsCutShort},
      {"another format", BytesOf("PATCH\x00\x00\x05"), kBpsNotBps},
      {"another BPS version", otherMagic, kBpsNotBps},
      {"a byte changed", flipped, kBpsBadChecksum},
      {"the patch checksum changed", wrongTrailer, kBpsBadChecksum},
      {"metadata of another tool",
       AssemblePatch(kSource.size(), kTarget.size(), "<?xml version=\"1.0\"?>", AsLiterals(), 0, 0),
       kBpsNotZelvrin},
      {"no metadata", AssemblePatch(kSource.size(), kTarget.size(), "", AsLiterals(), 0, 0),
       kBpsNotZelvrin},
      {"a later version",
       AssemblePatch(kSource.size(), kTarget.size(), "zelvrin-patch 2\n" + kLine, AsLiterals(), 0,
                     0),
       kBpsOtherVersion},
      {"a line cut short",
       AssemblePatch(kSource.size(), kTarget.size(), kHead + kLine.substr(0, 34), AsLiterals(), 0,
                     0),
       kBpsBadMetadata},
      {"a size of six digits",
       AssemblePatch(kSource.size(), kTarget.size(), kHead + "A003 065536 1a2b3c4d 04701 9f8e7d6\n",
                     AsLiterals(), 0, 0),
       kBpsBadMetadata},
      {"a name that is no output name",
       AssemblePatch(kSource.size(), kTarget.size(), kHead + "A0b3" + kLine.substr(4), AsLiterals(),
                     0, 0),
       kBpsBadMetadata},
      {"files out of order",
       AssemblePatch(2 * kSource.size(), 2 * kTarget.size(),
                     kHead + BpsFileLine("A004", kSource, kTarget) + kLine,
                     Join(AsLiterals(), AsLiterals()), 0, 0),
       kBpsFilesOutOfOrder},
      {"a file twice",
       AssemblePatch(2 * kSource.size(), 2 * kTarget.size(), kHead + kLine + kLine,
                     Join(AsLiterals(), AsLiterals()), 0, 0),
       kBpsFilesOutOfOrder},
      {"more files than an image holds",
       AssemblePatch(0, 0, EmptyFiles(kBpsMaxFiles + 1), {}, 0, 0), kBpsTooManyFiles},
      {"a hundred thousand files", AssemblePatch(0, 0, EmptyFiles(100000), {}, 0, 0),
       kBpsTooManyFiles},
      {"a source size that is not the list's",
       AssemblePatch(kSource.size() + 1, kTarget.size(), kHead + kLine, AsLiterals(), 0, 0),
       kBpsSizesDisagree},
      {"a target size that is not the list's",
       AssemblePatch(kSource.size(), 1ull << 40, kHead + kLine, AsLiterals(), 0, 0),
       kBpsSizesDisagree},
      {"metadata longer than the patch", longMetadata, kBpsCutShort},
      {"no actions", OneFile(Bytes()), kBpsActionsDisagree},
      {"too few new bytes", OneFile(Join(BpsAction(1, 5), Bytes(5, 'x'))), kBpsActionsDisagree},
      {"actions after the last file", OneFile(Join(AsLiterals(), BpsAction(0, 1))),
       kBpsActionsDisagree},
      {"new bytes past the patch's end", OneFile(Join(BpsAction(1, kTarget.size()), Bytes(3, 'x'))),
       kBpsBadAction},
      {"an action longer than its file", OneFile(Join(BpsAction(1, 1000), Bytes(1000, 'x'))),
       kBpsBadAction},
      {"a SourceRead past the original",
       AssemblePatch(4, 10, kHead + BpsFileLine("A000", Bytes(4, 'a'), Bytes(10, 'a')),
                     BpsAction(0, 10), 0, 0),
       kBpsBadAction},
      {"a SourceCopy past the original",
       OneFile(Join(Join(BpsAction(2, 10), BpsOffset((int64_t)kSource.size() - 5)),
                    Join(BpsAction(1, kTarget.size() - 10), Bytes(kTarget.size() - 10, 'x')))),
       kBpsBadAction},
      {"a SourceCopy before the original",
       OneFile(Join(Join(BpsAction(2, 10), BpsOffset(-1)),
                    Join(BpsAction(1, kTarget.size() - 10), Bytes(kTarget.size() - 10, 'x')))),
       kBpsBadAction},
      {"a SourceCopy into the next file's original",
       AssemblePatch(
           2 * kSource.size(), 2 * kTarget.size(), twoLines,
           Join(Join(Join(BpsAction(2, 10), BpsOffset((int64_t)kSource.size() + 2)),
                     Join(BpsAction(1, kTarget.size() - 10), Bytes(kTarget.size() - 10, 'x'))),
                AsLiterals()),
           0, 0),
       kBpsBadAction},
      {"a TargetCopy of bytes not yet made",
       OneFile(Join(Join(BpsAction(3, 4), BpsOffset(0)),
                    Join(BpsAction(1, kTarget.size() - 4), Bytes(kTarget.size() - 4, 'x')))),
       kBpsBadAction},
      {"a TargetCopy from the file before",
       AssemblePatch(
           2 * kSource.size(), 2 * kTarget.size(), twoLines,
           Join(AsLiterals(), Join(Join(BpsAction(3, kTarget.size()), BpsOffset(0)), Bytes())), 0,
           0),
       kBpsBadAction},
      {"an offset of 2^62",
       OneFile(Join(Join(BpsAction(2, 4), BpsNumber(1ull << 62)),
                    Join(BpsAction(1, kTarget.size() - 4), Bytes(kTarget.size() - 4, 'x')))),
       kBpsBadAction},
      {"a number that never ends", OneFile(Bytes(20, 0x00)), kBpsBadAction},
  };
  // A patch of two files applies; it is only the copies above that are wrong.
  BpsReader reader;
  // Opening a good patch first lets each refused patch below show that a failing Open sets
  // FileCount back to 0 and does not keep the earlier count.
  EXPECT_EQ(reader.Open(twoFiles.data(), twoFiles.size()), kBpsOk);
  for (const Case& c : cases) {
    EXPECT_EQ(reader.Open(c.patch.data(), c.patch.size()), c.problem) << c.what;
    EXPECT_EQ(reader.FileCount(), 0) << c.what;
  }
}

// Cut at every length, a patch is refused, never read past its end.
TEST(BpsReader, EveryShorterLengthIsRefused) {
  // Two files of different sizes, so that some cut falls in each part: head, list, each file's
  // actions and the trailer.
  Bytes patch = MakePatch({{0, 1, Prose(3000), Prose(2000)}, {0, 2, Prose(100), Prose(400)}});
  ASSERT_FALSE(patch.empty());
  for (size_t size = 0; size < patch.size(); ++size) {
    // The copy holds exactly `size` bytes, so any read past its end lands outside the allocation,
    // where the address sanitizer reports it.
    Bytes cut(patch.begin(), patch.begin() + (long)size);  // exactly its size, for the sanitizer
    BpsReader reader;
    EXPECT_NE(reader.Open(cut.data(), cut.size()), kBpsOk) << size;
  }
}

// What only the originals and the results can show.
TEST(BpsReader, ApplyChecksTheOriginalAndTheResult) {
  struct Case {
    const char* what;
    Bytes patch;
    Bytes source;
    BpsProblem problem;
  };
  // The first 26 characters of kLine run up to the target checksum. "00000000" replaces only that
  // checksum, and the trailer's sums stay correct. Whole sums of 1 and 2 can disagree only after
  // the last file has been made.
  const Case cases[] = {
      {"the original", OneFile(AsLiterals()), kSource, kBpsOk},
      {"another original of the same size", OneFile(AsLiterals()), Bytes(kSource.size(), 'x'),
       kBpsSourceMismatch},
      {"a result without the listed checksum",
       AssemblePatch(kSource.size(), kTarget.size(), kHead + kLine.substr(0, 26) + "00000000\n",
                     AsLiterals(), CrcOf(kSource), CrcOf(kTarget)),
       kSource, kBpsTargetMismatch},
      {"whole checksums that do not hold",
       AssemblePatch(kSource.size(), kTarget.size(), kHead + kLine, AsLiterals(), 1, 2), kSource,
       kBpsWholeSumsDisagree},
  };
  for (const Case& c : cases) {
    BpsReader reader;
    ASSERT_EQ(reader.Open(c.patch.data(), c.patch.size()), kBpsOk) << c.what;
    // Sized exactly to the file's listed targetSize, so any write past the file shows up.
    Bytes made(kTarget.size());
    // Each patch has one file, so applying file 0 also completes the in-order run that triggers
    // the comparison of the trailer's whole checksums.
    EXPECT_EQ(reader.ApplyFile(0, c.source.data(), made.data()), c.problem) << c.what;
  }
}

}  // namespace
