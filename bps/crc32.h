// CRC-32 as zip, PNG and BPS patches use it (reflected polynomial 0xEDB88320,
// start and end inverted).
#ifndef ZELVRIN_BPS_CRC32_H_
#define ZELVRIN_BPS_CRC32_H_

#include <cstddef>
#include <cstdint>

// The checksum of `size` bytes at `bytes` following `crc`, the checksum of
// the bytes before them (0 for none): Crc32(b, Crc32(a)) is the checksum of a
// then b.
uint32_t Crc32(const uint8_t* bytes, size_t size, uint32_t crc = 0);

#endif  // ZELVRIN_BPS_CRC32_H_
