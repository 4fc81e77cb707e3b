// Creating the output files: exclusively, never through a name that leads
// somewhere else, never over the image being read or a file this run wrote.
#ifndef ZELVRIN_TOOL_OUTPUT_FILES_H_
#define ZELVRIN_TOOL_OUTPUT_FILES_H_

#include <cstdint>

#include "d88/d88_image.h"
#include "platform/file_system.h"
#include "volume/problems.h"
#include "volume/volume.h"

// What one run has written, per disk and slot: two output names lead to one
// file only where they differ in letter case alone, so a taken name is
// compared with the same slot's files on earlier disks, whose identities are
// taken once, when first needed. About 360 KiB: keep it in static storage.
struct OutputFiles {
  enum SlotState : uint8_t { kNotWritten, kWritten, kWrittenIdentityKnown };
  const FileSystem* fs;
  Problems* problems;  // where the files' problems are reported
  bool imageKnown;
  FileIdentity image;  // the image being read, whose file is never replaced
  SlotState slotState[kMaxDisks][kDirEntryCount];
  FileIdentity slotIdentity[kMaxDisks][kDirEntryCount];
};

// Makes `files` afresh for a run that makes its calls through `fs` and
// reports to `problems`: no file written yet. `imageDescriptor` is the open
// image's descriptor (-1 when there is none).
void StartOutputFiles(OutputFiles* files, const FileSystem& fs, Problems* problems,
                      int imageDescriptor);

// Creates the output file `name` of disk `diskIndex`, slot `slot`, and returns
// its descriptor, open for writing. A name that something already stands
// under is looked at itself, never at what it leads to: the image being read
// and a file this run wrote are left alone (on a file system that ignores
// case, a033 and A033 are one file); anything else under the name (a file, a
// link, a pipe, a device node) is removed and the file created anew. Returns
// -1 after reporting the problem when the file is not created.
int CreateOutputFile(OutputFiles* files, const char* name, int diskIndex, int slot);

// Writes `size` bytes to the descriptor and closes it. Returns 0, or the
// error of the write or of the close.
int WriteOutputFile(const OutputFiles& files, int descriptor, const uint8_t* bytes, int size);

#endif  // ZELVRIN_TOOL_OUTPUT_FILES_H_
