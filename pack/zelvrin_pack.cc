// The packer: plans every used entry in the order of the extractor's walk,
// writes the new image to a temporary file beside NEWIMAGE, reads every file
// back out of it with the extractor's own code, and only then renames it
// into place.
#include "pack/zelvrin_pack.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "d88/d88_image.h"
#include "lzss/lzss.h"
#include "lzss/lzss_encoder.h"
#include "pack/placement.h"
#include "pack/platform.h"
#include "volume/file_buffer.h"
#include "volume/problems.h"
#include "volume/read_entry.h"
#include "volume/volume.h"

namespace {

using Bytes = std::vector<uint8_t>;
using SlotKey = std::pair<int, int>;  // disk index, slot

const int kMaxFileSize = 65535;
const int kCarrySize = kLzssWindowSize - kLzssFirstWritePosition;

// Window positions 4078-4095: what one compressed file leaves to the next.
// The walk of the old image and the walk of the new one each have their own.
struct Carry {
  uint8_t bytes[kCarrySize];
};

void LoadCarry(const Carry& carry) {
  memcpy(g_lzssWindow + kLzssFirstWritePosition, carry.bytes, kCarrySize);
}

void SaveCarry(Carry* carry) {
  memcpy(carry->bytes, g_lzssWindow + kLzssFirstWritePosition, kCarrySize);
}

// An entry written anew: changed in the folder, or encoded again because
// the window that its stream reads no longer holds what it held.
struct Rewrite {
  int disk;
  int slot;
  DirEntry entry;  // as the new directory holds it
  FileHeader header;
  bool moved;
  Bytes content;  // what the entry must give back
};

struct PackRun {
  const char* imagePath;
  const char* newPath;
  Bytes image;  // the new image: a copy of IMAGE, changed sector by sector
  std::map<SlotKey, std::string> folder;
  std::vector<Rewrite> rewrites;
  std::map<SlotKey, size_t> rewriteOf;
  Carry oldCarry;
  Carry newCarry;
  // The disk being planned.
  int disk;
  int64_t directoryOffset;
  uint8_t directory[kVolumeSectorSize];
  DiskSectors sectors;
};

void PutLE16(uint8_t* p, int value) {
  p[0] = (uint8_t)(value & 0xFF);
  p[1] = (uint8_t)((value >> 8) & 0xFF);
}

// Expands the stream at `stream` (as many bytes readable as an expansion of
// fileSize bytes may read) from the window that `carry` describes, and moves
// the carry on.
Bytes ExpandFrom(const uint8_t* stream, int fileSize, Carry* carry) {
  Bytes out((size_t)fileSize);
  LoadCarry(*carry);
  ExpandLzss(stream, fileSize, out.data());
  SaveCarry(carry);
  return out;
}

// Writes `sectors` sectors of `file` (zeros past its end) into the image from
// linear sector `start`.
void WriteSectors(PackRun* run, int start, int count, const Bytes& file) {
  for (int i = 0; i < count && start + i < kLinearSectors; ++i) {
    int64_t offset = run->sectors.dataOffset[start + i];
    if (offset < 0) continue;
    uint8_t* data = run->image.data() + offset;
    memset(data, 0, kVolumeSectorSize);
    size_t from = (size_t)i * kVolumeSectorSize;
    if (from < file.size())
      memcpy(data, file.data() + from,
             file.size() - from < (size_t)kVolumeSectorSize ? file.size() - from
                                                            : (size_t)kVolumeSectorSize);
    run->sectors.unused[start + i] = IsUnusedSector(data);
  }
}

bool AllHeld(const PackRun& run, int start, int count) {
  for (int i = 0; i < count; ++i)
    if (start + i >= kLinearSectors || run.sectors.dataOffset[start + i] < 0) return false;
  return true;
}

// Puts `file` (header and body) on the disk for the entry of `slot` and
// records the rewrite. False after reporting when there is no room.
bool Place(PackRun* run, const char* name, int slot, const DirEntry& entry, const Bytes& file,
           Rewrite* rewrite) {
  FileLocation old = LocateFile(entry);
  int oldCount = entry.length;
  int needed = (int)((file.size() + kVolumeSectorSize - 1) / kVolumeSectorSize);
  rewrite->entry = entry;
  rewrite->moved = false;
  if (needed <= oldCount && AllHeld(*run, old.linearSector, needed)) {
    // Back into its own sectors; the rest of them become zeros.
    WriteSectors(run, old.linearSector, oldCount, file);
    return true;
  }
  int largest = 0;
  int start = FindRun(run->sectors, entry, needed, &largest);
  if (start < 0) {
    ReportProblem(name, "needs %d sectors; the largest free run on disk %d is %d", needed,
                  run->disk + 1, largest);
    return false;
  }
  // The old sectors that the new run does not cover are cleared, so that
  // they read as unused from now on.
  for (int i = 0; i < oldCount; ++i) {
    int linear = old.linearSector + i;
    if (linear >= start && linear < start + needed) continue;
    if (linear < kLinearSectors && run->sectors.dataOffset[linear] >= 0) {
      memset(run->image.data() + run->sectors.dataOffset[linear], 0, kVolumeSectorSize);
      run->sectors.unused[linear] = true;
    }
  }
  WriteSectors(run, start, needed, file);
  DirEntry moved = {(uint8_t)(start & 0xFF), (uint8_t)(start >> 8), (uint8_t)needed};
  HoldSectors(entry, -1, &run->sectors);
  HoldSectors(moved, 1, &run->sectors);
  uint8_t* at = run->directory + kDirEntriesOffset + kDirEntrySize * slot;
  at[0] = moved.startLow;
  at[1] = moved.startHigh;
  at[2] = moved.length;
  memcpy(run->image.data() + run->directoryOffset, run->directory, kVolumeSectorSize);
  rewrite->entry = moved;
  rewrite->moved = true;
  return true;
}

// Writes `content` anew for the entry of `slot`, in the kind it had.
void WriteAnew(PackRun* run, const char* name, int slot, const DirEntry& entry, bool stored,
               const uint8_t* spareHeaderBytes, const Bytes& content) {
  int size = (int)content.size();
  Bytes body = content;
  int packedSize = size;
  if (!stored) {
    // The extractor reads the stream with zeros after it.
    body.assign((size_t)kLzssMaxStreamSize, 0);
    int streamSize = EncodeLzss(content.data(), size, body.data());
    bool expandsBack = ExpandFrom(body.data(), size, &run->newCarry) == content;
    body.resize((size_t)streamSize);
    packedSize = streamSize;
    if (!expandsBack) {
      ReportProblem(name, "its stream does not expand back to the file; nothing written");
      return;
    }
  }
  // Bytes 2-3 and 6-7 of the header are the game's own: they stay.
  Bytes file(kFileHeaderSize);
  PutLE16(&file[kPackedSizeOffset], packedSize);
  PutLE16(&file[kFileSizeOffset], size);
  file[2] = spareHeaderBytes[0];
  file[3] = spareHeaderBytes[1];
  file[6] = spareHeaderBytes[2];
  file[7] = spareHeaderBytes[3];
  file.insert(file.end(), body.begin(), body.end());

  Rewrite rewrite;
  rewrite.disk = run->disk;
  rewrite.slot = slot;
  rewrite.header = FileHeader{packedSize, size};
  rewrite.content = content;
  if (!Place(run, name, slot, entry, file, &rewrite)) return;
  run->rewriteOf[{run->disk, slot}] = run->rewrites.size();
  run->rewrites.push_back(std::move(rewrite));
}

// Reads the folder's file for an entry: true with its bytes, or false after
// reporting why it cannot be used.
bool ReadEdited(const char* name, Bytes* bytes) {
  int error = ReadWholeFile(name, bytes);
  if (error != 0) {
    ReportProblem(name, "cannot read file: %s", strerror(error));
    return false;
  }
  if (bytes->size() > (size_t)kMaxFileSize) {
    ReportProblem(name, "%llu bytes; a file holds at most %d", (unsigned long long)bytes->size(),
                  kMaxFileSize);
    return false;
  }
  return true;
}

void PlanEntry(PackRun* run, D88Image& image, int slot, const DirEntry& entry) {
  char name[kOutputNameSize];
  FormatOutputName(name, run->disk, slot);
  EntryRead read;
  ReadEntryHeader(image, entry, &read);
  const uint8_t spare[4] = {g_fileBuffer[2], g_fileBuffer[3], g_fileBuffer[6], g_fileBuffer[7]};
  LoadCarry(run->oldCarry);
  ReadEntryContent(image, &read);
  SaveCarry(&run->oldCarry);
  // A header that could not be read counts with the sizes it gave, stored
  // when they are equal, as the extractor reports it.
  const FileHeader& header = read.header;
  bool stored = IsStored(header);
  // What the extractor gives for the entry; valid until the next entry is read.
  auto isOriginal = [&read, &header](const Bytes& bytes) {
    return bytes.size() == (size_t)header.fileSize &&
           (bytes.empty() || memcmp(bytes.data(), read.content, bytes.size()) == 0);
  };

  auto edited = run->folder.find({run->disk, slot});
  if (edited != run->folder.end()) {
    Bytes bytes;
    if (!ReadEdited(name, &bytes)) return;
    if (!isOriginal(bytes)) {
      WriteAnew(run, name, slot, entry, stored, spare, bytes);
      return;
    }
  }
  if (stored) return;
  // Unchanged, but its stream may read window bytes that an earlier file
  // written anew has changed.
  Carry before = run->newCarry;
  if (isOriginal(ExpandFrom(g_fileBuffer + kFileHeaderSize, header.fileSize, &run->newCarry)))
    return;
  run->newCarry = before;
  WriteAnew(run, name, slot, entry, stored, spare,
            Bytes(read.content, read.content + header.fileSize));
}

void PlanDisk(PackRun* run, D88Image& image) {
  if (!ReadVolumeDirectory(image, run->disk, run->directory)) {
    for (const auto& [key, name] : run->folder)
      if (key.first == run->disk)
        ReportProblem(name.c_str(),
                      "the volume directory of disk %d cannot be read; files are not added",
                      run->disk + 1);
    return;
  }
  FileLocation dir = LocateRun(kDirectoryTrack * kVolumeSectorsPerTrack + kDirectorySector - 1, 1);
  int dirSize = 0;
  image.LocateSector(dir.track, FirstSectorId(dir), &run->directoryOffset, &dirSize);
  MapDiskSectors(image, run->image.data(), (int64_t)run->image.size(), run->directory,
                 &run->sectors);
  for (int slot = 0; slot < kDirEntryCount; ++slot) {
    DirEntry entry = ReadDirEntry(run->directory, slot);
    if (!IsEmptyEntry(entry)) {
      PlanEntry(run, image, slot, entry);
    } else if (run->folder.count({run->disk, slot})) {
      ReportProblem(run->folder[{run->disk, slot}].c_str(),
                    "slot %d of disk %d is empty; files are not added", slot, run->disk + 1);
    }
  }
}

// What the walk of one image reads for an entry: its content, carried on from
// the compressed file before it as the extractor carries it.
Bytes ReadContent(D88Image& image, const DirEntry& entry, Carry* carry) {
  EntryRead read;
  ReadEntryHeader(image, entry, &read);
  LoadCarry(*carry);
  ReadEntryContent(image, &read);
  SaveCarry(carry);
  return Bytes(read.content, read.content + read.header.fileSize);
}

// The contents that the old image's entries must be compared with are read a
// run of slots at a time, about this many bytes, and then the new image's:
// the two readers share one block of the image file and the tables of the
// selected disk, and take them from each other only at such a turn.
const size_t kVerifyChunk = 4u << 20;

// Every entry of the new image gives what it must: the new content where it
// was written anew, the old image's extraction everywhere else.
void Verify(PackRun* run, const char* tempPath) {
  // Each reader holds the tables of the records it walks: too large for the
  // stack.
  auto originalImage = std::make_unique<D88Image>();
  auto freshImage = std::make_unique<D88Image>();
  D88Image& original = *originalImage;
  D88Image& fresh = *freshImage;
  if (!original.Open(run->imagePath) || !fresh.Open(tempPath) ||
      original.GetDiskCount() != fresh.GetDiskCount()) {
    ReportProblem(run->newPath, "the new image cannot be read back; nothing written");
    return;
  }
  Carry oldCarry = {}, newCarry = {};
  uint8_t oldDirectory[kVolumeSectorSize], newDirectory[kVolumeSectorSize];
  for (int disk = 0; disk < original.GetDiskCount(); ++disk) {
    bool oldRead = ReadVolumeDirectory(original, disk, oldDirectory);
    bool newRead = ReadVolumeDirectory(fresh, disk, newDirectory);
    if (oldRead != newRead) {
      char subject[32];
      snprintf(subject, sizeof(subject), "disk %d", disk + 1);
      ReportProblem(subject, "the new image's volume directory differs; nothing written");
    }
    if (!oldRead || !newRead) continue;
    for (int from = 0; from < kDirEntryCount;) {
      // What the old image gives, for a run of slots.
      std::vector<Bytes> want;
      size_t held = 0;
      int to = from;
      for (; to < kDirEntryCount && held < kVerifyChunk; ++to) {
        DirEntry entry = ReadDirEntry(oldDirectory, to);
        want.push_back(IsEmptyEntry(entry) ? Bytes() : ReadContent(original, entry, &oldCarry));
        held += want.back().size();
      }
      // What the new image gives for them.
      for (int slot = from; slot < to; ++slot) {
        DirEntry oldEntry = ReadDirEntry(oldDirectory, slot);
        DirEntry newEntry = ReadDirEntry(newDirectory, slot);
        if (IsEmptyEntry(oldEntry) && IsEmptyEntry(newEntry)) continue;
        auto rewrite = run->rewriteOf.find({disk, slot});
        const Rewrite* written =
            rewrite == run->rewriteOf.end() ? nullptr : &run->rewrites[rewrite->second];
        DirEntry wantEntry = written ? written->entry : oldEntry;
        bool same = !IsEmptyEntry(oldEntry) && !IsEmptyEntry(newEntry) &&
                    memcmp(&newEntry, &wantEntry, sizeof(DirEntry)) == 0 &&
                    ReadContent(fresh, newEntry, &newCarry) ==
                        (written ? written->content : want[(size_t)(slot - from)]);
        if (!same) {
          char name[kOutputNameSize];
          FormatOutputName(name, disk, slot);
          ReportProblem(name, "the new image does not give this file back; nothing written");
        }
      }
      from = to;
    }
  }
}

void PrintRewrites(const PackRun& run) {
  for (const Rewrite& rewrite : run.rewrites) {
    PrintReportLine(stdout, rewrite.slot, rewrite.entry, rewrite.header);
    if (!rewrite.moved) continue;
    char name[kOutputNameSize];
    FormatOutputName(name, rewrite.disk, rewrite.slot);
    FileLocation loc = LocateFile(rewrite.entry);
    fflush(stdout);
    ReportNote(name, "moved to track %d, sector %d (%d sectors)", loc.track, loc.sector,
               rewrite.entry.length);
  }
}

// Writes the new image beside NEWIMAGE, verifies it, and renames it into
// place; a failure leaves neither NEWIMAGE changed nor the temporary file.
void WriteNewImage(PackRun* run) {
  std::string temp;
  int error = WriteTemporaryFile(run->newPath, run->image, &temp);
  if (error != 0) {
    ReportProblem(run->newPath, "cannot write: %s", strerror(error));
    return;
  }
  Verify(run, temp.c_str());
  if (GetProblemCount() == 0) {
    PrintRewrites(*run);
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout))
      ReportProblem("standard output", "cannot write: %s", strerror(errno != 0 ? errno : EIO));
  }
  if (GetProblemCount() == 0) {
    error = MoveIntoPlace(temp.c_str(), run->newPath);
    if (error != 0) ReportProblem(run->newPath, "cannot write: %s", strerror(error));
  }
  if (GetProblemCount() != 0) RemoveFile(temp.c_str());
}

}  // namespace

