// The Windows build run under Wine beside the Linux build, on the same images.
// Wine folds case and reads a backslash as a path separator, as Windows does,
// so the output-name rules meet the conditions they were made for. Needs
// ZELVRIN_TEST_BINARY (zelvrin.exe) and ZELVRIN_TEST_LAUNCHER (wine), as
// tests/wine/run.sh sets them; skipped otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/console_text.h"
#include "tests/support/files.h"
#include "tests/support/image_builder.h"
#include "tests/support/run_tool.h"
#include "tests/support/same_bytes.h"
#include "tests/support/test_content.h"

#ifndef ZELVRIN_LINUX_BINARY
#define ZELVRIN_LINUX_BINARY ""
#endif

namespace {

using zelvrin_test::Bytes;
using zelvrin_test::BytesOf;
using zelvrin_test::FileHeaderBytes;
using zelvrin_test::OutputName;
using zelvrin_test::ReadFileBytes;
using zelvrin_test::RunTool;
using zelvrin_test::ScratchFolder;
using zelvrin_test::ToolRun;
using zelvrin_test::VolumeBuilder;
using zelvrin_test::WithCrLf;

void ExpectSameBytes(const std::string& what, const std::string& expected,
                     const std::string& actual) {
  EXPECT_TRUE(zelvrin_test::SameBytes(expected, actual)) << what;
}

std::string FileText(const std::string& path) {
  Bytes b = ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// RunTool reads the binary and the launcher from the environment on every
// call; these set them for one run of either build.
class WineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* exe = getenv("ZELVRIN_TEST_BINARY");
    const char* launcher = getenv("ZELVRIN_TEST_LAUNCHER");
    exe_ = exe ? exe : "";
    launcher_ = launcher ? launcher : "";
    // The 64th disk's name byte 0x80 goes through Wine's code pages: the
    // Windows side reads it as Windows-1252, the Unix side needs a locale
    // that can spell the result.
    setenv("LC_ALL", "C.UTF-8", 1);
  }

  void SetUp() override {
    if (exe_.empty() || launcher_.empty())
      GTEST_SKIP() << "set ZELVRIN_TEST_BINARY to zelvrin.exe and ZELVRIN_TEST_LAUNCHER to wine "
                      "(tests/wine/run.sh does)";
  }

  static ToolRun RunWindows(const std::vector<std::string>& args, const std::string& dir) {
    setenv("ZELVRIN_TEST_BINARY", exe_.c_str(), 1);
    setenv("ZELVRIN_TEST_LAUNCHER", launcher_.c_str(), 1);
    return RunTool(args, dir);
  }

  static ToolRun RunLinux(const std::vector<std::string>& args, const std::string& dir) {
    setenv("ZELVRIN_TEST_BINARY", ZELVRIN_LINUX_BINARY, 1);
    unsetenv("ZELVRIN_TEST_LAUNCHER");
    ToolRun run = RunTool(args, dir);
    setenv("ZELVRIN_TEST_BINARY", exe_.c_str(), 1);
    setenv("ZELVRIN_TEST_LAUNCHER", launcher_.c_str(), 1);
    return run;
  }

  static std::string exe_;
  static std::string launcher_;
};

std::string WineTest::exe_;
std::string WineTest::launcher_;

// Three disks: stored, compressed and empty files, a file with a sector
// missing, a file whose header sector is missing, one whose content runs past
// its length, and a disk without its directory sector.
Bytes MixedImage() {
  VolumeBuilder first;
  int next = first.AddStoredFile(0, 6, BytesOf("stored\r\ntext with CR LF\r\nand a bare LF\n"));
  next = first.AddCompressedFile(3, next, BytesOf(std::string(3000, '\n') + "end"));
  Bytes gaps(5000);
  for (size_t i = 0; i < gaps.size(); ++i) gaps[i] = (uint8_t)(i * 7);
  int gapStart = next;
  next = first.AddStoredFile(5, next, gaps);
  first.RemoveSector(gapStart + 2);
  first.SetEntry(6, (uint8_t)next, 0, 1);  // points at a sector the image lacks
  first.RemoveSector(next++);
  Bytes pastLength = FileHeaderBytes(2000, 2000);
  pastLength.resize(8 + 2000, 0x5A);
  next = first.AddFile(9, next, pastLength, 0);
  first.AddStoredFile(335, next, Bytes());

  VolumeBuilder second;
  second.AddStoredFile(0, 6, BytesOf("never read"));
  second.RemoveSector(5);

  VolumeBuilder third;
  next = third.AddCompressedFile(1, 6, Bytes(9000, 0x1A));
  third.AddStoredFile(2, next,
                      Bytes{0x1A, 0x0D, 0x0A, 0x00, 0xFF});  // a text stream would change these
  return zelvrin_test::Concat({first.Build(), second.Build(), third.Build()});
}

