// Content for the benchmarks and the benchmark image: English text, program
// bytes, zeros and pictures (random bytes are the test support's
// PseudoRandom), and full disks of the game's volume layout with every
// directory slot used.
#ifndef ZELVRIN_BENCH_BENCH_DATA_H_
#define ZELVRIN_BENCH_BENCH_DATA_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_content.h"

namespace zelvrin_bench {

using zelvrin_test::Bytes;

// Small, fast and the same on every platform, so every run builds the same
// image.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Next();
  // Uniform in [0, bound).
  uint32_t Below(uint32_t bound) { return (uint32_t)((Next() >> 32) * bound >> 32); }
  // Uniform in [0, 1).
  double Unit() { return (double)(Next() >> 11) * (1.0 / 9007199254740992.0); }

 private:
  uint64_t state_;
};

// `size` bytes of English prose, from `offset` into a fixed text (the GPL
// licence text that every Debian system carries, else this project's README),
// wrapped around as needed.
Bytes EnglishText(size_t size, size_t offset = 0);
// `size` bytes of machine code and data: the running program's own file.
Bytes ProgramBytes(size_t size, size_t offset = 0);
Bytes Zeros(size_t size);
// Picture-like data: runs of equal bytes and repeated rows, as in the game's
// bitmaps, which compress far better than text.
Bytes PictureBytes(size_t size, uint64_t seed);
// Records of 13 spaces and a counter byte, as the game's tables pad their
// names: every position matches hundreds of earlier ones by 13 bytes or more.
Bytes PaddedRecords(size_t size);
// Runs of one byte value, 64 to 4,096 bytes long, of values drawn from a seed.
Bytes LongRuns(size_t size, uint64_t seed);
// A table of 32-byte rows of fixed-width fields: a name padded with spaces,
// a 16-bit number that counts the rows, small 16-bit values and flag bytes.
Bytes FixedWidthTable(size_t size, uint64_t seed);

// What one benchmark disk holds.
struct DiskStats {
  int files = 0;
  int compressed = 0;
  int sectors = 0;         // sectors taken by files
  size_t outputBytes = 0;  // bytes the tool writes for the disk
  size_t largestFile = 0;
};

// A full disk (164 track sides of five 1024-byte sectors) whose 336 slots are
// all used: about half compressed, half stored, most sizes between 1 and
// 8 KiB, three up to 64 KiB. Disks with the same `seed` are identical.
Bytes BuildBenchDisk(uint64_t seed, DiskStats* stats = nullptr);

// Five images whose damage makes every scan long, for the reader's bound on
// the cost of a run (see bench/crafted.sh).
//
// One disk whose 164 track-table entries all point at one track: 64,000
// 16-byte records (no data, IDs that no lookup asks for), then the volume's
// 820 sectors with the directory among them. Its 336 entries are overlapping
// stored files of 255 sectors, all there: each sector's first lookup walks
// past the 64,000 records.
Bytes BuildSharedTrackImage();
// 64 disks whose records announce counts that never end a scan, so that every
// track's scan runs on over the disks after it and then through a region of
// 65,536 tiny records, none of them sought, at the end of the file. Every
// disk's directory is found; its 336 entries are files of 255 sectors of
// which none is there.
Bytes BuildRunOnImage();
// 64 small disks whose every track but the directory's starts at the end of
// its disk, so that every scan runs on through the next disks' headers and
// directories into a shared tail of 65,536 records of 1,400 bytes in the last
// disk, where its other tracks start: 65,536 IDs, none that a lookup asks
// for. Every disk's directory is found; its 336 entries are files of 255
// sectors of which none is there (92 MB).
Bytes BuildSharedTailImage();
// As the run-on image, but the first sector of each of the 336 entries is
// there, with a header that announces a stored file of 65,535 bytes: every
// file is read, and its other sectors looked up one by one.
Bytes BuildRunOnFilesImage();
// One disk whose first 90 tracks each hold a run of 65,536 tiny records of
// their own, none of them sought: 5.9 million records that scans reach, more
// than a reader keeps at once (94 MB). Its 336 entries are files of 255
// sectors of which none is there.
Bytes BuildManyRunsImage();

// 64 disks of 64 KiB whose tracks each start with one record that leads,
// through the same track's first record on every later disk, into one of
// `chains` interleaved chains of 65,536 tiny records after the last disk (track
// t into chain t % chains); consecutive directory slots read consecutive
// tracks, and so different chains. No count stops a scan and no chain record
// has an ID that a lookup asks for: every scan examines 65,536 records. Its
// 336 entries are files of 255 sectors of which none is there (4 MiB plus
// `chains` MiB).
Bytes BuildChainsImage(int chains);

// The null device, for output whose bytes do not matter.
extern const char kNullDevice[];

}  // namespace zelvrin_bench

#endif  // ZELVRIN_BENCH_BENCH_DATA_H_
