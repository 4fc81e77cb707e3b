// Round trips through both programs: zelvrin takes the files out, they are
// edited in the folder, zelvrin-pack puts them back into a new image, and
// zelvrin takes them out of that again. Each run happens in a fresh folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "d88/d88_image.h"
#include "tests/support/console_text.h"
#include "tests/support/files.h"
#include "tests/support/image_builder.h"
#include "tests/support/lzss_encoder.h"
#include "tests/support/run_tool.h"
#include "tests/support/same_bytes.h"
#include "tests/support/test_content.h"
#include "volume/volume.h"

namespace {

using zelvrin_test::Bytes;
using zelvrin_test::BytesOf;
using zelvrin_test::Console;
using zelvrin_test::FileHeaderBytes;
using zelvrin_test::Join;
using zelvrin_test::Noise;
using zelvrin_test::OutputName;
using zelvrin_test::Prose;
using zelvrin_test::PseudoRandom;
using zelvrin_test::ReadFileBytes;
using zelvrin_test::ReportLine;
using zelvrin_test::RunOptions;
using zelvrin_test::RunPack;
using zelvrin_test::RunTool;
using zelvrin_test::SameBytes;
using zelvrin_test::ScratchFolder;
using zelvrin_test::StartedRun;
using zelvrin_test::StartPack;
using zelvrin_test::ToolRun;
using zelvrin_test::UnderLauncher;
using zelvrin_test::VolumeBuilder;
using zelvrin_test::WaitFor;
using zelvrin_test::WriteFileBytes;

using Files = std::map<std::string, Bytes>;
using Edits = std::map<std::string, Bytes>;

const char kImage[] = "game.d88";
const char kNewImage[] = "new.d88";

// Every file in the folder but the images.
Files FilesIn(const ScratchFolder& dir) {
  Files files;
  for (const std::string& name : dir.List())
    if (name != kImage && name != kNewImage) files[name] = ReadFileBytes(dir.File(name));
  return files;
}

// What zelvrin takes out of `image`, in a fresh folder.
Files Extract(const Bytes& image, ToolRun* run = nullptr) {
  ScratchFolder dir;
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
  ScratchFolder dir;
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
  ScratchFolder dir;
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
  Packed others = Pack(layout.image, {{"notes.txt", BytesOf("x")},
                                      {"A999", BytesOf("x")},
                                      {"A0000", BytesOf("x")},
                                      {"a00", BytesOf("x")}});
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
  Bytes text = BytesOf("short");
  Packed p = Pack(layout.image, {{"A002", text}, {"A003", Bytes(18, ' ')}});
  ExpectRoundTrip(p, {{"A002", text}, {"A003", Bytes(18, ' ')}});
  // 18 spaces: one pair into the window's spaces (flag byte, two bytes).
  EXPECT_EQ(Console(ReportLine(2, 13, 0, 1, 5, 5) + ReportLine(3, 14, 0, 1, 18, 3)), p.run.out);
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
      v.AddStoredFile(2, 9, BytesOf("a stored file leaves the window alone"));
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
  v.AddStoredFile(1, 9, BytesOf("next"));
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
  edits = {{"A002", BytesOf("now it has a header")}};
  p = Pack(image, edits);
  ExpectRoundTrip(p, edits);
  EXPECT_EQ(Console(ReportLine(2, 10, 0, 1, 19, 19)), p.run.out);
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
       {{"A100", BytesOf("new")}},
       "zelvrin-pack: A100: slot 100 of disk 1 is empty; files are not added\n"},
      {"a disk the image does not hold",
       layout.image,
       {{"C000", BytesOf("new")}},
       "zelvrin-pack: C000: slot 0 of disk 3 is empty; files are not added\n"},
      {"a disk whose directory cannot be read",
       zelvrin_test::Concat({layout.image, VolumeBuilder().RemoveSector(5).Build()}),
       {{"B000", BytesOf("new")}},
       "zelvrin-pack: B000: the volume directory of disk 2 cannot be read; files are not "
       "added\n"},
      {"two problems, both reported",
       layout.image,
       {{"A002", Noise(70000, 24)}, {"A100", BytesOf("new")}},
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
    ScratchFolder dir;
    WriteFileBytes(dir.File(kImage), layout.image);
    std::filesystem::create_directory(dir.File("A001"));
    ToolRun run = RunPack({kImage, kNewImage}, dir.path());
    EXPECT_EQ(2, run.status);
    EXPECT_EQ("zelvrin-pack: A001: not a regular file; nothing written\n", run.err);
  }

  SCOPED_TRACE("NEWIMAGE from before a failed run");
  ScratchFolder dir;
  WriteFileBytes(dir.File(kImage), layout.image);
  WriteFileBytes(dir.File(kNewImage), BytesOf("an older new image"));
  WriteFileBytes(dir.File("A002"), Noise(70000, 24));
  EXPECT_EQ(2, RunPack({kImage, kNewImage}, dir.path()).status);
  EXPECT_TRUE(SameBytes(BytesOf("an older new image"), ReadFileBytes(dir.File(kNewImage))));
  EXPECT_EQ((std::vector<std::string>{"A002", kImage, kNewImage}), dir.List());
}

