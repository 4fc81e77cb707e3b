// edit_files FILE...: changes each file in place as a translator's edit would
// leave it, for timing the packer (bench/pack_bench.sh): its middle byte
// flipped, or one byte written into an empty file. The size stays, and so
// does the kind of content.
#include <cstdio>

#include "tests/support/files.h"

int main(int argc, char* argv[]) {
  if (argc < 2) {
    fprintf(stderr, "usage: edit_files FILE...\n");
    return 1;
  }
  int status = 0;
  zelvrin_test::Bytes bytes;
  for (int i = 1; i < argc; ++i) {
    if (!zelvrin_test::ReadWholeFile(argv[i], &bytes)) {
      fprintf(stderr, "edit_files: cannot read %s\n", argv[i]);
      status = 1;
      continue;
    }
    if (bytes.empty())
      bytes.push_back('x');
    else
      bytes[bytes.size() / 2] ^= 0x5A;
    if (!zelvrin_test::WriteWholeFile(argv[i], bytes)) {
      fprintf(stderr, "edit_files: cannot write %s\n", argv[i]);
      status = 1;
    }
  }
  return status;
}
