// The packer's safety net, run in-process with a table of file system
// calls of its own: a call that fails, or a new image damaged between
// its writing and its verification, is refused with its message, and nothing
// is written and no temporary file stays.
#include "pack/zelvrin_pack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "d88/d88_image.h"
#include "platform/file_system.h"
#include "tests/support/files.h"
#include "tests/support/image_builder.h"
#include "tests/support/in_process.h"
#include "tests/support/same_bytes.h"
#include "tests/support/test_content.h"
#include "volume/volume.h"

namespace {

using zelvrin_test::Bytes;
using zelvrin_test::FileHeaderBytes;
using zelvrin_test::Join;
using zelvrin_test::Noise;
using zelvrin_test::Prose;
using zelvrin_test::ReadFileBytes;
using zelvrin_test::ScratchFolder;
using zelvrin_test::VolumeBuilder;
using zelvrin_test::WriteFileBytes;

const char kImage[] = "game.d88";
const char kNewImage[] = "new.d88";

// What the damaging calls below change, set by each row.
int64_t g_damageAt = -1;  // the byte flipped in the new image
int64_t g_cutTo = -1;     // the length the new image is cut to

// Damages the new image after it was written, then puts it on the disk.
int DamageThenSync(int fd) {
  uint8_t byte;
  if (g_damageAt >= 0 && pread(fd, &byte, 1, g_damageAt) == 1) {
    byte ^= 0x01;
    if (pwrite(fd, &byte, 1, g_damageAt) != 1) return EIO;
  }
  if (g_cutTo >= 0 && ftruncate(fd, g_cutTo) != 0) return errno;
  return kSystemFileSystem.syncFile(fd);
}

int NoRoomToCopy(int, int, int64_t) {
  return ENOSPC;
}
int WriteFails(int, const uint8_t*, size_t, int64_t) {
  return EIO;
}
int SyncFails(int) {
  return EIO;
}
int CloseFails(int fd) {
  kSystemFileSystem.closeFile(fd);
  return EIO;
}
int RenameFails(const char*, const char*) {
  return EXDEV;
}

// A stored file (slot 0, sectors 6-9), a compressed one (slot 1, 10-12) and
// an unchanged stored one (slot 2, sector 13) on a full disk; the first two
// are edited in the folder.
struct Fixture {
  Bytes image;
  int64_t storedAt, compressedAt, unchangedAt, directoryAt;  // sector data offsets
  Fixture() {
    VolumeBuilder v;
    v.FullDisk();
    Bytes stored = Noise(3000, 1);
    v.AddFile(0, 6, Join(FileHeaderBytes(3000, 3000), stored), 4);
    v.AddCompressedFile(1, 10, Prose(6000));
    v.AddStoredFile(2, 13, Noise(1000, 2));
    image = v.Build();
    ScratchFolder dir;
    WriteFileBytes(dir.File(kImage), image);
    auto owned = std::make_unique<D88Image>();  // too large for the stack
    D88Image& reader = *owned;
    reader.Open(dir.File(kImage).c_str());
    reader.SelectDisk(0);
    storedAt = DataOffset(reader, 6);
    compressedAt = DataOffset(reader, 10);
    unchangedAt = DataOffset(reader, 13);
    directoryAt = DataOffset(reader, 5);
  }
  static int64_t DataOffset(D88Image& reader, int linear) {
    int64_t offset = -1;
    int size;
    FileLocation at = LocateRun(linear, 1);
    reader.LocateSector(at.track, FirstSectorId(at), &offset, &size);
    return offset;
  }
};

using PackRun = zelvrin_test::InProcessRun;

// Runs the packer in-process in `dir`, with standard output and error caught.
PackRun PackIn(const ScratchFolder& dir, const FileSystem& fs = kSystemFileSystem) {
  return zelvrin_test::RunInProcess(RunZelvrinPack, {"zelvrin-pack", kImage, kNewImage}, dir.path(),
                                    fs);
}

struct FaultRow {
  const char* what;
  FileSystem calls;
  int64_t damageAt;
  int64_t cutTo;
  std::string err;
  bool reported;  // the report lines were printed before the failure
};

TEST(PackVerification, EveryFaultIsRefusedAndLeavesNothing) {
  const Fixture f;
  const Bytes older = zelvrin_test::BytesOf("the new image of an earlier run");
  const Bytes a000 = Noise(2500, 3), a001 = Prose(5000);
  const std::string reportLines =
      "FILE000: 06 00 04 => TRACK = 01 SECTOR = 02 SIZE = 09c4 \n" +
      std::string("FILE001: 0a 00 01 => TRACK = 02 SECTOR = 01 SIZE = 1388  ** 1388 ");
  const FileSystem system = kSystemFileSystem;
  auto with = [&system](void (*change)(FileSystem*)) {
    FileSystem calls = system;
    change(&calls);
    return calls;
  };
  FileSystem damaging = with([](FileSystem* c) { c->syncFile = DamageThenSync; });
  std::string cannotWrite = "zelvrin-pack: new.d88: cannot write: ";
  std::string notGiven = ": the new image does not give this file back; nothing written\n";
  const FaultRow rows[] = {
      {"IMAGE cannot be copied", with([](FileSystem* c) { c->copyFileData = NoRoomToCopy; }), -1,
       -1, cannotWrite + strerror(ENOSPC) + "\n", false},
      {"a sector cannot be written", with([](FileSystem* c) { c->writeAt = WriteFails; }), -1, -1,
       cannotWrite + strerror(EIO) + "\n", false},
      {"fsync fails", with([](FileSystem* c) { c->syncFile = SyncFails; }), -1, -1,
       cannotWrite + strerror(EIO) + "\n", false},
      {"closing fails", with([](FileSystem* c) { c->closeFile = CloseFails; }), -1, -1,
       cannotWrite + strerror(EIO) + "\n", false},
      {"the rename fails", with([](FileSystem* c) { c->renameReplacing = RenameFails; }), -1, -1,
       cannotWrite + strerror(EXDEV) + "\n", true},
      {"a byte of a stored file written anew", damaging, f.storedAt + 100, -1,
       "zelvrin-pack: A000" + notGiven, false},
      {"a byte of a compressed file's stream", damaging, f.compressedAt + 40, -1,
       "zelvrin-pack: A001" + notGiven, false},
      // The extractor expands by the file size and never reads the packed
      // size: only the header's comparison sees it.
      {"the packed size of a file written anew", damaging, f.compressedAt + 1, -1,
       "zelvrin-pack: A001" + notGiven, false},
      {"a header byte the game keeps", damaging, f.storedAt + 6, -1,
       "zelvrin-pack: A000" + notGiven, false},
      {"a byte of an unchanged file", damaging, f.unchangedAt + 50, -1,
       "zelvrin-pack: A002" + notGiven, false},
      {"a byte of the directory that no entry uses", damaging, f.directoryAt + 3, -1,
       "zelvrin-pack: disk 1: the new image's volume directory differs; nothing written\n", false},
      {"the disk size in the disk header", damaging, 0x1C + 2, -1,
       "zelvrin-pack: new.d88: the new image cannot be read back; nothing written\n", false},
      {"the new image cut short", damaging, -1, (int64_t)f.image.size() - 1000,
       "zelvrin-pack: new.d88: the new image cannot be read back; nothing written\n", false},
  };
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchFolder dir;
    WriteFileBytes(dir.File(kImage), f.image);
    WriteFileBytes(dir.File(kNewImage), older);
    WriteFileBytes(dir.File("A000"), a000);
    WriteFileBytes(dir.File("A001"), a001);
    const std::vector<std::string> names = dir.List();
    g_damageAt = row.damageAt;
    g_cutTo = row.cutTo;
    PackRun run = PackIn(dir, row.calls);
    EXPECT_EQ(2, run.status);
    EXPECT_EQ(row.err, run.err);
    if (row.reported) {
      EXPECT_EQ(0u, run.out.find(reportLines)) << run.out;
    } else {
      EXPECT_EQ("", run.out);
    }
    EXPECT_EQ(names, dir.List()) << "no temporary file stays";
    EXPECT_TRUE(zelvrin_test::SameBytes(older, ReadFileBytes(dir.File(kNewImage))));
    EXPECT_TRUE(zelvrin_test::SameBytes(f.image, ReadFileBytes(dir.File(kImage))));
  }

  SCOPED_TRACE("no fault: the same folder packs");
  ScratchFolder dir;
  WriteFileBytes(dir.File(kImage), f.image);
  WriteFileBytes(dir.File("A000"), a000);
  WriteFileBytes(dir.File("A001"), a001);
  PackRun run = PackIn(dir);
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ(0u, run.out.find(reportLines)) << run.out;
  EXPECT_EQ((std::vector<std::string>{"A000", "A001", kImage, kNewImage}), dir.List());
}

}  // namespace
