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
#include "tests/support/plain_lzss.h"

namespace {

const int kMaxExpansions = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < (size_t)kLzssCarriedOverSize) return 0;
  zelvrin_test::PlainLzss plain;
  plain.SetCarryOver(data);
  memcpy(g_lzssWindow + kLzssFirstWritePosition, data, kLzssCarriedOverSize);
  size_t at = kLzssCarriedOverSize;

  for (int expansion = 0; expansion < kMaxExpansions && at < size; ++expansion) {
    int fileSize = data[at] | (at + 1 < size ? data[at + 1] << 8 : 0);
    at += 2;
    size_t available = at < size ? size - at : 0;
    size_t bound = (size_t)LzssReadBound(fileSize);
    std::unique_ptr<uint8_t[]> src(new uint8_t[bound]);
    size_t copied = available < bound ? available : bound;
    if (copied > 0) memcpy(src.get(), data + at, copied);
    memset(src.get() + copied, 0, bound - copied);

    zelvrin_test::Bytes expected = plain.Expand(src.get(), bound, fileSize);
    int plainRead = (int)plain.BytesRead();
    std::unique_ptr<uint8_t[]> out(new uint8_t[(size_t)fileSize]);
    int read = ExpandLzss(src.get(), fileSize, out.get(), g_lzssWindow);

    FUZZ_CHECK(read == plainRead, "expansion %d, fileSize %d: read %d stream bytes, plainly %d",
               expansion, fileSize, read, plainRead);
    for (int i = 0; i < fileSize; ++i)
      FUZZ_CHECK(out[i] == expected[i],
                 "expansion %d, fileSize %d: output byte %d is %02X, not %02X", expansion, fileSize,
                 i, out[i], expected[i]);
    for (int p = 0; p < kLzssWindowSize; ++p)
      FUZZ_CHECK(g_lzssWindow[p] == plain.Window()[p],
                 "expansion %d, fileSize %d: window position %d is %02X afterwards, not %02X",
                 expansion, fileSize, p, g_lzssWindow[p], plain.Window()[p]);
    at += (size_t)read;
  }
  return 0;
}
