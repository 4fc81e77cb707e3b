// Round trips through both programs: zelvrin takes the files out, they are
// edited in the folder, zelvrin-pack puts them back into a new image, and
// zelvrin takes them out of that again. Each run happens in a fresh folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "d88/d88_image.h"
#include "tests/support/image_builder.h"
#include "tests/support/lzss_encoder.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_bytes.h"
#include "volume/volume.h"

namespace {

using zelvrin_test::Bytes;
using zelvrin_test::Console;
using zelvrin_test::FileHeaderBytes;
using zelvrin_test::Join;
using zelvrin_test::Noise;
using zelvrin_test::OutputName;
using zelvrin_test::Prose;
using zelvrin_test::ReadFileBytes;
using zelvrin_test::RunPack;
using zelvrin_test::RunTool;
using zelvrin_test::SameBytes;
using zelvrin_test::TempDir;
using zelvrin_test::Text;
using zelvrin_test::ToolRun;
using zelvrin_test::UnderLauncher;
using zelvrin_test::VolumeBuilder;
using zelvrin_test::WriteFileBytes;

using Files = std::map<std::string, Bytes>;
using Edits = std::map<std::string, Bytes>;

const char kImage[] = "game.d88";
const char kNewImage[] = "new.d88";

// Every file in the folder but the images.
Files FilesIn(const TempDir& dir) {
  Files files;
  for (const std::string& name : dir.List())
    if (name != kImage && name != kNewImage) files[name] = ReadFileBytes(dir.File(name));
  return files;
}

// What zelvrin takes out of `image`, in a fresh folder.
Files Extract(const Bytes& image, ToolRun* run = nullptr) {
  TempDir dir;
  WriteFileBytes(dir.File(kImage), image);
  ToolRun r = RunTool({kImage}, dir.path());
  if (run) *run = r;
  return FilesIn(dir);
}

struct Packed {
  ToolRun run;
  Files before;  // what zelvrin took out of the old image
  std::optional<Bytes> newImage;
  std::vector<std::string> names;  // the folder afterwards
};

// Extracts `image`, puts `edits` into the folder and runs the packer there.
Packed Pack(const Bytes& image, const Edits& edits) {
  TempDir dir;
  WriteFileBytes(dir.File(kImage), image);
  RunTool({kImage}, dir.path());
  Packed p;
  p.before = FilesIn(dir);
  for (const auto& [name, bytes] : edits) WriteFileBytes(dir.File(name), bytes);
  p.run = RunPack({kImage, kNewImage}, dir.path());
  if (std::filesystem::exists(dir.File(kNewImage))) p.newImage = ReadFileBytes(dir.File(kNewImage));
  p.names = dir.List();
  EXPECT_TRUE(SameBytes(image, ReadFileBytes(dir.File(kImage)))) << "the old image changed";
  return p;
}

// The line zelvrin prints for an entry with these bytes and sizes.
std::string ReportLine(int slot, int start, int length, int fileSize, int packedSize) {
  char line[160];
  int n = snprintf(line, sizeof(line),
                   "FILE%03d: %02x %02x %02x => TRACK = %02d SECTOR = %02x SIZE = %04x ", slot,
                   start & 0xFF, start >> 8, length, start / 5, start % 5 + 1, fileSize);
  snprintf(line + n, sizeof(line) - (size_t)n, fileSize == packedSize ? "\n" : " ** %04x %04x\n",
           fileSize, packedSize);
  return line;
}

// The packer wrote a new image from which zelvrin takes exactly the old
// files with the edits in place, and nothing else stands in the folder.
void ExpectRoundTrip(const Packed& p, const Edits& edits) {
  ASSERT_EQ(0, p.run.status) << p.run.err;
  ASSERT_TRUE(p.newImage.has_value());
  Files expected = p.before;
  for (const auto& [name, bytes] : edits) expected[name] = bytes;
  Files after = Extract(*p.newImage);
  ASSERT_EQ(expected.size(), after.size());
  for (const auto& [name, bytes] : expected) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(SameBytes(bytes, after[name]));
  }
  std::set<std::string> names(p.names.begin(), p.names.end());
  std::set<std::string> want = {kImage, kNewImage};
  for (const auto& [name, bytes] : expected) want.insert(name);
  EXPECT_EQ(want, names) << "no temporary file stays";
}

