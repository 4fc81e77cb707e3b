// File extraction: create, read, report what was missing, write, close.
#include "tool/extract_file.h"

#include <cstring>

#include "volume/problems.h"

void ExtractFile(ZelvrinRun* run, const char* name, int diskIndex, int slot, EntryRead* read) {
  D88Image& image = *run->image;
  OutputFiles* outputs = &run->outputs;
  int out = CreateOutputFile(outputs, name, diskIndex, slot);
  ReadEntryContent(image, &run->entries, read);
  if (image.GetError() != 0) {
    // The read error is said once, by the walk; no file holds a guess.
    if (out >= 0) {
      outputs->fs->closeFile(out);
      outputs->fs->removeName(name);
    }
    return;
  }
  if (read->badSectors > 0)
    ReportProblem(&run->problems, name,
                  "%d of %d sectors missing or short (first: track %d, sector %d); what was not "
                  "read is written as zeros",
                  read->badSectors, read->loc.byteLength / kVolumeSectorSize, read->firstBadTrack,
                  read->firstBadSector);
  if (read->runsPast)
    ReportProblem(&run->problems, name,
                  "content runs past the file's sectors; the rest is written as zeros");
  if (out < 0) return;
  int error = WriteOutputFile(*outputs, out, read->content, read->header.fileSize);
  if (error == 0) return;
  // A file cut short by a full disk would pass for the entry: it goes.
  ReportProblem(&run->problems, name, "cannot write file: %s", strerror(error));
  outputs->fs->removeName(name);
}
