// Property: whatever bytes an image holds and whatever a caller asks of it,
// D88Image gives what a plain reading of the same bytes gives (the plain scan of
// tests/support/d88_plain_scan.h, which remembers nothing): the same disks and
// the same end of the disk chain, and for every lookup the first record of the
// track's scan with the ID sought, with the same bytes placed. Its results stay
// in range and it never writes outside the caller's buffer: ReadSector places 0
// to maxLen bytes; ReadSectors counts 0 to total bytes, whole sectors unless it
// read all of total; GetSectorIds stores whole 4-byte IDs, idsLen bytes at most.
// Without a selected disk every read gives 0.
//
// The input is the image. Its last bytes double as the requests (track, sector
// ID, lengths, sector range), taken from the end backwards, so that mutations
// of the tail steer the reads while the head stays a plausible image.

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "d88/d88_image.h"
#include "fuzz/fuzz_check.h"
#include "tests/support/d88_plain_scan.h"
#include "tests/support/files.h"

namespace {

// Hands out the input's bytes from the last one backwards; 0 once they run out.
class TailReader {
 public:
  TailReader(const uint8_t* data, size_t size) : data_(data), left_(size) {}
  bool Empty() const { return left_ == 0; }
  int Byte() { return left_ == 0 ? 0 : data_[--left_]; }
  int Word() {
    int low = Byte();
    return low | (Byte() << 8);
  }

 private:
  const uint8_t* data_;
  size_t left_;
};

// Requests beyond the directory reads that every disk gets; enough to reach
// deep into a track, few enough to keep an input fast.
const int kRequestBudget = 48;

const int kGuardSize = 64;
const uint8_t kGuardByte = 0xA5;

// A caller's buffer of exactly len bytes, followed by guard bytes that no read
// may touch. AddressSanitizer watches past the guard.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(int len)
      : len_(len > 0 ? (size_t)len : 0), bytes_(len_ + kGuardSize, kGuardByte) {}
  uint8_t* data() { return bytes_.data(); }
  bool Same(const GuardedBuffer& other) const { return bytes_ == other.bytes_; }
  bool GuardIntact() const {
    for (size_t i = len_; i < bytes_.size(); ++i)
      if (bytes_[i] != kGuardByte) return false;
    return true;
  }

 private:
  size_t len_;
  std::vector<uint8_t> bytes_;
};

// The image as the plain reading sees it, and what the reader was told.
struct Model {
  const uint8_t* image = nullptr;
  size_t size = 0;
  zelvrin_test::PlainChain chain;
  int64_t disk = -1;  // offset of the selected disk; -1 when none
  int first = 1, last = 16;
};
Model g_model;

// What ReadSector should place in buf, and its result.
int PlainReadSector(int track, SectorId id, uint8_t* buf, int maxLen) {
  if (g_model.disk < 0 || maxLen <= 0) return 0;
  zelvrin_test::PlainRecord rec = zelvrin_test::PlainFindSector(
      g_model.image, g_model.size, (uint64_t)g_model.disk, track, id.c, id.h, id.r, id.n);
  if (!rec.found) return 0;
  size_t len = rec.dataSize < (uint32_t)maxLen ? rec.dataSize : (size_t)maxLen;
  size_t left = g_model.size > rec.dataOffset ? g_model.size - (size_t)rec.dataOffset : 0;
  if (len > left) len = left;
  if (len > 0) memcpy(buf, g_model.image + rec.dataOffset, len);
  return (int)len;
}

// The same for ReadSectors: sector after sector, stepping over the range.
int PlainReadSectors(int track, SectorId id, uint8_t* buf, int total) {
  if (total <= 0 || id.n < 0 || id.n > 23) return 0;
  int chunk = 128 << id.n, done = 0;
  while (done < total) {
    if (chunk > total - done) chunk = total - done;
    if (PlainReadSector(track, id, buf + done, chunk) < chunk) return done;
    done += chunk;
    if (id.r == g_model.last) {
      ++track;
      id.c += id.h == 0 ? 0 : 1;
      id.h = id.h == 0 ? 1 : 0;
      id.r = g_model.first;
    } else {
      ++id.r;
    }
  }
  return done;
}

