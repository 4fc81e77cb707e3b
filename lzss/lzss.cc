// The LZSS decoder. A group is one flag byte, least significant bit first,
// and up to eight tokens: a 1 bit is a literal byte, a 0 bit a pair b0 b1
// naming window position b0 | (b1 & 0xF0) << 4 and length (b1 & 0x0F) + 3.
//
// The expansion runs in the output buffer, which serves as the window: output
// byte k goes to window position (4078 + k) & 0xFFF, so a pair's source
// position s at output index k lies dist = ((k + 4078 - s - 1) & 0xFFF) + 1
// bytes back, 1 to 4096, and stays that far back for the whole copy. A byte
// that lies further back than the start of the output has not been written by
// this expansion: it is the pre-fill's, or at positions 4078-4095 the one the
// caller's window carried over; a copy with dist smaller than its length
// repeats its last dist bytes; dist 4096 is the write position itself, which
// holds what was written 4096 bytes earlier. The window is brought up to date
// once, at the end.
#include "lzss/lzss.h"

#include <cassert>
#include <cstring>

uint8_t g_lzssWindow[kLzssWindowSize];

void InitLzssWindow() {
  WriteLzssPrefill(g_lzssWindow);
}

namespace {

// Where each part of the pattern begins: 256 runs of 13 bytes, the values
// ascending, then descending, 128 zeros, and spaces up to the carried-over
// positions.
const int kRunLength = 13;
const int kAscendingAt = 256 * kRunLength;  // 0xD00
const int kDescendingAt = kAscendingAt + 256;
const int kZerosAt = kDescendingAt + 256;
const int kSpacesAt = kZerosAt + 128;
static_assert(kSpacesAt == 0xF80 && kLzssPrefillSize - kSpacesAt == 110, "110 spaces");

// The pattern, laid down once by the compiler: every expansion copies it,
// which costs far less than building it value by value again.
struct Prefill {
  uint8_t bytes[kLzssPrefillSize];
};

constexpr Prefill MakePrefill() {
  Prefill p{};
  for (int v = 0; v < 256; ++v)
    for (int i = 0; i < kRunLength; ++i) p.bytes[kRunLength * v + i] = (uint8_t)v;
  for (int v = 0; v < 256; ++v) p.bytes[kAscendingAt + v] = (uint8_t)v;
  for (int v = 0; v < 256; ++v) p.bytes[kDescendingAt + v] = (uint8_t)(255 - v);
  for (int i = kZerosAt; i < kSpacesAt; ++i) p.bytes[i] = 0x00;
  for (int i = kSpacesAt; i < kLzssPrefillSize; ++i) p.bytes[i] = 0x20;
  return p;
}

constexpr Prefill kPrefill = MakePrefill();

}  // namespace

void WriteLzssPrefill(uint8_t* w) {
  memcpy(w, kPrefill.bytes, kLzssPrefillSize);
}

