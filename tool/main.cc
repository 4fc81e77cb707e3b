// zelvrin IMAGE: lists and extracts the files of a game's data disks in a D88 image.
#include "platform/program_start.h"
#include "tool/zelvrin.h"

int main(int argc, char* argv[]) {
  // A reader of the report that goes away early, or a file size limit, must
  // not end the extraction, the tool's main job: each failed write is
  // reported instead.
  StartProgram();
  return RunZelvrin(argc, argv, kSystemFileSystem);
}
