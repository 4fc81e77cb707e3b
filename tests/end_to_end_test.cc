// End-to-end runs of the built zelvrin binary: each run happens in a fresh
// folder, and standard output, standard error, the status and every file the
// run leaves are compared byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/console_text.h"
#include "tests/support/files.h"
#include "tests/support/image_builder.h"
#include "tests/support/lzss_encoder.h"
#include "tests/support/plain_lzss.h"
#include "tests/support/run_tool.h"
#include "tests/support/same_bytes.h"
#include "tests/support/scenario.h"
#include "tests/support/test_content.h"

namespace {

using zelvrin_test::Bytes;
using zelvrin_test::BytesOf;
using zelvrin_test::CheckRows;
using zelvrin_test::CheckScenario;
using zelvrin_test::Console;
using zelvrin_test::EncodeLzss;
using zelvrin_test::Expectation;
using zelvrin_test::ExpectFiles;
using zelvrin_test::ExpectRun;
using zelvrin_test::FileHeaderBytes;
using zelvrin_test::Files;
using zelvrin_test::ImageMaker;
using zelvrin_test::Join;
using zelvrin_test::kImageName;
using zelvrin_test::kOpenErrorLine;
using zelvrin_test::LzssEncodeOptions;
using zelvrin_test::Noise;
using zelvrin_test::OutputName;
using zelvrin_test::PlainLzss;
using zelvrin_test::Prose;
using zelvrin_test::ReadFileBytes;
using zelvrin_test::ReportLine;
using zelvrin_test::RunOnImage;
using zelvrin_test::RunOptions;
using zelvrin_test::RunTool;
using zelvrin_test::SameBytes;
using zelvrin_test::Scenario;
using zelvrin_test::ScratchFolder;
using zelvrin_test::SharedDir;
using zelvrin_test::ToolRun;
using zelvrin_test::UnderLauncher;
using zelvrin_test::VolumeBuilder;
using zelvrin_test::WriteFileBytes;

const int kDirEntries = 336;

// Bytes

Bytes Take(const Bytes& b, size_t n) {
  return Bytes(b.begin(), b.begin() + (std::ptrdiff_t)n);
}

// What a run must give

std::string HeaderUnread(int track, int sector) {
  return "cannot read the file header (track " + std::to_string(track) + ", sector " +
         std::to_string(sector) + ")";
}

std::string SectorsBad(int bad, int of, int track, int sector) {
  return std::to_string(bad) + " of " + std::to_string(of) +
         " sectors missing or short (first: track " + std::to_string(track) + ", sector " +
         std::to_string(sector) + "); what was not read is written as zeros";
}

const char kRunsPast[] = "content runs past the file's sectors; the rest is written as zeros";
const char kDirectoryUnread[] =
    "cannot read the volume directory (track 1, sector 1); disk skipped";

// The reason the system gives for a failure: Linux's text for `error`, or
// under Wine whatever Windows said after `prefix`.
std::string Reason(const ToolRun& run, const std::string& prefix, int error) {
  size_t at = run.err.find(prefix);
  if (UnderLauncher() && at != std::string::npos)
    return run.err.substr(at + prefix.size(),
                          run.err.find_first_of("\r\n", at) - at - prefix.size());
  return strerror(error);
}

// Command line

TEST(E2eCommandLine, WrongCallsPrintOneMessageAndTouchNothing) {
  const std::string usage = "Usage: zelvrin (D88image)\n";
  const std::string openError = kOpenErrorLine;
  ASSERT_EQ(29u, openError.size());
  struct {
    const char* what;
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      // No image named at all.
      {"no argument", {}, usage},
      // Two readable images: still a wrong call, and neither is read.
      {"two arguments", {kImageName, kImageName}, usage},
      {"three arguments", {kImageName, "x", "y"}, usage},
      // The Shift_JIS open error, bytes as stored, no code page conversion.
      {"a path that does not exist", {"missing.d88"}, openError},
      // A folder holds no disk image, wherever it may be opened.
      {"a directory", {"."}, openError},
  };
  ImageMaker maker;
  maker.Stored(0, 0, 6, BytesOf("would be written by a run"));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchFolder dir;
    WriteFileBytes(dir.File(kImageName), maker.Make().image);
    ToolRun run = RunTool(row.args, dir.path());
    EXPECT_EQ(1, run.status);
    EXPECT_TRUE(SameBytes("", run.out)) << "standard output";
    EXPECT_TRUE(SameBytes(Console(row.err), run.err)) << "standard error";
    EXPECT_EQ(std::vector<std::string>{kImageName}, dir.List());
  }
}

// Only a regular file (or a block device) is read as an image: a named pipe,
// which would give its bytes once and could not be read by position, and a
// character device such as /dev/urandom, which would give random bytes for
// ever, or the console and NUL on Windows, are the open error, at once.
TEST(E2eCommandLine, ImagesThatAreNotFilesAreTheOpenError) {
  const std::string openError = kOpenErrorLine;
  ScratchFolder dir;
  std::vector<std::string> images = {"NUL", "CON"};
  if (!UnderLauncher()) {
    ASSERT_EQ(0, mkfifo(dir.File("pipe.d88").c_str(), 0600));
    images = {"pipe.d88"};
    for (const char* device : {"/dev/urandom", "/dev/zero", "/dev/null"})
      if (std::filesystem::exists(device)) images.push_back(device);
  }
  std::vector<std::string> before = dir.List();
  for (const std::string& image : images) {
    SCOPED_TRACE(image);
    ToolRun run = RunTool({image}, dir.path());
    EXPECT_EQ(1, run.status);
    EXPECT_TRUE(SameBytes("", run.out)) << "standard output";
    EXPECT_TRUE(SameBytes(Console(openError), run.err)) << "standard error";
    EXPECT_EQ(before, dir.List());
  }
}

// A file of /sys states 4096 bytes and holds far fewer: the message gives
// what it holds.
TEST(E2eCommandLine, SizesAreWhatTheFileHolds) {
  const char* kPseudoFile = "/sys/kernel/mm/transparent_hugepage/enabled";
  if (UnderLauncher() || !std::filesystem::exists(kPseudoFile))
    GTEST_SKIP() << "needs " << kPseudoFile;
  Bytes held = ReadFileBytes(kPseudoFile);
  ASSERT_LT(held.size(), 688u);
  ScratchFolder dir;
  ToolRun run = RunTool({kPseudoFile}, dir.path());
  EXPECT_EQ(2, run.status);
  EXPECT_EQ("zelvrin: disk 1: the image holds no disk (" + std::to_string(held.size()) +
                " bytes; a disk header needs 688)\n",
            run.err);
  EXPECT_TRUE(dir.List().empty());
}

