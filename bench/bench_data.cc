// Benchmark content and the benchmark disk layout.
#include "bench/bench_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/support/files.h"
#include "tests/support/image_builder.h"
#include "tests/support/lzss_encoder.h"

namespace zelvrin_bench {
namespace {

const Bytes& TextSource() {
  static const Bytes text = [] {
    Bytes t;
    zelvrin_test::ReadWholeFile("/usr/share/common-licenses/GPL-3", &t);
    if (t.size() < 8192) zelvrin_test::ReadWholeFile(ZELVRIN_SOURCE_DIR "/README.md", &t);
    // Neither is there: made-up prose is still text, if a poorer one.
    if (t.size() < 8192) t = zelvrin_test::WordText(65536, 7);
    return t;
  }();
  return text;
}

const Bytes& ProgramSource() {
  static const Bytes program = [] {
    Bytes p;
    zelvrin_test::ReadWholeFile("/proc/self/exe", &p);
    if (p.size() < 8192) p = zelvrin_test::PseudoRandom(1 << 20, 99);
    return p;
  }();
  return program;
}

Bytes Slice(const Bytes& source, size_t size, size_t offset) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = source[(offset + i) % source.size()];
  return out;
}

}  // namespace

uint64_t Random::Next() {
  // splitmix64
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

Bytes EnglishText(size_t size, size_t offset) {
  return Slice(TextSource(), size, offset);
}

Bytes ProgramBytes(size_t size, size_t offset) {
  const Bytes& p = ProgramSource();
  // Past the headers, into code and data.
  return Slice(p, size, p.size() / 4 + offset);
}

Bytes Zeros(size_t size) {
  return Bytes(size, 0);
}

Bytes PictureBytes(size_t size, uint64_t seed) {
  Random rng(seed);
  const size_t width = 64 + rng.Below(257);
  uint8_t palette[16];
  for (uint8_t& c : palette) c = (uint8_t)(rng.Next() >> 56);
  Bytes row(width);
  Bytes out;
  out.reserve(size + width);
  bool fresh = true;
  while (out.size() < size) {
    if (fresh) {
      for (size_t x = 0; x < width;) {
        size_t run = 4 + rng.Below(37);
        uint8_t c = palette[rng.Below(16)];
        for (size_t k = 0; k < run && x < width; ++k) row[x++] = c;
      }
    } else {
      for (int k = rng.Below(4); k > 0; --k)
        row[rng.Below((uint32_t)width)] = palette[rng.Below(16)];
    }
    out.insert(out.end(), row.begin(), row.end());
    fresh = rng.Below(6) == 0;
  }
  out.resize(size);
  return out;
}

Bytes PaddedRecords(size_t size) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = i % 14 == 13 ? (uint8_t)(i / 14) : (uint8_t)' ';
  return out;
}

Bytes LongRuns(size_t size, uint64_t seed) {
  Random rng(seed);
  Bytes out;
  out.reserve(size + 4096);
  while (out.size() < size)
    out.insert(out.end(), 64 + rng.Below(4096 - 64 + 1), (uint8_t)rng.Below(256));
  out.resize(size);
  return out;
}

Bytes FixedWidthTable(size_t size, uint64_t seed) {
  static const char* const kNames[] = {"SWORD", "SHIELD", "POTION", "HERB",  "KEY", "SCROLL",
                                       "RING",  "LAMP",   "ROPE",   "BREAD", "GEM", "MAP"};
  const size_t kRow = 32, kNameWidth = 12;
  Random rng(seed);
  Bytes out;
  out.reserve(size + kRow);
  for (uint32_t row = 0; out.size() < size; ++row) {
    Bytes line(kRow, 0);
    const std::string name = kNames[rng.Below(12)];
    for (size_t i = 0; i < kNameWidth; ++i) line[i] = (uint8_t)(i < name.size() ? name[i] : ' ');
    line[12] = (uint8_t)row;
    line[13] = (uint8_t)(row >> 8);
    for (size_t f = 14; f < 26; f += 2) line[f] = (uint8_t)rng.Below(100);  // values below 100
    for (size_t f = 26; f < kRow; ++f) line[f] = rng.Below(4) == 0 ? 0x01 : 0x00;
    out.insert(out.end(), line.begin(), line.end());
  }
  out.resize(size);
  return out;
}

