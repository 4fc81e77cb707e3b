// zelvrin-patch apply PATCH IMAGE NEWIMAGE: reads the whole patch, finds the
// original of each of its files in IMAGE by size and checksum, and has the
// packer write NEWIMAGE with each original replaced by what the patch makes
// of it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bps/bps_reader.h"
#include "bps/crc32.h"
#include "pack/zelvrin_pack.h"
#include "patch/image_walk.h"
#include "patch/zelvrin_patch.h"
#include "volume/problems.h"
#include "volume/volume.h"

namespace {

using SlotKey = std::pair<int, int>;  // disk index, slot

// A content by its size and CRC-32, as the list of a patch names it.
uint64_t ContentKey(int size, uint32_t crc) {
  return (uint64_t)(uint32_t)size << 32 | crc;
}

const SlotKey kNowhere = {-1, -1};

// Where each file of the patch goes.
struct Placement {
  SlotKey original = kNowhere;  // the slot that holds its original, patched there
  SlotKey patched = kNowhere;   // else the slot that holds its new content already
};

struct ApplyRun {
  const FileSystem* fs;
  Problems problems;
  const char* patchPath;
  std::vector<uint8_t> patch;
  BpsReader reader;
  std::vector<BpsFile> files;
  std::map<SlotKey, int> listed;  // the patch's files by their own slot
  // The slots of IMAGE in walk order whose content is a listed original, and
  // those whose content is a listed new content, by that content.
  std::unordered_map<uint64_t, std::vector<SlotKey>> originals;
  std::unordered_map<uint64_t, std::vector<SlotKey>> results;
  std::map<SlotKey, uint64_t> contentAt;  // what the patch's own slots hold
  std::vector<Placement> placements;
  std::map<SlotKey, int> replaced;  // the patch's file that each slot gets
};

// Reads the whole patch; 0, or the status to end with after reporting.
int ReadPatch(ApplyRun* run) {
  const FileSystem& fs = *run->fs;
  int fd;
  int64_t size;
  int error = fs.openRegular(run->patchPath, &fd, &size);
  if (error != 0) {
    ReportNote(run->problems, run->patchPath, "cannot open the patch");
    return 1;
  }
  if (size > (int64_t)kBpsMaxPatchSize) {
    fs.closeFile(fd);
    ReportProblem(&run->problems, run->patchPath,
                  "%lld bytes; a patch holds at most %lld; nothing written", (long long)size,
                  (long long)kBpsMaxPatchSize);
    return 2;
  }
  // One byte more than the size, to see a patch that grew while it was read.
  run->patch.resize((size_t)size + 1);
  size_t got = 0;
  while (error == 0 && got < run->patch.size()) {
    size_t more = 0;
    error = fs.readFromFile(fd, run->patch.data() + got, run->patch.size() - got, &more);
    if (more == 0) break;
    got += more;
  }
  fs.closeFile(fd);
  if (error != 0) {
    ReportProblem(&run->problems, run->patchPath, "cannot read: %s", strerror(error));
    return 2;
  }
  run->patch.resize(got);
  BpsProblem problem = run->reader.Open(run->patch.data(), run->patch.size());
  if (problem != kBpsOk) {
    ReportProblem(&run->problems, run->patchPath, "%s; nothing written", BpsProblemText(problem));
    return 2;
  }
  for (int i = 0; i < run->reader.FileCount(); ++i) {
    run->files.push_back(run->reader.File(i));
    const BpsFile& file = run->files.back();
    run->listed[{file.diskIndex, file.slot}] = i;
    run->originals[ContentKey(file.sourceSize, file.sourceCrc)];
    run->results[ContentKey(file.targetSize, file.targetCrc)];
  }
  return 0;
}

// A used slot of IMAGE: noted where its content is one the patch lists.
void VisitEntry(void* context, int disk, int slot, const uint8_t* content, int size) {
  ApplyRun* run = static_cast<ApplyRun*>(context);
  uint64_t key = ContentKey(size, Crc32(content, (size_t)size));
  if (run->listed.count({disk, slot})) run->contentAt[{disk, slot}] = key;
  auto original = run->originals.find(key);
  if (original != run->originals.end()) original->second.push_back({disk, slot});
  auto result = run->results.find(key);
  if (result != run->results.end()) result->second.push_back({disk, slot});
}

// The first slot of `slots` that no file of the patch has taken.
SlotKey FirstFree(const std::vector<SlotKey>& slots, const std::map<SlotKey, int>& taken) {
  for (const SlotKey& slot : slots)
    if (!taken.count(slot)) return slot;
  return kNowhere;
}

// Each file goes to its own slot when that holds its original or its new
// content, else to the first slot, in walk order and not taken by another
// file, that holds its original, else its new content. False after
// reporting a file whose original is nowhere.
bool PlaceFiles(ApplyRun* run) {
  std::map<SlotKey, int> taken;
  run->placements.assign(run->files.size(), Placement());
  for (size_t i = 0; i < run->files.size(); ++i) {
    const BpsFile& file = run->files[i];
    SlotKey own = {file.diskIndex, file.slot};
    auto held = run->contentAt.find(own);
    if (held == run->contentAt.end()) continue;
    if (held->second == ContentKey(file.sourceSize, file.sourceCrc))
      run->placements[i].original = own;
    else if (held->second == ContentKey(file.targetSize, file.targetCrc))
      run->placements[i].patched = own;
    else
      continue;
    taken[own] = (int)i;
  }
  for (size_t i = 0; i < run->files.size(); ++i) {
    Placement& placement = run->placements[i];
    if (placement.original != kNowhere || placement.patched != kNowhere) continue;
    const BpsFile& file = run->files[i];
    placement.original =
        FirstFree(run->originals[ContentKey(file.sourceSize, file.sourceCrc)], taken);
    if (placement.original == kNowhere)
      placement.patched =
          FirstFree(run->results[ContentKey(file.targetSize, file.targetCrc)], taken);
    if (placement.original != kNowhere)
      taken[placement.original] = (int)i;
    else if (placement.patched != kNowhere)
      taken[placement.patched] = (int)i;
    else
      ReportProblem(&run->problems, file.name,
                    "this image holds no file that the patch was made from (%d bytes, checksum "
                    "%08x); nothing written",
                    file.sourceSize, (unsigned)file.sourceCrc);
  }
  for (size_t i = 0; i < run->files.size(); ++i)
    if (run->placements[i].original != kNowhere)
      run->replaced[run->placements[i].original] = (int)i;
  return run->problems.count == 0;
}

// The packer's call for the new content of a slot: what the patch makes of
// the slot's content as IMAGE gives it.
bool MakeContent(void* context, Problems* problems, int disk, int slot, const uint8_t* current,
                 int currentSize, uint8_t* out, int* size) {
  ApplyRun* run = static_cast<ApplyRun*>(context);
  int index = run->replaced.at({disk, slot});
  const BpsFile& file = run->files[(size_t)index];
  char name[kOutputNameSize];
  FormatOutputName(name, disk, slot);
  BpsProblem problem = currentSize == file.sourceSize ? run->reader.ApplyFile(index, current, out)
                                                      : kBpsSourceMismatch;
  if (problem == kBpsSourceMismatch) {
    // The walk found it there: IMAGE changed while it was read.
    ReportProblem(problems, name,
                  "no longer holds the file that the patch was made from; nothing written");
    return false;
  }
  if (problem != kBpsOk) {
    ReportProblem(problems, run->patchPath, "%s; nothing written", BpsProblemText(problem));
    return false;
  }
  *size = file.targetSize;
  return true;
}

// Before the packer's report lines: each file of the patch and where it went.
void PrintPlacements(void* context) {
  const ApplyRun* run = static_cast<const ApplyRun*>(context);
  for (size_t i = 0; i < run->files.size(); ++i) {
    const BpsFile& file = run->files[i];
    const Placement& placement = run->placements[i];
    SlotKey own = {file.diskIndex, file.slot};
    SlotKey at = placement.original != kNowhere ? placement.original : placement.patched;
    char where[kOutputNameSize + 4] = "";
    if (at != own) {
      char name[kOutputNameSize];
      FormatOutputName(name, at.first, at.second);
      snprintf(where, sizeof(where), " in %s", name);
    }
    if (placement.original != kNowhere) {
      printf("%s: patched%s\n", file.name, where);
    } else {
      fflush(stdout);
      ReportNote(run->problems, file.name, "already patched%s; nothing changed there", where);
    }
  }
}

int RunApply(ApplyRun* run, const char* imagePath, const char* newPath) {
  int status = ReadPatch(run);
  if (status != 0) return status;
  {
    // The reader's tables are too large for the stack; it is gone before the
    // packer opens IMAGE with its own.
    auto image = std::make_unique<D88Image>();
    status = OpenImage(*run->fs, &run->problems, imagePath, image.get());
    if (status != 0) return status;
    if (!CheckOutputPath(*run->fs, &run->problems, *image, newPath)) return 2;
    WalkVisitor visitor = {VisitEntry, nullptr, nullptr, run};
    if (!WalkImage(*image, &run->problems, imagePath, visitor)) return 2;
  }
  if (!PlaceFiles(run)) return 2;
  PackReplacements replacements;
  replacements.program = "zelvrin-patch";
  for (const auto& entry : run->replaced) replacements.slots.push_back(entry.first);
  replacements.make = MakeContent;
  replacements.printReport = PrintPlacements;
  replacements.context = run;
  return RunPackWithReplacements(replacements, imagePath, newPath, *run->fs);
}

}  // namespace

int ApplyPatchFile(const FileSystem& fs, const char* patchPath, const char* imagePath,
                   const char* newPath) {
  clearerr(stdout);
  Problems problems = {"zelvrin-patch", 0};
  try {
    auto run = std::make_unique<ApplyRun>();
    run->fs = &fs;
    run->problems = problems;
    run->patchPath = patchPath;
    return RunApply(run.get(), imagePath, newPath);
  } catch (const std::bad_alloc&) {
    ReportProblem(&problems, newPath, "cannot allocate memory");
    return 2;
  }
}