// Report lines and the disk walk

// The three report lines as the format gives them, and the road of one file:
// slot 3 with entry 0C 00 02 starts at track 2 sector 3, two sectors long, is
// compressed and comes out as A003.
TEST(E2eReport, LinesOfStoredAndCompressedEntriesByteForByte) {
  VolumeBuilder volume;
  Bytes a003 = Prose(0x0612);
  Bytes stream003 = EncodeLzss(a003);
  ASSERT_LE(stream003.size(), 2048u - 8);
  Bytes file003 = Join(FileHeaderBytes(0x0345, 0x0612), stream003);
  file003.resize(2048);
  volume.AddFile(3, 12, file003, 2);  // 0C 00 02

  Bytes a004 = Noise(0x0123, 4);
  volume.AddFile(4, 14, Join(FileHeaderBytes(0x0123, 0x0123), a004), 1);  // 0E 00 01

  // Linear sector 0x020B = 523: track 104, sector 4, ten sectors up to track 106.
  Bytes a120 = Prose(0x2C81);
  Bytes stream120 = EncodeLzss(a120);
  ASSERT_LE(stream120.size(), 10u * 1024 - 8);
  Bytes file120 = Join(FileHeaderBytes(0x1F00, 0x2C81), stream120);
  file120.resize(10 * 1024);
  volume.AddFile(120, 0x020B, file120, 10);  // 0B 02 0A

  Expectation expect;
  expect.out =
      "FILE003: 0c 00 02 => TRACK = 02 SECTOR = 03 SIZE = 0612  ** 0612 0345\n"
      "FILE004: 0e 00 01 => TRACK = 02 SECTOR = 05 SIZE = 0123 \n"
      "FILE120: 0b 02 0a => TRACK = 104 SECTOR = 04 SIZE = 2c81  ** 2c81 1f00\n";
  expect.files = {{"A003", a003}, {"A004", a004}, {"A120", a120}};
  CheckScenario({volume.Build(), expect});
}

// Fewer bytes than one disk header: no disk, and the run says so.
Scenario NoDisk(size_t bytes) {
  Scenario s;
  s.image = Noise(bytes, 7);
  s.expect.err = "zelvrin: disk 1: the image holds no disk (" + std::to_string(bytes) +
                 (bytes == 1 ? " byte" : " bytes") + "; a disk header needs 688)\n";
  s.expect.status = 2;
  return s;
}

Scenario EmptyDiskThenFiles() {
  ImageMaker m(2);  // disk 1: every entry FF FF FF
  m.Stored(1, 5, 6, BytesOf("second disk, slot 5"));
  return m.Make();
}

Scenario GapInSlots() {
  ImageMaker m;
  m.Stored(0, 0, 6, BytesOf("slot 0"));
  m.Compressed(0, 2, 7, Prose(900));  // slot 1 stays FF FF FF
  return m.Make();
}

Scenario TwoDisks() {
  ImageMaker m(2);
  m.Stored(0, 0, 6, BytesOf("A000"));
  m.Stored(0, 1, 7, BytesOf("A001"));
  m.Compressed(1, 0, 6, Prose(3000));
  m.Stored(1, 335, 8, BytesOf("B335"));
  return m.Make();
}

// Entry 00 00 00 is used: linear sector 0, track 0 sector 1, length 0. Its
// header and a short stored body come from that one sector.
Scenario ZeroEntry() {
  ImageMaker m;
  Bytes content = BytesOf("track 0 sector 1");
  m.Add(0, 0, 0, Join(FileHeaderBytes(16, 16), content), 0, 16, content);
  Scenario s = m.Make();
  EXPECT_EQ("FILE000: 00 00 00 => TRACK = 00 SECTOR = 01 SIZE = 0010 \n", s.expect.out);
  return s;
}

TEST(E2eDiskWalk, EdgesOfTheWalk) {
  CheckRows({
      // No D88 disk header fits: no disk, no report line.
      {"empty image file", NoDisk(0)},
      {"1-byte image file", NoDisk(1)},
      {"687-byte image file", NoDisk(687)},
      {"a disk with all entries FF, then a disk with a file", EmptyDiskThenFiles()},
      {"slots 0 and 2 used, 1 empty", GapInSlots()},
      {"two disks: slots count from 000 again, names A then B", TwoDisks()},
      {"entry 00 00 00 reads track 0 sector 1", ZeroEntry()},
  });
}

// Only the first 64 disks are walked; the 64th disk's names begin with byte
// 0x80. Every disk has one file, in the slot of its own index, so every
// character of the name rule is written once (on Linux all are plain names:
// the 28th disk's backslash, the 60th's '|', 127 and 128).
TEST(E2eDiskWalk, SixtyFourDisksAtMost) {
  ImageMaker m(65);
  for (int disk = 0; disk < 65; ++disk)
    m.Stored(disk, disk, 6, BytesOf("disk " + std::to_string(disk + 1)));
  m.Unlisted(64);
  m.ChainProblem(65, "not walked: " + std::to_string(m.Disk(64).Build().size()) +
                         " bytes after the last disk (at most 64 disks are read)");
  Scenario s = m.Make();
  ASSERT_EQ(1u, s.expect.files.count("\x80"
                                     "063"));
  ScratchFolder dir;
  ToolRun run = RunOnImage(dir, s.image);
  EXPECT_TRUE(SameBytes(Console(s.expect.out), run.out)) << "standard output";
  EXPECT_EQ(0u, run.err.find(Console(s.expect.err))) << run.err;
  // Windows refuses or re-reads some of these names; its own tests show that.
  if (UnderLauncher()) return;
  ExpectRun(dir, run, s.expect);
}

// A damaged walk: no disk or entry borrows another's bytes

