// The encoder: round trips through the decoder whatever the carried-over
// window bytes hold, streams as short as a search of every copy finds, the
// rule against a length equal to the size, and the streams of an independent
// encoder of the same format as the lengths to beat.
#include "lzss/lzss_encoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lzss/lzss.h"
#include "tests/support/files.h"
#include "tests/support/lzss_shortest.h"
#include "tests/support/same_bytes.h"
#include "tests/support/test_content.h"

namespace {

using zelvrin_test::Bytes;
using zelvrin_test::PseudoRandom;
using zelvrin_test::SameBytes;
using zelvrin_test::WordText;

Bytes Encode(const Bytes& content) {
  Bytes stream(kLzssMaxStreamSize);
  int length = EncodeLzss(content.data(), (int)content.size(), stream.data());
  EXPECT_GE(length, 0);
  stream.resize(length > 0 ? (size_t)length : 0);
  return stream;
}

// Pieces of what the pre-fill holds: runs of 13 equal bytes, stretches of the
// ascending and descending ramps, zeros and spaces, with other bytes between.
Bytes WindowPatterns(size_t size) {
  std::mt19937 rng(5);
  Bytes bytes;
  while (bytes.size() < size) {
    switch (rng() % 5) {
      case 0:
        bytes.insert(bytes.end(), 13, (uint8_t)rng());
        break;
      case 1:
        for (unsigned v = rng() % 256, n = 3 + rng() % 30; n > 0; --n)
          bytes.push_back((uint8_t)v++);
        break;
      case 2:
        for (unsigned v = rng() % 256, n = 3 + rng() % 30; n > 0; --n)
          bytes.push_back((uint8_t)v--);
        break;
      case 3:
        bytes.insert(bytes.end(), 3 + rng() % 40, rng() % 2 ? 0x00 : 0x20);
        break;
      default:
        bytes.push_back((uint8_t)rng());
    }
  }
  bytes.resize(size);
  return bytes;
}

// Records of `width` bytes, spaces and then a counter byte that runs from 0
// to `period` - 1 and over again: the content repeats itself every
// width * period bytes, and every position has hundreds of earlier copies of
// one length, as in the game's tables of padded names.
Bytes PaddedRecords(size_t size, int width, int period) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = i % width == (size_t)width - 1 ? (uint8_t)(i / width % period) : ' ';
  return bytes;
}

// Runs of one value, 20 to 300 bytes long.
Bytes Runs(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bytes;
  while (bytes.size() < size) bytes.insert(bytes.end(), 20 + rng() % 281, (uint8_t)rng());
  bytes.resize(size);
  return bytes;
}

// Rows of 16 bytes: one of four names padded with spaces, a 16-bit row
// number, small values and flags.
Bytes FixedWidthRows(size_t size, uint32_t seed) {
  static const char* const kNames[] = {"SWORD", "SHIELD", "HERB", "KEY"};
  std::mt19937 rng(seed);
  Bytes bytes;
  for (unsigned row = 0; bytes.size() < size; ++row) {
    std::string name = kNames[rng() % 4];
    name.resize(8, ' ');
    bytes.insert(bytes.end(), name.begin(), name.end());
    const uint8_t fields[] = {(uint8_t)row,           (uint8_t)(row >> 8),
                              (uint8_t)(rng() % 100), 0,
                              (uint8_t)(rng() % 100), 0,
                              (uint8_t)(rng() % 2),   0};
    bytes.insert(bytes.end(), fields, fields + 8);
  }
  bytes.resize(size);
  return bytes;
}

// Two letters at random: every three bytes recur hundreds of times within
// reach, and many copies tie for the longest.
Bytes TwoLetters(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = rng() % 2 ? 'a' : 'b';
  return bytes;
}

struct Decoded {
  Bytes out;
  int streamRead = -1;
};

