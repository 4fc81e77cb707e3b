// The command line of zelvrin-patch.
#include "patch/zelvrin_patch.h"

#include <cstdio>
#include <cstring>

// `argv[1]` is looked at only when `argc` is 4 or 5; any other call prints the usage to standard
// error and returns 1.
int RunZelvrinPatch(int argc, char* argv[], const FileSystem& fs) {
  if (argc == 4 && strcmp(argv[1], "make") == 0) return MakePatchFile(fs, argv[2], argv[3]);
  if (argc == 5 && strcmp(argv[1], "apply") == 0)
    return ApplyPatchFile(fs, argv[2], argv[3], argv[4]);
  fputs(
      "Usage: zelvrin-patch make IMAGE PATCH\n"
      "       zelvrin-patch apply PATCH IMAGE NEWIMAGE\n",
      stderr);
  return 1;
}