// NEWIMAGE must not be IMAGE, under any of its names.
TEST(PackRoundTrip, TheImageIsNeverTheNewImage) {
  Layout layout;
  enum Link { kNone, kHard, kSymbolic };
  struct {
    const char* what;
    const char* newName;
    Link link;
  } rows[] = {
      {"the same name", kImage, kNone},
      {"the same name through its folder", "./game.d88", kNone},
      {"a hard link", "link.d88", kHard},
      {"a symbolic link to it", "link.d88", kSymbolic},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.link != kNone && UnderLauncher()) continue;
    ScratchFolder dir;
    WriteFileBytes(dir.File(kImage), layout.image);
    if (row.link == kHard) {
      ASSERT_EQ(0, link(dir.File(kImage).c_str(), dir.File(row.newName).c_str()));
    } else if (row.link == kSymbolic) {
      ASSERT_EQ(0, symlink(kImage, dir.File(row.newName).c_str()));
    }
    WriteFileBytes(dir.File("A000"), BytesOf("changed"));
    ToolRun run = RunPack({kImage, row.newName}, dir.path());
    EXPECT_EQ(2, run.status);
    EXPECT_EQ(Console("zelvrin-pack: " + std::string(row.newName) +
                      ": is the image being read; not written\n"),
              run.err);
    EXPECT_TRUE(SameBytes(layout.image, ReadFileBytes(dir.File(kImage))));
  }
}

TEST(PackCommandLine, WrongCallsAndAnImageThatCannotBeOpened) {
  ScratchFolder dir;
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
    v.AddCompressedFile(i, 6 + i, BytesOf("placeholder"));
    edits[OutputName(0, i)] = ReadFileBytes(vector + "/expected/" + OutputName(0, i));
  }
  Packed p = Pack(v.Build(), edits);
  ExpectRoundTrip(p, edits);
}

// What a run may leave in its folder

// One name of a folder as lstat sees it: its kind, then its bytes (of a file
// over 64 MiB, its size and its first MiB) or where a link leads.
struct FolderEntry {
  char kind = '?';  // f file, d folder, l link, p named pipe, o anything else
  uint64_t size = 0;
  Bytes bytes;
  std::string link;
  bool operator==(const FolderEntry& o) const {
    return kind == o.kind && size == o.size && bytes == o.bytes && link == o.link;
  }
};
using FolderState = std::map<std::string, FolderEntry>;

FolderState StateOf(const ScratchFolder& dir) {
  FolderState state;
  for (const std::string& name : dir.List()) {
    std::string path = dir.File(name);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    FolderEntry& entry = state[name];
    entry.kind = S_ISREG(st.st_mode)    ? 'f'
                 : S_ISDIR(st.st_mode)  ? 'd'
                 : S_ISLNK(st.st_mode)  ? 'l'
                 : S_ISFIFO(st.st_mode) ? 'p'
                                        : 'o';
    if (entry.kind == 'l') entry.link = std::filesystem::read_symlink(path).string();
    if (entry.kind != 'f') continue;
    entry.size = (uint64_t)st.st_size;
    if (entry.size <= (64u << 20)) {
      entry.bytes = ReadFileBytes(path);
    } else {
      std::ifstream in(path, std::ios::binary);
      entry.bytes.resize(1u << 20);
      in.read(reinterpret_cast<char*>(entry.bytes.data()), (std::streamsize)entry.bytes.size());
    }
  }
  return state;
}

// Names whose entries differ between two states, for a failure message.
std::string Differences(const FolderState& before, const FolderState& after) {
  std::string names;
  std::set<std::string> all;
  for (const auto& [name, entry] : before) all.insert(name);
  for (const auto& [name, entry] : after) all.insert(name);
  for (const std::string& name : all) {
    auto b = before.find(name), a = after.find(name);
    if (b == before.end())
      names += " " + name + " (new)";
    else if (a == after.end())
      names += " " + name + " (gone)";
    else if (!(b->second == a->second))
      names += " " + name + " (changed)";
  }
  return names;
}

#ifdef ZELVRIN_TOOLS_SANITIZED
const bool kSanitized = true;
#else
const bool kSanitized = false;
#endif

void MakeSparseFile(const std::string& path, long long size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate(fd, (off_t)size));
  close(fd);
}

void AppendSparse(const std::string& path, long long size) {
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate(fd, (off_t)size));
  close(fd);
}

// Where a row of the edge table applies: some setups or failures have no
// counterpart for the Windows build under Wine (named pipes, devices,
// symbolic links that Wine follows, file size limits, pipes that report a
// gone reader with SIGPIPE, names past MAX_PATH, sparse copies).
enum Where { kEverywhere, kPosixOnly, kWineOnly };

struct EdgeRow {
  const char* what;
  Where where;
  std::function<void(const ScratchFolder&)> setup;  // IMAGE, NEWIMAGE and the folder's files
  int status;
  std::string err;
  std::optional<std::string> out;  // unchecked when absent
  bool written = false;            // NEWIMAGE written; the rest of the folder as it was
  std::vector<std::string> args = {kImage, kNewImage};
  RunOptions options = RunOptions();
  std::function<void(const ScratchFolder&)> check = nullptr;  // more to look at afterwards
};

