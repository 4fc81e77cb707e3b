// Byte comparison, content generators, the naming rule and a plain decoder.
#include "tests/support/test_bytes.h"

#include <cstdio>
#include <cstring>
#include <random>

namespace zelvrin_test {

namespace {

// Shows bytes from `from` up to 15 past `at`, at most 32. When `at` equals size no bracket
// appears, and when `from` is at or past size the side reads " (nothing)".
std::string HexAround(const uint8_t* bytes, size_t size, size_t at, size_t from) {
  std::string out;
  char cell[8];
  for (size_t i = from; i < size && i < at + 16; ++i) {
    snprintf(cell, sizeof(cell), i == at ? "[%02x]" : " %02x", (unsigned)bytes[i]);
    out += cell;
  }
  return out.empty() ? " (nothing)" : out;
}

::testing::AssertionResult Compare(const uint8_t* expected, size_t expectedSize,
                                   const uint8_t* actual, size_t actualSize) {
  // memcmp is skipped for empty runs, whose data pointers may be null.
  if (expectedSize == actualSize && (expectedSize == 0 || !memcmp(expected, actual, actualSize)))
    return ::testing::AssertionSuccess();
  // `at` stops at the first unequal byte or at the shorter size. For example, 10 equal bytes
  // against 12 give at 10 and from 0, and only the actual side shows a bracket.
  size_t at = 0;
  while (at < expectedSize && at < actualSize && expected[at] == actual[at]) ++at;
  size_t from = at >= 16 ? at - 16 : 0;
  return ::testing::AssertionFailure()
         << "first difference at byte " << at << " (expected " << expectedSize << " bytes, got "
         << actualSize << "); bytes from " << from << ":\n  expected"
         << HexAround(expected, expectedSize, at, from) << "\n  actual  "
         << HexAround(actual, actualSize, at, from);
}

}  // namespace

::testing::AssertionResult SameBytes(const std::string& expected, const std::string& actual) {
  return Compare((const uint8_t*)expected.data(), expected.size(), (const uint8_t*)actual.data(),
                 actual.size());
}

::testing::AssertionResult SameBytes(const Bytes& expected, const Bytes& actual) {
  return Compare(expected.data(), expected.size(), actual.data(), actual.size());
}

::testing::AssertionResult SameBytes(const Bytes& expected, const uint8_t* actual, size_t size) {
  return Compare(expected.data(), expected.size(), actual, size);
}

std::string HexBytes(const uint8_t* bytes, size_t size) {
  std::string out;
  char cell[4];
  for (size_t i = 0; i < size; ++i) {
    // Each cell holds two uppercase digits, a space and the terminator, which fills the four-byte
    // buffer exactly.
    snprintf(cell, sizeof(cell), "%02X ", (unsigned)bytes[i]);
    out += cell;
  }
  return out;
}

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Noise(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 12345u;
  for (uint8_t& v : b) {
    x = x * 1664525u + 1013904223u;
    // The top byte, 0 to 255, is taken modulo 255 and raised by one, giving 1 to 255. The value 1
    // comes from both 0 and 255.
    v = (uint8_t)(1 + (x >> 24) % 255);
  }
  return b;
}

Bytes PseudoRandom(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bytes(n);
  // Each byte is the top 8 bits of one 32-bit mt19937 output, so a seed always gives the same
  // bytes.
  for (auto& b : bytes) b = (uint8_t)(rng() >> 24);
  return bytes;
}

Bytes Prose(size_t n) {
  std::string s;
  // Whole lines are added until the text reaches n bytes, then it is cut to n; n of 0 gives an
  // empty result.
  for (int i = 1; s.size() < n; ++i)
    s += "Line " + std::to_string(i) + ": the caravan waits at the well until the moon rises.\n";
  return Text(s.substr(0, n));
}

std::string OutputName(int disk, int slot) {
  char digits[8];
  snprintf(digits, sizeof(digits), "%03d", slot);
  // Disk 0, slot 7 gives "A007"; a slot past 999 would print more than three digits.
  return std::string(1, (char)(65 + disk)) + digits;
}

bool FollowsNamingRule(const std::string& name) {
  if (name.size() != 4) return false;
  unsigned first = (uint8_t)name[0];
  // The first byte is compared as unsigned, so a byte above 127 is not read as negative.
  if (first < 65 || first > 128) return false;
  for (size_t i = 1; i < 4; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  // "007" parses as 7, so "A336" is refused only by this last test.
  return std::stoi(name.substr(1)) <= 335;
}

PlainLzss::PlainLzss() {
  memset(window_, 0, sizeof(window_));
}

Bytes PlainLzss::Expand(const Bytes& stream, int fileSize) {
  int at = 0;
  // Every call refills the window: 13 copies of each value (3328 bytes), then 0 to 255, then 255
  // down to 0 (ending at 3840), zeros to 3968 and spaces to 4078, where writing starts.
  for (int v = 0; v < 256; ++v)
    for (int i = 0; i < 13; ++i) window_[at++] = (uint8_t)v;
  for (int v = 0; v < 256; ++v) window_[at++] = (uint8_t)v;
  for (int v = 255; v >= 0; --v) window_[at++] = (uint8_t)v;
  while (at < 3968) window_[at++] = 0;
  while (at < 4078) window_[at++] = ' ';

  size_t in = 0;
  // Past the stream's end next() yields 0 but still advances `in`, so BytesRead can exceed the
  // stream's size.
  auto next = [&]() -> unsigned { return in < stream.size() ? stream[in++] : (++in, 0u); };
  Bytes out;
  unsigned pos = 4078;
  auto put = [&](uint8_t c) {
    window_[pos] = c;
    pos = (pos + 1) & 0xFFF;
    out.push_back(c);
  };
  while ((int)out.size() < fileSize) {
    unsigned flags = next();
    // Flag bits are taken lowest first: 1 means one literal byte, 0 means a two-byte pair. The
    // loop stops mid-group once fileSize bytes are out; fileSize of 0 or less reads nothing.
    for (int bit = 0; bit < 8 && (int)out.size() < fileSize; ++bit, flags >>= 1) {
      if (flags & 1) {
        put((uint8_t)next());
        continue;
      }
      unsigned b0 = next(), b1 = next();
      // The offset has 12 bits, and the length is the low nibble plus 3, so 3 to 18. For example,
      // b0 0x34 and b1 0x12 give offset 0x134 and length 5.
      unsigned from = b0 | (b1 & 0xF0) << 4;
      for (unsigned k = 0; k < (b1 & 0x0F) + 3 && (int)out.size() < fileSize; ++k) {
        // Each source byte is read after the previous put, so a pair whose source trails pos by
        // less than its length repeats bytes it has just written.
        put(window_[from]);
        from = (from + 1) & 0xFFF;
      }
    }
  }
  read_ = in;
  return out;
}

}  // namespace zelvrin_test