// The same run on both builds: the same status, the same bytes on standard
// output and error but for CR LF, and the same files with the same bytes.
TEST_F(WineTest, BehavesAsTheLinuxBuild) {
  ScratchFolder images;
  std::string mixed = images.File("mixed.d88");
  zelvrin_test::WriteFileBytes(mixed, MixedImage());

  struct Case {
    std::string label;
    std::vector<std::string> args;
    int status;
    std::string err;  // expected on Linux when not empty
  };
  std::vector<Case> cases = {
      // The usage line, for none and for two arguments.
      {"no argument", {}, 1, "Usage: zelvrin (D88image)\n"},
      {"two arguments", {mixed, mixed}, 1, "Usage: zelvrin (D88image)\n"},
      // The Shift_JIS open error, its bytes as stored.
      {"missing image", {images.File("absent.d88")}, 1, zelvrin_test::kOpenErrorLine},
      // Report lines, files and every kind of read problem.
      {"mixed image", {mixed}, 2, ""},
  };
  std::string shared = zelvrin_test::SharedDir();
  if (!shared.empty()) {
    for (const char* name : {"cpm-2d.d88", "hubasic-2d.d88", "lsx-mixed-sizes.d88",
                             "three-disks.d88", "truncated-last-track.d88"}) {
      std::string path = shared + "/realworld/" + name;
      if (Exists(path)) cases.push_back({name, {path}, -1, ""});
    }
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchFolder linuxDir, windowsDir;
    ToolRun onLinux = RunLinux(c.args, linuxDir.path());
    ToolRun onWindows = RunWindows(c.args, windowsDir.path());
    if (c.status >= 0) {
      EXPECT_EQ(onLinux.status, c.status);
    }
    if (!c.err.empty()) ExpectSameBytes("Linux standard error", c.err, onLinux.err);
    EXPECT_EQ(onWindows.status, onLinux.status);
    ExpectSameBytes("standard output", WithCrLf(onLinux.out), onWindows.out);
    ExpectSameBytes("standard error", WithCrLf(onLinux.err), onWindows.err);
    ASSERT_EQ(windowsDir.List(), linuxDir.List());
    for (const std::string& name : linuxDir.List())
      ExpectSameBytes("file " + name, FileText(linuxDir.File(name)),
                      FileText(windowsDir.File(name)));
  }
}

// What each disk of the 64-disk image leads to under Wine, by its first
// name character.
enum class Outcome {
  kWritten,        // the same name as on Linux
  kNotUsable,      // '\': reported, nothing written
  kWouldReplace,   // 'a'-'z': the file of the disk 32 places earlier
  kCannotCreate,   // '|': Windows refuses the name
  kWrittenAsEuro,  // 0x80: Windows-1252 reads it as U+20AC
};

Outcome OutcomeOf(int diskIndex) {
  int code = 65 + diskIndex;
  if (code == '\\') return Outcome::kNotUsable;
  if (code >= 'a' && code <= 'z') return Outcome::kWouldReplace;
  if (code == '|') return Outcome::kCannotCreate;
  if (code == 0x80) return Outcome::kWrittenAsEuro;
  return Outcome::kWritten;  // also DEL (0x7F), a plain byte in Windows names
}

