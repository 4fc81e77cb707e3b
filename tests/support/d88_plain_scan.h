// A plain reading of a D88 image held in memory, written as directly as the
// format reads: the reference that the reader's tests and its fuzz target hold
// D88Image against. Every lookup scans its track from the first record and
// nothing is remembered, so it is slow on purpose and has no memory to get wrong.
#ifndef ZELVRIN_TESTS_SUPPORT_D88_PLAIN_SCAN_H_
#define ZELVRIN_TESTS_SUPPORT_D88_PLAIN_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelvrin_test {

inline uint32_t PlainLE16(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}

inline uint32_t PlainLE32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The disks of an image: disk k + 1 begins where disk k ends; the walk stops
// where fewer than 688 bytes are left (kind 0), after 64 disks (kind 1), or
// after a disk whose size is below 688 (kind 2).
struct PlainChain {
  std::vector<uint64_t> disks;  // file offsets
  int stop = 0;
  uint64_t end = 0;           // where the next header would begin; kind 2: the header's end
  uint32_t stopDiskSize = 0;  // kind 2: the disk size of the last disk
};

inline PlainChain PlainWalkDisks(const uint8_t* image, size_t size) {
  PlainChain chain;
  uint64_t at = 0;
  for (;;) {
    if (chain.disks.size() == 64) {
      chain.stop = 1;
      break;
    }
    if (at + 688 > size) {
      chain.stop = 0;
      break;
    }
    chain.disks.push_back(at);
    uint32_t diskSize = PlainLE32(image + at + 0x1C);
    if (diskSize < 688) {
      chain.stop = 2;
      chain.stopDiskSize = diskSize;
      at += 688;
      break;
    }
    at += diskSize;
  }
  chain.end = at;
  return chain;
}

struct PlainRecord {
  bool found = false;
  uint64_t dataOffset = 0;
  uint32_t dataSize = 0;
};

// Calls visit(id, dataOffset, dataSize) for every record that a scan of `track`
// of the disk at diskOffset examines, in order, until visit returns false.
// The scan stops after record i when i is that record's sector count minus 1,
// at a record whose count is 0 (not visited), at a header that the end of the
// image cuts short, and after 65,536 records.
template <typename Visit>
void PlainScan(const uint8_t* image, size_t size, uint64_t diskOffset, int track, Visit visit) {
  if (track < 0 || track >= 164) return;
  const uint8_t* header = image + diskOffset;
  uint32_t diskSize = PlainLE32(header + 0x1C);
  uint32_t trackOffset = PlainLE32(header + 0x20 + 4 * track);
  if (trackOffset == 0 || trackOffset > diskSize) return;
  uint64_t at = diskOffset + trackOffset;
  for (uint32_t i = 0; i < 65536; ++i) {
    if (at + 16 > size) return;
    uint32_t count = PlainLE16(image + at + 4);
    if (count == 0) return;
    uint32_t dataSize = PlainLE16(image + at + 14);
    if (!visit(image + at, at + 16, dataSize)) return;
    at += 16 + dataSize;
    if (i == count - 1) return;
  }
}

// The first record of the scan with ID c, h, r, n.
inline PlainRecord PlainFindSector(const uint8_t* image, size_t size, uint64_t diskOffset,
                                   int track, int c, int h, int r, int n) {
  PlainRecord found;
  PlainScan(image, size, diskOffset, track,
            [&](const uint8_t* id, uint64_t dataOffset, uint32_t dataSize) {
              if (id[0] != c || id[1] != h || id[2] != r || id[3] != n) return true;
              found.found = true;
              found.dataOffset = dataOffset;
              found.dataSize = dataSize;
              return false;
            });
  return found;
}

// The C, H, R, N bytes of the first `most` records of the scan.
inline std::vector<uint8_t> PlainSectorIds(const uint8_t* image, size_t size, uint64_t diskOffset,
                                           int track, size_t most) {
  std::vector<uint8_t> ids;
  PlainScan(image, size, diskOffset, track, [&](const uint8_t* id, uint64_t, uint32_t) {
    if (ids.size() / 4 >= most) return false;
    ids.insert(ids.end(), id, id + 4);
    return true;
  });
  return ids;
}

}  // namespace zelvrin_test

#endif  // ZELVRIN_TESTS_SUPPORT_D88_PLAIN_SCAN_H_
