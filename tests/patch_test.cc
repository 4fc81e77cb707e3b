// zelvrin-patch end to end: a patch made of a translator's folder and applied
// to the same image gives zelvrin-pack's image byte for byte; applied to other
// dumps of the game it patches the edited files wherever they sit and keeps
// the dump's own; a patch or an image it cannot use is refused with one
// message, nothing written and no temporary file left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "bps/crc32.h"
#include "tests/support/bps_patch.h"
#include "tests/support/files.h"
#include "tests/support/image_builder.h"
#include "tests/support/run_tool.h"
#include "tests/support/same_bytes.h"
#include "tests/support/test_content.h"

namespace {

using zelvrin_test::AssemblePatch;
using zelvrin_test::BpsAction;
using zelvrin_test::BpsFileLine;
using zelvrin_test::BpsOffset;
using zelvrin_test::Bytes;
using zelvrin_test::BytesOf;
using zelvrin_test::FixPatchChecksum;
using zelvrin_test::Join;
using zelvrin_test::Noise;
using zelvrin_test::Prose;
using zelvrin_test::ReadFileBytes;
using zelvrin_test::RunPack;
using zelvrin_test::RunPatch;
using zelvrin_test::RunTool;
using zelvrin_test::SameBytes;
using zelvrin_test::ScratchFolder;
using zelvrin_test::ToolRun;
using zelvrin_test::VolumeBuilder;
using zelvrin_test::WordText;
using zelvrin_test::WriteFileBytes;

using Files = std::map<std::string, Bytes>;  // by output name

Bytes Save(uint32_t seed) {
  return Noise(1500, seed);
}

// The game as a dump holds it: `save` in A002; `damageA003` takes a sector
// of A003 out of the image; `moveA001` puts A001's file in slot 5 and a file
// of another content in slot 1.
Bytes BuildGame(const Bytes& save, bool damageA003 = false, bool moveA001 = false) {
  VolumeBuilder first;
  first.FullDisk();
  int next = first.AddStoredFile(0, 6, Prose(3000));
  next = first.AddCompressedFile(moveA001 ? 5 : 1, next, WordText(6000, 1));
  if (moveA001) next = first.AddStoredFile(1, next, Noise(700, 9));
  next = first.AddStoredFile(2, next, save);
  int pictureStart = next;
  first.AddCompressedFile(3, next, Join(Bytes(3000, 0x11), Bytes(3000, 0x22)));
  if (damageA003) first.RemoveSector(pictureStart);
  VolumeBuilder second;
  second.FullDisk();
  second.AddCompressedFile(0, 6, WordText(2500, 2));
  return zelvrin_test::Concat({first.Build(), second.Build()});
}

// A translator's edits: a word of A000 changed in place, A001 grown by a
// sentence so that it needs more sectors, B000 cut short.
void Edit(const ScratchFolder& dir) {
  Bytes a000 = ReadFileBytes(dir.File("A000"));
  a000[100] = 'X';
  WriteFileBytes(dir.File("A000"), a000);
  Bytes a001 = ReadFileBytes(dir.File("A001"));
  Bytes sentence = BytesOf(" and then the company went on to the next town, slowly.");
  for (int i = 0; i < 40; ++i)
    a001.insert(a001.begin() + 140 * i, sentence.begin(), sentence.end());
  WriteFileBytes(dir.File("A001"), a001);
  Bytes b000 = ReadFileBytes(dir.File("B000"));
  b000.resize(1000);
  WriteFileBytes(dir.File("B000"), b000);
}

// The files zelvrin takes out of `image`, whose damage makes it end with
// `status`.
Files Extract(const std::string& image, int status) {
  ScratchFolder dir("zelvrin-patch-out");
  ToolRun run = RunTool({image}, dir.path());
  EXPECT_EQ(run.status, status) << run.err;
  Files files;
  for (const std::string& name : dir.List()) files[name] = ReadFileBytes(dir.File(name));
  return files;
}

// The game, a translator's folder of its files with Edit()'s edits, and
// the patch made there.
struct Translation {
  ScratchFolder dir{"zelvrin-patch"};
  ScratchFolder work{"zelvrin-patch-work"};
  Files edited;
  ToolRun made;
  Translation() {
    WriteFileBytes(dir.File("game.d88"), BuildGame(Save(1)));
    EXPECT_EQ(RunTool({dir.File("game.d88")}, work.path()).status, 0);
    Edit(work);
    made = RunPatch({"make", dir.File("game.d88"), dir.File("game.bps")}, work.path());
    EXPECT_EQ(made.status, 0) << made.err;
    for (const std::string& name : work.List()) edited[name] = ReadFileBytes(work.File(name));
  }
};

TEST(ZelvrinPatch, SameImageGivesThePackersImage) {
  Translation t;
  ScratchFolder& dir = t.dir;
  ToolRun packed = RunPack({dir.File("game.d88"), dir.File("packed.d88")}, t.work.path());
  ASSERT_EQ(packed.status, 0) << packed.err;
  ASSERT_EQ(t.made.status, 0) << t.made.err;
  EXPECT_EQ(t.made.err, "");
  // The list as the patch holds it: the three edited files.
  const std::string& list = t.made.out;
  ASSERT_EQ(list.size(), 3u * kBpsFileLineSize) << list;
  EXPECT_EQ(list.substr(0, 5) + list.substr(35, 5) + list.substr(70, 5), "A000 A001 B000 ");
  EXPECT_EQ(list.substr(0, 35),
            BpsFileLine("A000", Extract(dir.File("game.d88"), 0)["A000"], t.edited["A000"]));

  // Applied from another folder: the current folder plays no part.
  ScratchFolder elsewhere("zelvrin-patch-player");
  ToolRun applied =
      RunPatch({"apply", dir.File("game.bps"), dir.File("game.d88"), dir.File("patched.d88")},
               elsewhere.path());
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_TRUE(
      SameBytes(ReadFileBytes(dir.File("packed.d88")), ReadFileBytes(dir.File("patched.d88"))));
  // Its report: each file and where, then zelvrin-pack's lines and notes.
  EXPECT_EQ(applied.out, "A000: patched\nA001: patched\nB000: patched\n" + packed.out);
  std::string packNotes = packed.err;
  for (size_t at; (at = packNotes.find("zelvrin-pack:")) != std::string::npos;)
    packNotes.replace(at, 13, "zelvrin-patch:");
  EXPECT_EQ(applied.err, packNotes);
  EXPECT_TRUE(elsewhere.List().empty());
}

// Applied to other dumps of the game, the patch puts the translator's files
// where their originals sit, and every other file is the dump's own.
TEST(ZelvrinPatch, OtherDumpsGetTheEditsAndKeepTheirOwn) {
  Translation t;
  const std::string patched = "A000: patched\nA001: patched\nB000: patched\n";
  struct Dump {
    const char* what;
    Bytes image;
    std::string report;                      // the report's first lines
    std::map<std::string, std::string> get;  // the slots that get a translator's file
    int extracted;                           // zelvrin's status on the dump
  };
  const std::map<std::string, std::string> same = {
      {"A000", "A000"}, {"A001", "A001"}, {"B000", "B000"}};
  const Dump dumps[] = {
      {"another save file", BuildGame(Save(2)), patched, same, 0},
      {"a damaged sector in a file the patch leaves alone", BuildGame(Save(1), true), patched, same,
       2},
      {"the edited file in another slot",
       BuildGame(Save(3), false, true),
       "A000: patched\nA001: patched in A005\nB000: patched\n",
       {{"A000", "A000"}, {"A005", "A001"}, {"B000", "B000"}},
       0},
  };
  for (const Dump& dump : dumps) {
    SCOPED_TRACE(dump.what);
    WriteFileBytes(t.dir.File("dump.d88"), dump.image);
    unlink(t.dir.File("new.d88").c_str());
    ToolRun run =
        RunPatch({"apply", t.dir.File("game.bps"), t.dir.File("dump.d88"), t.dir.File("new.d88")},
                 t.dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, dump.report.size()), dump.report);
    Files before = Extract(t.dir.File("dump.d88"), dump.extracted);
    Files after = Extract(t.dir.File("new.d88"), dump.extracted);
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [name, bytes] : after) {
      auto edit = dump.get.find(name);
      EXPECT_TRUE(SameBytes(edit != dump.get.end() ? t.edited[edit->second] : before[name], bytes))
          << name;
    }
  }
}

}  // namespace
