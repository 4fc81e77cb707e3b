// Output files: created exclusively, and when a name is taken, the name itself
// is looked at. A per-disk, per-slot record of what this run wrote protects
// its files: two output names lead to one file only where they differ in
// letter case alone, so a taken name is compared with the same slot's files
// on earlier disks, whose identities are taken once, when first needed.
#include "tool/output_files.h"

#include <cerrno>
#include <cstring>

#include "d88/d88_image.h"
#include "platform/file_system.h"
#include "volume/problems.h"
#include "volume/volume.h"

namespace {

enum SlotState : uint8_t { kNotWritten, kWritten, kWrittenIdentityKnown };
SlotState g_slotState[kMaxDisks][kDirEntryCount];
FileIdentity g_slotIdentity[kMaxDisks][kDirEntryCount];
bool g_anyWritten = false;

bool g_imageKnown = false;
FileIdentity g_image;

// A name with a path separator would lead out of the current folder: on
// Windows the 28th disk's character is one.
bool IsUsableOutputName(const char* name) {
  for (const char* p = name; *p != '\0'; ++p)
    if (IsPathSeparator(*p)) return false;
  return true;
}

bool IdentityOfSlot(int diskIndex, int slot, FileIdentity* id) {
  SlotState& state = g_slotState[diskIndex][slot];
  if (state == kWritten) {
    char name[kOutputNameSize];
    FormatOutputName(name, diskIndex, slot);
    if (!IdentityOfName(name, &g_slotIdentity[diskIndex][slot])) return false;
    state = kWrittenIdentityKnown;
  }
  if (state != kWrittenIdentityKnown) return false;
  *id = g_slotIdentity[diskIndex][slot];
  return true;
}

// The name of the file that this run wrote under the same slot of an earlier
// disk and that `id` is, or false.
bool FindWrittenEarlier(const FileIdentity& id, int diskIndex, int slot, char* earlierName) {
  for (int earlier = 0; earlier < diskIndex; ++earlier) {
    FileIdentity written;
    if (IdentityOfSlot(earlier, slot, &written) && SameFile(id, written)) {
      FormatOutputName(earlierName, earlier, slot);
      return true;
    }
  }
  return false;
}

// `name` is taken. Leaves the image and this run's files alone; removes
// anything else and creates the file again. -1 after reporting.
int ReplaceName(const char* name, int diskIndex, int slot) {
  FileIdentity id;
  if (IdentityOfName(name, &id)) {
    if (g_imageKnown && SameFile(id, g_image)) {
      ReportProblem(name, "is the image being read; not written");
      return -1;
    }
    char earlier[kOutputNameSize];
    if (FindWrittenEarlier(id, diskIndex, slot, earlier)) {
      ReportProblem(name, "would replace %s written earlier in this run; not written", earlier);
      return -1;
    }
  }
  // A name that vanished in the meantime needs no removing.
  int error = RemoveName(name);
  if (error != 0 && error != ENOENT) {
    ReportProblem(name, "cannot create file: %s", strerror(error));
    return -1;
  }
  int descriptor;
  error = CreateExclusive(name, &descriptor);
  if (error != 0) {
    ReportProblem(name, "cannot create file: %s", strerror(error));
    return -1;
  }
  return descriptor;
}

}  // namespace

void StartOutputFiles(int imageDescriptor) {
  if (g_anyWritten) memset(g_slotState, 0, sizeof(g_slotState));
  g_anyWritten = false;
  g_imageKnown = imageDescriptor >= 0 && IdentityOfDescriptor(imageDescriptor, &g_image);
}

int CreateOutputFile(const char* name, int diskIndex, int slot) {
  if (!IsUsableOutputName(name)) {
    ReportProblem(name, "name not usable on this system; not written");
    return -1;
  }
  int descriptor;
  int error = CreateExclusive(name, &descriptor);
  if (error != 0) {
    if (error != EEXIST) {
      ReportProblem(name, "cannot create file: %s", strerror(error));
      return -1;
    }
    descriptor = ReplaceName(name, diskIndex, slot);
    if (descriptor < 0) return -1;
  }
  g_slotState[diskIndex][slot] = kWritten;
  g_anyWritten = true;
  return descriptor;
}

int WriteOutputFile(int descriptor, const uint8_t* bytes, int size) {
  int error = size > 0 ? WriteAll(descriptor, bytes, (size_t)size) : 0;
  int closeError = CloseFile(descriptor);
  return error != 0 ? error : closeError;
}
