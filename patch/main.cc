// zelvrin-patch: makes a patch of edited files, and applies one to an image.
#include "patch/zelvrin_patch.h"
#include "platform/program_start.h"
#include "platform/temporary_file.h"

int main(int argc, char* argv[]) {
  // A reader of the report that goes away, or a file size limit, fails a
  // write that is reported; an interruption takes the temporary file along.
  StartProgram();
  RemoveTemporaryFileOnSignals();
  return RunZelvrinPatch(argc, argv, kSystemFileSystem);
}