// 64 disks with files in slots 0, 7 and 335, every file's bytes telling its
// disk and slot apart, so that a replaced file shows.
TEST_F(WineTest, NameRulesOnSixtyFourDisks) {
  const int kSlots[] = {0, 7, 335};
  std::vector<Bytes> disks;
  for (int d = 0; d < 64; ++d) {
    VolumeBuilder v;
    std::string tag = "disk " + std::to_string(d + 1) + "\n";
    int next = v.AddStoredFile(0, 6, BytesOf(tag + "stored"));
    next = v.AddCompressedFile(7, next, BytesOf(tag + std::string(2000 + d, (char)d)));
    v.AddCompressedFile(335, next, BytesOf(tag + "slot 335"));
    disks.push_back(v.Build());
  }
  ScratchFolder root;
  std::string image = root.File("64.d88");
  zelvrin_test::WriteFileBytes(image, zelvrin_test::Concat(disks));
  // The working directory sits one level down, so that anything written
  // beside it shows too.
  std::string work = root.File("work");
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  // "\000" names the root of the current drive; Wine's Z: is the Unix root.
  for (int slot : kSlots) ASSERT_FALSE(Exists("/" + OutputName(0, slot).substr(1))) << "left over";

  ScratchFolder linuxDir;
  ToolRun onLinux = RunLinux({image}, linuxDir.path());
  ToolRun onWindows = RunWindows({image}, work);

  ASSERT_EQ(onLinux.status, 0) << onLinux.err;
  EXPECT_EQ(onWindows.status, 2);
  ExpectSameBytes("standard output", WithCrLf(onLinux.out), onWindows.out);

  std::string expectedErr;
  std::vector<std::string> expectedFiles;
  std::map<std::string, std::string> linuxNameOf;
  for (int d = 0; d < 64; ++d) {
    for (int slot : kSlots) {
      std::string name = OutputName(d, slot);
      switch (OutcomeOf(d)) {
        case Outcome::kWritten:
          expectedFiles.push_back(name);
          linuxNameOf[name] = name;
          break;
        case Outcome::kWrittenAsEuro: {
          std::string euro = "\xE2\x82\xAC" + name.substr(1);
          expectedFiles.push_back(euro);
          linuxNameOf[euro] = name;
          break;
        }
        case Outcome::kNotUsable:
          expectedErr += "zelvrin: " + name + ": name not usable on this system; not written\r\n";
          break;
        case Outcome::kWouldReplace:
          expectedErr += "zelvrin: " + name + ": would replace " + OutputName(d - 32, slot) +
                         " written earlier in this run; not written\r\n";
          break;
        case Outcome::kCannotCreate:
          expectedErr += "zelvrin: " + name + ": cannot create file: ";
          break;
      }
    }
  }

  // The creation failure's reason is the C library's text; compare the rest.
  std::string err = onWindows.err;
  for (size_t at = err.find(": cannot create file: "); at != std::string::npos;
       at = err.find(": cannot create file: ", at + 1)) {
    size_t reason = at + 22, end = err.find("\r\n", reason);
    ASSERT_NE(end, std::string::npos);
    EXPECT_GT(end, reason) << "no reason given";
    err.erase(reason, end + 2 - reason);
  }
  ExpectSameBytes("standard error", expectedErr, err);

  std::sort(expectedFiles.begin(), expectedFiles.end());
  std::vector<std::string> written;
  for (const auto& e : std::filesystem::directory_iterator(work))
    written.push_back(e.path().filename().string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, expectedFiles);
  for (const std::string& name : written)
    if (linuxNameOf.count(name))
      ExpectSameBytes("file " + name, FileText(linuxDir.File(linuxNameOf[name])),
                      FileText(work + "/" + name));

  EXPECT_EQ(root.List(), (std::vector<std::string>{"64.d88", "work"}));
  for (int slot : kSlots)
    EXPECT_FALSE(Exists("/" + OutputName(0, slot).substr(1)))
        << "the 28th disk's file landed in the root of the drive";
}

// Names taken before the run, on Windows: a plain file is replaced, a folder
// cannot be, and the image is never written, here under the name of A002 in
// another letter case, which Windows takes for the same file.
TEST_F(WineTest, TakenNamesAndTheImage) {
  VolumeBuilder v;
  int next = v.AddStoredFile(0, 6, BytesOf("A000 new"));
  next = v.AddStoredFile(1, next, BytesOf("A001 new"));
  v.AddStoredFile(2, next, BytesOf("A002 new"));
  Bytes image = v.Build();
  ScratchFolder work;
  zelvrin_test::WriteFileBytes(work.File("A000"), BytesOf("from before the run"));
  ASSERT_EQ(mkdir(work.File("A001").c_str(), 0755), 0);
  zelvrin_test::WriteFileBytes(work.File("a002"), image);

  ToolRun run = RunWindows({"a002"}, work.path());
  EXPECT_EQ(run.status, 2);
  const std::string prefix = "zelvrin: A001: cannot create file: ";
  ASSERT_EQ(run.err.compare(0, prefix.size(), prefix), 0) << run.err;
  size_t end = run.err.find("\r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_GT(end, prefix.size()) << "no reason given";
  ExpectSameBytes("standard error", "zelvrin: A002: is the image being read; not written\r\n",
                  run.err.substr(end + 2));
  EXPECT_EQ(work.List(), (std::vector<std::string>{"A000", "A001", "a002"}));
  ExpectSameBytes("A000", "A000 new", FileText(work.File("A000")));
  EXPECT_TRUE(zelvrin_test::SameBytes(image, zelvrin_test::ReadFileBytes(work.File("a002"))));
}

}  // namespace
