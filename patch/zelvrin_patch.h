// zelvrin-patch make IMAGE PATCH, zelvrin-patch apply PATCH IMAGE NEWIMAGE:
// a translator's edited files as one small patch, and that patch put into
// any player's dump of the same game.
#ifndef ZELVRIN_PATCH_ZELVRIN_PATCH_H_
#define ZELVRIN_PATCH_ZELVRIN_PATCH_H_

#include "platform/file_system.h"

// Runs the program as its command line would, in the current directory: 0
// when PATCH or NEWIMAGE was written (NEWIMAGE verified), 1 after a wrong
// call or a file that cannot be opened, 2 when problems were reported and
// nothing was written. Each call starts afresh. Every call on the file system
// goes through `fs`; nothing is thrown out, memory that runs out included.
int RunZelvrinPatch(int argc, char* argv[], const FileSystem& fs = kSystemFileSystem);

// The two commands, after the check of the command line.
int MakePatchFile(const FileSystem& fs, const char* imagePath, const char* patchPath);
int ApplyPatchFile(const FileSystem& fs, const char* patchPath, const char* imagePath,
                   const char* newPath);

#endif  // ZELVRIN_PATCH_ZELVRIN_PATCH_H_
