// The three programs on the page's file system against the same runs on the
// system's: the same status, the same bytes on both standard streams, and
// every file handed over equal to the file left on the disk, under the same
// name, the 64th disk's byte 0x80 included; and of the run, nothing left
// behind.
#include "web/page_file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "pack/zelvrin_pack.h"
#include "patch/zelvrin_patch.h"
#include "tests/support/files.h"
#include "tests/support/image_builder.h"
#include "tests/support/in_process.h"
#include "tests/support/same_bytes.h"
#include "tests/support/test_content.h"
#include "tool/zelvrin.h"

namespace {

using zelvrin_test::Bytes;
using zelvrin_test::BytesOf;
using zelvrin_test::InProcessRun;
using zelvrin_test::RunFunction;
using zelvrin_test::ScratchFolder;
using zelvrin_test::VolumeBuilder;
using Files = std::map<std::string, Bytes>;

// 64 small disks of two files each, in slots 0 and 5: every disk character of
// the naming rule, up to the byte 0x80 of the 64th.
Bytes SixtyFourDisks() {
  std::vector<Bytes> disks;
  for (int d = 0; d < 64; ++d) {
    VolumeBuilder volume;
    Bytes text = BytesOf("DISK " + std::to_string(d + 1) + "\r\n");
    int next = volume.AddCompressedFile(0, 6, zelvrin_test::NumberedLines(20 + d, "the ford"));
    volume.AddStoredFile(5, next, text);
    disks.push_back(volume.Build());
  }
  return zelvrin_test::Concat(disks);
}

// One disk whose file in slot 1 lost a sector.
Bytes DamagedDisk() {
  VolumeBuilder volume;
  int next = volume.AddStoredFile(0, 6, BytesOf("A stored file\r\n"));
  int start = next;
  volume.AddStoredFile(1, next, zelvrin_test::NumberedLines(60, "the river falls"));
  volume.RemoveSector(start + 1);
  return volume.Build();
}

// The name that zelvrin gives disk `disk`, slot `slot`.
std::string Output(int disk, int slot) {
  char name[8];
  snprintf(name, sizeof(name), "%c%03d", (char)(65 + disk), slot);
  return name;
}

const std::string kEdited = "SAMPLE DISK\r\nA translated line, somewhat longer than before.\r\n";

Files NoFiles() {
  return {};
}

Files EditedFiles() {
  return {{Output(0, 0), BytesOf(kEdited)}, {Output(63, 0), BytesOf(kEdited + kEdited)}};
}

// The files of the page's run, as it hands them over.
Files g_handed;
size_t g_mostStanding;  // the most names of the current folder at a hand-over

void CountName(const char* name, void* count) {
  if (std::string(name) != "." && std::string(name) != "..") ++*static_cast<size_t*>(count);
}

void Take(const char* name, int disk, int slot, const uint8_t* bytes, size_t size) {
  EXPECT_EQ(disk >= 0, slot >= 0) << name;
  if (disk >= 0) {
    EXPECT_EQ(Output(disk, slot), name);
  }
  size_t standing = 0;
  kPageFileSystem.listFolder(CountName, &standing);
  if (standing > g_mostStanding) g_mostStanding = standing;
  g_handed[name] = Bytes(bytes, bytes + size);
}

// The file system `g_base` with write number `g_failingWrite` failing.
const FileSystem* g_base;
int g_failingWrite;
int g_writes;

int FailingWriteAll(int fd, const uint8_t* bytes, size_t size) {
  if (++g_writes == g_failingWrite) return ENOSPC;
  return g_base->writeAll(fd, bytes, size);
}

FileSystem WithFailingWrite(const FileSystem& base, int failingWrite) {
  g_base = &base;
  g_failingWrite = failingWrite;
  g_writes = 0;
  FileSystem table = base;
  table.writeAll = FailingWriteAll;
  return table;
}

void PutFile(const std::string& name, const Bytes& bytes) {
  uint8_t* room = PutPageFile(name.c_str(), bytes.size());
  ASSERT_NE(nullptr, room);
  std::copy(bytes.begin(), bytes.end(), room);
}

struct Case {
  const char* what;
  Bytes (*image)();
  Files (*folder)();  // the files of the folder the program runs in
  RunFunction program;
  // The arguments after the program's name; IMAGE, NEWIMAGE and PATCH stand
  // for the paths of the run.
  std::vector<std::string> args;
  int status;
  int failingWrite = 0;  // the write, counted from 1, that fails as on a full disk
};

const Case kCases[] = {
    {"zelvrin: 64 disks, up to the name byte 0x80",
     SixtyFourDisks,
     NoFiles,
     RunZelvrin,
     {"IMAGE"},
     0},
    {"zelvrin: a damaged file", DamagedDisk, NoFiles, RunZelvrin, {"IMAGE"}, 2},
    // The file is removed after its write failed: it is never handed over.
    {"zelvrin: the third file cannot be written",
     SixtyFourDisks,
     NoFiles,
     RunZelvrin,
     {"IMAGE"},
     2,
     3},
    {"zelvrin-pack: files of the first and the 64th disk replaced",
     SixtyFourDisks,
     EditedFiles,
     RunZelvrinPack,
     {"IMAGE", "NEWIMAGE"},
     0},
    {"zelvrin-pack: a file too large, nothing written",
     DamagedDisk,
     [] {
       return Files{{Output(0, 0), Bytes(70000, 'A')}};
     },
     RunZelvrinPack,
     {"IMAGE", "NEWIMAGE"},
     2},
    {"zelvrin-patch make: files of the first and the 64th disk",
     SixtyFourDisks,
     EditedFiles,
     RunZelvrinPatch,
     {"make", "IMAGE", "PATCH"},
     0},
    {"zelvrin-patch apply",
     SixtyFourDisks,
     NoFiles,
     RunZelvrinPatch,
     {"apply", "PATCH", "IMAGE", "NEWIMAGE"},
     0},
    {"zelvrin-patch apply: the patch is missing",
     SixtyFourDisks,
     NoFiles,
     RunZelvrinPatch,
     {"apply", "NOPATCH", "IMAGE", "NEWIMAGE"},
     1},
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what;
}

class PageFileSystemTest : public ::testing::TestWithParam<Case> {
 protected:
  // The patch that the system's zelvrin-patch makes of EditedFiles().
  Bytes MadePatch(const Bytes& image) {
    ScratchFolder work;
    zelvrin_test::WriteFileBytes(dir_.File("made.d88"), image);
    for (const auto& [name, bytes] : EditedFiles())
      zelvrin_test::WriteFileBytes(work.File(name), bytes);
    InProcessRun made = zelvrin_test::RunInProcess(
        RunZelvrinPatch, {"zelvrin-patch", "make", dir_.File("made.d88"), dir_.File("made.bps")},
        work.path());
    EXPECT_EQ(0, made.status) << made.err;
    return zelvrin_test::ReadFileBytes(dir_.File("made.bps"));
  }

