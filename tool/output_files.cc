// Output files: created exclusively, and when a name is taken, the name itself
// is looked at, and compared with the image and with what this run wrote.
#include "tool/output_files.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace {

// A name with a path separator would lead out of the current folder: on
// Windows the 28th disk's character is one.
bool IsUsableOutputName(const char* name) {
  for (const char* p = name; *p != '\0'; ++p)
    if (IsPathSeparator(*p)) return false;
  return true;
}

bool IdentityOfSlot(OutputFiles* files, int diskIndex, int slot, FileIdentity* id) {
  OutputFiles::SlotState& state = files->slotState[diskIndex][slot];
  if (state == OutputFiles::kWritten) {
    char name[kOutputNameSize];
    FormatOutputName(name, diskIndex, slot);
    FileStatus status;
    if (files->fs->statusOfName(name, false, &status) != 0) return false;
    files->slotIdentity[diskIndex][slot] = status.identity;
    state = OutputFiles::kWrittenIdentityKnown;
  }
  if (state != OutputFiles::kWrittenIdentityKnown) return false;
  *id = files->slotIdentity[diskIndex][slot];
  return true;
}

// The name of the file that this run wrote under the same slot of an earlier
// disk and that `id` is, or false.
bool FindWrittenEarlier(OutputFiles* files, const FileIdentity& id, int diskIndex, int slot,
                        char* earlierName) {
  for (int earlier = 0; earlier < diskIndex; ++earlier) {
    FileIdentity written;
    if (IdentityOfSlot(files, earlier, slot, &written) && SameFile(id, written)) {
      FormatOutputName(earlierName, earlier, slot);
      return true;
    }
  }
  return false;
}

// `name` is taken. Leaves the image and this run's files alone; removes
// anything else and creates the file again. -1 after reporting.
int ReplaceName(OutputFiles* files, const char* name, int diskIndex, int slot) {
  const FileSystem& fs = *files->fs;
  FileStatus status;
  if (fs.statusOfName(name, false, &status) == 0) {
    if (files->imageKnown && SameFile(status.identity, files->image)) {
      ReportProblem(files->problems, name, "is the image being read; not written");
      return -1;
    }
    char earlier[kOutputNameSize];
    if (FindWrittenEarlier(files, status.identity, diskIndex, slot, earlier)) {
      ReportProblem(files->problems, name,
                    "would replace %s written earlier in this run; not written", earlier);
      return -1;
    }
  }
  // A name that vanished in the meantime needs no removing.
  int error = fs.removeName(name);
  if (error != 0 && error != ENOENT) {
    ReportProblem(files->problems, name, "cannot create file: %s", strerror(error));
    return -1;
  }
  int descriptor;
  error = fs.createExclusive(name, &descriptor);
  if (error != 0) {
    ReportProblem(files->problems, name, "cannot create file: %s", strerror(error));
    return -1;
  }
  return descriptor;
}

}  // namespace

void StartOutputFiles(OutputFiles* files, const FileSystem& fs, Problems* problems,
                      int imageDescriptor) {
  // Made afresh in place: every slot is kNotWritten.
  new (files) OutputFiles();
  files->fs = &fs;
  files->problems = problems;
  FileStatus image;
  files->imageKnown = imageDescriptor >= 0 && fs.statusOfFile(imageDescriptor, &image) == 0;
  if (files->imageKnown) files->image = image.identity;
}

int CreateOutputFile(OutputFiles* files, const char* name, int diskIndex, int slot) {
  if (!IsUsableOutputName(name)) {
    ReportProblem(files->problems, name, "name not usable on this system; not written");
    return -1;
  }
  int descriptor;
  int error = files->fs->createExclusive(name, &descriptor);
  if (error != 0) {
    if (error != EEXIST) {
      ReportProblem(files->problems, name, "cannot create file: %s", strerror(error));
      return -1;
    }
    descriptor = ReplaceName(files, name, diskIndex, slot);
    if (descriptor < 0) return -1;
  }
  files->slotState[diskIndex][slot] = OutputFiles::kWritten;
  return descriptor;
}

int WriteOutputFile(const OutputFiles& files, int descriptor, const uint8_t* bytes, int size) {
  int error = size > 0 ? files.fs->writeAll(descriptor, bytes, (size_t)size) : 0;
  int closeError = files.fs->closeFile(descriptor);
  return error != 0 ? error : closeError;
}