// Runs the row: its status and messages, then IMAGE, NEWIMAGE and every file
// of the folder as they were (but NEWIMAGE where the row writes it), no
// temporary file left, and memory bounded.
void ExpectEdge(const EdgeRow& row) {
  SCOPED_TRACE(row.what);
  if (row.where == kPosixOnly && UnderLauncher()) return;
  if (row.where == kWineOnly && !UnderLauncher()) return;
  ScratchFolder dir;
  if (row.setup) row.setup(dir);
  FolderState before = StateOf(dir);
  ToolRun run = RunPack(row.args, dir.path(), row.options);
  EXPECT_EQ(row.status, run.status);
  EXPECT_EQ(0, run.signal);
  EXPECT_EQ(Console(row.err), run.err);
  if (row.out) {
    EXPECT_EQ(Console(*row.out), run.out);
  }
  FolderState after = StateOf(dir);
  const std::string& newName = row.args.size() == 2 ? row.args[1] : "";
  if (row.written) {
    EXPECT_EQ(1u, after.count(newName)) << "NEWIMAGE written";
    EXPECT_EQ('f', after[newName].kind);
    before.erase(newName);
    after.erase(newName);
  }
  EXPECT_TRUE(before == after) << "changed in the folder:" << Differences(before, after);
  // Where the sanitizers run, their own memory is counted too.
  if (!UnderLauncher() && !kSanitized) {
    EXPECT_LT(run.peakKiB, 64 * 1024) << "KiB at the peak";
  }
  if (row.check) row.check(dir);
}

// The bytes of `image` after its walked disks, as NEWIMAGE must hold them.
void ExpectSameTail(const ScratchFolder& dir, size_t from) {
  Bytes image = ReadFileBytes(dir.File(kImage)), made = ReadFileBytes(dir.File(kNewImage));
  ASSERT_EQ(image.size(), made.size());
  EXPECT_TRUE(SameBytes(Bytes(image.begin() + (long)from, image.end()),
                        Bytes(made.begin() + (long)from, made.end())))
      << "the bytes not walked";
}