// The image's file, in a scratch folder removed when the process ends.
const char* ScratchImagePath() {
  static const zelvrin_test::ScratchFolder scratch("zelvrin-d88-fuzz");
  static const std::string path = scratch.File("image.d88");
  return path.c_str();
}

// Mostly a track of the table, now and then an index outside it.
int PickTrack(TailReader& in) {
  int b = in.Byte();
  if (b < 224) return b % kTrackCount;
  const int outside[] = {-1,      kTrackCount, kTrackCount + 1, 255,
                         INT_MAX, INT_MIN,     -kTrackCount,    1000};
  return outside[b & 7];
}

// Mostly an ID that the track lists, so that reads find sectors; otherwise
// raw bytes, or values that no header byte can match.
SectorId PickId(TailReader& in, D88Image& image, int track) {
  int mode = in.Byte();
  if (mode < 160) {
    uint8_t ids[64 * 4];
    int got = image.GetSectorIds(track, ids, (int)sizeof(ids));
    if (got > 0) {
      int k = in.Byte() % (got / 4) * 4;
      return SectorId{ids[k], ids[k + 1], ids[k + 2], ids[k + 3]};
    }
  }
  if (mode < 240) return SectorId{in.Byte(), in.Byte(), in.Byte(), in.Byte() % 8};
  const SectorId outside[] = {{256, 0, 1, 3}, {0, -1, 1, 3},  {0, 0, 256, 3},  {0, 0, 1, -1},
                              {0, 0, 1, 24},  {0, 0, 1, 255}, {-256, 0, 1, 0}, {0, 0, 0, 0}};
  return outside[mode & 7];
}

// Lengths from nothing to beyond any record's data size, and negative ones.
int PickLength(TailReader& in) {
  int mode = in.Byte();
  switch (mode % 6) {
    case 0:
      return in.Byte();
    case 1:
      return 128 << (in.Byte() % 8);
    case 2:
      return 1024 * (1 + in.Byte() % 64);
    case 3:
      return in.Word();
    case 4:
      return 65536 + in.Word();
    default:
      return -1 - in.Byte();
  }
}

void SetRange(D88Image& image, TailReader& in) {
  int mode = in.Byte();
  if (mode < 240) {
    g_model.first = in.Byte() % 20 - 1;
    g_model.last = in.Byte() % 20 - 1;
  } else {
    g_model.first = mode & 1 ? INT_MAX : INT_MIN;
    g_model.last = mode & 2 ? INT_MAX : INT_MIN;
  }
  image.SetSectorRange(g_model.first, g_model.last);
}

void CheckReadSector(D88Image& image, int track, SectorId id, int maxLen, bool selected) {
  GuardedBuffer buf(maxLen);
  int got = image.ReadSector(track, id, buf.data(), maxLen);
  int most = selected && maxLen > 0 ? maxLen : 0;
  FUZZ_CHECK(got >= 0 && got <= most, "ReadSector(track %d, %d %d %d %d, maxLen %d) gave %d", track,
             id.c, id.h, id.r, id.n, maxLen, got);
  FUZZ_CHECK(buf.GuardIntact(), "ReadSector(track %d, %d %d %d %d, maxLen %d) wrote past maxLen",
             track, id.c, id.h, id.r, id.n, maxLen);
  GuardedBuffer plain(maxLen);
  int want = PlainReadSector(track, id, plain.data(), maxLen);
  FUZZ_CHECK(got == want && buf.Same(plain),
             "ReadSector(track %d, %d %d %d %d, maxLen %d) gave %d, the plain scan %d%s", track,
             id.c, id.h, id.r, id.n, maxLen, got, want, got == want ? ", other bytes" : "");
}