int RunZelvrinPack(int argc, char* argv[]) {
  if (argc != 3) {
    fputs("Usage: zelvrin-pack IMAGE NEWIMAGE\n", stderr);
    return 1;
  }
  ResetProblems("zelvrin-pack");
  PackRun run;
  run.imagePath = argv[1];
  run.newPath = argv[2];
  auto reader = std::make_unique<D88Image>();
  D88Image& image = *reader;
  int error = image.Open(run.imagePath) ? ReadWholeFile(run.imagePath, &run.image) : -1;
  if (error != 0) {
    ReportNote(run.imagePath, "cannot open the image");
    return 1;
  }
  if (IsSameFile(run.imagePath, run.newPath)) {
    ReportProblem(run.newPath, "is the image being read; not written");
    return 2;
  }
  ListOutputNames(&run.folder);
  memset(g_lzssWindow, 0, sizeof(g_lzssWindow));
  ClearFileBuffer();
  memset(&run.oldCarry, 0, sizeof(run.oldCarry));
  memset(&run.newCarry, 0, sizeof(run.newCarry));
  for (run.disk = 0; run.disk < image.GetDiskCount(); ++run.disk) PlanDisk(&run, image);
  for (const auto& [key, name] : run.folder)
    if (key.first >= image.GetDiskCount())
      ReportProblem(name.c_str(), "slot %d of disk %d is empty; files are not added", key.second,
                    key.first + 1);
  if (GetProblemCount() == 0) WriteNewImage(&run);
  return GetProblemCount() == 0 ? 0 : 2;
}
