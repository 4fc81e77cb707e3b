// Content generators and the words for a difference.
#include "tests/support/test_content.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

namespace zelvrin_test {

Bytes BytesOf(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  // Blanks are skipped anywhere, and every other position starts a two-character pair: "12 ab00"
  // gives 12, AB, 00. A pair that stoul cannot read as hex throws std::invalid_argument.
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    i += 2;
  }
  return bytes;
}

Bytes Noise(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 12345u;
  for (uint8_t& v : b) {
    x = x * 1664525u + 1013904223u;
    v = (uint8_t)(1 + (x >> 24) % 255);
  }
  return b;
}

Bytes PseudoRandom(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bytes(n);
  for (auto& b : bytes) b = (uint8_t)(rng() >> 24);
  return bytes;
}

Bytes Ramps(size_t n) {
  Bytes b(n);
  // The first 150 of each 300 bytes rise by one every 64 bytes, and the other 150 cycle 0 to 6.
  // Bytes 0-63 are 0, 64-127 are 1, byte 150 is 3, and byte 300 restarts the rising part at 4.
  for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)(i % 300 < 150 ? i / 64 : i % 7);
  return b;
}

Bytes NumberedLines(int lines, const std::string& sentence, const std::string& lineEnd) {
  std::string s;
  // A `lines` of 0 or less gives no bytes.
  for (int i = 1; i <= lines; ++i) s += "Line " + std::to_string(i) + ": " + sentence + lineEnd;
  return BytesOf(s);
}

Bytes Prose(size_t n) {
  const std::string sentence = "the caravan waits at the well until the moon rises.";
  // Each line has at least as many bytes as the sentence.
  Bytes text = NumberedLines((int)(n / sentence.size()) + 1, sentence);
  // n / size + 1 lines, each longer than the sentence, always reach past n, so resize only
  // shortens.
  text.resize(n);
  return text;
}

Bytes WordText(size_t n, uint32_t seed) {
  static const char* const kWords[] = {
      "the",  "disk",  "holds", "a",    "volume", "of",    "files",  "and",   "every",   "file",
      "is",   "read",  "from",  "its",  "first",  "on",    "track",  "one",   "while",   "old",
      "game", "party", "rests", "at",   "an",     "inn",   "before", "long",  "road",    "north",
      "door", "opens", "onto",  "cold", "hills",  "where", "no",     "walks", "after",   "dark",
      "says", "man",   "by",    "fire", "saves",  "keep",  "their",  "names", "quietly", "map"};
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < n) {
    // A fixed-seed mt19937 makes the text the same for a given seed. About one word in ten is
    // followed by ".\n" instead of a space.
    text += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
    text += rng() % 10 == 0 ? ".\n" : " ";
  }
  // The cut may fall inside a word or between "." and its newline.
  text.resize(n);
  return BytesOf(text);
}

std::string HexBytes(const uint8_t* bytes, size_t size) {
  std::string out;
  char cell[4];
  for (size_t i = 0; i < size; ++i) {
    snprintf(cell, sizeof(cell), "%02X ", (unsigned)bytes[i]);
    out += cell;
  }
  return out;
}

std::string NameWithHex(const std::string& name) {
  std::string out = name + " (";
  char cell[4];
  for (char c : name) {
    // The char goes through uint8_t, so a byte at or above 0x80 prints as two digits rather than a
    // sign-extended value.
    snprintf(cell, sizeof(cell), "%02x", (unsigned)(uint8_t)c);
    out += cell;
  }
  return out + ")";
}

namespace {

// The bytes from `from` to 16 past `at`, the one at `at` in brackets.
std::string HexAround(const uint8_t* bytes, size_t size, size_t at, size_t from) {
  std::string out;
  char cell[8];
  for (size_t i = from; i < size && i < at + 16; ++i) {
    snprintf(cell, sizeof(cell), i == at ? "[%02x]" : " %02x", (unsigned)bytes[i]);
    out += cell;
  }
  // An empty span, with `from` at or past size, still gives visible text instead of nothing after
  // the side's label.
  return out.empty() ? " (nothing)" : out;
}

}  // namespace

std::string FirstDifference(const uint8_t* expected, size_t expectedSize, const uint8_t* actual,
                            size_t actualSize) {
  // memcmp is skipped for empty runs, whose data pointers may be null.
  if (expectedSize == actualSize && (expectedSize == 0 || !memcmp(expected, actual, actualSize)))
    return "";
  size_t at = 0;
  while (at < expectedSize && at < actualSize && expected[at] == actual[at]) ++at;
  // The view starts up to 16 bytes before the difference: at 40 gives from 24, and at 5 gives from
  // 0.
  size_t from = at >= 16 ? at - 16 : 0;
  return "first difference at byte " + std::to_string(at) + " (expected " +
         std::to_string(expectedSize) + " bytes, got " + std::to_string(actualSize) +
         "); bytes from " + std::to_string(from) + ":\n  expected" +
         HexAround(expected, expectedSize, at, from) + "\n  actual  " +
         HexAround(actual, actualSize, at, from);
}

}  // namespace zelvrin_test