namespace {

// A group whose eight tokens could all be copies of 18 bytes.
const int kLongestGroup = 8 * kLzssLongestCopy;
// Output that takes nine stream bytes at least: four copies of 18 and their
// flag byte.
const int kNineStreamBytes = 4 * kLzssLongestCopy;

// The number of literals before the next pair: the 0 bits below the lowest
// 1 of a group's pair bits, which always hold a 1.
inline int CountTrailingZeros(unsigned pairs) {
  assert(pairs != 0);
#if defined(__GNUC__)
  return __builtin_ctz(pairs);
#else
  int count = 0;
  while ((pairs & 1) == 0) pairs >>= 1, ++count;
  return count;
#endif
}

// How far back the bytes of a pair with source position `from` lie when its
// first byte is output byte k.
inline int Distance(int k, unsigned from) {
  return (int)(((unsigned)k + kLzssFirstWritePosition - from - 1) & 0xFFF) + 1;
}

// Output byte i of a copy from dist back: written by this expansion when i is
// at least dist, else the window's byte at that position as the expansion
// started: the pre-fill's below 4078, the carried-over byte from there on.
inline uint8_t Earlier(const uint8_t* out, int i, int dist, const uint8_t* window) {
  if (i >= dist) return out[i - dist];
  const unsigned at = (unsigned)(kLzssFirstWritePosition + i - dist) & 0xFFF;
  return at < (unsigned)kLzssPrefillSize ? kPrefill.bytes[at] : window[at];
}

// A copy of `length` bytes to output index k, strictly one byte after the
// other, for the copies that reach back before the output or end the file.
inline void CopySlowly(uint8_t* out, int k, int dist, int length, const uint8_t* window) {
  for (int i = k; i < k + length; ++i) out[i] = Earlier(out, i, dist, window);
}

// A copy to `to` from dist back, 16 or more, with room for 18 bytes at `to`:
// the 16 source bytes all lie before `to`, so one wide move reads none of the
// bytes it writes. The two bytes past 16 move whatever the length: a fifth of
// real copies are 17 or 18 bytes long, in no pattern a branch could learn,
// and a mispredicted branch costs far more than a store that the tokens after
// the copy overwrite.
inline void CopyFar(uint8_t* to, int dist) {
  assert(dist >= 16);
  memcpy(to, to - dist, 16);
  memcpy(to + 16, to + 16 - dist, 2);
}

// A copy to `to`, with room for 18 bytes there, from before the output, whose
// source position `from` lies 18 or more before the pre-fill's end: output
// byte k goes to position 4078 + k, so the copy lies wholly before the
// output, in the pattern (the copies that a file's first 4 KiB make of its
// runs, spaces and zeros). The pattern's bytes past the copy's end move too.
inline void CopyFromPrefill(uint8_t* to, unsigned from) {
  assert(from + kLzssLongestCopy <= (unsigned)kLzssPrefillSize);
  memcpy(to, kPrefill.bytes + from, 16);
  memcpy(to + 16, kPrefill.bytes + from + 16, 2);
}

// A copy to `to` from dist back, fewer than 16, with room for 18 bytes at
// `to` whatever the length: the bytes past the copy's end are overwritten by
// what follows.
inline void CopyWithSlack(uint8_t* to, int dist, int length) {
  assert(dist >= 1 && dist < 16);
  if (dist == 1) {
    // A run of the last byte: eight copies of it, stored three times.
    const uint64_t run = to[-1] * 0x0101010101010101ull;
    memcpy(to, &run, 8);
    memcpy(to + 8, &run, 8);
    memcpy(to + 16, &run, 2);
  } else if (dist >= 8) {
    memcpy(to, to - dist, 8);
    memcpy(to + 8, to + 8 - dist, 8);
    if (length > 16) {
      to[16] = to[16 - dist];
      to[17] = to[17 - dist];
    }
  } else {
    // Overlapping: each byte reads one that this copy may have just written.
    for (int i = 0; i < length; ++i) to[i] = to[i - dist];
  }
}

// The window as a byte-at-a-time expansion of these `size` output bytes
// leaves it: the last 4096 of them (or fewer) at their positions, and the
// pre-fill where none went. Output byte k goes to position (4078 + k) & 0xFFF:
// the first 18 to the carried-over positions, the next ones from 0 on, so
// that the pre-fill stays from position size - 18 on, and not at all once
// 4096 bytes have gone out.
void UpdateWindow(const uint8_t* out, int size, uint8_t* window) {
  if (size < kLzssWindowSize) {
    const int from = size > kLzssCarriedOverSize ? size - kLzssCarriedOverSize : 0;
    memcpy(window + from, kPrefill.bytes + from, (size_t)(kLzssPrefillSize - from));
  }
  if (size <= 0) return;
  int kept = size < kLzssWindowSize ? size : kLzssWindowSize;
  unsigned at = (unsigned)(kLzssFirstWritePosition + size - kept) & 0xFFF;
  int first = kLzssWindowSize - (int)at < kept ? kLzssWindowSize - (int)at : kept;
  memcpy(window + at, out + size - kept, (size_t)first);
  memcpy(window, out + size - kept + first, (size_t)(kept - first));
}

}  // namespace

