// ExtractFile: one used directory entry becomes one file in the working directory.
#ifndef ZELVRIN_TOOL_EXTRACT_FILE_H_
#define ZELVRIN_TOOL_EXTRACT_FILE_H_

#include "tool/zelvrin_run.h"
#include "volume/read_entry.h"

// Creates the file `name` of disk `diskIndex`, slot `slot`, reads the entry's
// whole content and writes it, exactly fileSize bytes. On entry `read` holds
// what ReadEntryHeader gave. What could not be read is written as zeros and
// reported. The content is read and expanded whether or not the file could
// be created, so the LZSS window carries on to the next compressed file as
// it would in a run where every file was written. A file whose write fails,
// or whose content a failed read of the image leaves unknown, is removed
// again.
void ExtractFile(ZelvrinRun* run, const char* name, int diskIndex, int slot, EntryRead* read);

#endif  // ZELVRIN_TOOL_EXTRACT_FILE_H_
