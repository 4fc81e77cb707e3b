// The expansion for a caller that streams, which only tests, fuzz targets and
// benchmarks are: the programs expand into buffers.
#ifndef ZELVRIN_TESTS_SUPPORT_LZSS_STREAM_H_
#define ZELVRIN_TESTS_SUPPORT_LZSS_STREAM_H_

#include <cstdint>
#include <cstdio>

// The same expansion as ExpandLzss into a buffer, the same result and window:
// the bytes are put to out with one write (byte by byte for a fileSize above
// 65,535, which no header holds), and out is neither flushed nor closed; a
// failed write shows in ferror(out). Allocates nothing.
int ExpandLzss(const uint8_t* src, int fileSize, FILE* out, uint8_t* window);

#endif  // ZELVRIN_TESTS_SUPPORT_LZSS_STREAM_H_