// Expands a stream with the carried-over positions 4078-4095 set to `carry`.
Decoded Decode(const Bytes& stream, int size, const Bytes& carry) {
  Bytes padded = stream;
  if (padded.size() < (size_t)LzssReadBound(size)) padded.resize((size_t)LzssReadBound(size), 0xE7);
  memcpy(g_lzssWindow + kLzssFirstWritePosition, carry.data(), 18);
  Decoded result;
  result.out.resize((size_t)size);
  result.streamRead = ExpandLzss(padded.data(), size, result.out.data(), g_lzssWindow);
  return result;
}

// Whatever an earlier file left in positions 4078-4095: no byte can equal
// both the first and the second fill, so a stream that read one before
// writing it would fail with one of them.
const Bytes kCarryOvers[] = {Bytes(18, 0x00), Bytes(18, 0xFF), PseudoRandom(18, 3)};

// Expands the stream from every carry-over and expects the content back, the
// stream read to its end (or to the byte that follows its last token), and
// g_lzssWindow untouched by the encoding.
void ExpectRoundTrip(const Bytes& content) {
  const int size = (int)content.size();
  memset(g_lzssWindow, 0x5A, sizeof g_lzssWindow);
  const Bytes stream = Encode(content);
  for (uint8_t b : g_lzssWindow) {
    if (b != 0x5A) {
      ADD_FAILURE() << "the encoder changed the decoder's window";
      break;
    }
  }
  EXPECT_NE(size, (int)stream.size()) << "equal sizes read as a stored file";
  EXPECT_LE(stream.size(), (size_t)LzssReadBound(size) + 1);
  for (const Bytes& carry : kCarryOvers) {
    SCOPED_TRACE("carry-over " + zelvrin_test::HexBytes(carry.data(), 3) + "...");
    Decoded decoded = Decode(stream, size, carry);
    EXPECT_TRUE(SameBytes(content, decoded.out));
    const bool trailingByte = (int)stream.size() == size + 1 && decoded.streamRead == size;
    EXPECT_TRUE(decoded.streamRead == (int)stream.size() || trailingByte)
        << "read " << decoded.streamRead << " of " << stream.size() << " stream bytes";
  }
}

TEST(EncodeLzss, RoundTripsWhateverTheCarriedOverBytes) {
  struct Kind {
    const char* what;
    Bytes (*make)(size_t size);
  };
  const Kind kinds[] = {
      {"zeros", [](size_t size) { return Bytes(size, 0); }},
      {"text", [](size_t size) { return WordText(size, 77); }},
      {"random", [](size_t size) { return PseudoRandom(size, (uint32_t)size); }},
      {"window patterns", WindowPatterns},
      // The first 18 bytes that a copy from the write position would reproduce.
      {"carry-over lookalikes", [](size_t size) { return Bytes(size, 0xFF); }},
  };
  for (const Kind& kind : kinds) {
    for (size_t size : {0, 1, 17, 18, 19, 4096, 65535}) {
      SCOPED_TRACE(std::string(kind.what) + ", " + std::to_string(size) + " bytes");
      ExpectRoundTrip(kind.make(size));
    }
  }
}

int ShortestStreamLength(const Bytes& content) {
  return zelvrin_test::ShortestStreamLength(content.data(), (int)content.size());
}

