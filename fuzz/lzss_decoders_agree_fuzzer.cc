// Property: ExpandLzss into memory gives what the plain byte-at-a-time
// expansion gives, over consecutive expansions that share the carried-over
// window positions 4078-4095: the same output, the same count of stream bytes
// read, and the same 4096 window bytes afterwards.
//
// The input is the 18 carried-over bytes, then one expansion after the other:
// fileSize (two bytes, low byte first) and the stream right after it; the next
// expansion begins after the stream bytes that this one read. At most eight
// expansions. Each stream is given in a heap block of exactly its reading
// bound (padded with zeros past the input) and each output block is exactly
// fileSize bytes, so AddressSanitizer catches any access past either.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_check.h"
#include "lzss/lzss.h"

namespace {

const int kCarryOver = 18;
const int kMaxExpansions = 8;

// The decoder written as plainly as the format reads, with a window of its own.
class PlainDecoder {
 public:
  explicit PlainDecoder(const uint8_t* carryOver) { memcpy(window_ + 4078, carryOver, kCarryOver); }

  // Expands into out (fileSize bytes) and returns the stream bytes read.
  int Expand(const uint8_t* src, int fileSize, uint8_t* out) {
    Prefill();
    const uint8_t* in = src;
    unsigned pos = 4078;
    int written = 0;
    while (written < fileSize) {
      unsigned flags = *in++;
      for (int t = 0; t < 8 && written < fileSize; ++t, flags >>= 1) {
        if (flags & 1) {
          window_[pos] = *in++;
          out[written++] = window_[pos];
          pos = (pos + 1) % 4096;
          continue;
        }
        unsigned b0 = in[0], b1 = in[1];
        in += 2;
        unsigned from = b0 + 256 * (b1 >> 4);
        int length = (int)(b1 & 0x0F) + 3;
        for (int k = 0; k < length && written < fileSize; ++k) {
          window_[pos] = window_[from];
          out[written++] = window_[pos];
          pos = (pos + 1) % 4096;
          from = (from + 1) % 4096;
        }
      }
    }
    return (int)(in - src);
  }

  const uint8_t* window() const { return window_; }

 private:
  void Prefill() {
    int p = 0;
    for (int v = 0; v < 256; ++v)
      for (int k = 0; k < 13; ++k) window_[p++] = (uint8_t)v;
    for (int v = 0; v < 256; ++v) window_[p++] = (uint8_t)v;
    for (int v = 255; v >= 0; --v) window_[p++] = (uint8_t)v;
    while (p < 3968) window_[p++] = 0x00;
    while (p < 4078) window_[p++] = 0x20;
  }

  uint8_t window_[4096] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < (size_t)kCarryOver) return 0;
  PlainDecoder plain(data);
  memcpy(g_lzssWindow + kLzssFirstWritePosition, data, kCarryOver);
  size_t at = kCarryOver;

  for (int expansion = 0; expansion < kMaxExpansions && at < size; ++expansion) {
    int fileSize = data[at] | (at + 1 < size ? data[at + 1] << 8 : 0);
    at += 2;
    size_t available = at < size ? size - at : 0;
    size_t bound = (size_t)LzssReadBound(fileSize);
    std::unique_ptr<uint8_t[]> src(new uint8_t[bound]);
    size_t copied = available < bound ? available : bound;
    if (copied > 0) memcpy(src.get(), data + at, copied);
    memset(src.get() + copied, 0, bound - copied);

    std::unique_ptr<uint8_t[]> expected(new uint8_t[(size_t)fileSize]);
    std::unique_ptr<uint8_t[]> out(new uint8_t[(size_t)fileSize]);
    int plainRead = plain.Expand(src.get(), fileSize, expected.get());
    int read = ExpandLzss(src.get(), fileSize, out.get(), g_lzssWindow);

    FUZZ_CHECK(read == plainRead, "expansion %d, fileSize %d: read %d stream bytes, plainly %d",
               expansion, fileSize, read, plainRead);
    for (int i = 0; i < fileSize; ++i)
      FUZZ_CHECK(out[i] == expected[i],
                 "expansion %d, fileSize %d: output byte %d is %02X, not %02X", expansion, fileSize,
                 i, out[i], expected[i]);
    for (int p = 0; p < kLzssWindowSize; ++p)
      FUZZ_CHECK(g_lzssWindow[p] == plain.window()[p],
                 "expansion %d, fileSize %d: window position %d is %02X afterwards, not %02X",
                 expansion, fileSize, p, g_lzssWindow[p], plain.window()[p]);
    at += (size_t)read;
  }
  return 0;
}
