// The LZSS encoder: the shortest token stream that the decoder expands back
// into given content, whatever the window's carried-over positions hold.
#ifndef ZELVRIN_LZSS_LZSS_ENCODER_H_
#define ZELVRIN_LZSS_LZSS_ENCODER_H_

#include <cstdint>

#include "lzss/lzss.h"

// Encodes `size` bytes (0 to kLzssMaxFileSize) of `content` into `stream`,
// which must have room for kLzssMaxStreamSize bytes, and returns the stream's
// length; -1, with nothing written, for a size outside that range.
//
// The stream is as short as this token format allows: its tokens take the
// fewest bits (9 for a literal, 17 for a pair), and so the fewest bytes, of any
// stream that expands to `content`. Pairs copy from the pre-filled window and
// from the stream's own output, overlapping the bytes they write, but never
// from positions 4078-4095 before the stream has written them: the expansion
// does not depend on any file expanded before it.
//
// A file header whose two sizes are equal reads as a stored file, so the
// length returned never equals `size`: where the shortest stream is exactly
// `size` bytes long (for size 0, the empty stream), one byte of zero follows
// its last token, which no expansion reads.
//
// Allocates nothing: its working storage is static, so it is not reentrant and
// must not run on two threads at once.
int EncodeLzss(const uint8_t* content, int size, uint8_t* stream);

#endif  // ZELVRIN_LZSS_LZSS_ENCODER_H_