// As short as the slow search finds, on contents that make the match finder
// pass positions out of reach, settle ties among many equal copies, reach
// into every region of the pre-fill, and find copies among hundreds of
// others that share all but their last byte with the bytes to encode.
TEST(EncodeLzss, StreamsAreAsShortAsAnExhaustiveSearchFinds) {
  struct Case {
    const char* what;
    Bytes content;
  };
  const Case cases[] = {
      {"one byte", Bytes(1, 0x41)},
      {"three spaces", Bytes(3, 0x20)},
      {"eighteen bytes from the ramps",
       {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0xFF, 0xFE, 0xFD, 0xFC, 0x07, 0x07,
        0x07, 0x20, 0x20}},
      {"zeros", Bytes(700, 0)},
      {"text past the window's reach", WordText(6000, 77)},
      {"two letters", TwoLetters(6000, 1)},
      {"window patterns", WindowPatterns(5000)},
      {"random", PseudoRandom(3000, 11)},
      {"padded records", PaddedRecords(6000, 14, 256)},
      // Its whole records repeat 4,102 bytes back, just out of reach ...
      {"padded records repeating out of reach", PaddedRecords(9000, 14, 293)},
      // ... and here exactly 4,096 bytes back, the farthest a pair reaches.
      {"padded records repeating at the farthest reach", PaddedRecords(9000, 16, 256)},
      {"runs", Runs(6000, 3)},
      {"fixed-width rows", FixedWidthRows(6000, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int shortest = ShortestStreamLength(c.content);
    if (shortest == (int)c.content.size()) ++shortest;
    EXPECT_EQ(shortest, (int)Encode(c.content).size());
    ExpectRoundTrip(c.content);
  }
}

// Where the shortest stream is exactly as long as the content, a zero byte
// follows its last token; the decoder reads everything before it.
TEST(EncodeLzss, NeverReturnsALengthEqualToTheSize) {
  Bytes empty = Encode({});
  EXPECT_TRUE(SameBytes({0x00}, empty)) << "the empty content";

  // Literals cost 9 bits a byte and 18 zeros one pair of 17: some length of
  // random bytes before the zeros makes the shortest stream exactly as long.
  Bytes content;
  for (size_t literals = 100; literals < 140 && content.empty(); ++literals) {
    Bytes candidate = PseudoRandom(literals, 21);
    candidate.insert(candidate.end(), 18, 0x00);
    if (ShortestStreamLength(candidate) == (int)candidate.size()) content = candidate;
  }
  ASSERT_FALSE(content.empty()) << "no content whose shortest stream is as long as itself";
  const Bytes stream = Encode(content);
  ASSERT_EQ(content.size() + 1, stream.size());
  EXPECT_EQ(0x00, stream.back());
  Decoded decoded = Decode(stream, (int)content.size(), kCarryOvers[2]);
  EXPECT_TRUE(SameBytes(content, decoded.out));
  EXPECT_EQ((int)content.size(), decoded.streamRead);
}

TEST(EncodeLzss, RefusesSizesThatNoHeaderHolds) {
  Bytes content(kLzssMaxFileSize + 1, 0x41);
  for (int size : {-1, kLzssMaxFileSize + 1}) {
    Bytes stream(kLzssMaxStreamSize, 0xE7);
    EXPECT_EQ(-1, EncodeLzss(content.data(), size, stream.data())) << "size " << size;
    EXPECT_EQ(Bytes(kLzssMaxStreamSize, 0xE7), stream) << "size " << size;
  }
}

// The files of vectors/okumura and the stream lengths of the independent
// encoder that made that image: none of ours may be longer, and the English
// text must come out at least 2.5% shorter.
TEST(EncodeLzss, NoLongerThanTheIndependentEncodersStreams) {
  const std::string shared = zelvrin_test::SharedDir();
  if (shared.empty()) GTEST_SKIP() << "the shared folder with vectors/okumura is absent";
  struct Vector {
    const char* name;
    int size, theirs;
  };
  const Vector vectors[] = {
      {"A000", 35149, 15501},  // English text
      {"A001", 20000, 22497},  // random bytes
      {"A002", 65535, 7739},   // zeros
      {"A003", 12342, 13001},  // a BMP picture
      {"A004", 1, 2},         {"A005", 17, 6},      {"A006", 18, 3},
      {"A007", 19, 9},        {"A008", 3040, 1687}, {"A009", 4097, 494},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.name);
    Bytes content;
    zelvrin_test::ReadWholeFile(shared + "/vectors/okumura/expected/" + v.name, &content);
    ASSERT_EQ((size_t)v.size, content.size());
    const int ours = (int)Encode(content).size();
    EXPECT_LE(ours, v.theirs);
    if (std::string(v.name) == "A000") {
      EXPECT_LE(ours * 1000, v.theirs * 975) << ours << " bytes";
    }
    ExpectRoundTrip(content);
  }
}

}  // namespace
