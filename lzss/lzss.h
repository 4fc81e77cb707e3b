// The LZSS decoder of the game's compressed files: a 4096-byte ring buffer
// pre-filled with a fixed pattern, 12-bit absolute positions, lengths 3 to 18.
#ifndef ZELVRIN_LZSS_LZSS_H_
#define ZELVRIN_LZSS_LZSS_H_

#include <cstdint>
#include <cstdio>

const int kLzssWindowSize = 4096;          // 12-bit positions
const int kLzssShortestCopy = 3;           // a pair's length is its low 4 bits plus 3 ...
const int kLzssLongestCopy = 18;           // ... so at most 18
const int kLzssFirstWritePosition = 4078;  // 4096 - 18: the longest copy fits before the end
const int kLzssPrefillSize = 4078;         // positions 0-4077; 4078-4095 carry over
const int kLzssCarriedOverSize = kLzssWindowSize - kLzssPrefillSize;  // 18
const int kLzssMaxFileSize = 65535;  // a file header holds the size in 16 bits
static_assert(kLzssWindowSize == 1 << 12, "a pair names a position in 12 bits");
static_assert(kLzssLongestCopy == kLzssShortestCopy + 0x0F, "a length in 4 bits");
static_assert(kLzssFirstWritePosition == kLzssWindowSize - kLzssLongestCopy,
              "the longest copy fits before the end of the window");
static_assert(kLzssPrefillSize == kLzssFirstWritePosition,
              "the pre-fill ends where the first file starts writing");
static_assert(kLzssMaxFileSize == UINT16_MAX, "sizes of 16 bits");

// The most stream bytes that an expansion of fileSize bytes reads:
// n + 1 + ceil(n / 8) for n of 1 or more, 0 for 0.
constexpr int LzssReadBound(int fileSize) {
  return fileSize > 0 ? fileSize + 1 + (fileSize + 7) / 8 : 0;
}

// The most stream bytes an expansion of the largest file reads: every token a
// literal but the last, a pair cut off after its first byte.
const int kLzssMaxStreamSize = LzssReadBound(kLzssMaxFileSize);
static_assert(kLzssMaxStreamSize == 73728, "65,535 literals, 8,192 flag bytes, a cut pair");

// The extractor's ring buffer. Positions 4078-4095 hold zero at start and
// afterwards what the last expansion from it stored there. The decoder itself
// keeps no window: each caller passes the one it expands from, so that two
// walks (the packer's of the old and of the new image) carry on each its own.
extern uint8_t g_lzssWindow[kLzssWindowSize];

// Writes the pre-fill pattern into positions 0-4077 of g_lzssWindow:
// 256 runs of 13 bytes of each value 0..255, the values 0..255 ascending,
// 255..0 descending, 128 zeros, 110 spaces.
void InitLzssWindow();

// Writes the same pattern into the first 4078 bytes of `window`.
void WriteLzssPrefill(uint8_t* window);

// Expands the token stream at src into exactly fileSize bytes at out (a
// fileSize of 0 or less writes nothing), from `window` (kLzssWindowSize bytes).
// Every stream is valid; its end follows from fileSize alone. Returns the
// number of stream bytes read, never more than LzssReadBound(fileSize):
// whatever the stream holds, it reads nothing past src + LzssReadBound(fileSize),
// writes nothing outside out .. out + fileSize and the window, and allocates
// nothing. out must overlap neither src nor the window.
//
// The window is kept as if every byte had gone through it: the pre-fill is laid
// down first, positions 4078-4095 are read as the last expansion from this
// window left them, and afterwards the window holds what a byte-at-a-time
// expansion leaves there. No other window is touched.
int ExpandLzss(const uint8_t* src, int fileSize, uint8_t* out, uint8_t* window);

#endif  // ZELVRIN_LZSS_LZSS_H_
