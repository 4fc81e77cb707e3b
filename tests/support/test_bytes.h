// What several test files need besides images: byte comparison with a hex
// view of the first difference, content generators, the naming rule, and a
// plain byte-at-a-time LZSS decoder to work out what a run must write.
#ifndef ZELVRIN_TESTS_SUPPORT_TEST_BYTES_H_
#define ZELVRIN_TESTS_SUPPORT_TEST_BYTES_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zelvrin_test {

using Bytes = std::vector<uint8_t>;

// Equal, or a failure that names the first differing byte and shows both
// sides in hex around it.
::testing::AssertionResult SameBytes(const std::string& expected, const std::string& actual);
::testing::AssertionResult SameBytes(const Bytes& expected, const Bytes& actual);
::testing::AssertionResult SameBytes(const Bytes& expected, const uint8_t* actual, size_t size);

// "12 AB 00 " for those three bytes.
std::string HexBytes(const uint8_t* bytes, size_t size);

Bytes Text(const std::string& s);
Bytes Join(Bytes a, const Bytes& b);
// Bytes 1 to 255 only, from a seed: a zero-filled gap never passes for content.
Bytes Noise(size_t n, uint32_t seed);
// Any byte values, zero included, from a seed.
Bytes PseudoRandom(size_t n, uint32_t seed);
// Numbered lines of English text, cut to n bytes: packs well.
Bytes Prose(size_t n);

// The output name of disk `disk` (0-based), slot `slot`: the character of
// code 65 + disk, then the slot in three digits.
std::string OutputName(int disk, int slot);
// Whether a name is one that the naming rule makes (disk codes 65 to 128,
// slots 000 to 335).
bool FollowsNamingRule(const std::string& name);

// The decoder as plainly as it can be written, with the window carried from
// one expansion to the next like the tool's.
class PlainLzss {
 public:
  PlainLzss();
  // Expands `stream` (read as zeros past its end) into fileSize bytes.
  Bytes Expand(const Bytes& stream, int fileSize);
  // The stream bytes the last expansion read.
  size_t BytesRead() const { return read_; }

 private:
  uint8_t window_[4096];
  size_t read_ = 0;
};

}  // namespace zelvrin_test

#endif  // ZELVRIN_TESTS_SUPPORT_TEST_BYTES_H_
