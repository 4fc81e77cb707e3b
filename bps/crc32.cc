// CRC-32, eight bytes at a time through eight tables made when the program
// is compiled ("slicing by eight"): table k gives the checksum of a byte
// followed by k zero bytes.
#include "bps/crc32.h"

namespace {

struct Crc32Tables {
  uint32_t entries[8][256];
};

constexpr Crc32Tables MakeTables() {
  Crc32Tables tables{};
  for (uint32_t value = 0; value < 256; ++value) {
    uint32_t crc = value;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    tables.entries[0][value] = crc;
  }
  for (int k = 1; k < 8; ++k)
    for (int value = 0; value < 256; ++value) {
      uint32_t previous = tables.entries[k - 1][value];
      tables.entries[k][value] = (previous >> 8) ^ tables.entries[0][previous & 0xFF];
    }
  return tables;
}

constexpr Crc32Tables kTables = MakeTables();
static_assert(kTables.entries[0][1] == 0x77073096u, "the reflected polynomial's table");

}  // namespace

uint32_t Crc32(const uint8_t* bytes, size_t size, uint32_t crc) {
  const auto& t = kTables.entries;
  crc = ~crc;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const uint8_t* p = bytes + i;
    uint32_t low =
        crc ^ ((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; i < size; ++i) crc = t[0][(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}