Bytes BuildBenchDisk(uint64_t seed, DiskStats* stats) {
  const int kSlots = 336;
  const int kSectors = 820;  // 164 track sides of 5
  const int kDirectory = 5;  // linear sector of the directory
  Random rng(seed);
  zelvrin_test::VolumeBuilder volume;
  volume.FullDisk();
  DiskStats s;
  int next = 0;  // first free linear sector
  for (int slot = 0; slot < kSlots; ++slot) {
    // Three large files per disk, the rest spread over 1 to 8 KiB with most
    // of them near the small end, as a game's many small records are.
    const bool big = slot % 112 == 56;
    const bool compressed = big || slot % 2 == 0;
    size_t size = big ? 16384 + rng.Below(65535 - 16384 + 1)
                      : 1024 + (size_t)(7168 * std::pow(rng.Unit(), 3.0));
    Bytes content;
    const uint32_t kind = rng.Below(100);
    const size_t offset = rng.Below(1 << 20);
    if (big || (compressed && kind < 25))
      content = PictureBytes(size, rng.Next());
    else if (compressed || kind < 30)
      content = EnglishText(size, offset);
    else if (kind < 70)
      content = ProgramBytes(size, offset);
    else
      content = zelvrin_test::PseudoRandom(size, (uint32_t)rng.Next());

    // Every later slot needs a sector at least: shrink this file until the
    // rest still fit.
    for (;;) {
      Bytes file;
      if (compressed) {
        Bytes stream = zelvrin_test::EncodeLzss(content);
        // packedSize only has to differ from fileSize to mark the body packed.
        uint16_t packed = (uint16_t)stream.size();
        if (packed == (uint16_t)content.size()) ++packed;
        file = zelvrin_test::FileHeaderBytes(packed, (uint16_t)content.size());
        file.insert(file.end(), stream.begin(), stream.end());
      } else {
        file = zelvrin_test::FileHeaderBytes((uint16_t)content.size(), (uint16_t)content.size());
        file.insert(file.end(), content.begin(), content.end());
      }
      const int sectors = (int)((file.size() + 1023) / 1024);
      int start = next;
      if (start <= kDirectory && start + sectors > kDirectory) start = kDirectory + 1;
      int end = start + sectors;
      int freeAfter = kSectors - end - (end <= kDirectory ? 1 : 0);
      if (freeAfter >= kSlots - slot - 1) {
        volume.AddFile(slot, start, file);
        next = end;
        s.files += 1;
        s.compressed += compressed ? 1 : 0;
        s.sectors += sectors;
        s.outputBytes += content.size();
        if (content.size() > s.largestFile) s.largestFile = content.size();
        break;
      }
      content.resize(content.size() * 3 / 4);
    }
  }
  if (stats) *stats = s;
  return volume.Build();
}

namespace {

const int kTracks = 164;
const int kDirectoryLinear = 5;
const size_t kDiskHeader = 0x2B0;

// A disk name that a scan running into the disk reads as a sector header: an
// ID no lookup asks for, a count of 65,535 and 672 bytes of data, which step
// exactly over the rest of the disk header.
const std::string kRunOnName(
    "RUNO\xFF\xFF"
    "ON DISK!"
    "\xA0\x02",
    16);

// A directory whose 336 entries are files of 255 sectors starting from
// `first` up to `last`, spread evenly.
// The start of slot `slot` of a crafted directory whose 336 files start
// evenly from linear sector `first` to `last`.
int CraftedStart(int first, int last, int slot) {
  return first + slot * (last - first) / 335;
}

Bytes CraftedDirectory(int first, int last) {
  Bytes dir(1024, 0xFF);
  std::fill(dir.begin(), dir.begin() + 16, 0);
  for (int slot = 0; slot < 336; ++slot) {
    int start = CraftedStart(first, last, slot);
    dir[16 + 3 * slot] = (uint8_t)start;
    dir[16 + 3 * slot + 1] = (uint8_t)(start >> 8);
    dir[16 + 3 * slot + 2] = 255;
  }
  return dir;
}

}  // namespace