// Disk 2's directory cannot be read whole; disk 2 has entries that a walk
// with the wrong directory would list, and disk 1's entries must not appear
// twice. The walk goes on with disk 3.
Scenario DirectoryUnread(void (*damage)(VolumeBuilder&)) {
  ImageMaker m(3);
  m.Stored(0, 0, 6, BytesOf("disk 1 slot 0"));
  m.Compressed(0, 1, 7, Prose(2000));
  m.Stored(1, 0, 6, BytesOf("disk 2 slot 0"));
  m.Stored(1, 1, 7, BytesOf("disk 2 slot 1"));
  m.Stored(2, 3, 6, BytesOf("disk 3 slot 3"));
  damage(m.Disk(1));
  m.Unlisted(1);
  m.DiskProblem(1, kDirectoryUnread);
  Scenario s = m.Make();
  EXPECT_EQ("zelvrin: disk 2: cannot read the volume directory (track 1, sector 1); disk skipped\n",
            s.expect.err);
  return s;
}

// Disk size 0: the disk cannot hold its own header, so nothing says where
// another disk starts. One disk, not 64 copies of it; its tracks all lie
// beyond a disk size of 0.
Scenario ZeroDiskSize() {
  ImageMaker m;
  m.Stored(0, 0, 6, BytesOf("never reached"));
  zelvrin_test::DiskBuilder disk = m.Disk(0).ToDisk();
  disk.SetDiskSize(0);
  Scenario s;
  s.image = disk.Build();
  s.expect.err = "zelvrin: disk 2: not walked: " + std::to_string(s.image.size() - 688) +
                 " bytes after the last disk (disk 1 gives a disk size of 0)\n" +
                 "zelvrin: disk 1: " + kDirectoryUnread + "\n";
  s.expect.status = 2;
  return s;
}

// A disk header alone, 688 bytes: one disk without tracks.
Scenario HeaderOnly() {
  Scenario s;
  s.image = zelvrin_test::DiskBuilder().Build();
  EXPECT_EQ(688u, s.image.size());
  s.expect.err = "zelvrin: disk 1: " + std::string(kDirectoryUnread) + "\n";
  s.expect.status = 2;
  return s;
}

TEST(E2eDamagedWalk, UnreadableDirectorySkipsTheDisk) {
  CheckRows({
      {"directory sector missing", DirectoryUnread([](VolumeBuilder& v) { v.RemoveSector(5); })},
      // The first 512 bytes hold slots 0 to 165, enough for a wrong walk.
      {"directory sector of 512 bytes",
       DirectoryUnread([](VolumeBuilder& v) { v.SetSectorDataSize(5, 512, 512); })},
      {"track 1 absent", DirectoryUnread([](VolumeBuilder& v) {
         for (int linear = 5; linear < 10; ++linear) v.RemoveSector(linear);
       })},
      {"disk size 0", ZeroDiskSize()},
      {"header only", HeaderOnly()},
  });
}

// Slot 2 leaves non-zero sizes in its first sector; slot 3 (0C 00 02) has no
// first sector at all, so its line shows sizes 0000 and its file is empty.
Scenario HeaderMissing() {
  ImageMaker m;
  m.Stored(0, 2, 6, Noise(0x0612, 2));
  m.Disk(0).SetEntry(3, 0x0C, 0x00, 0x02).RemoveSector(12).RemoveSector(13);
  m.Line(0, 3, "FILE003: 0c 00 02 => TRACK = 02 SECTOR = 03 SIZE = 0000 \n");
  m.SetFile(0, 3, {});
  m.Problem(0, 3, "cannot read the file header (track 2, sector 3)");
  m.Problem(0, 3,
            "2 of 2 sectors missing or short (first: track 2, sector 3); what was not read is "
            "written as zeros");
  return m.Make();
}

// A first sector of 5 bytes: 78 00 AA BB 78. The sizes are 0078 and
// 0078 + (0 << 8), stored; the previous entry's header had 06 in byte 5,
// which would make fileSize 0678 and the body compressed. Sizes from a header
// that was not read whole say nothing of the content, so nothing is said of
// the content running past the sectors either.
Scenario HeaderOfFiveBytes() {
  ImageMaker m;
  m.Stored(0, 0, 6, Noise(0x0612, 3));
  m.Disk(0).WriteSector(12, {0x78, 0x00, 0xAA, 0xBB, 0x78}).SetSectorDataSize(12, 5, 5);
  m.Disk(0).SetEntry(1, 12, 0, 1);
  m.Line(0, 1, "FILE001: 0c 00 01 => TRACK = 02 SECTOR = 03 SIZE = 0078 \n");
  m.SetFile(0, 1, Bytes(0x78, 0));
  m.Problem(0, 1, HeaderUnread(2, 3));
  m.Problem(0, 1, SectorsBad(1, 1, 2, 3));
  return m.Make();
}

// Entries pointing far outside the 164 tracks: FF FF FE (linear sector
// 65,535, track 13,107, 254 sectors) and FE FF FF are used entries.
Scenario EntriesBeyondTheDisk() {
  ImageMaker m;
  m.Stored(0, 2, 6, Noise(300, 5));
  m.Disk(0).SetEntry(0, 0xFF, 0xFF, 0xFE).SetEntry(1, 0xFE, 0xFF, 0xFF);
  m.Line(0, 0, "FILE000: ff ff fe => TRACK = 13107 SECTOR = 01 SIZE = 0000 \n");
  m.Line(0, 1, "FILE001: fe ff ff => TRACK = 13106 SECTOR = 05 SIZE = 0000 \n");
  m.SetFile(0, 0, {});
  m.SetFile(0, 1, {});
  m.Problem(0, 0, HeaderUnread(13107, 1));
  m.Problem(0, 0, SectorsBad(254, 254, 13107, 1));
  m.Problem(0, 1, HeaderUnread(13106, 5));
  m.Problem(0, 1, SectorsBad(255, 255, 13106, 5));
  return m.Make();
}

TEST(E2eDamagedWalk, UnreadableHeaderGivesZeroSizesNeverAnEarlierOnes) {
  CheckRows({
      {"first sector missing", HeaderMissing()},
      {"first sector of 5 bytes", HeaderOfFiveBytes()},
      {"entries beyond the last track", EntriesBeyondTheDisk()},
  });
}

// Bytes of the image file that the chain of disks does not reach are said
// before the walk; the disks found are walked as always.
Scenario TwoDisksThen(const Bytes& tail) {
  ImageMaker m(2);
  m.Stored(0, 0, 6, BytesOf("disk 1"));
  m.Stored(1, 0, 6, BytesOf("disk 2"));
  Scenario s = m.Make();
  s.image = Join(s.image, tail);
  return s;
}

std::string NotWalked(int disk, size_t bytes, const std::string& why) {
  return "zelvrin: disk " + std::to_string(disk) + ": not walked: " + std::to_string(bytes) +
         (bytes == 1 ? " byte" : " bytes") + " after the last disk (" + why + ")\n";
}

