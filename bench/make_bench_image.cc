// make_bench_image DISKS OUT: writes an image of DISKS full disks (1 to 64)
// whose 336 directory slots are all used, for timing the tool on whole images.
// Disk k is the same in every image, so the images of 1, 8 and 64 disks grow
// by adding disks and nothing else.
//
// make_bench_image shared-track|run-on|shared-tail|run-on-files|many-runs|chains-K OUT
// (K 8, 24 or 64): the images whose damage makes every scan long (see
// bench_data.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_data.h"
#include "tests/support/files.h"

struct Crafted {
  const char* kind;
  zelvrin_bench::Bytes (*build)();
};
static const Crafted kCrafted[] = {
    {"shared-track", zelvrin_bench::BuildSharedTrackImage},
    {"run-on", zelvrin_bench::BuildRunOnImage},
    {"shared-tail", zelvrin_bench::BuildSharedTailImage},
    {"run-on-files", zelvrin_bench::BuildRunOnFilesImage},
    {"many-runs", zelvrin_bench::BuildManyRunsImage},
    {"chains-8", [] { return zelvrin_bench::BuildChainsImage(8); }},
    {"chains-24", [] { return zelvrin_bench::BuildChainsImage(24); }},
    {"chains-64", [] { return zelvrin_bench::BuildChainsImage(64); }},
};

static int WriteCrafted(const Crafted& crafted, const char* path) {
  const char* kind = crafted.kind;
  zelvrin_bench::Bytes image = crafted.build();
  if (!zelvrin_test::WriteWholeFile(path, image)) {
    fprintf(stderr, "make_bench_image: cannot write %s\n", path);
    return 1;
  }
  printf("%s: %s image, %zu bytes\n", path, kind, image.size());
  return 0;
}

int main(int argc, char* argv[]) {
  for (const Crafted& crafted : kCrafted)
    if (argc == 3 && strcmp(argv[1], crafted.kind) == 0) return WriteCrafted(crafted, argv[2]);
  int disks = argc == 3 ? atoi(argv[1]) : 0;
  if (disks < 1 || disks > 64) {
    fprintf(
        stderr,
        "usage: make_bench_image DISKS OUT   (DISKS 1 to 64)\n"
        "       make_bench_image shared-track|run-on|shared-tail|run-on-files|many-runs|chains-8|\n"
        "                        chains-24|chains-64 OUT\n");
    return 1;
  }
  zelvrin_bench::Bytes image;
  size_t files = 0, compressed = 0, sectors = 0, outputBytes = 0, largest = 0;
  for (int d = 0; d < disks; ++d) {
    zelvrin_bench::DiskStats stats;
    zelvrin_bench::Bytes disk = zelvrin_bench::BuildBenchDisk((uint64_t)d, &stats);
    image.insert(image.end(), disk.begin(), disk.end());
    files += stats.files;
    compressed += stats.compressed;
    sectors += stats.sectors;
    outputBytes += stats.outputBytes;
    if (stats.largestFile > largest) largest = stats.largestFile;
  }
  if (!zelvrin_test::WriteWholeFile(argv[2], image)) {
    fprintf(stderr, "make_bench_image: cannot write %s\n", argv[2]);
    return 1;
  }
  printf(
      "%s: %d disks, %zu bytes; %zu files (%zu compressed) in %zu sectors; %zu bytes out, "
      "largest file %zu\n",
      argv[2], disks, image.size(), files, compressed, sectors, outputBytes, largest);
  return 0;
}
