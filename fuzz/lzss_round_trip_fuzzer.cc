// Property: what EncodeLzss makes, ExpandLzss gives back byte for byte,
// whatever window positions 4078-4095 hold before the expansion. The stream is
// never as long as the content, never longer than the content as literals
// alone, is read to its end (or to the one byte that follows its last token),
// and leaves g_lzssWindow alone. Up to 200 bytes, it is exactly as short as a
// search of every window position at every index finds.
//
// The input is the 18 carried-over bytes, then the content (at most 65,535
// bytes). Content and stream lie in heap blocks of exactly their sizes, the
// stream's being the kLzssMaxStreamSize that the encoder is promised, so that
// AddressSanitizer catches any access past either.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "lzss/lzss.h"
#include "lzss/lzss_encoder.h"
#include "tests/support/lzss_shortest.h"

namespace {

using zelvrin_test::ShortestStreamLength;

const int kExhaustiveUpTo = 200;

// Expands the stream with the carried-over positions set to `carry`.
void ExpectExpandsBack(const uint8_t* stream, int length, const uint8_t* content, int size,
                       const uint8_t* carry) {
  const int bound = LzssReadBound(size);
  std::unique_ptr<uint8_t[]> src(new uint8_t[(size_t)bound]);
  int copied = length < bound ? length : bound;
  if (copied > 0) memcpy(src.get(), stream, (size_t)copied);
  memset(src.get() + copied, 0xE7, (size_t)(bound - copied));
  memcpy(g_lzssWindow + kLzssFirstWritePosition, carry, kLzssCarriedOverSize);
  std::unique_ptr<uint8_t[]> out(new uint8_t[(size_t)size]);
  int read = ExpandLzss(src.get(), size, out.get(), g_lzssWindow);
  FUZZ_CHECK(read == length || (length == size + 1 && read == size),
             "size %d: the expansion read %d of %d stream bytes", size, read, length);
  for (int i = 0; i < size; ++i)
    FUZZ_CHECK(out[i] == content[i], "size %d: byte %d came back as %02X, not %02X", size, i,
               out[i], content[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < (size_t)kLzssCarriedOverSize) return 0;
  uint8_t carry[kLzssCarriedOverSize], inverse[kLzssCarriedOverSize];
  for (int i = 0; i < kLzssCarriedOverSize; ++i) {
    carry[i] = data[i];
    inverse[i] = (uint8_t)~data[i];  // differs from carry in every byte
  }
  size_t available = size - kLzssCarriedOverSize;
  const int n = available > (size_t)kLzssMaxFileSize ? kLzssMaxFileSize : (int)available;
  std::unique_ptr<uint8_t[]> content(new uint8_t[(size_t)n]);
  if (n > 0) memcpy(content.get(), data + kLzssCarriedOverSize, (size_t)n);

  uint8_t windowBefore[kLzssWindowSize];
  memcpy(windowBefore, g_lzssWindow, sizeof windowBefore);
  std::unique_ptr<uint8_t[]> stream(new uint8_t[(size_t)kLzssMaxStreamSize]);
  const int length = EncodeLzss(content.get(), n, stream.get());
  FUZZ_CHECK(memcmp(windowBefore, g_lzssWindow, sizeof windowBefore) == 0,
             "size %d: the encoder changed g_lzssWindow", n);
  FUZZ_CHECK(length != n, "size %d: a stream of the same length reads as stored", n);
  FUZZ_CHECK(length >= 1 && length <= (n == 0 ? 1 : n + (n + 7) / 8),
             "size %d: stream of %d bytes, longer than literals alone", n, length);

  ExpectExpandsBack(stream.get(), length, content.get(), n, carry);
  ExpectExpandsBack(stream.get(), length, content.get(), n, inverse);

  if (n <= kExhaustiveUpTo) {
    int shortest = ShortestStreamLength(content.get(), n);
    if (shortest == n) ++shortest;
    FUZZ_CHECK(length == shortest, "size %d: stream of %d bytes, the shortest has %d", n, length,
               shortest);
  }
  return 0;
}