// The byte ranges of the data of linear sectors `sectors` of disk 0.
std::vector<std::pair<int64_t, int64_t>> SectorRanges(const Bytes& image,
                                                      const std::vector<int>& sectors) {
  TempDir dir;
  WriteFileBytes(dir.File(kImage), image);
  auto owned = std::make_unique<D88Image>();
  D88Image& reader = *owned;
  EXPECT_TRUE(reader.Open(dir.File(kImage).c_str()));
  reader.SelectDisk(0);
  std::vector<std::pair<int64_t, int64_t>> ranges;
  for (int linear : sectors) {
    int64_t offset;
    int size;
    FileLocation at = LocateRun(linear, 1);
    if (reader.LocateSector(at.track, FirstSectorId(at), &offset, &size))
      ranges.push_back({offset, offset + size});
  }
  return ranges;
}

// Only bytes inside the data of `sectors` of disk 0 differ.
void ExpectOnlySectorsDiffer(const Bytes& before, const Bytes& after,
                             const std::vector<int>& sectors) {
  ASSERT_EQ(before.size(), after.size());
  auto ranges = SectorRanges(before, sectors);
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    bool inside = false;
    for (const auto& [from, to] : ranges)
      inside = inside || ((int64_t)i >= from && (int64_t)i < to);
    if (!inside) {
      ADD_FAILURE() << "byte " << i << " changed outside the sectors of the changed files";
      return;
    }
  }
}

std::vector<int> Range(int from, int count) {
  std::vector<int> v;
  for (int i = 0; i < count; ++i) v.push_back(from + i);
  return v;
}

// One disk with room: a stored file with a spare sector (slot 0, sectors
// 6-9), a compressed one with spare sectors (slot 1, 10-12), and two that
// fill their one sector (slots 2 and 3, sectors 13 and 14). Every other
// sector of the full disk is unused.
struct Layout {
  Bytes a000 = Noise(3000, 1);
  Bytes a001 = Prose(6000);
  Bytes a002 = Noise(1000, 2);
  Bytes a003 = Noise(900, 3);
  Bytes image;
  Layout() {
    VolumeBuilder v;
    v.FullDisk();
    v.AddFile(0, 6, Join(FileHeaderBytes(3000, 3000), a000), 4);
    Bytes stream = zelvrin_test::EncodeLzss(a001);
    v.AddFile(1, 10, Join(FileHeaderBytes((uint16_t)stream.size(), 6000), stream), 3);
    v.AddStoredFile(2, 13, a002);
    zelvrin_test::LzssEncodeOptions literals;
    literals.literalsOnly = true;
    Bytes stream3 = zelvrin_test::EncodeLzss(a003, literals);
    v.AddFile(3, 14, Join(FileHeaderBytes((uint16_t)stream3.size(), 900), stream3), 1);
    image = v.Build();
  }
};

Bytes Changed(Bytes b, size_t at) {
  b.at(at) ^= 0x55;
  return b;
}

TEST(PackRoundTrip, NothingChangedGivesTheSameImage) {
  Layout layout;
  Packed p = Pack(layout.image, {});
  ExpectRoundTrip(p, {});
  EXPECT_TRUE(SameBytes(layout.image, *p.newImage));
  EXPECT_EQ("", p.run.out);
  EXPECT_EQ("", p.run.err);

  // Names that the naming rule never makes are no files of the image.
  Packed others = Pack(
      layout.image,
      {{"notes.txt", Text("x")}, {"A999", Text("x")}, {"A0000", Text("x")}, {"a00", Text("x")}});
  EXPECT_EQ(0, others.run.status) << others.run.err;
  ASSERT_TRUE(others.newImage.has_value());
  EXPECT_TRUE(SameBytes(layout.image, *others.newImage));
}

