// CRC-32, a byte at a time through a table made when the program is compiled.
#include "bps/crc32.h"

namespace {

struct Crc32Table {
  uint32_t entries[256];
};

constexpr Crc32Table MakeTable() {
  Crc32Table table{};
  for (uint32_t value = 0; value < 256; ++value) {
    uint32_t crc = value;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    table.entries[value] = crc;
  }
  return table;
}

constexpr Crc32Table kTable = MakeTable();
static_assert(kTable.entries[1] == 0x77073096u, "the reflected polynomial's table");

}  // namespace

uint32_t Crc32(const uint8_t* bytes, size_t size, uint32_t crc) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = kTable.entries[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}
