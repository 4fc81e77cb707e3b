// zelvrin-pack IMAGE NEWIMAGE: puts edited files back into a copy of a D88 image.
#include "pack/zelvrin_pack.h"
#include "volume/program_start.h"

int main(int argc, char* argv[]) {
  StartProgram();
  return RunZelvrinPack(argc, argv);
}