TEST(PackRoundTrip, ChangedFilesInPlaceOrMoved) {
  Layout layout;
  struct {
    const char* what;
    Edits edits;
    std::vector<int> sectors;  // the only sectors whose bytes may change
    std::string moved;         // the note of a moved file, "" when none moved
  } rows[] = {
      {"stored, same size", {{"A000", Changed(layout.a000, 2000)}}, Range(6, 4), ""},
      {"stored, smaller", {{"A000", Noise(100, 4)}}, Range(6, 4), ""},
      {"stored, larger, in its spare sector", {{"A000", Noise(4000, 5)}}, Range(6, 4), ""},
      // Sector 14 after it is taken: the file keeps no start, and goes to the
      // first unused sectors, 15 to 17 (track 3, sectors 1 to 3).
      {"stored, larger, moved",
       {{"A002", Noise(3000, 6)}},
       {5, 13, 15, 16, 17},
       "zelvrin-pack: A002: moved to track 3, sector 1 (3 sectors)\n"},
      {"compressed, same size", {{"A001", Changed(layout.a001, 3000)}}, Range(10, 3), ""},
      {"compressed, smaller", {{"A001", Prose(200)}}, Range(10, 3), ""},
      {"compressed, larger, in its spare sectors", {{"A001", Prose(9000)}}, Range(10, 3), ""},
      // Its own sector 14 and the unused ones after it: the start stays.
      {"compressed, larger, moved",
       {{"A003", Noise(3000, 7)}},
       {5, 14, 15, 16, 17},
       "zelvrin-pack: A003: moved to track 2, sector 5 (4 sectors)\n"},
      {"two files at once", {{"A000", Noise(10, 8)}, {"A003", Noise(10, 9)}}, {6, 7, 8, 9, 14}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Packed p = Pack(layout.image, row.edits);
    ExpectRoundTrip(p, row.edits);
    if (!p.newImage) continue;
    ExpectOnlySectorsDiffer(layout.image, *p.newImage, row.sectors);
    EXPECT_EQ(Console(row.moved), p.run.err);
    // One report line per file written anew, as zelvrin prints it for the
    // new image.
    ToolRun again;
    Extract(*p.newImage, &again);
    size_t lines = 0;
    for (size_t at = 0; at < p.run.out.size(); at = p.run.out.find('\n', at) + 1, ++lines) {
      std::string line = p.run.out.substr(at, p.run.out.find('\n', at) + 1 - at);
      EXPECT_NE(std::string::npos, again.out.find(line)) << line;
    }
    EXPECT_EQ(row.edits.size(), lines);
  }
}

// A stored line for a stored file, and the sizes the stream gives for a
// compressed one: packedSize is the stream's length.
TEST(PackRoundTrip, ReportLinesShowTheNewEntry) {
  Layout layout;
  Bytes text = Text("short");
  Packed p = Pack(layout.image, {{"A002", text}, {"A003", Bytes(18, ' ')}});
  ExpectRoundTrip(p, {{"A002", text}, {"A003", Bytes(18, ' ')}});
  // 18 spaces: one pair into the window's spaces (flag byte, two bytes).
  EXPECT_EQ(Console(ReportLine(2, 13, 1, 5, 5) + ReportLine(3, 14, 1, 18, 3)), p.run.out);
}

// A compressed file whose stream copies 18 bytes from window position 4078
// (00 EE FF) gives what the compressed file before it left there. When that
// file changes, the reader of the window is encoded again from what it gave
// before, on the same disk and on the next one.
TEST(PackRoundTrip, WindowReadersAreEncodedAgain) {
  Bytes first = Prose(1000), reader = Bytes(first.begin(), first.begin() + 18);
  Bytes readerFile = Join(FileHeaderBytes(3, 18), {0x00, 0xEE, 0xFF});
  for (int readerDisk : {0, 1}) {
    SCOPED_TRACE(readerDisk == 0 ? "on the same disk" : "on the next disk");
    std::vector<Bytes> disks;
    for (int d = 0; d < 2; ++d) {
      VolumeBuilder v;
      v.FullDisk();
      if (d == 0) v.AddCompressedFile(0, 6, first);
      v.AddStoredFile(2, 9, Text("a stored file leaves the window alone"));
      if (d == readerDisk) v.AddFile(1, 8, readerFile, 1);
      disks.push_back(v.Build());
    }
    Bytes image = zelvrin_test::Concat(disks);
    std::string readerName = OutputName(readerDisk, 1);
    ASSERT_TRUE(SameBytes(reader, Extract(image)[readerName]));

    Edits edits = {{"A000", Bytes(first.rbegin(), first.rend())}};
    Packed p = Pack(image, edits);
    ExpectRoundTrip(p, edits);  // the reader gives what it gave before
    // Two entries written anew: A000, and the reader, which no longer reads
    // the window but holds its 18 bytes itself.
    EXPECT_EQ(2, std::count(p.run.out.begin(), p.run.out.end(), '\n')) << p.run.out;
    EXPECT_NE(std::string::npos, p.run.out.find("FILE001: 08 00 01")) << p.run.out;
  }
}

// The file to change has lost a sector: it cannot go back into its own
// sectors, so it moves, and the new image gives it whole.
TEST(PackRoundTrip, ADamagedFileMovesToWholeSectors) {
  VolumeBuilder v;
  v.FullDisk();
  v.AddStoredFile(0, 6, Noise(2500, 11));
  v.RemoveSector(7);
  v.AddStoredFile(1, 9, Text("next"));
  Bytes image = v.Build();
  ToolRun damaged;
  Extract(image, &damaged);
  EXPECT_EQ(2, damaged.status);
  Edits edits = {{"A000", Noise(2400, 12)}};
  Packed p = Pack(image, edits);
  ExpectRoundTrip(p, edits);
  EXPECT_EQ(Console("zelvrin-pack: A000: moved to track 2, sector 1 (3 sectors)\n"), p.run.err);

  // A slot whose first sector is missing: zelvrin reports sizes 0000, stored,
  // and the new content is stored.
  v.SetEntry(2, 12, 0, 1).RemoveSector(12);
  image = v.Build();
  edits = {{"A002", Text("now it has a header")}};
  p = Pack(image, edits);
  ExpectRoundTrip(p, edits);
  EXPECT_EQ(Console(ReportLine(2, 10, 1, 19, 19)), p.run.out);
}

// Problems: each reported, status 2, and no new image (an existing one
// stays as it was).
TEST(PackRoundTrip, ProblemsWriteNothing) {
  Layout layout;
  VolumeBuilder tight;  // no unused sector: the disk ends after its files
  tight.AddStoredFile(0, 6, Noise(1000, 20));
  tight.AddStoredFile(1, 7, Noise(1000, 21));
  tight.AddStoredFile(2, 8, Noise(1000, 22));
  tight.WriteSector(9, Noise(1024, 23));  // in use, though no entry names it
  struct {
    const char* what;
    Bytes image;
    Edits edits;
    std::string err;
  } rows[] = {
      {"a file too large",
       layout.image,
       {{"A002", Noise(70000, 24)}},
       "zelvrin-pack: A002: 70000 bytes; a file holds at most 65535\n"},
      {"no room",
       tight.Build(),
       {{"A001", Noise(3000, 25)}},
       "zelvrin-pack: A001: needs 3 sectors; the largest free run on disk 1 is 1\n"},
      {"an empty slot",
       layout.image,
       {{"A100", Text("new")}},
       "zelvrin-pack: A100: slot 100 of disk 1 is empty; files are not added\n"},
      {"a disk the image does not hold",
       layout.image,
       {{"C000", Text("new")}},
       "zelvrin-pack: C000: slot 0 of disk 3 is empty; files are not added\n"},
      {"a disk whose directory cannot be read",
       zelvrin_test::Concat({layout.image, VolumeBuilder().RemoveSector(5).Build()}),
       {{"B000", Text("new")}},
       "zelvrin-pack: B000: the volume directory of disk 2 cannot be read; files are not "
       "added\n"},
      {"two problems, both reported",
       layout.image,
       {{"A002", Noise(70000, 24)}, {"A100", Text("new")}},
       "zelvrin-pack: A002: 70000 bytes; a file holds at most 65535\n"
       "zelvrin-pack: A100: slot 100 of disk 1 is empty; files are not added\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Packed p = Pack(row.image, row.edits);
    EXPECT_EQ(2, p.run.status);
    EXPECT_EQ("", p.run.out);
    EXPECT_EQ(Console(row.err), p.run.err);
    EXPECT_FALSE(p.newImage.has_value());
  }

  if (!UnderLauncher()) {
    SCOPED_TRACE("a folder under an output name");
    TempDir dir;
    WriteFileBytes(dir.File(kImage), layout.image);
    std::filesystem::create_directory(dir.File("A001"));
    ToolRun run = RunPack({kImage, kNewImage}, dir.path());
    EXPECT_EQ(2, run.status);
    EXPECT_EQ("zelvrin-pack: A001: cannot read file: Is a directory\n", run.err);
  }

  SCOPED_TRACE("NEWIMAGE from before a failed run");
  TempDir dir;
  WriteFileBytes(dir.File(kImage), layout.image);
  WriteFileBytes(dir.File(kNewImage), Text("an older new image"));
  WriteFileBytes(dir.File("A002"), Noise(70000, 24));
  EXPECT_EQ(2, RunPack({kImage, kNewImage}, dir.path()).status);
  EXPECT_TRUE(SameBytes(Text("an older new image"), ReadFileBytes(dir.File(kNewImage))));
  EXPECT_EQ((std::vector<std::string>{"A002", kImage, kNewImage}), dir.List());
}

// NEWIMAGE must not be IMAGE, under any of its names.
TEST(PackRoundTrip, TheImageIsNeverTheNewImage) {
  Layout layout;
  struct {
    const char* what;
    const char* newName;
    bool hardLink;
  } rows[] = {
      {"the same name", kImage, false},
      {"the same name through its folder", "./game.d88", false},
      {"a hard link", "link.d88", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.hardLink && UnderLauncher()) continue;
    TempDir dir;
    WriteFileBytes(dir.File(kImage), layout.image);
    if (row.hardLink) {
      ASSERT_EQ(0, link(dir.File(kImage).c_str(), dir.File(row.newName).c_str()));
    }
    WriteFileBytes(dir.File("A000"), Text("changed"));
    ToolRun run = RunPack({kImage, row.newName}, dir.path());
    EXPECT_EQ(2, run.status);
    EXPECT_EQ(Console("zelvrin-pack: " + std::string(row.newName) +
                      ": is the image being read; not written\n"),
              run.err);
    EXPECT_TRUE(SameBytes(layout.image, ReadFileBytes(dir.File(kImage))));
  }
}

TEST(PackCommandLine, WrongCallsAndAnImageThatCannotBeOpened) {
  TempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {kImage}, {kImage, kNewImage, "x"}}) {
    ToolRun run = RunPack(args, dir.path());
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(Console("Usage: zelvrin-pack IMAGE NEWIMAGE\n"), run.err);
  }
  ToolRun run = RunPack({"missing.d88", kNewImage}, dir.path());
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(Console("zelvrin-pack: missing.d88: cannot open the image\n"), run.err);
  EXPECT_TRUE(dir.List().empty());
  // Only a regular file (or a block device) is an image.
  if (!zelvrin_test::UnderLauncher() && std::filesystem::exists("/dev/urandom")) {
    run = RunPack({"/dev/urandom", kNewImage}, dir.path());
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(Console("zelvrin-pack: /dev/urandom: cannot open the image\n"), run.err);
    EXPECT_TRUE(dir.List().empty());
  }
}

// The ten originals of the independent encoder's image, packed by this one
// into an image whose entries held something else, come out byte for byte;
// and the independent encoder's own image, unchanged, packs to itself.
TEST(PackRoundTrip, OkumuraOriginals) {
  std::string shared = zelvrin_test::SharedDir();
  if (shared.empty()) GTEST_SKIP() << "the shared folder with vectors/okumura is absent";
  std::string vector = shared + "/vectors/okumura";
  Bytes okumura = ReadFileBytes(vector + "/okumura.d88");
  Packed same = Pack(okumura, {});
  ExpectRoundTrip(same, {});
  EXPECT_TRUE(SameBytes(okumura, *same.newImage));

  VolumeBuilder v;
  v.FullDisk();
  Edits edits;
  for (int i = 0; i < 10; ++i) {
    v.AddCompressedFile(i, 6 + i, Text("placeholder"));
    edits[OutputName(0, i)] = ReadFileBytes(vector + "/expected/" + OutputName(0, i));
  }
  Packed p = Pack(v.Build(), edits);
  ExpectRoundTrip(p, edits);
}

}  // namespace
