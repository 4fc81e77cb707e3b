// zelvrin-pack IMAGE NEWIMAGE: puts edited files back into a copy of a D88 image.
#include "pack/zelvrin_pack.h"

int main(int argc, char* argv[]) {
  return RunZelvrinPack(argc, argv);
}