// Disk 2 gives a disk size of 0 and a third disk follows: the chain cannot
// say where disk 3 starts. Disk 2 is walked, but its tracks lie beyond its
// size; the bytes after its header are not walked.
Scenario ZeroSizeBeforeMoreDisks() {
  ImageMaker m(3);
  m.Stored(0, 0, 6, BytesOf("disk 1"));
  m.Stored(1, 0, 6, BytesOf("disk 2"));
  m.Stored(2, 0, 6, BytesOf("disk 3"));
  Scenario s = m.Make();
  zelvrin_test::DiskBuilder second = m.Disk(1).ToDisk();
  second.SetDiskSize(0);
  Bytes first = m.Disk(0).Build(), secondBytes = second.Build(), third = m.Disk(2).Build();
  s.image = zelvrin_test::Concat({first, secondBytes, third});
  s.expect.out = ReportLine(0, 6, 0, 1, 6, 6);
  s.expect.files = {{"A000", BytesOf("disk 1")}};
  s.expect.err =
      NotWalked(3, secondBytes.size() - 688 + third.size(), "disk 2 gives a disk size of 0") +
      "zelvrin: disk 2: " + kDirectoryUnread + "\n";
  s.expect.status = 2;
  return s;
}

TEST(E2eDamagedWalk, BytesAfterTheLastDiskAreReported) {
  Scenario cut = TwoDisksThen(Noise(100, 80));
  cut.expect.err = NotWalked(3, 100, "a disk header needs 688");
  cut.expect.status = 2;
  Scenario oneByte = TwoDisksThen({0x5A});
  oneByte.expect.err = NotWalked(3, 1, "a disk header needs 688");
  oneByte.expect.status = 2;
  CheckRows({
      {"a last disk header cut short", cut},
      {"one byte after the last disk", oneByte},
      {"a disk size of 0 before more disks", ZeroSizeBeforeMoreDisks()},
      // The last disk ends exactly at the end of the file: nothing to say.
      {"two whole disks", TwoDisksThen({})},
      {"500 bytes", NoDisk(500)},
  });
}

// Extraction

Scenario OneFile(bool compressed, int start, const Bytes& content, int expectSectors = -1) {
  ImageMaker m;
  int next =
      compressed ? m.Compressed(0, 0, start, content, false) : m.Stored(0, 0, start, content);
  if (expectSectors >= 0) {
    EXPECT_EQ(expectSectors, next - start);
  }
  return m.Make();
}

Scenario AllLiterals65535() {
  ImageMaker m;
  Bytes content = Noise(65535, 9);
  // 8,192 flag bytes and 65,535 literals after the header: 73 sectors.
  EXPECT_EQ(73, m.Compressed(0, 0, 6, content, true) - 6);
  return m.Make();
}

// Sizes 0 and 0: stored and empty. fileSize 0 with another packedSize:
// compressed, expands to nothing.
Scenario EmptyFiles() {
  ImageMaker m;
  m.Add(0, 0, 6, FileHeaderBytes(0, 0), 1, 0, {});
  m.Add(0, 1, 7, Join(FileHeaderBytes(0x1234, 0), Noise(500, 1)), 1, 0x1234, {});
  return m.Make();
}

// Entry length 0 reads nothing past the first sector, which already holds a
// stored body of up to 1016 bytes whole.
Scenario StoredInLengthZero() {
  ImageMaker m;
  Bytes content = Noise(1016, 11);
  m.Add(0, 0, 6, Join(FileHeaderBytes(1016, 1016), content), 0, 1016, content);
  return m.Make();
}

// Pairs into every pre-filled area of the window: runs of one value, the
// ascending and descending bytes, zeros and spaces.
Bytes WindowPatterns() {
  Bytes b;
  for (int v = 0; v < 256; v += 17) b.insert(b.end(), 13, (uint8_t)v);
  for (int v = 0x30; v < 0x60; ++v) b.push_back((uint8_t)v);
  for (int v = 0xF0; v > 0xC0; --v) b.push_back((uint8_t)v);
  b.insert(b.end(), 40, 0);
  b.insert(b.end(), 60, ' ');
  return Join(b, Prose(500));
}

TEST(E2eExtraction, FilesComeOutByteForByte) {
  CheckRows({
      {"stored text", OneFile(false, 6, Prose(700))},
      {"compressed text", OneFile(true, 6, Prose(5000))},
      {"compressed, pairs into the pre-filled window", OneFile(true, 6, WindowPatterns())},
      // Linear sector 14 is track 2 (cylinder 1, head 0) sector 5; the file
      // goes on through track 3 (cylinder 1, head 1) into track 4 (cylinder 2).
      {"stored across head and cylinder", OneFile(false, 14, Noise(8 * 1024 - 8, 12), 8)},
      {"compressed across head and cylinder", OneFile(true, 14, Noise(7000, 13), 8)},
      {"fileSize 65,535 stored in 65 sectors", OneFile(false, 6, Noise(65535, 14), 65)},
      {"fileSize 65,535 as literals only in 73 sectors", AllLiterals65535()},
      {"fileSize 0: empty files", EmptyFiles()},
      {"1016 stored bytes with entry length 0", StoredInLengthZero()},
  });
}

// A000, A007 and C335; the 27th disk's names begin with '[' (code 91).
TEST(E2eExtraction, NamesFollowDiskAndSlot) {
  ImageMaker m(27);
  m.Stored(0, 0, 6, BytesOf("A000"));
  m.Stored(0, 7, 7, BytesOf("A007"));
  m.Stored(2, 335, 6, BytesOf("C335"));
  m.Stored(26, 0, 6, BytesOf("27th disk"));
  Scenario s = m.Make();
  std::vector<std::string> names;
  for (const auto& [name, content] : s.expect.files) names.push_back(name);
  EXPECT_EQ((std::vector<std::string>{"A000", "A007", "C335", "[000"}), names);
  CheckScenario(s);
}

