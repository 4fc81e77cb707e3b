// ZelvrinRun: everything one run of the extractor holds, made afresh for each.
#ifndef ZELVRIN_TOOL_ZELVRIN_RUN_H_
#define ZELVRIN_TOOL_ZELVRIN_RUN_H_

#include <cstdint>

#include "d88/d88_image.h"
#include "tool/output_files.h"
#include "volume/entry_buffers.h"
#include "volume/problems.h"
#include "volume/volume.h"

// About 830 KiB: the tool keeps its one run in static storage and makes it
// afresh in place, so that it allocates nothing.
struct ZelvrinRun {
  D88Image* image;
  Problems problems;
  OutputFiles outputs;                   // the files this run wrote
  EntryBuffers entries;                  // the entry being read, its expansion, the window
  int reportError;                       // the first failed write of the report; 0 while none
  uint8_t directory[kVolumeSectorSize];  // the directory of the disk being walked
};

#endif  // ZELVRIN_TOOL_ZELVRIN_RUN_H_
