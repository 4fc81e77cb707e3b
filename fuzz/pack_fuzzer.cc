// Property: whatever image and whatever edits it is given, zelvrin-pack ends
// with status 0 or 2, never changes the image, and whenever it writes a new
// image (status 0), zelvrin takes out of that image exactly the files of the
// folder: the edited ones as edited, every other one as it came out of the
// old image. With status 2 it writes nothing and leaves no temporary file.
// That holds also when a byte of the new image is flipped between its
// writing and its verification: verification must refuse every flip that
// zelvrin would see.
//
// The input is four bytes that choose the edits, then the image. zelvrin
// extracts the image in-process into a working folder; up to four of its
// files are then changed (bytes flipped, cut, grown, replaced by a short
// text or by nothing), removed, or added under an output name; then the
// packer runs there, in two of three runs with one byte of its new image
// flipped before it is verified (anywhere, or in an entry's first bytes), and
// zelvrin again on its new image in a second folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "d88/d88_image.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/silence_programs.h"
#include "pack/zelvrin_pack.h"
#include "platform/file_system.h"
#include "tests/support/files.h"
#include "tests/support/test_content.h"
#include "tool/zelvrin.h"
#include "volume/read_entry.h"
#include "volume/volume.h"

namespace {

using zelvrin_test::Bytes;
using zelvrin_test::ListFolder;
using zelvrin_test::ReadWholeFile;
using zelvrin_test::WriteFileBytes;
using Files = std::map<std::string, Bytes>;

const char kImageName[] = "image.d88";
const char kNewImageName[] = "new.d88";

std::string g_image, g_work, g_check;

// The plain files of a folder, all but `skip`.
Files FilesIn(const std::string& dir, const char* skip = "") {
  Files files;
  for (const std::string& name : ListFolder(dir)) {
    std::string path = dir + "/" + name;
    struct stat st;
    if (name != skip && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      ReadWholeFile(path, &files[name]);
  }
  return files;
}

void Clear(const std::string& dir) {
  for (const std::string& name : ListFolder(dir)) {
    std::string path = dir + "/" + name;
    FUZZ_CHECK(unlink(path.c_str()) == 0, "cannot remove %s", path.c_str());
  }
}

int RunIn(const std::string& dir, int (*program)(int, char**, const FileSystem&),
          std::vector<std::string> args, const FileSystem& fs = kSystemFileSystem) {
  int home = open(".", O_RDONLY | O_DIRECTORY);
  FUZZ_CHECK(home >= 0 && chdir(dir.c_str()) == 0, "cannot enter %s", dir.c_str());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int status = program((int)args.size(), argv.data(), fs);
  fflush(stdout);
  FUZZ_CHECK(fchdir(home) == 0, "cannot return to the starting folder");
  close(home);
  return status;
}

// A small generator for the edits, seeded by the input.
struct Dice {
  uint32_t state;
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

// Changes the folder's files as the dice say; returns what each edited name
// must give back afterwards (a removed file gives its old bytes back).
void Edit(Dice* dice, const Files& extracted) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : extracted) names.push_back(name);
  int edits = (int)(dice->Next() % 5);
  for (int i = 0; i < edits; ++i) {
    uint32_t what = dice->Next() % 7;
    std::string name;
    if (names.empty() || what == 6) {
      char made[8];
      snprintf(made, sizeof(made), "%c%03u", 'A' + (int)(dice->Next() % 3), dice->Next() % 336);
      name = made;
    } else {
      name = names[dice->Next() % names.size()];
    }
    std::string path = g_work + "/" + name;
    Bytes bytes;
    ReadWholeFile(path, &bytes);  // nothing for a name that holds no file
    switch (what) {
      case 0:
        if (!bytes.empty()) bytes[dice->Next() % bytes.size()] ^= (uint8_t)(1 + dice->Next() % 255);
        break;
      case 1:
        bytes.resize(bytes.empty() ? 0 : dice->Next() % bytes.size());
        break;
      case 2:
        bytes.resize(bytes.size() + 1 + dice->Next() % 5000, (uint8_t)dice->Next());
        break;
      case 3:
        bytes.assign(18, ' ');
        break;
      case 4:
        bytes.clear();
        break;
      case 5:
        unlink(path.c_str());
        continue;
      default:
        bytes.assign(1 + dice->Next() % 2000, (uint8_t)dice->Next());
        break;
    }
    WriteFileBytes(path, bytes);
  }
}

// The byte of the new image flipped between its writing and its
// verification, or -1.
int64_t g_flip = -1;

// A byte among the first 64 of a used entry's first sector in the image at
// `path` (its header and the start of its body), or -1 when there is none: a
// flip there is one that zelvrin sees, unless the file moved away from it.
int64_t EntryByte(const std::string& path, Dice* dice) {
  static D88Image image;  // too large for the stack; reset by Open
  if (!image.Open(path.c_str()) || image.GetDiskCount() == 0) return -1;
  int disk = (int)(dice->Next() % (uint32_t)image.GetDiskCount());
  uint8_t directory[kVolumeSectorSize];
  if (!ReadVolumeDirectory(image, disk, directory)) return -1;
  std::vector<DirEntry> used;
  for (int slot = 0; slot < kDirEntryCount; ++slot) {
    DirEntry entry = ReadDirEntry(directory, slot);
    if (!IsEmptyEntry(entry)) used.push_back(entry);
  }
  if (used.empty()) return -1;
  FileLocation loc = LocateFile(used[dice->Next() % used.size()]);
  int64_t offset;
  int size;
  if (!image.LocateSector(loc.track, FirstSectorId(loc), &offset, &size) || size <= 0) return -1;
  offset += dice->Next() % (uint32_t)(size < 64 ? size : 64);
  return offset < image.GetFileSize() ? offset : -1;
}

int FlipThenSync(int fd) {
  uint8_t byte;
  if (g_flip >= 0 && pread(fd, &byte, 1, g_flip) == 1) {
    byte ^= (uint8_t)(1u << (g_flip % 8));
    FUZZ_CHECK(pwrite(fd, &byte, 1, g_flip) == 1, "cannot flip a byte of the new image");
  }
  return kSystemFileSystem.syncFile(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  SilencePrograms(argc, argv);
  // Removed with what the last input left when the process ends.
  static const zelvrin_test::ScratchFolder scratch("zelvrin-pack-fuzz");
  g_image = scratch.File(kImageName);
  g_work = scratch.File("work");
  g_check = scratch.File("check");
  FUZZ_CHECK(mkdir(g_work.c_str(), 0700) == 0 && mkdir(g_check.c_str(), 0700) == 0,
             "cannot create the working folders");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  Dice dice = {(uint32_t)data[0] | (uint32_t)data[1] << 8 | (uint32_t)data[2] << 16 |
               (uint32_t)data[3] << 24};
  Bytes image(data + 4, data + size);
  WriteFileBytes(g_image, image);
  RunIn(g_work, RunZelvrin, {"zelvrin", g_image});
  Files extracted = FilesIn(g_work);
  Edit(&dice, extracted);
  Files folder = FilesIn(g_work);

  // No flip, a flip anywhere, or a flip in an entry's first bytes.
  uint32_t flip = dice.Next() % 3;
  g_flip = flip == 0 || image.empty() ? -1
           : flip == 1                ? (int64_t)(dice.Next() % image.size())
                                      : EntryByte(g_image, &dice);
  FileSystem flipping = kSystemFileSystem;
  flipping.syncFile = FlipThenSync;
  int status = RunIn(g_work, RunZelvrinPack, {"zelvrin-pack", g_image, kNewImageName}, flipping);
  FUZZ_CHECK(status == 0 || status == 2, "status %d", status);
  Bytes now;
  FUZZ_CHECK(ReadWholeFile(g_image, &now) && now == image, "the image changed");
  std::string newImage = g_work + "/" + kNewImageName;
  struct stat st;
  bool written = lstat(newImage.c_str(), &st) == 0;
  FUZZ_CHECK(written == (status == 0), "status %d, and a new image %s", status,
             written ? "written" : "not written");
  for (const std::string& name : ListFolder(g_work))
    FUZZ_CHECK(name == kNewImageName || folder.count(name), "a stray file %s", name.c_str());
  if (written) {
    RunIn(g_check, RunZelvrin, {"zelvrin", newImage});
    Files after = FilesIn(g_check);
    Files expected = extracted;
    for (const auto& [name, bytes] : folder) expected[name] = bytes;
    FUZZ_CHECK(after.size() == expected.size(), "%zu files from the new image, %zu expected",
               after.size(), expected.size());
    for (const auto& [name, bytes] : expected)
      FUZZ_CHECK(after.count(name) && after[name] == bytes, "%s differs in the new image",
                 name.c_str());
    Bytes made;
    FUZZ_CHECK(ReadWholeFile(newImage, &made) && made.size() == image.size(),
               "the new image has another size");
  }
  Clear(g_work);
  Clear(g_check);
  unlink(g_image.c_str());
  return 0;
}
