// Property: whatever image it is given, the tool finishes its walk with status
// 0 or 2, every file it creates is a plain file in its working directory
// under a name of the naming rule (four characters, the disk character, code
// 65 to 128, and the slot number 000 to 335), and nothing outside the working
// directory changes: not the image, not a file that links in the working
// directory lead to.
//
// The input is the image. The tool runs in-process in a scratch folder that
// holds the image, a file outside the working folder and the working folder,
// in which A000 is a symbolic link and A001 a hard link to that outside file.
// Afterwards the image and the outside file must hold their bytes, the
// scratch folder nothing else, and the working folder only plain files of
// such names (or the links, where the image had no such entry), which are
// then removed for the next input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/silence_programs.h"
#include "tests/support/console_text.h"
#include "tests/support/files.h"
#include "tests/support/test_content.h"
#include "tool/zelvrin.h"

namespace {

const char kImageName[] = "image.d88";
const char kWorkName[] = "out";
const char kOutsideName[] = "outside";
const char kOutsideBytes[] = "a file outside the working folder\n";

using zelvrin_test::Bytes;
using zelvrin_test::ListFolder;
using zelvrin_test::NameWithHex;

std::string g_root, g_image, g_work, g_outside;

// The scratch folder, removed with everything in it when the process ends.
void MakeScratch() {
  static const zelvrin_test::ScratchFolder scratch("zelvrin-fuzz");
  g_root = scratch.path();
  g_image = scratch.File(kImageName);
  g_work = scratch.File(kWorkName);
  g_outside = scratch.File(kOutsideName);
  FUZZ_CHECK(mkdir(g_work.c_str(), 0700) == 0, "cannot create %s", g_work.c_str());
}

// Whether the file at `path` holds exactly these bytes.
bool Holds(const std::string& path, const Bytes& bytes) {
  Bytes got;
  return zelvrin_test::ReadWholeFile(path, &got) && got == bytes;
}

const Bytes kOutside(kOutsideBytes, kOutsideBytes + sizeof(kOutsideBytes) - 1);

// The outside file, and the two links to it that stand in the working folder.
void PlantLinks() {
  zelvrin_test::WriteFileBytes(g_outside, kOutside);
  std::string symbolic = g_work + "/A000", hard = g_work + "/A001";
  FUZZ_CHECK(symlink(g_outside.c_str(), symbolic.c_str()) == 0, "cannot link %s", symbolic.c_str());
  FUZZ_CHECK(link(g_outside.c_str(), hard.c_str()) == 0, "cannot link %s", hard.c_str());
}

// A planted link that the run left in place (its image had no such entry).
bool IsPlantedLink(const std::string& name, const struct stat& st) {
  struct stat outside;
  if (name == "A000") return S_ISLNK(st.st_mode);
  return name == "A001" && stat(g_outside.c_str(), &outside) == 0 && st.st_ino == outside.st_ino;
}

// The scratch folder holds only what this target put there; every file of the
// working folder has a name of the rule and is a plain file. Removes them.
void CheckAndClearOutput() {
  for (const std::string& name : ListFolder(g_root))
    FUZZ_CHECK(name == kImageName || name == kWorkName || name == kOutsideName,
               "file outside the working folder: %s", NameWithHex(name).c_str());
  FUZZ_CHECK(Holds(g_outside, kOutside), "the file outside the working folder changed");
  for (const std::string& name : ListFolder(g_work)) {
    FUZZ_CHECK(zelvrin_test::FollowsNamingRule(name), "output name outside the rule: %s",
               NameWithHex(name).c_str());
    std::string path = g_work + "/" + name;
    struct stat st;
    FUZZ_CHECK(lstat(path.c_str(), &st) == 0, "cannot look at %s", name.c_str());
    FUZZ_CHECK(S_ISREG(st.st_mode) || IsPlantedLink(name, st), "%s is not a plain file",
               name.c_str());
    FUZZ_CHECK(unlink(path.c_str()) == 0, "cannot remove %s", path.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  SilencePrograms(argc, argv);
  MakeScratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zelvrin_test::WriteFileBytes(g_image, data, size);
  PlantLinks();
  // The fuzzer's own paths (corpus, artifacts) may be relative: come back.
  int home = open(".", O_RDONLY | O_DIRECTORY);
  FUZZ_CHECK(home >= 0 && chdir(g_work.c_str()) == 0, "cannot enter %s", g_work.c_str());
  char tool[] = "zelvrin";
  std::string image = g_image;
  char* args[] = {tool, image.data(), nullptr};
  int status = RunZelvrin(2, args);
  FUZZ_CHECK(fchdir(home) == 0, "cannot return to the starting folder");
  close(home);

  FUZZ_CHECK(status == 0 || status == 2, "status %d", status);
  FUZZ_CHECK(Holds(g_image, Bytes(data, data + size)), "the image changed");
  CheckAndClearOutput();
  return 0;
}