// A second run in the same folder replaces the first run's files (also with
// shorter ones) and does not take them for files written earlier in its own
// run; names it does not make stay as they were.
TEST(E2eExtraction, SecondRunReplacesItsFilesOnly) {
  ImageMaker first;
  first.Stored(0, 0, 6, Noise(3000, 21));
  first.Compressed(0, 1, 9, Prose(4000));
  ImageMaker second;
  second.Stored(0, 0, 6, BytesOf("shorter"));
  Scenario a = first.Make(), b = second.Make();

  ScratchFolder dir;
  Bytes foreign = BytesOf("not the tool's");
  WriteFileBytes(dir.File("A999"), foreign);
  WriteFileBytes(dir.File("notes.txt"), foreign);
  Files leftAlone = {{"A999", foreign}, {"notes.txt", foreign}};

  Expectation expect = a.expect;
  expect.files.insert(leftAlone.begin(), leftAlone.end());
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + " of the first image");
    ExpectRun(dir, RunOnImage(dir, a.image), expect);
  }
  SCOPED_TRACE("the second image after the first");
  expect = b.expect;
  expect.files.insert(leftAlone.begin(), leftAlone.end());
  expect.files["A001"] = a.expect.files.at("A001");
  ExpectRun(dir, RunOnImage(dir, b.image), expect);
}

// Two disks in the manner of a game's data disks: text, a picture stored and
// compressed, a long file from head 0 through head 1 into the next cylinder,
// zeros, and a short text that pairs into the window's pre-fill.
TEST(E2eExtraction, MultiDiskImageComesBackWhole) {
  ImageMaker m(2);
  m.Stored(0, 0, 6, BytesOf("DISK 1\r\nA stored text file.\r\n"));
  m.Compressed(0, 1, 7, Prose(3500));
  int next = m.Stored(0, 5, 13, Prose(8 * 1024 - 8));
  next = m.Stored(0, 2, next, zelvrin_test::BmpPicture(48, 32));
  m.Compressed(0, 4, next, zelvrin_test::BmpPicture(48, 32));
  next = m.Compressed(1, 0, 6, Bytes(5000, 0));
  next = m.Stored(1, 1, next, BytesOf("DISK 2\r\n"));
  m.Compressed(1, 7, next, BytesOf("The window starts with a known pattern.   0123456789"));
  CheckScenario(m.Make());
}

// Files compressed by an independent encoder of this token format.
TEST(E2eExtraction, OkumuraVector) {
  std::string shared = SharedDir();
  if (shared.empty()) GTEST_SKIP() << "the shared folder with vectors/okumura is absent";
  std::string vector = shared + "/vectors/okumura";
  Expectation expect;
  Bytes report = ReadFileBytes(vector + "/expected/report.txt");
  expect.out.assign(report.begin(), report.end());
  for (int i = 0; i < 10; ++i) {
    std::string name = OutputName(0, i);
    expect.files[name] = ReadFileBytes(vector + "/expected/" + name);
  }
  ScratchFolder dir;
  ExpectRun(dir, RunOnImage(dir, ReadFileBytes(vector + "/okumura.d88")), expect);
}

// Damaged files: exactly fileSize bytes, this file's own bytes or zeros

// A file of five sectors from linear sector 12 (track 2, sectors 3 to 5, then
// track 3, sectors 1 and 2), stored or compressed as literals only, whose
// sectors at the given indexes deliver only so many bytes (0: the sector is
// missing). Every sector after a damaged one is still read into its place,
// and only the damaged places hold zeros.
Scenario Salvaged(bool compressed, const std::map<int, size_t>& damage) {
  const int kStart = 12, kSectors = 5;
  ImageMaker m;
  m.Stored(0, 0, 6, Noise(5 * 1024 - 8, 60));  // leaves the buffer dirty
  Bytes content = Noise(compressed ? 4400 : 5 * 1024 - 8, 61);
  Bytes body = content;
  uint16_t packed = (uint16_t)content.size();
  if (compressed) {
    LzssEncodeOptions literals;
    literals.literalsOnly = true;
    body = EncodeLzss(content, literals);
    packed = (uint16_t)body.size();
  }
  Bytes file = Join(FileHeaderBytes(packed, (uint16_t)content.size()), body);
  EXPECT_EQ(kStart + kSectors, m.Add(0, 1, kStart, file, -1, packed, content));

  file.resize(kSectors * 1024, 0);
  int first = -1;
  for (const auto& [index, delivered] : damage) {
    if (first < 0) first = index;
    if (delivered == 0)
      m.Disk(0).RemoveSector(kStart + index);
    else
      m.Disk(0).SetSectorDataSize(kStart + index, (uint16_t)delivered, delivered);
    std::fill(file.begin() + index * 1024 + (std::ptrdiff_t)delivered,
              file.begin() + (index + 1) * 1024, 0);
  }
  Bytes placed(file.begin() + 8, file.end());
  if (compressed) {
    PlainLzss plain;
    m.SetFile(0, 1, plain.Expand(placed, (int)content.size()));
    EXPECT_LE(8 + plain.BytesRead(), (size_t)kSectors * 1024) << "the stream stays in its sectors";
  } else {
    m.SetFile(0, 1, Take(placed, content.size()));
  }
  int linear = kStart + first;
  m.Problem(0, 1, SectorsBad((int)damage.size(), kSectors, linear / 5, linear % 5 + 1));
  return m.Make();
}

TEST(E2eDamagedExtraction, EveryReadableSectorOfADamagedFileIsKept) {
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "stored");
    CheckRows({
        {"a missing middle sector", Salvaged(compressed, {{2, 0}})},
        {"the sector after the header's missing", Salvaged(compressed, {{1, 0}})},
        {"two separate gaps", Salvaged(compressed, {{1, 0}, {3, 0}})},
        {"a short sector in the middle", Salvaged(compressed, {{2, 300}})},
        {"the last sector missing", Salvaged(compressed, {{4, 0}})},
    });
  }
  // The sectors are read and reported whether or not the file can be created.
  Scenario s = Salvaged(true, {{2, 0}});
  ScratchFolder dir;
  std::filesystem::create_directory(dir.File("A001"));
  ToolRun run = RunOnImage(dir, s.image);
  std::string prefix = "zelvrin: A001: cannot create file: ";
  s.expect.err = prefix + Reason(run, prefix, EISDIR) + "\n" + s.expect.err;
  s.expect.files.erase("A001");
  ExpectRun(dir, run, s.expect, {"A001"});
}

