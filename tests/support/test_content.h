// The bytes that tests, fuzz targets and benchmarks make their files from,
// each generator named for what it makes, and the words for a difference
// between two runs of bytes. Nothing here needs GoogleTest.
#ifndef ZELVRIN_TESTS_SUPPORT_TEST_CONTENT_H_
#define ZELVRIN_TESTS_SUPPORT_TEST_CONTENT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelvrin_test {

using Bytes = std::vector<uint8_t>;

// The bytes of a string, as they stand.
Bytes BytesOf(const std::string& s);
// `a`, then `b`.
Bytes Join(Bytes a, const Bytes& b);
// The bytes that "12 ab 00" names: pairs of hexadecimal digits, blanks between.
Bytes FromHex(const std::string& hex);

// Bytes 1 to 255 only, from a seed: a zero-filled gap never passes for content.
Bytes Noise(size_t n, uint32_t seed);
// Any byte values, zero included, from a seed (mt19937, the same everywhere).
Bytes PseudoRandom(size_t n, uint32_t seed);
// Runs of slowly rising bytes and short repeating cycles, which the encoder
// turns into pairs of every length.
Bytes Ramps(size_t n);

// "Line 1: <sentence><lineEnd>" and so on, `lines` of them.
Bytes NumberedLines(int lines, const std::string& sentence, const std::string& lineEnd = "\n");
// Numbered lines of English text, cut to n bytes: packs well.
Bytes Prose(size_t n);
// n bytes of English words drawn at random from a seed, now and then a
// sentence's end: text whose phrases recur, but not line by line.
Bytes WordText(size_t n, uint32_t seed);

// "12 AB 00 " for those three bytes.
std::string HexBytes(const uint8_t* bytes, size_t size);
// "A000 (41303030)": a name that may hold any byte, as it stands and in hex.
std::string NameWithHex(const std::string& name);
// "" when the two runs of bytes are equal; else where they first differ,
// both sizes, and the bytes of both around that place in hex, the differing
// one in brackets.
std::string FirstDifference(const uint8_t* expected, size_t expectedSize, const uint8_t* actual,
                            size_t actualSize);

}  // namespace zelvrin_test

#endif  // ZELVRIN_TESTS_SUPPORT_TEST_CONTENT_H_