int ExpandLzss(const uint8_t* src, int fileSize, uint8_t* out, uint8_t* window) {
  // The pre-fill is laid down at the end, only where no output byte goes:
  // the copies that reach back before the output read it from kPrefill.
  const uint8_t* in = src;
  const int n = fileSize;
  int k = 0;  // output bytes written

  // While a whole group and 72 bytes more remain to be written, none of the
  // group's tokens can be cut short, at every pair at least 18 bytes remain
  // (a move may run past the token's end), and after its last token 72 still
  // remain, which take nine stream bytes at least: eight literal bytes may be
  // moved at once at every step, the one that finds the group's end too,
  // without reading past the stream's last token or writing past the output.
  while (n - k >= kLongestGroup + kNineStreamBytes) {
    // Every group so far had eight tokens, each of which wrote a byte at
    // least and took no more stream bytes than it wrote: one flag byte more
    // per eight bytes out.
    assert(in - src <= k + k / 8);
    unsigned flags = *in++;
    if (flags == 0xFF) {  // eight literals: nothing to count
      memcpy(out + k, in, 8);
      in += 8;
      k += 8;
      continue;
    }
    // A 1 bit for each of the group's pairs, and one more past its eighth
    // token, where the group ends: each step takes the literals up to the
    // next 1 bit and then the pair there, if it is one. A group costs one
    // test of its end per pair, and one more.
    unsigned pairs = (~flags & 0xFFu) | 0x100u;
    // The group steps along the output by pointer; k follows once it ends.
    uint8_t* to = out + k;
    for (;;) {
      // At least 72 bytes still to be written, and so nine stream bytes or
      // more before the last token's end.
      assert(out + n - to >= kNineStreamBytes && in - src + 8 <= LzssReadBound(n));
      // The literals up to the next pair move together, eight bytes at once,
      // and the eight move even when there are none: most pairs follow
      // another pair directly, the rest one literal or more, and on real
      // streams a branch on it is mispredicted so often that it costs more
      // than the store (which the pair, or the next group, then overwrites).
      const int literals = CountTrailingZeros(pairs);
      memcpy(to, in, 8);
      in += literals;
      to += literals;
      pairs >>= literals;
      if (pairs == 1) break;
      const unsigned from = in[0] | ((in[1] & 0xF0u) << 4);
      const int length = (in[1] & 0x0F) + 3;
      in += 2;
      const int at = (int)(to - out);
      const int dist = Distance(at, from);
      assert(dist >= 1 && dist <= kLzssWindowSize && n - at >= kLzssLongestCopy);
      if (dist >= 16 && dist <= at) {
        CopyFar(to, dist);
      } else if (dist <= at) {
        CopyWithSlack(to, dist, length);
      } else if (from + kLzssLongestCopy <= (unsigned)kLzssPrefillSize) {
        CopyFromPrefill(to, from);
      } else {
        CopySlowly(out, at, dist, length, window);
      }
      to += length;
      pairs >>= 1;
    }
    k = (int)(to - out);
  }

  // The last groups: the expansion may end at any token, or inside a copy, and
  // reads nothing after the token that completes it.
  while (k < n) {
    unsigned flags = *in++;
    for (int t = 0; t < 8 && k < n; ++t, flags >>= 1) {
      if (flags & 1) {
        out[k++] = *in++;
        continue;
      }
      unsigned from = in[0] | ((in[1] & 0xF0u) << 4);
      int length = (in[1] & 0x0F) + 3;
      in += 2;
      const int dist = Distance(k, from);
      if (n - k >= kLzssLongestCopy && dist >= 16 && dist <= k) {
        // Room for the 18-byte move, and tokens after the copy that
        // overwrite what it moved past its end.
        CopyFar(out + k, dist);
      } else {
        if (length > n - k) length = n - k;
        CopySlowly(out, k, dist, length, window);
      }
      k += length;
    }
  }
  assert(k == (n > 0 ? n : 0));
  assert(in - src <= LzssReadBound(n));
  UpdateWindow(out, n, window);
  return (int)(in - src);
}