void CheckLocateSector(D88Image& image, int track, SectorId id) {
  int64_t dataOffset = -1;
  int dataSize = -1;
  bool found = image.LocateSector(track, id, &dataOffset, &dataSize);
  zelvrin_test::PlainRecord want;
  if (g_model.disk >= 0)
    want = zelvrin_test::PlainFindSector(g_model.image, g_model.size, (uint64_t)g_model.disk, track,
                                         id.c, id.h, id.r, id.n);
  FUZZ_CHECK(found == want.found && (!found || (dataOffset == (int64_t)want.dataOffset &&
                                                dataSize == (int)want.dataSize)),
             "LocateSector(track %d, %d %d %d %d) gave %d at %lld, %d bytes; the plain scan %d",
             track, id.c, id.h, id.r, id.n, found, (long long)dataOffset, dataSize, want.found);
}

void CheckReadSectors(D88Image& image, int track, SectorId id, int total, bool selected) {
  GuardedBuffer buf(total);
  int got = image.ReadSectors(track, id, buf.data(), total);
  int most = selected && total > 0 ? total : 0;
  FUZZ_CHECK(got >= 0 && got <= most, "ReadSectors(track %d, %d %d %d %d, total %d) gave %d", track,
             id.c, id.h, id.r, id.n, total, got);
  if (id.n >= 0 && id.n <= 23 && got != total) {
    int chunk = 128 << id.n;
    FUZZ_CHECK(got % chunk == 0,
               "ReadSectors(track %d, %d %d %d %d, total %d) gave %d, not whole sectors", track,
               id.c, id.h, id.r, id.n, total, got);
  }
  FUZZ_CHECK(buf.GuardIntact(), "ReadSectors(track %d, %d %d %d %d, total %d) wrote past total",
             track, id.c, id.h, id.r, id.n, total);
  GuardedBuffer plain(total);
  int want = PlainReadSectors(track, id, plain.data(), total);
  FUZZ_CHECK(got == want && buf.Same(plain),
             "ReadSectors(track %d, %d %d %d %d, total %d) gave %d, the plain scan %d%s", track,
             id.c, id.h, id.r, id.n, total, got, want, got == want ? ", other bytes" : "");
}

void CheckSectorIds(D88Image& image, int track, int idsLen, bool selected) {
  GuardedBuffer buf(idsLen);
  int got = image.GetSectorIds(track, buf.data(), idsLen);
  int most = selected && idsLen > 0 ? idsLen : 0;
  FUZZ_CHECK(got >= 0 && got <= most && got % 4 == 0, "GetSectorIds(track %d, idsLen %d) gave %d",
             track, idsLen, got);
  FUZZ_CHECK(buf.GuardIntact(), "GetSectorIds(track %d, idsLen %d) wrote past idsLen", track,
             idsLen);
  std::vector<uint8_t> want;
  if (g_model.disk >= 0 && idsLen >= 4)
    want = zelvrin_test::PlainSectorIds(g_model.image, g_model.size, (uint64_t)g_model.disk, track,
                                        (size_t)idsLen / 4);
  FUZZ_CHECK(got == (int)want.size() &&
                 (want.empty() || memcmp(buf.data(), want.data(), want.size()) == 0),
             "GetSectorIds(track %d, idsLen %d) gave %d bytes, the plain scan %zu", track, idsLen,
             got, want.size());
}

void CheckSelection(D88Image& image, int index, bool selected) {
  bool inRange = index >= 0 && index < image.GetDiskCount();
  FUZZ_CHECK(selected == inRange, "SelectDisk(%d) gave %d with %d disks", index, selected,
             image.GetDiskCount());
  FUZZ_CHECK(image.GetCurrentDisk() == (selected ? index : -1), "SelectDisk(%d): current disk %d",
             index, image.GetCurrentDisk());
  int media = image.GetMediaType();
  FUZZ_CHECK(selected ? media >= 0 && media <= 255 : media == -1, "SelectDisk(%d): media type %d",
             index, media);
  size_t nameLength = strlen(image.GetDiskName());
  FUZZ_CHECK(nameLength <= 16 && (selected || nameLength == 0), "SelectDisk(%d): name of %zu bytes",
             index, nameLength);
}

