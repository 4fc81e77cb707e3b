// zelvrin-pack IMAGE NEWIMAGE: puts edited files back into a copy of a D88 image.
#include "pack/zelvrin_pack.h"
#include "platform/program_start.h"
#include "platform/temporary_file.h"

int main(int argc, char* argv[]) {
  // A reader of the report that goes away, or a file size limit, fails a
  // write that is reported; an interruption takes the temporary file along.
  StartProgram();
  RemoveTemporaryFileOnSignals();
  return RunZelvrinPack(argc, argv, kSystemFileSystem);
}