  std::vector<std::string> Args(const Case& c) const {
    std::vector<std::string> args = {c.program == RunZelvrin       ? "zelvrin"
                                     : c.program == RunZelvrinPack ? "zelvrin-pack"
                                                                   : "zelvrin-patch"};
    for (const std::string& arg : c.args) {
      if (arg == "IMAGE")
        args.push_back(dir_.File("image.d88"));
      else if (arg == "NEWIMAGE")
        args.push_back(dir_.File("new.d88"));
      else if (arg == "PATCH")
        args.push_back(dir_.File("edits.bps"));
      else if (arg == "NOPATCH")
        args.push_back(dir_.File("none.bps"));
      else
        args.push_back(arg);
    }
    return args;
  }

  ScratchFolder dir_;
};

TEST_P(PageFileSystemTest, GivesWhatTheSystemsFilesGive) {
  const Case& c = GetParam();
  Bytes image = c.image();
  Files folder = c.folder();
  bool applies = c.args[0] == "apply";
  Bytes patch = applies ? MadePatch(image) : Bytes();
  std::vector<std::string> args = Args(c);

  // On the system's file system: inputs beside the folder, outputs read back.
  ScratchFolder work;
  zelvrin_test::WriteFileBytes(dir_.File("image.d88"), image);
  if (applies) zelvrin_test::WriteFileBytes(dir_.File("edits.bps"), patch);
  for (const auto& [name, bytes] : folder) zelvrin_test::WriteFileBytes(work.File(name), bytes);
  InProcessRun want = zelvrin_test::RunInProcess(
      c.program, args, work.path(), WithFailingWrite(kSystemFileSystem, c.failingWrite));
  Files wantFiles;
  for (const std::string& name : work.List())
    if (!folder.count(name)) wantFiles[name] = zelvrin_test::ReadFileBytes(work.File(name));
  for (const char* name : {"new.d88", "edits.bps"}) {
    Bytes bytes;
    if ((applies && std::string(name) == "edits.bps") ||
        !zelvrin_test::ReadWholeFile(dir_.File(name), &bytes))
      continue;
    wantFiles[dir_.File(name)] = bytes;
  }

  // On the page's: the same paths, held in memory.
  PutFile(dir_.File("image.d88"), image);
  if (applies) PutFile(dir_.File("edits.bps"), patch);
  for (const auto& [name, bytes] : folder) PutFile(name, bytes);
  g_handed.clear();
  g_mostStanding = 0;
  StartPageRun(Take);
  InProcessRun got = zelvrin_test::RunInProcess(c.program, args, work.path(),
                                                WithFailingWrite(kPageFileSystem, c.failingWrite));
  EndPageRun();

  EXPECT_EQ(c.status, want.status) << want.err;
  EXPECT_EQ(want.status, got.status);
  EXPECT_EQ(want.out, got.out);
  EXPECT_EQ(want.err, got.err);
  EXPECT_EQ(wantFiles.size(), g_handed.size());
  for (const auto& [name, bytes] : wantFiles) {
    auto handed = g_handed.find(name);
    ASSERT_NE(g_handed.end(), handed) << zelvrin_test::NameWithHex(name) << " not handed over";
    EXPECT_TRUE(zelvrin_test::SameBytes(bytes, handed->second)) << zelvrin_test::NameWithHex(name);
  }
  // An extraction holds the file being written and the one before at most.
  EXPECT_LE(g_mostStanding, folder.size() + 2);

  // The run's files went with their hand-over; what the page put stays.
  FileStatus status;
  for (const char* name : {"new.d88", "edits.bps"})
    if (!(applies && std::string(name) == "edits.bps")) {
      EXPECT_NE(0, kPageFileSystem.statusOfName(dir_.File(name).c_str(), false, &status)) << name;
    }
  EXPECT_EQ(0, kPageFileSystem.statusOfName(dir_.File("image.d88").c_str(), false, &status));
  EXPECT_EQ((int64_t)image.size(), status.size);
  size_t standing = 0;
  kPageFileSystem.listFolder(CountName, &standing);
  EXPECT_EQ(folder.size(), standing);
  ClearPageFolder();
  RemovePageFile(dir_.File("image.d88").c_str());
  RemovePageFile(dir_.File("edits.bps").c_str());
}

INSTANTIATE_TEST_SUITE_P(Runs, PageFileSystemTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return "Case" + std::to_string(info.index);
                         });

}  // namespace