// Selects disk `index` and reads it: first as the tool reads a volume, then
// with requests taken from the input while the budget lasts.
void ExerciseDisk(D88Image& image, int index, TailReader& in, int* budget) {
  bool selected = image.SelectDisk(index);
  CheckSelection(image, index, selected);
  g_model.disk = selected ? (int64_t)g_model.chain.disks[(size_t)index] : -1;

  g_model.first = 1;
  g_model.last = 5;
  image.SetSectorRange(1, 5);
  CheckReadSectors(image, 1, SectorId{0, 1, 1, 3}, 1024, selected);
  CheckReadSector(image, 2, SectorId{1, 0, 1, 3}, 2048, selected);
  CheckSectorIds(image, 0, 64, selected);

  SetRange(image, in);
  for (int requests = in.Byte() % 8; requests > 0 && *budget > 0 && !in.Empty(); --requests) {
    --*budget;
    int track = PickTrack(in);
    switch (in.Byte() % 4) {
      case 0: {
        SectorId id = PickId(in, image, track);
        CheckReadSector(image, track, id, PickLength(in), selected);
        break;
      }
      case 1: {
        SectorId id = PickId(in, image, track);
        CheckReadSectors(image, track, id, PickLength(in), selected);
        break;
      }
      case 2:
        CheckLocateSector(image, track, PickId(in, image, track));
        break;
      default:
        CheckSectorIds(image, track, in.Byte() % 2 ? in.Byte() : PickLength(in), selected);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = ScratchImagePath();
  zelvrin_test::WriteFileBytes(path, data, size);
  TailReader in(data, size);
  int budget = kRequestBudget;

  g_model.image = data;
  g_model.size = size;
  g_model.chain = zelvrin_test::PlainWalkDisks(data, size);
  g_model.disk = -1;

  // One reader for every input, as the tool keeps one: each Open must start
  // it afresh, whatever the last input left in its tables.
  static D88Image image;
  FUZZ_CHECK(image.Open(path), "cannot open %s", path);
  int count = image.GetDiskCount();
  FUZZ_CHECK(count >= 0 && count <= kMaxDisks, "GetDiskCount gave %d", count);
  const zelvrin_test::PlainChain& chain = g_model.chain;
  FUZZ_CHECK(count == (int)chain.disks.size() && image.GetChainStop() == chain.stop &&
                 image.GetChainEnd() == (int64_t)chain.end &&
                 image.GetChainStopDiskSize() == chain.stopDiskSize &&
                 image.GetFileSize() == (int64_t)size,
             "Open found %d disks, chain stop %d at %lld (disk size %u) in %lld bytes; the plain "
             "walk %zu disks, stop %d at %llu (disk size %u) in %zu bytes",
             count, (int)image.GetChainStop(), (long long)image.GetChainEnd(),
             image.GetChainStopDiskSize(), (long long)image.GetFileSize(), chain.disks.size(),
             chain.stop, (unsigned long long)chain.end, chain.stopDiskSize, size);

  // The last disk found reaches past the end of the file by its size only
  // where no disk header too small for itself ended the walk.
  const int64_t past = chain.stop != 2 && chain.end > size ? (int64_t)(chain.end - size) : 0;
  FUZZ_CHECK(image.GetBytesPastEnd() == past, "GetBytesPastEnd gave %lld, not %lld",
             (long long)image.GetBytesPastEnd(), (long long)past);

  for (int i = 0; i < count; ++i) ExerciseDisk(image, i, in, &budget);
  // Nothing but a failure to allocate a table would fail the reader here.
  FUZZ_CHECK(image.GetError() == 0, "the reader failed with errno %d", image.GetError());
  const int outside[] = {-1, count, kMaxDisks, INT_MAX, INT_MIN};
  for (int index : outside) ExerciseDisk(image, index, in, &budget);

  // The disks found depend on the file alone; a closed image reads nothing.
  FUZZ_CHECK(image.Open(path) && image.GetDiskCount() == count,
             "a second Open found %d disks, not %d", image.GetDiskCount(), count);
  image.Close();
  FUZZ_CHECK(image.GetDiskCount() == 0, "Close left %d disks", image.GetDiskCount());
  ExerciseDisk(image, 0, in, &budget);
  return 0;
}