// The packer's edges, one row each: what it is given, what it must say, and
// that nothing but NEWIMAGE (where it is written) changes.
TEST(PackEdges, EachInputIsRefusedOrPackedAsDocumented) {
  Layout layout;
  const Bytes image = layout.image;
  const size_t imageSize = image.size();
  auto runWith = [](const std::function<void(RunOptions*)>& set) {
    RunOptions options;
    set(&options);
    return options;
  };
  auto withImage = [image](const std::function<void(const ScratchFolder&)>& more) {
    return [image, more](const ScratchFolder& dir) {
      WriteFileBytes(dir.File(kImage), image);
      if (more) more(dir);
    };
  };
  auto edit = [](const char* name, const Bytes& bytes) {
    return [name, bytes](const ScratchFolder& dir) { WriteFileBytes(dir.File(name), bytes); };
  };
  const Bytes a000 = Noise(200, 31);
  const std::string a000Line = ReportLine(0, 6, 0, 4, 200, 200);
  const Bytes random60000 = PseudoRandom(60000, 3);
  const std::string name255(255, 'n'), name236(236, 'm');

  VolumeBuilder small;
  const Bytes smallDisk = small.Build();
  std::vector<Bytes> sixtyFive = {image};
  for (int d = 1; d < 65; ++d) sixtyFive.push_back(smallDisk);
  const Bytes smallSizeDisk = VolumeBuilder().ToDisk().SetDiskSize(100).Build();

  std::vector<EdgeRow> rows = {
      // A wrong header: a stream longer than a 16-bit packed size.
      {"a compressed file whose stream passes 65535 bytes", kEverywhere,
       withImage(edit("A001", random60000)), 2,
       "zelvrin-pack: A001: its compressed stream takes " +
           std::to_string(zelvrin_test::EncodeLzss(random60000).size()) +
           " bytes; a header holds at most 65535\n",
       ""},

      // Writes that fail where a signal would end a program that did not
      // ignore it (a reader gone, a file size limit), or for want of room.
      {"standard output a pipe whose reader has gone (| true)",
       kPosixOnly,
       withImage(edit("A000", a000)),
       2,
       std::string("zelvrin-pack: standard output: cannot write: ") + strerror(EPIPE) + "\n",
       "",
       false,
       {kImage, kNewImage},
       runWith([](RunOptions* o) { o->stdoutReaderGone = true; })},
      {"standard output on a full disk",
       kPosixOnly,
       withImage(edit("A000", a000)),
       2,
       std::string("zelvrin-pack: standard output: cannot write: ") + strerror(ENOSPC) + "\n",
       "",
       false,
       {kImage, kNewImage},
       runWith([](RunOptions* o) { o->stdoutPath = "/dev/full"; })},
      // Closed when the program starts: opened on the null device, so that
      // no file the packer opens, the temporary one included, takes its place.
      {"standard output closed",
       kPosixOnly,
       withImage(edit("A000", a000)),
       2,
       std::string("zelvrin-pack: standard output: cannot write: ") + strerror(EBADF) + "\n",
       "",
       false,
       {kImage, kNewImage},
       runWith([](RunOptions* o) { o->closeStdout = true; })},
      {"a file size limit below the image's size (SIGXFSZ)",
       kPosixOnly,
       withImage(edit("A000", a000)),
       2,
       std::string("zelvrin-pack: new.d88: cannot write: ") + strerror(EFBIG) + "\n",
       "",
       false,
       {kImage, kNewImage},
       runWith([imageSize](RunOptions* o) { o->fileSizeLimit = (long long)imageSize / 2; })},

      // Only regular files are read.
      {"IMAGE a named pipe", kPosixOnly,
       [](const ScratchFolder& dir) { ASSERT_EQ(0, mkfifo(dir.File(kImage).c_str(), 0600)); }, 1,
       "zelvrin-pack: game.d88: cannot open the image\n", ""},
      {"IMAGE /dev/zero",
       kPosixOnly,
       nullptr,
       1,
       "zelvrin-pack: /dev/zero: cannot open the image\n",
       "",
       false,
       {"/dev/zero", kNewImage}},
      {"IMAGE /dev/null",
       kPosixOnly,
       nullptr,
       1,
       "zelvrin-pack: /dev/null: cannot open the image\n",
       "",
       false,
       {"/dev/null", kNewImage}},
      {"IMAGE the device NUL",
       kWineOnly,
       nullptr,
       1,
       "zelvrin-pack: NUL: cannot open the image\n",
       "",
       false,
       {"NUL", kNewImage}},
      {"IMAGE a folder", kEverywhere,
       [](const ScratchFolder& dir) { std::filesystem::create_directory(dir.File(kImage)); }, 1,
       "zelvrin-pack: game.d88: cannot open the image\n", ""},
      {"A000 a named pipe", kPosixOnly, withImage([](const ScratchFolder& dir) {
         ASSERT_EQ(0, mkfifo(dir.File("A000").c_str(), 0600));
       }),
       2, "zelvrin-pack: A000: not a regular file; nothing written\n", ""},
      {"A000 a symbolic link to /dev/zero", kPosixOnly, withImage([](const ScratchFolder& dir) {
         ASSERT_EQ(0, symlink("/dev/zero", dir.File("A000").c_str()));
       }),
       2, "zelvrin-pack: A000: not a regular file; nothing written\n", ""},
      {"A000 a symbolic link to a private file", kPosixOnly,
       withImage([](const ScratchFolder& dir) {
         WriteFileBytes(dir.File("private"), BytesOf("not for the image"));
         chmod(dir.File("private").c_str(), 0600);
         ASSERT_EQ(0, symlink("private", dir.File("A000").c_str()));
       }),
       2, "zelvrin-pack: A000: not a regular file; nothing written\n", ""},
      {"A000 a folder", kEverywhere, withImage([](const ScratchFolder& dir) {
         std::filesystem::create_directory(dir.File("A000"));
       }),
       2, "zelvrin-pack: A000: not a regular file; nothing written\n", ""},
      {"A000 of 1 GiB, sparse: refused before a byte is read", kEverywhere,
       withImage([](const ScratchFolder& dir) { MakeSparseFile(dir.File("A000"), 1ll << 30); }), 2,
       "zelvrin-pack: A000: 1073741824 bytes; a file holds at most 65535\n", ""},
      {"A000 of 10 GiB, sparse", kEverywhere,
       withImage([](const ScratchFolder& dir) { MakeSparseFile(dir.File("A000"), 10ll << 30); }), 2,
       "zelvrin-pack: A000: 10737418240 bytes; a file holds at most 65535\n", ""},
      {"IMAGE with 10 GiB of holes after its disk: copied as holes",
       kPosixOnly,
       withImage([](const ScratchFolder& dir) {
         AppendSparse(dir.File(kImage), 10ll << 30);
         WriteFileBytes(dir.File("A000"), Noise(200, 31));
       }),
       0,
       "zelvrin-pack: disk 3: not walked: " +
           std::to_string((10ll << 30) - (long long)imageSize - 688) +
           " bytes after the last disk (disk 2 gives a disk size of 0); copied unchanged\n",
       a000Line,
       true,
       {kImage, kNewImage},
       RunOptions(),
       [](const ScratchFolder& dir) {
         EXPECT_EQ(10ll << 30, (long long)std::filesystem::file_size(dir.File(kNewImage)));
         struct stat st;
         ASSERT_EQ(0, stat(dir.File(kNewImage).c_str(), &st));
         EXPECT_LT((long long)st.st_blocks * 512, 64ll << 20) << "the holes stay holes";
       }},

      // Memory that no longer grows with the edits.
      {"every file of the image edited",
       kEverywhere,
       withImage([](const ScratchFolder& dir) {
         for (int slot = 0; slot < 4; ++slot)
           WriteFileBytes(dir.File(OutputName(0, slot)), Noise(500, 40 + (uint32_t)slot));
       }),
       0,
       "",
       std::nullopt,
       true,
       {kImage, kNewImage},
       RunOptions(),
       [](const ScratchFolder& dir) {
         Files files = Extract(ReadFileBytes(dir.File(kNewImage)));
         for (int slot = 0; slot < 4; ++slot)
           EXPECT_TRUE(SameBytes(Noise(500, 40 + (uint32_t)slot), files[OutputName(0, slot)]));
       }},

      // Smaller edges: names, a folder, images without a disk or with bytes
      // the extractor does not walk.
      {"NEWIMAGE a name of 255 characters",
       kPosixOnly,
       withImage(edit("A000", a000)),
       0,
       "",
       a000Line,
       true,
       {kImage, name255}},
      {"NEWIMAGE a name of 236 characters",
       kPosixOnly,
       withImage(edit("A000", a000)),
       0,
       "",
       a000Line,
       true,
       {kImage, name236}},
      {"NEWIMAGE an existing folder: refused before anything is printed", kEverywhere,
       withImage([](const ScratchFolder& dir) {
         WriteFileBytes(dir.File("A000"), Noise(200, 31));
         std::filesystem::create_directory(dir.File(kNewImage));
       }),
       2, std::string("zelvrin-pack: new.d88: cannot write: ") + strerror(EISDIR) + "\n", ""},
      // NEWIMAGE is a regular file or nothing, and no file the run reads:
      // anything else is refused before anything is done, and left as it is.
      {"NEWIMAGE a named pipe", kPosixOnly, withImage([](const ScratchFolder& dir) {
         WriteFileBytes(dir.File("A000"), Noise(200, 31));
         ASSERT_EQ(0, mkfifo(dir.File(kNewImage).c_str(), 0600));
       }),
       2, "zelvrin-pack: new.d88: not a regular file; not written\n", ""},
      {"NEWIMAGE a symbolic link to /dev/null",
       kPosixOnly,
       withImage([](const ScratchFolder& dir) {
         WriteFileBytes(dir.File("A000"), Noise(200, 31));
         ASSERT_EQ(0, symlink("/dev/null", dir.File("null").c_str()));
       }),
       2,
       "zelvrin-pack: null: not a regular file; not written\n",
       "",
       false,
       {kImage, "null"}},
      {"NEWIMAGE the folder's edited A000",
       kEverywhere,
       withImage(edit("A000", a000)),
       2,
       "zelvrin-pack: A000: is the folder's file A000, which this run reads; not written\n",
       "",
       false,
       {kImage, "A000"}},
      {"NEWIMAGE a hard link to the folder's A001", kPosixOnly,
       withImage([](const ScratchFolder& dir) {
         WriteFileBytes(dir.File("A001"), Noise(700, 32));
         ASSERT_EQ(0, link(dir.File("A001").c_str(), dir.File(kNewImage).c_str()));
       }),
       2, "zelvrin-pack: new.d88: is the folder's file A001, which this run reads; not written\n",
       ""},
      {"IMAGE empty", kEverywhere,
       [](const ScratchFolder& dir) { WriteFileBytes(dir.File(kImage), {}); }, 2,
       "zelvrin-pack: disk 1: the image holds no disk (0 bytes; a disk header needs 688)\n", ""},
      {"IMAGE of one byte", kEverywhere,
       [](const ScratchFolder& dir) { WriteFileBytes(dir.File(kImage), {0}); }, 2,
       "zelvrin-pack: disk 1: the image holds no disk (1 byte; a disk header needs 688)\n", ""},
      {"100 bytes after the last disk",
       kEverywhere,
       [image](const ScratchFolder& dir) {
         WriteFileBytes(dir.File(kImage), Join(image, Noise(100, 5)));
         WriteFileBytes(dir.File("A000"), Noise(200, 31));
       },
       0,
       "zelvrin-pack: disk 2: not walked: 100 bytes after the last disk (a disk header needs "
       "688); copied unchanged\n",
       a000Line,
       true,
       {kImage, kNewImage},
       RunOptions(),
       [imageSize](const ScratchFolder& dir) { ExpectSameTail(dir, imageSize); }},
      {"a 65th disk",
       kEverywhere,
       [sixtyFive](const ScratchFolder& dir) {
         WriteFileBytes(dir.File(kImage), zelvrin_test::Concat(sixtyFive));
       },
       0,
       "zelvrin-pack: disk 65: not walked: " + std::to_string(smallDisk.size()) +
           " bytes after the last disk (at most 64 disks are read); copied unchanged\n",
       "",
       true,
       {kImage, kNewImage},
       RunOptions(),
       [](const ScratchFolder& dir) {
         EXPECT_TRUE(
             SameBytes(ReadFileBytes(dir.File(kImage)), ReadFileBytes(dir.File(kNewImage))));
       }},
      {"a disk size too small for its own header",
       kEverywhere,
       [image, smallSizeDisk](const ScratchFolder& dir) {
         WriteFileBytes(dir.File(kImage), Join(image, smallSizeDisk));
         WriteFileBytes(dir.File("A000"), Noise(200, 31));
       },
       0,
       "zelvrin-pack: disk 3: not walked: " + std::to_string(smallSizeDisk.size() - 688) +
           " bytes after the last disk (disk 2 gives a disk size of 100); copied unchanged\n",
       a000Line,
       true,
       {kImage, kNewImage},
       RunOptions(),
       [imageSize](const ScratchFolder& dir) { ExpectSameTail(dir, imageSize); }},
      // A disk size that reaches past the end of the file: said as a note.
      {"disk 1's size with a bit flipped, before a second disk", kEverywhere,
       [image, smallDisk](const ScratchFolder& dir) {
         Bytes flipped = Join(image, smallDisk);
         flipped[0x1C + 2] ^= 0x10;  // 2^20 more
         WriteFileBytes(dir.File(kImage), flipped);
         WriteFileBytes(dir.File("A000"), Noise(200, 31));
       },
       0,
       "zelvrin-pack: disk 1: its disk size reaches " +
           std::to_string((1 << 20) - smallDisk.size()) + " bytes past the end of the image\n",
       a000Line, true},
      {"IMAGE cut 1000 bytes short", kEverywhere,
       [image](const ScratchFolder& dir) {
         WriteFileBytes(dir.File(kImage), Bytes(image.begin(), image.end() - 1000));
         WriteFileBytes(dir.File("A000"), Noise(200, 31));
       },
       0, "zelvrin-pack: disk 1: its disk size reaches 1000 bytes past the end of the image\n",
       a000Line, true},
  };
  for (const EdgeRow& row : rows) ExpectEdge(row);
}

