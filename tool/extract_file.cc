// File extraction: create, read, report what was missing, write, close.
#include "tool/extract_file.h"

#include <cstring>

#include "lzss/lzss.h"
#include "tool/output_files.h"
#include "volume/problems.h"

void ExtractFile(D88Image& image, const char* name, int diskIndex, int slot, EntryRead* read) {
  int out = CreateOutputFile(name, diskIndex, slot);
  ReadEntryContent(image, read, g_lzssWindow);
  if (read->badSectors > 0)
    ReportProblem(name,
                  "%d of %d sectors missing or short (first: track %d, sector %d); what was not "
                  "read is written as zeros",
                  read->badSectors, read->loc.byteLength / kVolumeSectorSize, read->firstBadTrack,
                  read->firstBadSector);
  if (read->runsPast)
    ReportProblem(name, "content runs past the file's sectors; the rest is written as zeros");
  if (out < 0) return;
  int error = WriteOutputFile(out, read->content, read->header.fileSize);
  if (error != 0) ReportProblem(name, "cannot write file: %s", strerror(error));
}
