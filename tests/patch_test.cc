// zelvrin-patch end to end: a patch made of a translator's folder and applied
// to the same image gives zelvrin-pack's image byte for byte; applied to other
// dumps of the game it patches the edited files wherever they sit and keeps
// the dump's own; a patch or an image it cannot use is refused with one
// message, nothing written and no temporary file left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bps/crc32.h"
#include "tests/support/bps_patch.h"
#include "tests/support/console_text.h"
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
using zelvrin_test::Console;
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
using zelvrin_test::UnderLauncher;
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
  Files original = Extract(dir.File("game.d88"), 0);
  std::string list;
  for (const char* name : {"A000", "A001", "B000"})
    list += BpsFileLine(name, original[name], t.edited[name]);
  EXPECT_EQ(t.made.out, Console(list));

  // Applied from another folder: the current folder plays no part.
  ScratchFolder elsewhere("zelvrin-patch-player");
  ToolRun applied =
      RunPatch({"apply", dir.File("game.bps"), dir.File("game.d88"), dir.File("patched.d88")},
               elsewhere.path());
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_TRUE(
      SameBytes(ReadFileBytes(dir.File("packed.d88")), ReadFileBytes(dir.File("patched.d88"))));
  // Its report: each file and where, then zelvrin-pack's lines and notes.
  EXPECT_EQ(applied.out, Console("A000: patched\nA001: patched\nB000: patched\n") + packed.out);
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
    EXPECT_EQ(run.out.substr(0, Console(dump.report).size()), Console(dump.report));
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

const char kUsage[] =
    "Usage: zelvrin-patch make IMAGE PATCH\n"
    "       zelvrin-patch apply PATCH IMAGE NEWIMAGE\n";

struct Refusal {
  const char* what;
  std::vector<std::string> args;  // run in the folder of game.d88
  Bytes patch;                    // written as p.bps when not empty
  int status;
  std::string err;
};

// Runs each row in the translation's folder: its status and its one
// message, no file written or left behind, memory bounded.
void ExpectRefusals(const Translation& t, const std::vector<Refusal>& rows,
                    const std::string& workDir) {
  for (const Refusal& row : rows) {
    SCOPED_TRACE(row.what);
    unlink(t.dir.File("p.bps").c_str());
    if (!row.patch.empty()) WriteFileBytes(t.dir.File("p.bps"), row.patch);
    std::vector<std::string> folder = t.dir.List();
    ToolRun run = RunPatch(row.args, workDir);
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.err, Console(row.err));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(t.dir.List(), folder);
#ifndef ZELVRIN_TOOLS_SANITIZED
    if (!UnderLauncher()) {
      EXPECT_LT(run.peakKiB, 64 * 1024) << "KiB at the peak";
    }
#endif
  }
}

TEST(ZelvrinPatch, ApplyRefusesWhatItCannotUse) {
  Translation t;
  const Bytes good = ReadFileBytes(t.dir.File("game.bps"));
  const Bytes original = Extract(t.dir.File("game.d88"), 0)["A000"];
  const Bytes& edited = t.edited.at("A000");
  const std::string head = kBpsMetadataFirstLine;
  const std::string line = BpsFileLine("A000", original, edited);
  auto literals = [&](const Bytes& target) { return Join(BpsAction(1, target.size()), target); };
  auto crc = [](const Bytes& b) { return Crc32(b.data(), b.size()); };
  Bytes cut(good.begin(), good.begin() + (long)good.size() / 2);
  Bytes changed = good;
  changed[good.size() / 2] ^= 0x01;
  std::string many = head;
  for (int i = 0; i < 100000; ++i) many += line;
  const Bytes otherGame = BytesOf("another game's file...");
  char otherGameMessage[160];
  snprintf(otherGameMessage, sizeof(otherGameMessage),
           "zelvrin-patch: A000: this image holds no file that the patch was made from (22 bytes, "
           "checksum %08x); nothing written\n",
           (unsigned)crc(otherGame));
  const std::vector<std::string> run = {"apply", "p.bps", "game.d88", "new.d88"};
  const std::string nothing = "; nothing written\n";
  const std::vector<Refusal> rows = {
      {"cut short", run, cut, 2,
       "zelvrin-patch: p.bps: its checksum does not hold: the patch is damaged or cut short" +
           nothing},
      {"a byte changed", run, changed, 2,
       "zelvrin-patch: p.bps: its checksum does not hold: the patch is damaged or cut short" +
           nothing},
      {"a copy past its original", run,
       AssemblePatch(original.size(), edited.size(), head + line,
                     Join(Join(BpsAction(2, edited.size()), BpsOffset(original.size() - 10)), {}),
                     crc(original), crc(edited)),
       2, "zelvrin-patch: p.bps: an action reaches outside the file it makes" + nothing},
      {"sizes out of range", run,
       AssemblePatch(original.size(), 1u << 30, head + line, literals(edited), crc(original),
                     crc(edited)),
       2, "zelvrin-patch: p.bps: its sizes are not those of its list of files" + nothing},
      {"a hundred thousand entries", run, AssemblePatch(0, 0, many, {}, 0, 0), 2,
       "zelvrin-patch: p.bps: lists more files than an image holds (21504)" + nothing},
      {"a list that is not what it says", run,
       AssemblePatch(original.size(), edited.size(), head + line.substr(0, 30) + "\n\n\n\n\n",
                     literals(edited), crc(original), crc(edited)),
       2, "zelvrin-patch: p.bps: its list of files is not what it must be" + nothing},
      {"an image for a patch", run, ReadFileBytes(t.dir.File("game.d88")), 2,
       "zelvrin-patch: p.bps: not a BPS patch" + nothing},
      {"another game", run,
       AssemblePatch(otherGame.size(), edited.size(), head + BpsFileLine("A000", otherGame, edited),
                     literals(edited), crc(otherGame), crc(edited)),
       2, otherGameMessage},
      {"no patch",
       {"apply", "none.bps", "game.d88", "new.d88"},
       {},
       1,
       "zelvrin-patch: none.bps: cannot open the patch\n"},
      {"a folder for a patch",
       {"apply", ".", "game.d88", "new.d88"},
       {},
       1,
       "zelvrin-patch: .: cannot open the patch\n"},
      {"no image",
       {"apply", "game.bps", "none.d88", "new.d88"},
       {},
       1,
       "zelvrin-patch: none.d88: cannot open the image\n"},
      {"NEWIMAGE is IMAGE",
       {"apply", "game.bps", "game.d88", "game.d88"},
       {},
       2,
       "zelvrin-patch: game.d88: is the image being read; not written\n"},
      {"NEWIMAGE is a folder",
       {"apply", "game.bps", "game.d88", "."},
       {},
       2,
       "zelvrin-patch: .: cannot write: Is a directory\n"},
      {"no arguments", {}, {}, 1, kUsage},
      {"apply without NEWIMAGE", {"apply", "game.bps", "game.d88"}, {}, 1, kUsage},
      {"another command", {"diff", "game.bps", "game.d88", "new.d88"}, {}, 1, kUsage},
  };
  ExpectRefusals(t, rows, t.dir.path());

  // Larger than a patch may be: refused by its size, nothing of it read.
  WriteFileBytes(t.dir.File("big.bps"), good);
  ASSERT_EQ(truncate(t.dir.File("big.bps").c_str(), (off_t)kBpsMaxPatchSize + 1), 0);
  ExpectRefusals(
      t,
      {{"a patch of 64 MiB and a byte",
        {"apply", "big.bps", "game.d88", "new.d88"},
        {},
        2,
        "zelvrin-patch: big.bps: 67108865 bytes; a patch holds at most 67108864" + nothing}},
      t.dir.path());
}

