// The streaming expansion: through a buffer for the sizes a header holds,
// byte at a time past them.
#include "tests/support/lzss_stream.h"

#include "lzss/lzss.h"

namespace {

// The plain byte-at-a-time expansion, straight to a stream, for sizes that no
// file header holds and so no static buffer is sized for.
int ExpandToStreamSlowly(const uint8_t* src, int fileSize, FILE* out, uint8_t* window) {
  const uint8_t* in = src;
  unsigned pos = kLzssFirstWritePosition;
  int remaining = fileSize;
  while (remaining > 0) {
    unsigned flags = *in++;
    for (int t = 0; t < 8 && remaining > 0; ++t, flags >>= 1) {
      unsigned from = pos;
      int length = 1;
      if (!(flags & 1)) {
        from = in[0] | ((in[1] & 0xF0u) << 4);
        length = (in[1] & 0x0F) + 3;
        in += 2;
      }
      for (int i = 0; i < length && remaining > 0; ++i, --remaining) {
        uint8_t c = (flags & 1) ? *in++ : window[from];
        window[pos] = c;
        putc(c, out);
        from = (from + 1) & 0xFFF;
        pos = (pos + 1) & 0xFFF;
      }
    }
  }
  return (int)(in - src);
}

}  // namespace

int ExpandLzss(const uint8_t* src, int fileSize, FILE* out, uint8_t* window) {
  static uint8_t expanded[kLzssMaxFileSize];
  if (fileSize > kLzssMaxFileSize) {
    WriteLzssPrefill(window);
    return ExpandToStreamSlowly(src, fileSize, out, window);
  }
  int read = ExpandLzss(src, fileSize, expanded, window);
  if (fileSize > 0) fwrite(expanded, 1, (size_t)fileSize, out);
  return read;
}
