// zelvrin-pack IMAGE NEWIMAGE: puts the files of the current folder back into
// a copy of a D88 image.
#ifndef ZELVRIN_PACK_ZELVRIN_PACK_H_
#define ZELVRIN_PACK_ZELVRIN_PACK_H_

#include "platform/file_system.h"

// Runs the program as `zelvrin-pack IMAGE NEWIMAGE` would, in the current
// directory: 0 when NEWIMAGE was written and verified, 1 after a wrong call or
// an image that cannot be opened, 2 when problems were reported and nothing
// was written. Each call starts afresh, so it may be called again in one
// process. Every call on the file system goes through `fs`. Nothing is
// thrown out: memory that runs out is a problem like any other.
int RunZelvrinPack(int argc, char* argv[], const FileSystem& fs = kSystemFileSystem);

#endif  // ZELVRIN_PACK_ZELVRIN_PACK_H_
