// Output names, report lines, the open error and console line ends.
#include "tests/support/console_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace zelvrin_test {

std::string OutputName(int disk, int slot) {
  char digits[8];
  // Slot 7 gives "007". The buffer has room for a slot of up to seven digits.
  snprintf(digits, sizeof(digits), "%03d", slot);
  return std::string(1, (char)(65 + disk)) + digits;
}

bool FollowsNamingRule(const std::string& name) {
  if (name.size() != 4) return false;
  unsigned first = (uint8_t)name[0];
  // The cast makes bytes above 127 compare as unsigned, so code 128 passes and 129 and up fail.
  if (first < 65 || first > 128) return false;
  for (size_t i = 1; i < 4; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  // "B335" passes and "B336" fails.
  return std::stoi(name.substr(1)) <= 335;
}

std::string ReportLine(int slot, int b0, int b1, int b2, int fileSize, int packedSize) {
  // b0 is the low byte. For b0 = 0x0c and b1 = 0, linear is 12, giving TRACK = 02 and SECTOR = 03.
  // b2 is only printed.
  int linear = b0 | b1 << 8;
  char line[160];
  int n = snprintf(line, sizeof(line),
                   "FILE%03d: %02x %02x %02x => TRACK = %02d SECTOR = %02x SIZE = %04x ", slot, b0,
                   b1, b2, linear / 5, linear % 5 + 1, fileSize);
  // The first part already ends with a blank, so a stored line ends "SIZE = xxxx \n". A compressed
  // line has two spaces before "**".
  if (fileSize == packedSize)
    snprintf(line + n, sizeof(line) - (size_t)n, "\n");
  else
    snprintf(line + n, sizeof(line) - (size_t)n, " ** %04x %04x\n", fileSize, packedSize);
  return line;
}

const char kOpenErrorLine[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93\x82\xC5"
    "\x82\xAB\x82\xDC\x82\xB9\x82\xF1\n";

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A "\r" is added even where one is already there, so "a\r\n" becomes "a\r\r\n".
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string Console(const std::string& text) {
  const char* mode = getenv("ZELVRIN_TEST_NEWLINE");
  // Only the exact value "crlf" switches. Unset, or any other value, returns the text unchanged.
  return mode && std::string(mode) == "crlf" ? WithCrLf(text) : text;
}

}  // namespace zelvrin_test