Bytes BuildSharedTrackImage() {
  zelvrin_test::DiskBuilder disk;
  disk.SetName("SHARED TRACK");
  for (int i = 0; i < 64000; ++i) disk.AddSector(0, (uint8_t)i, (uint8_t)(i >> 8), 0xE5, 0, {});
  // Files start at sectors 6 to 565, so that their 255 sectors end by 819.
  const Bytes directory = CraftedDirectory(6, 565);
  for (int linear = 0; linear < kTracks * 5; ++linear) {
    const int track = linear / 5;
    Bytes data = directory;
    if (linear != kDirectoryLinear) {
      // Any sector may be some file's first: each begins with a header.
      data = zelvrin_test::FileHeaderBytes(65535, 65535);
      Bytes text = EnglishText(1016, (size_t)linear * 1016);
      data.insert(data.end(), text.begin(), text.end());
    }
    disk.AddSector(0, (uint8_t)(track >> 1), (uint8_t)(track & 1), (uint8_t)(linear % 5 + 1), 3,
                   data);
  }
  for (int t = 1; t < kTracks; ++t) disk.SetTrackOffset(t, (uint32_t)kDiskHeader);
  return disk.Build();
}

namespace {

// The run-on disks, with or without the first sector of every file.
Bytes BuildRunOn(bool withFiles) {
  const int first = 6, last = 565;
  const Bytes directory = CraftedDirectory(withFiles ? first : 0, last);
  Bytes image;
  for (int k = 0; k < 64; ++k) {
    zelvrin_test::DiskBuilder disk;
    disk.SetName(kRunOnName);
    int slot = 0;
    for (int t = 0; t < kTracks; ++t) {
      if (t == 1) disk.AddSector(1, 0, 1, 1, 3, directory);
      // Sector 0 of each track, which no lookup of the tool asks for.
      disk.AddSector(t, (uint8_t)(t >> 1), (uint8_t)(t & 1), 0, 3, {});
      // The first sectors of the files, in the order of their entries: a
      // header that announces 65,535 stored bytes, then text.
      for (; withFiles && slot < 336 && CraftedStart(first, last, slot) / 5 == t; ++slot) {
        int linear = CraftedStart(first, last, slot);
        Bytes data = zelvrin_test::FileHeaderBytes(65535, 65535);
        Bytes text = EnglishText(1016, (size_t)slot * 1016);
        data.insert(data.end(), text.begin(), text.end());
        disk.AddSector(t, (uint8_t)(t >> 1), (uint8_t)(t & 1), (uint8_t)(linear % 5 + 1), 3, data);
      }
    }
    for (int t = 0; t < kTracks; ++t)
      for (int i = 0; i < disk.RecordCount(t); ++i) disk.Record(t, i).sectorCount = 0xFFFF;
    if (k == 63) {
      // The region: a count of 1 ends no scan that reaches it past its first record.
      for (int i = 0; i < 65536; ++i) {
        disk.AddSector(kTracks - 1, (uint8_t)i, (uint8_t)(i >> 8), 0xE5, 0, {});
        disk.Record(kTracks - 1, disk.RecordCount(kTracks - 1) - 1).sectorCount = 1;
      }
    }
    Bytes bytes = disk.Build();
    image.insert(image.end(), bytes.begin(), bytes.end());
  }
  return image;
}

}  // namespace

Bytes BuildRunOnImage() {
  return BuildRunOn(false);
}

Bytes BuildSharedTailImage() {
  const Bytes directory = CraftedDirectory(6, 565);
  Bytes image;
  for (int k = 0; k < 64; ++k) {
    zelvrin_test::DiskBuilder disk;
    disk.SetName(kRunOnName);
    // The directory, whose count carries a scan that reaches it on.
    disk.AddSector(1, 0, 1, 1, 3, directory);
    disk.Record(1, 0).sectorCount = 0xFFFF;
    const bool last = k == 63;
    for (int i = 0; last && i < 65536; ++i) {
      // Size code 2, sector E5: no lookup of the volume asks for these.
      disk.AddSector(2, (uint8_t)i, (uint8_t)(i >> 8), 0xE5, 2, Zeros(1384));
      disk.Record(2, i).sectorCount = 0xFFFF;
    }
    // Every other track starts at the end of the disk, where the next disk's
    // header begins; the last disk's at the tail.
    Bytes built = disk.Build();
    uint32_t start =
        last ? (uint32_t)(kDiskHeader + 16 + directory.size()) : (uint32_t)built.size();
    for (int t = 0; t < kTracks; ++t)
      if (t != 1) disk.SetTrackOffset(t, start);
    built = disk.Build();
    image.insert(image.end(), built.begin(), built.end());
  }
  return image;
}

