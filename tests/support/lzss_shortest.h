// The length of the shortest LZSS stream for a content, found the slow way,
// to hold the encoder against: at every index every window position is tried
// as the source of a copy, simulated on the window as the decoder holds it
// then, in which positions 4078-4095 are unknown until the content writes
// them; then the fewest bits from each index to the end, 9 for a literal and
// 17 for a pair.
#ifndef ZELVRIN_TESTS_SUPPORT_LZSS_SHORTEST_H_
#define ZELVRIN_TESTS_SUPPORT_LZSS_SHORTEST_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/support/plain_lzss.h"

namespace zelvrin_test {

inline int ShortestStreamLength(const uint8_t* content, int n) {
  int window[4096];
  for (int p = 0; p < 4096; ++p) window[p] = PrefillAt(p);
  std::vector<int> longest((size_t)n, 0);
  unsigned pos = 4078;
  for (int i = 0; i < n; ++i) {
    const int limit = n - i < 18 ? n - i : 18;
    for (unsigned source = 0; source < 4096; ++source) {
      int length = 0;
      for (; length < limit; ++length) {
        unsigned at = (source + length) & 0xFFF;
        unsigned step = (at - pos) & 0xFFF;  // the step of this copy that writes `at`
        int b = step < (unsigned)length ? content[i + (int)step] : window[at];
        if (b != content[i + length]) break;
      }
      if (length >= 3 && length > longest[(size_t)i]) longest[(size_t)i] = length;
    }
    window[pos] = content[i];
    pos = (pos + 1) & 0xFFF;
  }
  std::vector<int> bits((size_t)n + 1, 0);
  for (int i = n - 1; i >= 0; --i) {
    bits[(size_t)i] = 9 + bits[(size_t)i + 1];
    for (int length = 3; length <= longest[(size_t)i]; ++length)
      bits[(size_t)i] = std::min(bits[(size_t)i], 17 + bits[(size_t)(i + length)]);
  }
  return (bits[0] + 7) / 8;
}

}  // namespace zelvrin_test

#endif  // ZELVRIN_TESTS_SUPPORT_LZSS_SHORTEST_H_
