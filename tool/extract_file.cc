// File extraction: create, read, report what was missing, write, close.
#include "tool/extract_file.h"

#include <cstring>

#include "lzss/lzss.h"
#include "volume/problems.h"

void ExtractFile(D88Image& image, OutputFiles* outputs, const char* name, int diskIndex, int slot,
                 EntryRead* read) {
  int out = CreateOutputFile(outputs, name, diskIndex, slot);
  ReadEntryContent(image, read, g_lzssWindow);
  if (image.GetError() != 0) {
    // The read error is said once, by the walk; no file holds a guess.
    if (out >= 0) {
      outputs->fs->closeFile(out);
      outputs->fs->removeName(name);
    }
    return;
  }
  if (read->badSectors > 0)
    ReportProblem(name,
                  "%d of %d sectors missing or short (first: track %d, sector %d); what was not "
                  "read is written as zeros",
                  read->badSectors, read->loc.byteLength / kVolumeSectorSize, read->firstBadTrack,
                  read->firstBadSector);
  if (read->runsPast)
    ReportProblem(name, "content runs past the file's sectors; the rest is written as zeros");
  if (out < 0) return;
  int error = WriteOutputFile(*outputs, out, read->content, read->header.fileSize);
  if (error == 0) return;
  // A file cut short by a full disk would pass for the entry: it goes.
  ReportProblem(name, "cannot write file: %s", strerror(error));
  outputs->fs->removeName(name);
}