// A folder that may be entered but not listed (mode 311) hides no edit: the
// packer says it cannot read it, and writes nothing.
TEST(PackEdges, AFolderThatCannotBeListedIsSaid) {
  if (UnderLauncher() || geteuid() == 0) GTEST_SKIP() << "needs POSIX modes that bind";
  Layout layout;
  ScratchFolder dir;
  WriteFileBytes(dir.File(kImage), layout.image);
  WriteFileBytes(dir.File("A000"), Noise(200, 31));
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0311));
  ToolRun run = RunPack({kImage, kNewImage}, dir.path());
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0700));
  EXPECT_EQ(2, run.status);
  EXPECT_EQ(std::string("zelvrin-pack: .: cannot read the folder: ") + strerror(EACCES) + "\n",
            run.err);
  EXPECT_EQ("", run.out);
  EXPECT_EQ((std::vector<std::string>{"A000", kImage}), dir.List());
}

// Memory that runs out (`ulimit -v`) at any point of the run, from before the
// temporary file is made to after: each run either writes the new image or
// says so, status 2, with nothing written and no temporary file. Some limit
// of the range must be too small, or the test shows nothing.
TEST(PackEdges, MemoryThatRunsOutIsSaid) {
  if (UnderLauncher() || kSanitized) GTEST_SKIP() << "needs the plain build's own memory";
  Layout layout;
  int refused = 0;
  for (long long kib = 8000; kib <= 60000; kib += 2000) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    ScratchFolder dir;
    WriteFileBytes(dir.File(kImage), layout.image);
    WriteFileBytes(dir.File("A000"), Noise(200, 31));
    RunOptions options;
    options.addressSpaceLimit = kib * 1024;
    ToolRun run = RunPack({kImage, kNewImage}, dir.path(), options);
    EXPECT_EQ(0, run.signal);
    if (run.status == 0) {
      EXPECT_EQ((std::vector<std::string>{"A000", kImage, kNewImage}), dir.List());
      continue;
    }
    // Too little to start the program at all is no run of the packer.
    if (run.status == 127 || run.err.find("zelvrin-pack") == std::string::npos) continue;
    ++refused;
    EXPECT_EQ(2, run.status);
    EXPECT_EQ("zelvrin-pack: new.d88: cannot allocate memory\n", run.err);
    EXPECT_EQ((std::vector<std::string>{"A000", kImage}), dir.List());
  }
  EXPECT_GT(refused, 0);
}

