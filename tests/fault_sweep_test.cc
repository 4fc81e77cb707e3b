// Each program run on a small image and folder once per file system call it
// makes, with that call failing (EIO; ENOSPC for the calls that write; a read
// that comes up short): every run ends as a clean run does, or says what
// failed and why in one line and leaves nothing wrong behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pack/zelvrin_pack.h"
#include "platform/file_system.h"
#include "tests/support/console_text.h"
#include "tests/support/files.h"
#include "tests/support/image_builder.h"
#include "tests/support/in_process.h"
#include "tests/support/same_bytes.h"
#include "tests/support/test_content.h"
#include "tool/zelvrin.h"

namespace {

using zelvrin_test::Bytes;
using zelvrin_test::InProcessRun;
using zelvrin_test::ReadFileBytes;
using zelvrin_test::ScratchFolder;
using zelvrin_test::WriteFileBytes;

enum Fault { kEio, kNoSpace, kShortRead };

// The sweep's state: the table's calls count themselves, and call failAt
// fails (none while it is 0).
struct Sweep {
  Fault fault;
  int failAt;
  int calls;
  int injected;  // the errno value given, 0 while none
};
Sweep g_sweep;

// The error that this call gives, 0 for none. `writes`: the call changes a
// file or a name.
int Injected(bool writes) {
  if (++g_sweep.calls != g_sweep.failAt) return 0;
  int error = g_sweep.fault == kEio ? EIO : g_sweep.fault == kNoSpace && writes ? ENOSPC : 0;
  if (error != 0) g_sweep.injected = error;
  return error;
}

// Whether this read comes up short: half of what was asked, no error.
bool ShortNow(size_t size) {
  bool cut = g_sweep.fault == kShortRead && g_sweep.calls + 1 == g_sweep.failAt && size > 1;
  Injected(false);
  return cut;
}

const FileSystem& Real() {
  return kSystemFileSystem;
}

const FileSystem kFaulty = {
    [](const char* name, bool follow, FileStatus* status) {
      int e = Injected(false);
      return e != 0 ? e : Real().statusOfName(name, follow, status);
    },
    [](int fd, FileStatus* status) {
      int e = Injected(false);
      return e != 0 ? e : Real().statusOfFile(fd, status);
    },
    [](void (*visit)(const char*, void*), void* context) {
      int e = Injected(false);
      return e != 0 ? e : Real().listFolder(visit, context);
    },
    [](const char* path, int* fd, int64_t* size) {
      int e = Injected(false);
      return e != 0 ? e : Real().openSeekable(path, fd, size);
    },
    [](const char* name, int* fd, int64_t* size) {
      int e = Injected(false);
      return e != 0 ? e : Real().openRegular(name, fd, size);
    },
    [](const char* name, int* fd) {
      int e = Injected(true);
      return e != 0 ? e : Real().createExclusive(name, fd);
    },
    [](const char* name, int* fd) {
      int e = Injected(true);
      return e != 0 ? e : Real().createTemporary(name, fd);
    },
    [](int fd, uint8_t* bytes, size_t size, size_t* got) {
      bool cut = ShortNow(size);
      if (g_sweep.injected != 0 && g_sweep.calls == g_sweep.failAt) {
        *got = 0;
        return g_sweep.injected;
      }
      return Real().readFromFile(fd, bytes, cut ? size / 2 : size, got);
    },
    [](int fd, uint8_t* bytes, size_t size, int64_t offset, size_t* got) {
      bool cut = ShortNow(size);
      if (g_sweep.injected != 0 && g_sweep.calls == g_sweep.failAt) {
        *got = 0;
        return g_sweep.injected;
      }
      return Real().readAt(fd, bytes, cut ? size / 2 : size, offset, got);
    },
    [](int fd, const uint8_t* bytes, size_t size) {
      int e = Injected(true);
      return e != 0 ? e : Real().writeAll(fd, bytes, size);
    },
    [](int fd, const uint8_t* bytes, size_t size, int64_t offset) {
      int e = Injected(true);
      return e != 0 ? e : Real().writeAt(fd, bytes, size, offset);
    },
    [](int from, int to, int64_t size) {
      int e = Injected(true);
      return e != 0 ? e : Real().copyFileData(from, to, size);
    },
    [](int fd) {
      int e = Injected(true);
      return e != 0 ? e : Real().syncFile(fd);
    },
    // A close that fails has still closed the descriptor.
    [](int fd) {
      int e = Injected(true);
      int closed = Real().closeFile(fd);
      return e != 0 ? e : closed;
    },
    [](const char* from, const char* to) {
      int e = Injected(true);
      return e != 0 ? e : Real().renameReplacing(from, to);
    },
    [](const char* name) {
      int e = Injected(true);
      return e != 0 ? e : Real().removeName(name);
    },
};

// A stored file (slot 0), a compressed one (slot 1) and a stored one
// (slot 2) on a full disk.
Bytes SmallImage() {
  zelvrin_test::VolumeBuilder v;
  v.FullDisk();
  v.AddStoredFile(0, 6, zelvrin_test::Noise(3000, 1));
  v.AddCompressedFile(1, 10, zelvrin_test::Prose(6000));
  v.AddStoredFile(2, 13, zelvrin_test::Noise(1000, 2));
  return v.Build();
}

std::map<std::string, Bytes> FilesIn(const ScratchFolder& dir) {
  std::map<std::string, Bytes> files;
  for (const std::string& name : dir.List()) files[name] = ReadFileBytes(dir.File(name));
  return files;
}

// The lines of `err` that the clean run did not print (its notes).
std::vector<std::string> NewLines(const std::string& err, const std::string& clean) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(start, end - start);
    if (clean.find(line + "\n") == std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// What a failing run said: one line of `program`'s, ending in the reason of
// the call that failed.
void ExpectOneLineWithReason(const InProcessRun& run, const std::string& cleanErr,
                             const std::string& program) {
  std::vector<std::string> lines = NewLines(run.err, cleanErr);
  ASSERT_EQ(1u, lines.size()) << run.err;
  EXPECT_EQ(0u, lines[0].find(program + ": ")) << lines[0];
  std::string reason = std::string(": ") + strerror(g_sweep.injected);
  EXPECT_EQ(lines[0].size() - reason.size(), lines[0].rfind(reason)) << lines[0];
}

const Fault kFaults[] = {kEio, kNoSpace, kShortRead};
const char* const kFaultNames[] = {"EIO", "ENOSPC", "a short read"};

// Runs the clean run with the counting table, then once per call.
template <typename Check>
void SweepEveryCall(zelvrin_test::RunFunction program, const std::vector<std::string>& args,
                    void (*prepare)(const ScratchFolder&), Check check) {
  ScratchFolder cleanDir;
  prepare(cleanDir);
  g_sweep = Sweep{kEio, 0, 0, 0};
  InProcessRun clean = zelvrin_test::RunInProcess(program, args, cleanDir.path(), kFaulty);
  const int calls = g_sweep.calls;
  ASSERT_GT(calls, 5);
  for (int f = 0; f < 3; ++f) {
    for (int k = 1; k <= calls; ++k) {
      SCOPED_TRACE(std::string(kFaultNames[f]) + " at call " + std::to_string(k));
      ScratchFolder dir;
      prepare(dir);
      g_sweep = Sweep{kFaults[f], k, 0, 0};
      InProcessRun run = zelvrin_test::RunInProcess(program, args, dir.path(), kFaulty);
      check(dir, run, cleanDir, clean);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

const char kImage[] = "game.d88";

void ImageAlone(const ScratchFolder& dir) {
  WriteFileBytes(dir.File(kImage), SmallImage());
}

TEST(FaultSweep, ZelvrinSaysEveryFailureAndWritesNoWrongFile) {
  SweepEveryCall(RunZelvrin, {"zelvrin", kImage}, ImageAlone,
                 [](const ScratchFolder& dir, const InProcessRun& run,
                    const ScratchFolder& cleanDir, const InProcessRun& clean) {
                   ASSERT_EQ(0, clean.status) << clean.err;
                   std::map<std::string, Bytes> want = FilesIn(cleanDir), got = FilesIn(dir);
                   if (g_sweep.injected == 0) {
                     // Nothing failed: a short read is taken up again.
                     EXPECT_EQ(0, run.status) << run.err;
                     EXPECT_EQ(clean.out, run.out);
                     EXPECT_EQ("", run.err);
                     EXPECT_EQ(want, got);
                     return;
                   }
                   if (run.status == 1) {
                     // The image itself could not be opened.
                     EXPECT_EQ(zelvrin_test::kOpenErrorLine, run.err);
                     EXPECT_EQ((std::vector<std::string>{kImage}), dir.List());
                     return;
                   }
                   if (run.status == 0) {
                     EXPECT_EQ(clean.out, run.out);
                     EXPECT_EQ(want, got);
                     return;
                   }
                   EXPECT_EQ(2, run.status);
                   ExpectOneLineWithReason(run, "", "zelvrin");
                   // Every file there is whole: the one that failed is not there.
                   for (const auto& [name, bytes] : got) {
                     ASSERT_EQ(1u, want.count(name)) << name;
                     EXPECT_TRUE(zelvrin_test::SameBytes(want[name], bytes)) << name;
                   }
                 });
}

const char kNewImage[] = "new.d88";

// The folder as a translator leaves it: A000 edited in place, A001 edited
// and grown so that it moves; an older NEWIMAGE stands.
void EditedFolder(const ScratchFolder& dir) {
  WriteFileBytes(dir.File(kImage), SmallImage());
  WriteFileBytes(dir.File("A000"), zelvrin_test::Noise(2500, 3));
  WriteFileBytes(dir.File("A001"), zelvrin_test::Noise(5000, 4));
  WriteFileBytes(dir.File(kNewImage), zelvrin_test::BytesOf("the new image of an earlier run"));
}

TEST(FaultSweep, ZelvrinPackSaysEveryFailureAndLeavesNothing) {
  SweepEveryCall(RunZelvrinPack, {"zelvrin-pack", kImage, kNewImage}, EditedFolder,
                 [](const ScratchFolder& dir, const InProcessRun& run,
                    const ScratchFolder& cleanDir, const InProcessRun& clean) {
                   ASSERT_EQ(0, clean.status) << clean.err;
                   ASSERT_NE(std::string::npos, clean.err.find("A001: moved to")) << clean.err;
                   std::map<std::string, Bytes> before = FilesIn(cleanDir);
                   std::map<std::string, Bytes> after = FilesIn(dir);
                   if (run.status == 0) {
                     EXPECT_EQ(clean.out, run.out);
                     EXPECT_EQ(clean.err, run.err);
                     EXPECT_EQ(before, after) << "the same new image and folder";
                     return;
                   }
                   // The new image is not written, no temporary file stays, and the
                   // folder and IMAGE are as they were.
                   ScratchFolder fresh;
                   EditedFolder(fresh);
                   EXPECT_EQ(FilesIn(fresh), after);
                   EXPECT_NE(0, g_sweep.injected) << "a short read is taken up again\n" << run.err;
                   if (run.status == 1) {
                     EXPECT_EQ("zelvrin-pack: game.d88: cannot open the image\n", run.err);
                     return;
                   }
                   EXPECT_EQ(2, run.status);
                   ExpectOneLineWithReason(run, clean.err, "zelvrin-pack");
                 });
}

}  // namespace
