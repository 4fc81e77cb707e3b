// zelvrin-patch make IMAGE PATCH: walks IMAGE as zelvrin-pack does, takes
// every file of the current folder that zelvrin-pack would write anew, and
// writes one patch of them through a temporary file beside PATCH.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "bps/bps_writer.h"
#include "pack/zelvrin_pack.h"
#include "patch/image_walk.h"
#include "patch/zelvrin_patch.h"
#include "platform/temporary_file.h"
#include "volume/problems.h"
#include "volume/volume.h"

namespace {

using SlotKey = std::pair<int, int>;  // disk index, slot

// The folder's file being compared, and one byte more to see one that grew
// while it was read.
uint8_t g_edited[kLzssMaxFileSize + 1];

struct MakeRun {
  const FileSystem* fs;
  Problems problems;
  const char* imagePath;
  const char* patchPath;
  std::map<SlotKey, std::string> names;  // the folder's output names
  BpsWriter writer;
  BpsProblem problem;  // the writer's first
  int fd;              // the temporary file, -1 when closed
  int writeError;
};

// A used slot: its folder file, when there is one that zelvrin-pack would
// write anew, goes into the patch.
void VisitEntry(void* context, int disk, int slot, const uint8_t* content, int size) {
  MakeRun* run = static_cast<MakeRun*>(context);
  auto name = run->names.find({disk, slot});
  if (name == run->names.end() || run->problem != kBpsOk) return;
  int editedSize;
  if (!ReadFolderFile(*run->fs, &run->problems, name->second.c_str(), g_edited, &editedSize))
    return;
  if (editedSize == size && (size == 0 || memcmp(g_edited, content, (size_t)size) == 0)) return;
  run->problem = run->writer.AddFile(disk, slot, content, size, g_edited, editedSize);
  if (run->problem == kBpsOutOfMemory) throw std::bad_alloc();
  if (run->problem != kBpsOk)
    ReportProblem(&run->problems, run->patchPath, "%s; nothing written",
                  BpsProblemText(run->problem));
}

// The same words as zelvrin-pack's for files it would not add.
void VisitEmptySlot(void* context, int disk, int slot) {
  MakeRun* run = static_cast<MakeRun*>(context);
  auto name = run->names.find({disk, slot});
  if (name != run->names.end())
    ReportProblem(&run->problems, name->second.c_str(),
                  "slot %d of disk %d is empty; files are not added", slot, disk + 1);
}

void VisitUnreadableDisk(void* context, int disk) {
  MakeRun* run = static_cast<MakeRun*>(context);
  for (const auto& [key, name] : run->names)
    if (key.first == disk)
      ReportProblem(&run->problems, name.c_str(),
                    "the volume directory of disk %d cannot be read; files are not added",
                    disk + 1);
}

bool WriteToPatch(void* context, const uint8_t* bytes, size_t size) {
  MakeRun* run = static_cast<MakeRun*>(context);
  run->writeError = run->fs->writeAll(run->fd, bytes, size);
  return run->writeError == 0;
}

// The list of files, one line each, as the patch holds it; the first failed
// write is a problem.
void PrintFiles(MakeRun& run) {
  for (int i = 0; i < run.writer.FileCount(); ++i)
    fwrite(run.writer.FileLine(i), 1, kBpsFileLineSize, stdout);
  errno = 0;
  if (fflush(stdout) != 0 || ferror(stdout))
    ReportProblem(&run.problems, "standard output", "cannot write: %s",
                  strerror(errno != 0 ? errno : EIO));
}

// Writes the patch into a temporary file beside PATCH, puts it on the disk,
// prints the list and renames it into place; nothing is left on a failure.
void WritePatch(MakeRun* run) {
  const FileSystem& fs = *run->fs;
  int error = CreateTemporaryFile(fs, run->patchPath, &run->fd);
  if (error != 0) {
    ReportProblem(&run->problems, run->patchPath, "cannot write: %s", strerror(error));
    return;
  }
  BpsProblem problem = run->writer.Finish(WriteToPatch, run);
  if (problem == kBpsWriteFailed)
    ReportProblem(&run->problems, run->patchPath, "cannot write: %s", strerror(run->writeError));
  else if (problem != kBpsOk)
    ReportProblem(&run->problems, run->patchPath, "%s; nothing written", BpsProblemText(problem));
  if (run->problems.count == 0 && (error = fs.syncFile(run->fd)) != 0)
    ReportProblem(&run->problems, run->patchPath, "cannot write: %s", strerror(error));
  error = fs.closeFile(run->fd);
  run->fd = -1;
  if (run->problems.count == 0 && error != 0)
    ReportProblem(&run->problems, run->patchPath, "cannot write: %s", strerror(error));
  if (run->problems.count == 0) PrintFiles(*run);
  if (run->problems.count == 0 && (error = MoveTemporaryIntoPlace(fs, run->patchPath)) != 0)
    ReportProblem(&run->problems, run->patchPath, "cannot write: %s", strerror(error));
  if (run->problems.count != 0) RemoveTemporaryFile(fs);
}

int RunMake(MakeRun* run) {
  const FileSystem& fs = *run->fs;
  // The reader's tables are too large for the stack.
  auto image = std::make_unique<D88Image>();
  int status = OpenImage(fs, &run->problems, run->imagePath, image.get());
  if (status != 0) return status;
  if (!ListOutputNames(fs, &run->problems, &run->names)) return 2;
  if (!CheckOutputPath(fs, &run->problems, *image, run->patchPath)) return 2;
  for (const auto& [key, name] : run->names) {
    FileStatus patch, file;
    if (fs.statusOfName(run->patchPath, true, &patch) == 0 &&
        fs.statusOfName(name.c_str(), false, &file) == 0 &&
        SameFile(patch.identity, file.identity)) {
      ReportProblem(&run->problems, run->patchPath,
                    "is the folder's file %s, which this run reads; not written", name.c_str());
      return 2;
    }
  }
  run->problem = run->writer.Begin();
  if (run->problem == kBpsOutOfMemory) throw std::bad_alloc();
  WalkVisitor visitor = {VisitEntry, VisitEmptySlot, VisitUnreadableDisk, run};
  if (!WalkImage(*image, &run->problems, run->imagePath, visitor)) return 2;
  for (const auto& [key, name] : run->names)
    if (key.first >= image->GetDiskCount()) VisitEmptySlot(run, key.first, key.second);
  if (run->problems.count != 0) return 2;
  if (run->writer.FileCount() == 0) {
    ReportProblem(&run->problems, run->patchPath,
                  "no file of this folder differs from the image; nothing written");
    return 2;
  }
  image.reset();
  WritePatch(run);
  return run->problems.count == 0 ? 0 : 2;
}

}  // namespace

int MakePatchFile(const FileSystem& fs, const char* imagePath, const char* patchPath) {
  clearerr(stdout);
  std::unique_ptr<MakeRun> run;
  Problems problems = {"zelvrin-patch", 0};
  try {
    run = std::make_unique<MakeRun>();
    run->fs = &fs;
    run->problems = problems;
    run->imagePath = imagePath;
    run->patchPath = patchPath;
    run->fd = -1;
    return RunMake(run.get());
  } catch (const std::bad_alloc&) {
    if (run && run->fd >= 0) fs.closeFile(run->fd);
    RemoveTemporaryFile(fs);
    ReportProblem(run ? &run->problems : &problems, patchPath, "cannot allocate memory");
    return 2;
  }
}