// A report longer than the stream's buffer that cannot be written gives the
// reason of the write that failed, as a short one does.
TEST(PackEdges, ALongReportThatCannotBeWrittenGivesItsReason) {
  if (UnderLauncher()) GTEST_SKIP() << "needs POSIX descriptors";
  VolumeBuilder v;
  v.FullDisk();
  const int kFiles = 150;  // 150 report lines of 58 bytes
  for (int slot = 0; slot < kFiles; ++slot)
    v.AddStoredFile(slot, 6 + slot, Noise(100, 60 + (uint32_t)slot));
  const Bytes image = v.Build();
  struct {
    const char* what;
    int error;
    std::function<void(RunOptions*)> set;
  } rows[] = {
      {"| true", EPIPE, [](RunOptions* o) { o->stdoutReaderGone = true; }},
      {"> /dev/full", ENOSPC, [](RunOptions* o) { o->stdoutPath = "/dev/full"; }},
      {">&-", EBADF, [](RunOptions* o) { o->closeStdout = true; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchFolder dir;
    WriteFileBytes(dir.File(kImage), image);
    for (int slot = 0; slot < kFiles; ++slot)
      WriteFileBytes(dir.File(OutputName(0, slot)), Noise(100, 200 + (uint32_t)slot));
    const std::vector<std::string> before = dir.List();
    RunOptions options;
    row.set(&options);
    ToolRun run = RunPack({kImage, kNewImage}, dir.path(), options);
    EXPECT_EQ(2, run.status);
    EXPECT_EQ(
        std::string("zelvrin-pack: standard output: cannot write: ") + strerror(row.error) + "\n",
        run.err);
    EXPECT_EQ(before, dir.List()) << "nothing written";
  }
}

// A compressed file written anew takes its stream's length as its packed
// size: the new image's header bytes say exactly that, and a stream that
// would not fit is refused. Random bytes give streams of 9 bits a byte.
TEST(PackEdges, PackedSizeIsTheStreamLengthOrTheFileIsRefused) {
  for (int size : {58000, 60000, 65535}) {
    SCOPED_TRACE(std::to_string(size) + " random bytes");
    const Bytes content = PseudoRandom((size_t)size, (uint32_t)size);
    // The stream the packer writes: the project's encoder.
    const size_t stream = zelvrin_test::EncodeLzss(content).size();
    VolumeBuilder v;
    v.FullDisk();
    // Header bytes 2-3 and 6-7 carry values of their own, which must stay.
    Bytes file = Join(FileHeaderBytes(3, 18), {0x00, 0x80, 0xFF});
    file[2] = 0xAB, file[3] = 0xCD, file[6] = 0xEF, file[7] = 0x12;
    v.AddFile(0, 6, file, 1);
    ScratchFolder dir;
    WriteFileBytes(dir.File(kImage), v.Build());
    WriteFileBytes(dir.File("A000"), content);
    ToolRun run = RunPack({kImage, kNewImage}, dir.path());
    if (stream > 65535) {
      EXPECT_EQ(2, run.status);
      EXPECT_EQ(Console("zelvrin-pack: A000: its compressed stream takes " +
                        std::to_string(stream) + " bytes; a header holds at most 65535\n"),
                run.err);
      EXPECT_FALSE(std::filesystem::exists(dir.File(kNewImage)));
      continue;
    }
    ASSERT_EQ(0, run.status) << run.err;
    int sectors = (int)((8 + stream + 1023) / 1024);
    EXPECT_EQ(Console(ReportLine(0, 6, 0, sectors, size, (int)stream)), run.out);
    Bytes made = ReadFileBytes(dir.File(kNewImage));
    auto ranges = SectorRanges(made, {6});
    ASSERT_EQ(1u, ranges.size());
    const uint8_t* header = made.data() + ranges[0].first;
    const Bytes want = {(uint8_t)stream, (uint8_t)(stream >> 8), 0xAB, 0xCD,
                        (uint8_t)size,   (uint8_t)(size >> 8),   0xEF, 0x12};
    EXPECT_TRUE(SameBytes(want, header, 8)) << "the header's eight bytes";
    ToolRun again;
    Files files = Extract(made, &again);
    EXPECT_TRUE(SameBytes(content, files["A000"]));
    EXPECT_EQ(Console(ReportLine(0, 6, 0, sectors, size, (int)stream)), again.out);
  }
}

// The packer's phases, seen from outside: its temporary file open for
// writing (the copy and the plan), open for reading alone (verification), or
// the process blocked writing its report to a pipe that the test filled.
enum Phase { kWriting, kVerifying, kBlockedOnReport };

// How process `pid` holds the file `path` (a full path without links):
// O_RDWR or O_RDONLY, or -1 when it holds it not at all.
int AccessTo(int pid, const std::string& path) {
  std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    std::error_code linkError;
    auto target = std::filesystem::read_symlink(fd.path(), linkError);
    if (linkError || target.string() != path) continue;
    std::ifstream info(proc + "/fdinfo/" + fd.path().filename().string());
    std::string key, octal;
    while (info >> key)
      if (key == "flags:" && info >> octal) return (int)(std::stoul(octal, nullptr, 8) & O_ACCMODE);
  }
  return -1;
}

// Watches one run of the packer in `dir` for its phases.
class PhaseWatch {
 public:
  PhaseWatch(int pid, const ScratchFolder& dir, const FolderState& before)
      : pid_(pid), dir_(dir), before_(before), folder_(std::filesystem::canonical(dir.path())) {}

  bool In(Phase phase) {
    if (phase == kBlockedOnReport) {
      std::ifstream call("/proc/" + std::to_string(pid_) + "/syscall");
      std::string number, fd;
      call >> number >> fd;
      return number == std::to_string(SYS_write) && fd == "0x1";
    }
    // The temporary file: the name in the folder that was not there before.
    if (temp_.empty())
      for (const std::string& name : dir_.List())
        if (!before_.count(name)) temp_ = (folder_ / name).string();
    return !temp_.empty() && AccessTo(pid_, temp_) == (phase == kWriting ? O_RDWR : O_RDONLY);
  }

 private:
  int pid_;
  const ScratchFolder& dir_;
  const FolderState& before_;
  std::filesystem::path folder_;
  std::string temp_;
};

// Starts the packer with its report going to a full pipe, waits for `phase`,
// stops the process there and sends it `signal`. False when the phase went
// by unseen.
bool SignalAt(const ScratchFolder& dir, const FolderState& before, Phase phase, int signal,
              ToolRun* run, const RunOptions& startWith = RunOptions()) {
  RunOptions options = startWith;
  options.stdoutPipeFull = true;
  StartedRun started = StartPack({kImage, kNewImage}, dir.path(), options);
  PhaseWatch watch(started.pid, dir, before);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    if (watch.In(phase)) {
      kill(started.pid, SIGSTOP);
      int status;
      waitpid(started.pid, &status, WUNTRACED);
      // Stopped, the process stays in its phase while it is looked at again.
      seen = phase == kBlockedOnReport || watch.In(phase);
      if (seen) kill(started.pid, signal);
      kill(started.pid, SIGCONT);
    } else if (phase != kBlockedOnReport && watch.In(kBlockedOnReport)) {
      break;
    }
  }
  if (!seen) kill(started.pid, SIGKILL);
  *run = WaitFor(&started);
  return seen;
}