// The first record of a file announces 2048 bytes, and its second sector is
// missing: the first-sector read placed the record's extra 1024 bytes, which
// are this file's own, and the missing sector's place keeps them.
Scenario LongFirstRecordThenGap() {
  ImageMaker m;
  Bytes content = Noise(3000, 62);
  m.Stored(0, 0, 6, content);  // linear sectors 6 to 8: track 1, R 2 to 4
  m.Problem(0, 0, SectorsBad(1, 3, 1, 3));
  Scenario s = m.Make();
  zelvrin_test::DiskBuilder disk = m.Disk(0).ToDisk();
  Bytes file = Join(FileHeaderBytes(3000, 3000), content);
  disk.Record(1, 1).data = Bytes(file.begin(), file.begin() + 2048);
  disk.Record(1, 2).r = 9;  // R 3 is no longer on the track
  s.image = disk.Build();
  return s;
}

// The first record of a file announces 2048 bytes, and its second sector
// gives only 300: the first-sector read put the long record's extra bytes
// where the second sector goes, and the short sector's place holds its own
// 300 bytes, then zeros, never what the long record left after them.
Scenario ShortSectorAfterLongFirstRecord() {
  ImageMaker m;
  Bytes content = Noise(3000, 63);
  m.Stored(0, 0, 6, content);  // linear sectors 6 to 8: track 1, R 2 to 4
  m.Disk(0).SetSectorDataSize(7, 300, 300);
  Bytes written = content;
  std::fill(written.begin() + 1016 + 300, written.begin() + 2040, 0);
  m.SetFile(0, 0, written);
  m.Problem(0, 0, SectorsBad(1, 3, 1, 3));
  Scenario s = m.Make();
  zelvrin_test::DiskBuilder disk = m.Disk(0).ToDisk();
  Bytes file = Join(FileHeaderBytes(3000, 3000), content);
  disk.Record(1, 1).data = Join(Take(file, 1024), Noise(1024, 64));
  s.image = disk.Build();
  return s;
}

// A short second sector places 512 bytes that belong to its file only. The
// next file's second sector is missing, and its gap at the same offsets must
// read as zeros.
Scenario ShortSectorThenGap() {
  ImageMaker m;
  Bytes first = Noise(2000, 38);
  m.Stored(0, 0, 6, first);
  m.Disk(0).SetSectorDataSize(7, 512, 512);
  Bytes firstWritten = Take(first, 1016 + 512);
  firstWritten.resize(2000, 0);
  m.SetFile(0, 0, firstWritten);
  m.Problem(0, 0, SectorsBad(1, 2, 1, 3));
  Bytes second = Noise(2000, 39);
  m.Stored(0, 1, 8, second);
  m.Disk(0).RemoveSector(9);
  Bytes secondWritten = Take(second, 1016);
  secondWritten.resize(2000, 0);
  m.SetFile(0, 1, secondWritten);
  m.Problem(0, 1, SectorsBad(1, 2, 1, 5));
  return m.Make();
}

// The image ends 300 bytes into the data of its last sector, the second
// sector of a stored file at linear sectors 13 and 14: a short sector.
Scenario CutByEndOfFile() {
  ImageMaker m;
  m.Stored(0, 0, 6, Noise(5000, 32));
  Bytes content = Noise(2000, 33);
  m.Stored(0, 1, 13, content);
  Bytes written = Take(content, 1016 + 300);
  written.resize(2000, 0);
  m.SetFile(0, 1, written);
  m.Problem(0, 1, SectorsBad(1, 2, 2, 5));
  Scenario s = m.Make();
  s.image.resize(s.image.size() - (1024 - 300));
  return s;
}

// The entry's length (1 sector) is shorter than header and body (3,008
// bytes), with every sector present: the sectors after it hold the rest, but
// the entry does not cover them, so zeros stand in.
Scenario LengthShorterThanBody() {
  ImageMaker m;
  Bytes content = Noise(3000, 36);
  m.Add(0, 0, 6, Join(FileHeaderBytes(3000, 3000), content), 1, 3000, content);
  Bytes written = Take(content, 1016);
  written.resize(3000, 0);
  m.SetFile(0, 0, written);
  m.Problem(0, 0, kRunsPast);
  // Compressed: a stream that needs 8 bytes more than its one sector holds.
  Bytes packed = Prose(1100);
  LzssEncodeOptions literals;
  literals.literalsOnly = true;
  Bytes stream = EncodeLzss(packed, literals);
  Bytes file = Join(FileHeaderBytes((uint16_t)stream.size(), 1100), stream);
  m.Add(0, 1, 9, file, 1, (int)stream.size(), packed);
  file.resize(1024);
  m.SetFile(0, 1, PlainLzss().Expand(Bytes(file.begin() + 8, file.end()), 1100));
  m.Problem(0, 1, kRunsPast);
  return m.Make();
}

// Some sectors are missing, but the body lies wholly in what arrived: only
// the sectors are reported.
Scenario BodyFitsWhatArrived() {
  ImageMaker m;
  Bytes content = Noise(1016, 37);
  m.Add(0, 0, 6, Join(FileHeaderBytes(1016, 1016), content), 2, 1016, content);
  m.Disk(0).RemoveSector(7);
  m.Problem(0, 0, SectorsBad(1, 2, 1, 3));
  // Sector 9 removed, sector 10 on track 2, which the disk does not have.
  m.Add(0, 1, 8, Join(FileHeaderBytes(9, 0), Noise(100, 38)), 3, 9, {});
  m.Disk(0).RemoveSector(9);
  m.Problem(0, 1, SectorsBad(2, 3, 1, 5));
  return m.Make();
}

// Big files fill the buffer, then damaged files follow on the same disk and
// on the next one: their gaps must be zeros, never a big file's bytes, and an
// unread header gives sizes 0000, not the previous entry's.
Scenario DamagedAfterBigFiles() {
  ImageMaker m(2);
  m.Stored(0, 0, 6, Noise(30 * 1024 - 8, 40));
  Bytes content = Noise(3000, 41);
  m.Stored(0, 1, 36, content);  // track 7, sector 2
  m.Disk(0).RemoveSector(37).RemoveSector(38);
  Bytes written = Take(content, 1016);
  written.resize(3000, 0);
  m.SetFile(0, 1, written);
  m.Problem(0, 1, SectorsBad(2, 3, 7, 3));
  m.Stored(0, 2, 39, Noise(30 * 1024 - 8, 42));

  m.Stored(1, 0, 6, content);
  m.Disk(1).RemoveSector(7).RemoveSector(8);
  m.SetFile(1, 0, written);
  m.Problem(1, 0, SectorsBad(2, 3, 1, 3));
  m.Disk(1).SetEntry(1, 20, 0, 4).RemoveSector(20);
  m.Line(1, 1, ReportLine(1, 20, 0, 4, 0, 0));
  m.SetFile(1, 1, {});
  m.Problem(1, 1, HeaderUnread(4, 1));
  m.Problem(1, 1, SectorsBad(1, 4, 4, 1));
  return m.Make();
}