Bytes BuildRunOnFilesImage() {
  return BuildRunOn(true);
}

Bytes BuildManyRunsImage() {
  const Bytes directory = CraftedDirectory(6, 565);
  zelvrin_test::DiskBuilder disk;
  disk.SetName("MANY RUNS");
  for (int t = 0; t < 90; ++t) {
    if (t == 1) disk.AddSector(1, 0, 1, 1, 3, directory);
    while (disk.RecordCount(t) < 65536) {
      int i = disk.RecordCount(t);
      disk.AddSector(t, (uint8_t)i, (uint8_t)(i >> 8), 0xE5, 0, {});
      // A count of 1 ends no scan past its first record.
      disk.Record(t, i).sectorCount = i == 0 ? 0xFFFF : 1;
    }
    disk.Record(t, 0).sectorCount = 0xFFFF;
  }
  return disk.Build();
}

namespace {

void PutLE16(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

void PutLE32(uint8_t* p, uint32_t v) {
  PutLE16(p, v);
  PutLE16(p + 2, v >> 16);
}

// A record header: ID, a count that stops no scan, and the data size.
void PutRecord(uint8_t* p, uint8_t c, uint8_t h, uint8_t r, uint8_t n, uint32_t dataSize) {
  p[0] = c, p[1] = h, p[2] = r, p[3] = n;
  PutLE16(p + 4, 0xFFFF);
  PutLE16(p + 14, dataSize);
}

}  // namespace

Bytes BuildChainsImage(int chains) {
  const uint32_t kDisk = 65536;
  const int kChainRecords = 65536;
  const uint32_t chainStart = 64 * kDisk;
  Bytes image(chainStart + (size_t)16 * (size_t)chains * kChainRecords, 0);
  // Track 1's record holds the directory in its first 1,024 bytes of data;
  // the other tracks' records follow it, 16 bytes apart.
  Bytes directory(1024, 0xFF);
  std::fill(directory.begin(), directory.begin() + 16, 0);
  for (int slot = 0; slot < 336; ++slot) {
    int start = 5 * (2 + slot % 162);
    directory[16 + 3 * slot] = (uint8_t)start;
    directory[16 + 3 * slot + 1] = (uint8_t)(start >> 8);
    directory[16 + 3 * slot + 2] = 255;
  }
  auto recordAt = [](int track) {
    return track == 1 ? (uint32_t)kDiskHeader : (uint32_t)(kDiskHeader + 16 + 1024 + 16 * track);
  };
  for (int d = 0; d < 64; ++d) {
    uint8_t* disk = image.data() + (size_t)d * kDisk;
    memcpy(disk, "CHAINS", 6);
    PutLE32(disk + 0x1C, kDisk);
    for (int t = 0; t < kTracks; ++t) {
      uint32_t at = recordAt(t);
      PutLE32(disk + 0x20 + 4 * t, at);
      // On to the same track's record of the next disk; from the last disk
      // to the first record of its chain.
      uint32_t next = d < 63 ? kDisk + at : kDisk + 16 * (uint32_t)(t % chains);
      PutRecord(disk + at, 0, (uint8_t)(t & 1), (uint8_t)(t == 1 ? 1 : 0xE5), 3, next - at - 16);
    }
    memcpy(disk + kDiskHeader + 16, directory.data(), directory.size());
  }
  for (int j = 0; j < kChainRecords; ++j)
    for (int k = 0; k < chains; ++k)
      PutRecord(image.data() + chainStart + 16 * ((size_t)j * chains + k), (uint8_t)j,
                (uint8_t)(j >> 8), 0xE5, (uint8_t)k, 16 * (uint32_t)(chains - 1));
  return image;
}

#ifdef _WIN32
const char kNullDevice[] = "NUL";
#else
const char kNullDevice[] = "/dev/null";
#endif

}  // namespace zelvrin_bench
