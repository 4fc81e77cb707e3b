// The LZSS decoder written as plainly as the format reads, one byte at a
// time through a window of its own: the reference that the decoder's tests,
// its fuzz targets and its benchmark hold ExpandLzss against, and what the
// tests work out a run's files with. It shares no code with lzss/.
#ifndef ZELVRIN_TESTS_SUPPORT_PLAIN_LZSS_H_
#define ZELVRIN_TESTS_SUPPORT_PLAIN_LZSS_H_

#include <cstddef>
#include <cstdint>

#include "tests/support/test_content.h"

namespace zelvrin_test {

// The pre-fill as the format lays it down, position by position: 256 runs of
// 13 bytes of each value, the values ascending, then descending, 128 zeros,
// 110 spaces; -1 for positions 4078-4095, which carry over from the last
// expansion.
inline int PrefillAt(int p) {
  if (p < 3328) return p / 13;
  if (p < 3584) return p - 3328;
  if (p < 3840) return 255 - (p - 3584);
  if (p < 3968) return 0x00;
  if (p < 4078) return 0x20;
  return -1;
}

// Expands fileSize bytes: next() gives the next stream byte (only its low
// eight bits count), put(c) takes the next output byte. `window` (4096 bytes)
// gets the pre-fill at 0-4077, keeps what 4078-4095 held, and is left as the
// expansion leaves it.
template <typename Next, typename Put>
void PlainExpand(uint8_t* window, int fileSize, Next next, Put put) {
  for (int p = 0; p < 4078; ++p) window[p] = (uint8_t)PrefillAt(p);
  unsigned pos = 4078;
  int written = 0;
  auto byte = [&]() { return (unsigned)next() & 0xFFu; };
  auto emit = [&](uint8_t c) {
    window[pos] = c;
    pos = (pos + 1) & 0xFFF;
    put(c);
    ++written;
  };
  while (written < fileSize) {
    unsigned flags = byte();
    for (int bit = 0; bit < 8 && written < fileSize; ++bit, flags >>= 1) {
      if (flags & 1) {
        emit((uint8_t)byte());
        continue;
      }
      unsigned b0 = byte(), b1 = byte();
      unsigned from = b0 | (b1 & 0xF0) << 4;
      for (unsigned k = 0; k < (b1 & 0x0F) + 3 && written < fileSize; ++k) {
        emit(window[from]);
        from = (from + 1) & 0xFFF;
      }
    }
  }
}

// The decoder with its window carried from one expansion to the next, like
// the extractor's.
class PlainLzss {
 public:
  // Positions 4078-4095 hold zeros, as before a run's first compressed file.
  PlainLzss();
  // Sets positions 4078-4095 to the 18 bytes at `carryOver`.
  void SetCarryOver(const uint8_t* carryOver);
  // Expands `stream` (read as zeros past its `size` bytes) into fileSize bytes.
  Bytes Expand(const uint8_t* stream, size_t size, int fileSize);
  Bytes Expand(const Bytes& stream, int fileSize) {
    return Expand(stream.data(), stream.size(), fileSize);
  }
  // The stream bytes the last expansion read, those past the end included.
  size_t BytesRead() const { return read_; }
  const uint8_t* Window() const { return window_; }

 private:
  uint8_t window_[4096];
  size_t read_ = 0;
};

}  // namespace zelvrin_test

#endif  // ZELVRIN_TESTS_SUPPORT_PLAIN_LZSS_H_