TEST(E2eDamagedExtraction, ShortReadsGiveZeroFilledFiles) {
  CheckRows({
      {"a long first record fills the place of a missing second sector", LongFirstRecordThenGap()},
      {"a short sector after a long first record is its own bytes, then zeros",
       ShortSectorAfterLongFirstRecord()},
      {"bytes of a short sector do not outlive their file", ShortSectorThenGap()},
      {"image cut inside the last sector", CutByEndOfFile()},
      {"content runs past the entry's sectors, all of them present", LengthShorterThanBody()},
      {"sectors missing, body complete", BodyFitsWhatArrived()},
      {"no bytes of an earlier file or disk", DamagedAfterBigFiles()},
  });
}

// What stands in the folder before the run, and around it

Scenario TwoSmallFiles() {
  ImageMaker m;
  m.Stored(0, 0, 6, Noise(100, 50));
  m.Compressed(0, 1, 7, Prose(6000));
  return m.Make();
}

bool IsLink(const std::string& path) {
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path));
}

// A name already taken by something other than a plain file is replaced by
// the output file, and whatever that something pointed to or shared its
// contents with is left as it was.
TEST(E2eOutputFiles, ATakenNameIsReplacedNeverFollowed) {
  if (UnderLauncher()) GTEST_SKIP() << "needs POSIX links and named pipes";
  const Bytes kOutside = BytesOf("a file outside the working folder\n");
  struct {
    const char* what;
    void (*prepare)(const std::string& name, const std::string& outsideFile);
  } rows[] = {
      {"symbolic link to a file outside",
       [](const std::string& name, const std::string& outsideFile) {
         ASSERT_EQ(0, symlink(outsideFile.c_str(), name.c_str()));
       }},
      {"dangling symbolic link to a name outside",
       [](const std::string& name, const std::string& outsideFile) {
         ASSERT_EQ(0, symlink((outsideFile + ".absent").c_str(), name.c_str()));
       }},
      {"hard link to a file outside",
       [](const std::string& name, const std::string& outsideFile) {
         ASSERT_EQ(0, link(outsideFile.c_str(), name.c_str()));
       }},
      // Opening it would wait for a reader for ever.
      {"named pipe", [](const std::string& name,
                        const std::string&) { ASSERT_EQ(0, mkfifo(name.c_str(), 0600)); }},
  };
  for (const auto& row : rows) {
    for (const char* name : {"A000", "A001"}) {
      SCOPED_TRACE(std::string(row.what) + " as " + name);
      Scenario s = TwoSmallFiles();
      ScratchFolder dir, outside;
      std::string outsideFile = outside.File("precious");
      WriteFileBytes(outsideFile, kOutside);
      row.prepare(dir.File(name), outsideFile);
      ExpectRun(dir, RunOnImage(dir, s.image), s.expect);
      EXPECT_TRUE(SameBytes(kOutside, ReadFileBytes(outsideFile))) << "the file outside";
      EXPECT_EQ(std::vector<std::string>{"precious"}, outside.List()) << "the folder outside";
    }
  }
}

TEST(E2eOutputFiles, NameTakenByAFolder) {
  Scenario s = TwoSmallFiles();
  ScratchFolder dir;
  std::filesystem::create_directory(dir.File("A000"));
  ToolRun run = RunOnImage(dir, s.image);
  std::string prefix = "zelvrin: A000: cannot create file: ";
  s.expect.err = prefix + Reason(run, prefix, EISDIR) + "\n";
  s.expect.status = 2;
  s.expect.files.erase("A000");
  ExpectRun(dir, run, s.expect, {"A000"});
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("A000")));
}

// The image is never written: not under its own name, not through a hard
// link, and the disks after the refused name are walked whole.
TEST(E2eOutputFiles, TheImageIsNeverAnOutputFile) {
  ImageMaker m(2);
  m.Stored(0, 0, 6, Noise(3000, 70));
  m.Compressed(0, 1, 9, Prose(5000));
  m.Stored(1, 1, 6, BytesOf("B001"));
  m.Stored(1, 2, 7, Noise(2000, 71));
  Scenario base = m.Make();

  SCOPED_TRACE("the image named A000");
  {
    ScratchFolder dir;
    WriteFileBytes(dir.File("A000"), base.image);
    ToolRun run = RunTool({"A000"}, dir.path());
    Expectation expect = base.expect;
    expect.err = "zelvrin: A000: is the image being read; not written\n";
    expect.status = 2;
    expect.files["A000"] = base.image;
    EXPECT_EQ(expect.status, run.status);
    EXPECT_TRUE(SameBytes(Console(expect.out), run.out));
    EXPECT_TRUE(SameBytes(Console(expect.err), run.err));
    ExpectFiles(dir, expect.files);
  }
  if (UnderLauncher()) return;
  SCOPED_TRACE("a hard link B001 to the image");
  {
    ScratchFolder dir;
    Expectation expect = base.expect;
    expect.err = "zelvrin: B001: is the image being read; not written\n";
    expect.status = 2;
    expect.files["B001"] = base.image;
    WriteFileBytes(dir.File(kImageName), base.image);
    ASSERT_EQ(0, link(dir.File(kImageName).c_str(), dir.File("B001").c_str()));
    ExpectRun(dir, RunTool({kImageName}, dir.path()), expect);
    EXPECT_TRUE(SameBytes(base.image, ReadFileBytes(dir.File(kImageName))));
  }
}

// A write that fails (here past the file size limit of the process, EFBIG,
// whose signal SIGXFSZ would end the run) is reported, what was written of
// the file is removed, and the run goes on to its report and its end.
TEST(E2eOutputFiles, WriteFailureIsReported) {
  if (UnderLauncher()) GTEST_SKIP() << "needs a POSIX file size limit";
  Scenario s = TwoSmallFiles();
  ScratchFolder dir;
  WriteFileBytes(dir.File(kImageName), s.image);
  RunOptions limit;
  limit.fileSizeLimit = 1000;  // A000 has 100 bytes, A001 6000
  ToolRun run = RunTool({kImageName}, dir.path(), limit);
  s.expect.err = std::string("zelvrin: A001: cannot write file: ") + strerror(EFBIG) + "\n";
  s.expect.status = 2;
  // The first 1000 bytes would pass for the file: they are removed.
  s.expect.files.erase("A001");
  ExpectRun(dir, run, s.expect);
}

