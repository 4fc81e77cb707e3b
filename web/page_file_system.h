// The file system of the page's core: files held in the WebAssembly memory,
// put there by the worker (the image, the replaced files, a patch), and the
// files a run writes handed to the worker through one call, as the run is
// done with each. The three programs run on it as on any other, through
// their file-system table.
#ifndef ZELVRIN_WEB_PAGE_FILE_SYSTEM_H_
#define ZELVRIN_WEB_PAGE_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>

#include "platform/file_system.h"

// There are no folders: a name is a string of bytes, looked up as it is. The
// current folder, which the packer lists, holds every name without a '/';
// the worker puts the image, a patch and the files it asks for under names
// that start with '/', so that they are never taken for a folder's file. A
// name takes any byte but 0: the 64th disk's output names, which start with
// the byte 0x80, are names like any other.
//
// Every call allocates with malloc and gives ENOMEM when memory runs out;
// nothing is thrown.
extern const FileSystem kPageFileSystem;

// Puts a file of `size` bytes under `name`, replacing what stands there, and
// returns its bytes for the caller to fill: valid until the next call on
// this file system. Null when memory ran out (nothing is put then).
uint8_t* PutPageFile(const char* name, size_t size);
// Removes the file `name`, if there is one.
void RemovePageFile(const char* name);
// Removes every file of the current folder.
void ClearPageFolder();

// A file that a run wrote: its name, the disk and slot that the name stands
// for (-1 for a name that is no output name), and its bytes, valid only
// during the call.
typedef void (*PageFileTaker)(const char* name, int disk, int slot, const uint8_t* bytes,
                              size_t size);

// Starts a run: no file is open. Each file the run creates is handed to
// `take` and then leaves the file system: a file made as an output file
// (createExclusive, zelvrin's) once it is closed and the run creates its next
// file or ends, unless the run removed it first; any other (a temporary file
// that the packer renames into place, a patch) at the end of the run, if it
// still stands under a name. So an extraction of thousands of files holds
// two at most.
void StartPageRun(PageFileTaker take);
// Ends the run: hands over what is left to hand over and closes whatever
// the run left open.
void EndPageRun();

#endif  // ZELVRIN_WEB_PAGE_FILE_SYSTEM_H_