// Three disks of compressed text, every file edited: encoding them takes the
// plan a while, and reading them back takes verification a while.
struct SlowPack {
  Bytes image;
  Edits edits;
  SlowPack() {
    std::vector<Bytes> disks;
    for (int d = 0; d < 3; ++d) {
      VolumeBuilder v;
      v.FullDisk();
      int next = 6;
      for (int slot = 0; slot < 60; ++slot) {
        Bytes text = Prose(40000 + 97 * (size_t)slot);
        next = v.AddCompressedFile(slot, next, text) + 4;
        std::reverse(text.begin(), text.end());
        edits[OutputName(d, slot)] = text;
      }
      disks.push_back(v.Build());
    }
    image = zelvrin_test::Concat(disks);
  }
};

// Runs of the slow pack tried before a phase counts as never caught: the
// watch polls, and on a busy machine a short phase (verification takes tens
// of milliseconds) may pass between two looks.
const int kAttempts = 20;

// The slow pack's folder: IMAGE, NEWIMAGE from an earlier run, the edits.
void WriteSlowPack(const SlowPack& pack, const ScratchFolder& dir) {
  WriteFileBytes(dir.File(kImage), pack.image);
  WriteFileBytes(dir.File(kNewImage), BytesOf("the new image of an earlier run"));
  for (const auto& [name, bytes] : pack.edits) WriteFileBytes(dir.File(name), bytes);
}

