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
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_files.h"
#include "tool/zelvrin.h"

namespace {

const char kImageName[] = "image.d88";
const char kWorkName[] = "out";
const char kOutsideName[] = "outside";
const char kOutsideBytes[] = "a file outside the working folder\n";

std::string g_root, g_image, g_work, g_outside;

void RemoveScratch() {
  unlink(g_image.c_str());
  unlink(g_outside.c_str());
  rmdir(g_work.c_str());
  rmdir(g_root.c_str());
}

void MakeScratch() {
  std::string root = MakeScratchFolder("zelvrin-fuzz");
  g_root = root;
  g_image = root + "/" + kImageName;
  g_work = root + "/" + kWorkName;
  g_outside = root + "/" + kOutsideName;
  FUZZ_CHECK(mkdir(g_work.c_str(), 0700) == 0, "cannot create %s", g_work.c_str());
  atexit(RemoveScratch);
}

// The outside file, and the two links to it that stand in the working folder.
void PlantLinks() {
  WriteAll(g_outside, (const uint8_t*)kOutsideBytes, sizeof(kOutsideBytes) - 1);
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

bool IsOutputName(const char* name) {
  if (strlen(name) != 4) return false;
  unsigned first = (unsigned char)name[0];
  if (first < 65 || first > 128) return false;
  for (int i = 1; i < 4; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return atoi(name + 1) <= 335;
}

std::string Hex(const char* name) {
  std::string out;
  char cell[4];
  for (const char* p = name; *p; ++p) {
    snprintf(cell, sizeof(cell), "%02x", (unsigned)(unsigned char)*p);
    out += cell;
  }
  return out;
}

// The scratch folder holds only what this target put there; every file of the
// working folder has a name of the rule and is a plain file. Removes them.
void CheckAndClearOutput() {
  for (const std::string& name : List(g_root))
    FUZZ_CHECK(name == kImageName || name == kWorkName || name == kOutsideName,
               "file outside the working folder: %s (%s)", name.c_str(), Hex(name.c_str()).c_str());
  FUZZ_CHECK(HoldsBytes(g_outside, (const uint8_t*)kOutsideBytes, sizeof(kOutsideBytes) - 1),
             "the file outside the working folder changed");
  for (const std::string& name : List(g_work)) {
    FUZZ_CHECK(IsOutputName(name.c_str()), "output name outside the rule: %s",
               Hex(name.c_str()).c_str());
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
  WriteAll(g_image, data, size);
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
  FUZZ_CHECK(HoldsBytes(g_image, data, size), "the image changed");
  CheckAndClearOutput();
  return 0;
}
