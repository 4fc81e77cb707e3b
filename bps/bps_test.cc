// The pieces of the patch format: CRC-32 against its published check value,
// BPS numbers at the edges of each length, and the lines of the file list.
#include "bps/bps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bps/crc32.h"
#include "tests/support/same_bytes.h"
#include "tests/support/test_content.h"

namespace {

using zelvrin_test::Bytes;
using zelvrin_test::BytesOf;
using zelvrin_test::FromHex;
using zelvrin_test::SameBytes;

TEST(Crc32, KnownValuesAndChaining) {
  struct Case {
    std::string text;
    uint32_t crc;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"123456789", 0xCBF43926u},  // the check value of CRC-32/ISO-HDLC
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const Case& c : cases) {
    Bytes bytes = BytesOf(c.text);
    EXPECT_EQ(Crc32(bytes.data(), bytes.size()), c.crc) << c.text;
    // Split anywhere, the checksum of the first part carries on.
    for (size_t cut = 0; cut <= bytes.size(); ++cut)
      EXPECT_EQ(Crc32(bytes.data() + cut, bytes.size() - cut, Crc32(bytes.data(), cut)), c.crc)
          << c.text << " cut at " << cut;
  }
}

TEST(BpsNumber, EdgesOfEachLength) {
  struct Case {
    uint64_t value;
    const char* hex;
  };
  // One byte holds 0-127; two bytes 128 to 128 + 128 * 128 - 1; and so on.
  const Case cases[] = {
      {0, "80"},      {1, "81"},        {127, "ff"},         {128, "00 80"},
      {129, "01 80"}, {16511, "7f ff"}, {16512, "00 00 80"}, {65535, "7f 7e 82"},
  };
  for (const Case& c : cases) {
    uint8_t out[kBpsMaxNumberSize];
    int n = PutBpsNumber(c.value, out);
    EXPECT_TRUE(SameBytes(FromHex(c.hex), out, (size_t)n)) << c.value;
    const uint8_t* at = out;
    uint64_t back = 0;
    ASSERT_TRUE(GetBpsNumber(out + n, &at, &back)) << c.value;
    EXPECT_EQ(back, c.value);
    EXPECT_EQ(at, out + n);
    // Cut short by a byte, it is no number, and nothing is taken.
    at = out;
    EXPECT_FALSE(GetBpsNumber(out + n - 1, &at, &back)) << c.value;
    EXPECT_EQ(at, out);
  }
  // Nine bytes without an end are more than 63 bits.
  Bytes endless(12, 0x7F);
  const uint8_t* at = endless.data();
  uint64_t value;
  EXPECT_FALSE(GetBpsNumber(endless.data() + endless.size(), &at, &value));
  // The largest sizes a patch can give read back.
  for (uint64_t big : {(uint64_t)kBpsMaxFiles * kBpsMaxFileSize, (uint64_t)1 << 40}) {
    uint8_t out[kBpsMaxNumberSize];
    int n = PutBpsNumber(big, out);
    at = out;
    ASSERT_TRUE(GetBpsNumber(out + n, &at, &value));
    EXPECT_EQ(value, big);
  }
}

TEST(BpsFileLine, FormatsAndParses) {
  BpsFile file = {};
  strcpy(file.name, "A003");
  file.sourceSize = 4662;
  file.sourceCrc = 0x1a2b3c4du;
  file.targetSize = 4701;
  file.targetCrc = 0x9f8e7d6cu;
  char line[kBpsFileLineSize];
  FormatBpsFileLine(file, line);
  EXPECT_EQ(std::string(line, sizeof(line)), "A003 04662 1a2b3c4d 04701 9f8e7d6c\n");
  BpsFile back;
  ASSERT_TRUE(ParseBpsFileLine(reinterpret_cast<const uint8_t*>(line), &back));
  EXPECT_STREQ(back.name, "A003");
  EXPECT_EQ(back.diskIndex, 0);
  EXPECT_EQ(back.slot, 3);
  EXPECT_EQ(back.sourceSize, 4662);
  EXPECT_EQ(back.sourceCrc, 0x1a2b3c4du);
  EXPECT_EQ(back.targetSize, 4701);
  EXPECT_EQ(back.targetCrc, 0x9f8e7d6cu);

  // The 64th disk's names begin with the byte 0x80.
  std::string last =
      "\x80"
      "335 00000 00000000 65535 ffffffff\n";
  ASSERT_TRUE(ParseBpsFileLine(reinterpret_cast<const uint8_t*>(last.data()), &back));
  EXPECT_EQ(back.diskIndex, 63);
  EXPECT_EQ(back.slot, 335);
  EXPECT_EQ(back.targetSize, 65535);
}

TEST(BpsFileLine, RefusesEveryOtherLine) {
  const char* const bad[] = {
      "A336 04662 1a2b3c4d 04701 9f8e7d6c\n",  // slot past the directory
      "@003 04662 1a2b3c4d 04701 9f8e7d6c\n",  // no disk before A
      "A0x3 04662 1a2b3c4d 04701 9f8e7d6c\n",  // slot not in digits
      "A003 65536 1a2b3c4d 04701 9f8e7d6c\n",  // larger than a file header holds
      "A003 04662 1a2b3c4d 99999 9f8e7d6c\n",
      "A003 0466x 1a2b3c4d 04701 9f8e7d6c\n",   // size not in digits
      "A003 04662 1A2B3C4D 04701 9f8e7d6c\n",   // upper-case hex
      "A003 04662 1a2b3c4g 04701 9f8e7d6c\n",   // no hex digit
      "A003 04662 1a2b3c4d 04701 9f8e7d6c ",    // no line end
      "A003\t04662 1a2b3c4d 04701 9f8e7d6c\n",  // a tab for a blank
      "A003 4662  1a2b3c4d 04701 9f8e7d6c\n",   // a size not in five digits
  };
  for (const char* line : bad) {
    ASSERT_EQ(strlen(line), (size_t)kBpsFileLineSize) << line;
    BpsFile file;
    EXPECT_FALSE(ParseBpsFileLine(reinterpret_cast<const uint8_t*>(line), &file)) << line;
  }
}

}  // namespace