// SIGINT, SIGTERM and SIGHUP, each sent to a real process while it writes
// the new image, while it verifies it and while it waits to print its
// report, and the other signals that end a program while it writes, those
// of a fault among them: the temporary file is removed, the signal ends the
// process, and IMAGE,
// NEWIMAGE from before and the folder stay as they were.
TEST(PackSignals, EachSignalTakesTheTemporaryFileAlong) {
  if (UnderLauncher()) GTEST_SKIP() << "POSIX signals and /proc";
  if (!std::filesystem::exists("/proc/self/syscall")) GTEST_SKIP() << "needs /proc/PID/syscall";
  static const SlowPack pack;
  const struct {
    const char* what;
    Phase phase;
    std::vector<int> signals;
  } phases[] = {
      {"while writing",
       kWriting,
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGABRT, SIGBUS, SIGSEGV}},
      {"while verifying", kVerifying, {SIGINT, SIGTERM, SIGHUP}},
      {"blocked on its report", kBlockedOnReport, {SIGINT, SIGTERM, SIGHUP}},
  };
  for (const auto& p : phases) {
    for (int signal : p.signals) {
      SCOPED_TRACE(std::string(p.what) + ", " + strsignal(signal));
      bool seen = false;
      for (int attempt = 0; attempt < kAttempts && !seen; ++attempt) {
        ScratchFolder dir;
        WriteSlowPack(pack, dir);
        FolderState before = StateOf(dir);
        ToolRun run;
        seen = SignalAt(dir, before, p.phase, signal, &run);
        if (!seen) continue;
        EXPECT_EQ(signal, run.signal) << "status " << run.status << ", " << run.err;
        FolderState after = StateOf(dir);
        EXPECT_TRUE(before == after) << "changed in the folder:" << Differences(before, after);
      }
      EXPECT_TRUE(seen) << "the phase was never caught";
    }
  }
}

// A signal ignored when the packer starts (nohup's SIGHUP) stays ignored:
// sent while it writes, it changes nothing, and the new image is put in
// place.
TEST(PackSignals, ASignalIgnoredAtStartStaysIgnored) {
  if (UnderLauncher()) GTEST_SKIP() << "POSIX signals and /proc";
  if (!std::filesystem::exists("/proc/self/syscall")) GTEST_SKIP() << "needs /proc/PID/syscall";
  static const SlowPack pack;
  RunOptions nohup;
  nohup.ignoredSignals = {SIGHUP};
  bool seen = false;
  for (int attempt = 0; attempt < kAttempts && !seen; ++attempt) {
    ScratchFolder dir;
    WriteSlowPack(pack, dir);
    FolderState before = StateOf(dir);
    ToolRun run;
    seen = SignalAt(dir, before, kWriting, SIGHUP, &run, nohup);
    if (!seen) continue;
    // Its report goes to a pipe that nobody reads: the run goes on past the
    // signal to the end, verifies, fails on its report and leaves nothing.
    EXPECT_EQ(0, run.signal) << run.err;
    EXPECT_EQ(2, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("zelvrin-pack: standard output: cannot write"))
        << run.err;
    FolderState after = StateOf(dir);
    EXPECT_TRUE(before == after) << "changed in the folder:" << Differences(before, after);
  }
  EXPECT_TRUE(seen) << "the phase was never caught";
}

}  // namespace
