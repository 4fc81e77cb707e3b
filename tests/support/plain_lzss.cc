// The plain decoder with a window of its own.
#include "tests/support/plain_lzss.h"

#include <cstring>

namespace zelvrin_test {

PlainLzss::PlainLzss() {
  memset(window_, 0, sizeof(window_));
}

void PlainLzss::SetCarryOver(const uint8_t* carryOver) {
  memcpy(window_ + 4078, carryOver, 18);
}

Bytes PlainLzss::Expand(const uint8_t* stream, size_t size, int fileSize) {
  Bytes out;
  size_t in = 0;
  PlainExpand(
      window_, fileSize, [&]() -> unsigned { return in < size ? stream[in++] : (++in, 0u); },
      [&](uint8_t c) { out.push_back(c); });
  read_ = in;
  return out;
}

}  // namespace zelvrin_test