// The LZSS window carries on from A000 to A001 whatever stands in the
// folder: A001's stream (00 EE FF, a copy of 18 bytes from position 4078)
// reads what A000's expansion left there, also when A000 cannot be written.
TEST(E2eOutputFiles, TheWindowCarriesOnPastAFileNotWritten) {
  ImageMaker m;
  Bytes a000 = Prose(1000);
  m.Compressed(0, 0, 6, a000);
  Bytes a001(a000.begin(), a000.begin() + 18);
  m.Add(0, 1, 8, Join(FileHeaderBytes(3, 18), {0x00, 0xEE, 0xFF}), -1, 3, a001);
  Scenario s = m.Make();
  CheckScenario(s);

  ScratchFolder dir;
  std::filesystem::create_directory(dir.File("A000"));
  ToolRun run = RunOnImage(dir, s.image);
  std::string prefix = "zelvrin: A000: cannot create file: ";
  s.expect.err = prefix + Reason(run, prefix, EISDIR) + "\n";
  s.expect.status = 2;
  s.expect.files.erase("A000");
  ExpectRun(dir, run, s.expect, {"A000"});
}

// 64 disks of full volumes: every slot used, 21,504 files; the entries of a
// disk share one sector that names the disk.
Scenario SixtyFourFullDisks() {
  ImageMaker m(64);
  for (int disk = 0; disk < 64; ++disk) {
    Bytes content = BytesOf("disk " + std::to_string(disk + 1) + "\n");
    Bytes file = Join(FileHeaderBytes((uint16_t)content.size(), (uint16_t)content.size()), content);
    for (int slot = 0; slot < kDirEntries; ++slot)
      m.Add(disk, slot, 6, file, 1, (int)content.size(), content);
  }
  return m.Make();
}

// A link planted between two output names before the run, s000 -> r000 (the
// 51st and 50th disks): r000, written by this run, is never written again.
TEST(E2eOutputFiles, EveryFileOfTheRunStaysProtected) {
  if (UnderLauncher()) GTEST_SKIP() << "needs a POSIX symbolic link";
  Scenario s = SixtyFourFullDisks();
  ScratchFolder dir;
  ASSERT_EQ(0, symlink("r000", dir.File("s000").c_str()));
  ExpectRun(dir, RunOnImage(dir, s.image), s.expect);
  EXPECT_FALSE(IsLink(dir.File("s000")));
}

// Report lines that cannot be written: one message at the end, status 2, and
// every file written all the same. Closed standard descriptors never become
// output files.
TEST(E2eOutputFiles, StandardOutputIsChecked) {
  if (UnderLauncher()) GTEST_SKIP() << "needs POSIX descriptors";
  struct {
    const char* what;
    RunOptions options;
    int error;  // the expected failure of the report, 0 for none
    bool err;   // standard error is captured
    bool lineRead;
    bool longReport;  // the report fills the stream's buffer many times over
  } rows[] = {
      {"standard output on /dev/full", RunOptions(), ENOSPC, true, false, false},
      {"standard output closed", RunOptions(), EBADF, true, false, false},
      {"standard input and standard error closed", RunOptions(), 0, false, false, false},
      {"| head -1", RunOptions(), EPIPE, true, true, true},
      {"a long report on /dev/full", RunOptions(), ENOSPC, true, false, true},
  };
  rows[0].options.stdoutPath = "/dev/full";
  rows[1].options.closeStdout = true;
  rows[2].options.closeStdin = rows[2].options.closeStderr = true;
  rows[3].options.stdoutLinesRead = 1;
  rows[4].options.stdoutPath = "/dev/full";

  // A problem of its own, whose message must not land in a file.
  ImageMaker m;
  m.Stored(0, 0, 6, Noise(100, 50));
  m.Compressed(0, 1, 7, Prose(6000));
  m.Disk(0).SetEntry(2, 40, 0, 1);
  m.Line(0, 2, ReportLine(2, 40, 0, 1, 0, 0));
  m.SetFile(0, 2, {});
  m.Problem(0, 2, HeaderUnread(8, 1));
  m.Problem(0, 2, SectorsBad(1, 1, 8, 1));
  Scenario small = m.Make();
  Scenario full = SixtyFourFullDisks();  // its report fills any pipe
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Scenario& s = row.longReport ? full : small;
    ScratchFolder dir;
    WriteFileBytes(dir.File(kImageName), s.image);
    ToolRun run = RunTool({kImageName}, dir.path(), row.options);
    std::string err = row.err ? s.expect.err : "";
    if (row.error != 0)
      err += std::string("zelvrin: standard output: cannot write: ") + strerror(row.error) + "\n";
    EXPECT_EQ(row.error != 0 || !s.expect.err.empty() ? 2 : 0, run.status);
    EXPECT_TRUE(SameBytes(err, run.err)) << "standard error:\n" << run.err;
    if (row.lineRead) {
      EXPECT_TRUE(SameBytes(s.expect.out.substr(0, s.expect.out.find('\n') + 1), run.out));
    }
    ExpectFiles(dir, s.expect.files);
  }
}

// Images made by other tools: no game volume, every directory unreadable

TEST(E2eRealworld, NoVolumeOnRealImages) {
  std::string shared = SharedDir();
  if (shared.empty()) GTEST_SKIP() << "the shared folder with realworld images is absent";
  struct {
    const char* file;
    int disks;
  } rows[] = {
      {"hubasic-2d.d88", 1},           {"cpm-2d.d88", 1},      {"lsx-mixed-sizes.d88", 1},
      {"truncated-last-track.d88", 1}, {"three-disks.d88", 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    std::string path = shared + "/realworld/" + row.file;
    if (!std::filesystem::exists(path)) {
      ADD_FAILURE() << path << " is missing";
      continue;
    }
    Expectation expect;
    for (int disk = 1; disk <= row.disks; ++disk)
      expect.err += "zelvrin: disk " + std::to_string(disk) + ": " + kDirectoryUnread + "\n";
    expect.status = 2;
    ScratchFolder dir;
    ExpectRun(dir, RunOnImage(dir, ReadFileBytes(path)), expect);
  }
}

}  // namespace
