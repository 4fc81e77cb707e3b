// edit_files FILE...: changes each file in place as a translator's edit would
// leave it, for timing the packer (bench/pack_bench.sh): its middle byte
// flipped, or one byte written into an empty file. The size stays, and so
// does the kind of content.
#include <cstdio>
#include <vector>

int main(int argc, char* argv[]) {
  if (argc < 2) {
    fprintf(stderr, "usage: edit_files FILE...\n");
    return 1;
  }
  int status = 0;
  std::vector<unsigned char> bytes;
  for (int i = 1; i < argc; ++i) {
    FILE* f = fopen(argv[i], "rb");
    bytes.clear();
    if (f) {
      unsigned char chunk[65536];
      size_t got;
      while ((got = fread(chunk, 1, sizeof(chunk), f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
      fclose(f);
    }
    if (bytes.empty())
      bytes.push_back('x');
    else
      bytes[bytes.size() / 2] ^= 0x5A;
    f = fopen(argv[i], "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
      fprintf(stderr, "edit_files: cannot write %s\n", argv[i]);
      status = 1;
    }
  }
  return status;
}
