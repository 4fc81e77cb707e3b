// Property: ExpandLzss turns any token stream into exactly fileSize bytes, and
// for a fileSize n it reads at most n + 1 + ceil(n / 8) stream bytes (none for
// n = 0): the bound that lets the tool run the decoder on past a short file
// into the rest of its buffer without leaving it. The expansion into a stream
// gives the same bytes and the same count as the one into memory.
//
// The input is fileSize (two bytes, low byte first) and then the stream. The
// decoder gets exactly the bound's number of readable bytes, the stream padded
// with zeros, and an output block of exactly fileSize bytes, both on the heap,
// so that AddressSanitizer catches a read past the bound or a write past the
// output even where the count returned would hide it.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "lzss/lzss.h"
#include "tests/support/lzss_stream.h"

namespace {

// The output stream keeps what it is given.
ssize_t Keep(void* cookie, const char* bytes, size_t size) {
  auto* kept = static_cast<std::vector<uint8_t>*>(cookie);
  kept->insert(kept->end(), bytes, bytes + size);
  return (ssize_t)size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fileSize = (size > 0 ? data[0] : 0) | (size > 1 ? data[1] << 8 : 0);
  const uint8_t* stream = size > 2 ? data + 2 : data;
  size_t streamSize = size > 2 ? size - 2 : 0;

  size_t bound = (size_t)LzssReadBound(fileSize);
  std::unique_ptr<uint8_t[]> src(new uint8_t[bound]);
  size_t copied = streamSize < bound ? streamSize : bound;
  if (copied > 0) memcpy(src.get(), stream, copied);
  memset(src.get() + copied, 0, bound - copied);

  uint8_t carryOver[kLzssCarriedOverSize];
  memcpy(carryOver, g_lzssWindow + kLzssFirstWritePosition, sizeof carryOver);
  std::unique_ptr<uint8_t[]> out(new uint8_t[(size_t)fileSize]);
  int read = ExpandLzss(src.get(), fileSize, out.get(), g_lzssWindow);
  FUZZ_CHECK(read >= 0 && (size_t)read <= bound, "fileSize %d read %d stream bytes, bound %zu",
             fileSize, read, bound);

  memcpy(g_lzssWindow + kLzssFirstWritePosition, carryOver, sizeof carryOver);
  std::vector<uint8_t> written;
  cookie_io_functions_t keeper = {nullptr, Keep, nullptr, nullptr};
  FILE* f = fopencookie(&written, "w", keeper);
  FUZZ_CHECK(f != nullptr, "cannot open a keeping stream");
  int streamRead = ExpandLzss(src.get(), fileSize, f, g_lzssWindow);
  fclose(f);
  FUZZ_CHECK(written.size() == (size_t)fileSize, "fileSize %d gave %zu bytes to the stream",
             fileSize, written.size());
  FUZZ_CHECK(streamRead == read, "fileSize %d read %d stream bytes into memory, %d to the stream",
             fileSize, read, streamRead);
  FUZZ_CHECK(fileSize == 0 || memcmp(written.data(), out.get(), (size_t)fileSize) == 0,
             "fileSize %d: the stream's bytes differ from memory's", fileSize);
  return 0;
}