// An image patched already is written again as it is, each file a note.
TEST(ZelvrinPatch, AppliedTwiceChangesNothing) {
  Translation t;
  ToolRun first = RunPatch({"apply", "game.bps", "game.d88", "once.d88"}, t.dir.path());
  ASSERT_EQ(first.status, 0) << first.err;
  ToolRun second = RunPatch({"apply", "game.bps", "once.d88", "twice.d88"}, t.dir.path());
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, Console("zelvrin-patch: A000: already patched; nothing changed there\n"
                                "zelvrin-patch: A001: already patched; nothing changed there\n"
                                "zelvrin-patch: B000: already patched; nothing changed there\n"));
  EXPECT_TRUE(
      SameBytes(ReadFileBytes(t.dir.File("once.d88")), ReadFileBytes(t.dir.File("twice.d88"))));
}

TEST(ZelvrinPatch, MakeRefusesWhatItCannotUse) {
  Translation t;
  ScratchFolder fresh("zelvrin-patch-fresh");
  ASSERT_EQ(RunTool({t.dir.File("game.d88")}, fresh.path()).status, 0);
  const std::string image = t.dir.File("game.d88"), patch = t.dir.File("p.bps");
  WriteFileBytes(fresh.File("A100"), BytesOf("a file for an empty slot"));
  ASSERT_EQ(mkdir(t.dir.File("sub").c_str(), 0700), 0);
  const std::vector<Refusal> rows = {
      {"a file for an empty slot",
       {"make", image, patch},
       {},
       2,
       "zelvrin-patch: A100: slot 100 of disk 1 is empty; files are not added\n"},
  };
  ExpectRefusals(t, rows, fresh.path());
  unlink(fresh.File("A100").c_str());
  WriteFileBytes(fresh.File("A000"), Bytes(70000, 'x'));
  ExpectRefusals(t,
                 {{"a file too large",
                   {"make", image, patch},
                   {},
                   2,
                   "zelvrin-patch: A000: 70000 bytes; a file holds at most 65535\n"}},
                 fresh.path());
  ASSERT_EQ(RunTool({t.dir.File("game.d88")}, fresh.path()).status, 0);
  const std::vector<Refusal> more = {
      {"nothing edited",
       {"make", image, patch},
       {},
       2,
       "zelvrin-patch: " + patch +
           ": no file of this folder differs from the image; nothing written\n"},
      {"no image",
       {"make", t.dir.File("none.d88"), patch},
       {},
       1,
       "zelvrin-patch: " + t.dir.File("none.d88") + ": cannot open the image\n"},
      {"PATCH is IMAGE",
       {"make", image, image},
       {},
       2,
       "zelvrin-patch: " + image + ": is the image being read; not written\n"},
      {"make without PATCH", {"make", image}, {}, 1, kUsage},
  };
  ExpectRefusals(t, more, fresh.path());
  // PATCH a folder: with an edit, so that there is something to write.
  ExpectRefusals(t,
                 {{"PATCH is a folder",
                   {"make", image, t.dir.File("sub")},
                   {},
                   2,
                   "zelvrin-patch: " + t.dir.File("sub") + ": cannot write: Is a directory\n"}},
                 t.work.path());
}

}  // namespace
