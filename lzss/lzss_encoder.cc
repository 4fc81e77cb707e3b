// The LZSS encoder: an optimal parse over the longest match at every position.
//
// What the decoder can copy from is one sequence: the 4078 pre-filled bytes
// (window positions 0-4077) followed by the content, content byte i sitting at
// window position (4078 + i) & 0xFFF. A pair at content index i that reaches
// d bytes back (1 to 4096) copies the sequence from d bytes before i on, its
// own new bytes included where d is shorter than the copy; it names window
// position (4078 + i - d) & 0xFFF. The 18 carried-over positions come before
// the sequence, so a copy never reaches them: a pair from the write position
// itself, say, is only made once the content has overwritten what lies there.
//
// A pair costs 17 bits whatever its distance, so the parse needs only the
// length of the longest match at each position, and any copy of that length
// will do. Positions are sorted by their first 18 bytes (zeros past the end);
// in that order, the longest match of a position with any of a set of others
// is its match with the nearest member of the set on either side. The content
// is taken in blocks of 4096 positions: a block's positions are sorted and
// merged with the 4096 before them (the pre-fill's, for the first), which are
// sorted already, and the positions within reach are kept as a bitmap over
// that order. So each position costs a sort's share, two searches of the
// bitmap and two comparisons, whatever the content, and the work stays within
// about 120 KiB of tables: runs and padded records with thousands of equally good
// copies cost what text costs. Then, from the end backwards, each position
// takes the token that leaves the fewest bits for the rest: a literal (9 bits)
// or a pair of any length from 3 up to its longest match (17 bits). Bytes are
// ceil(bits / 8), so the fewest bits make the shortest stream.
#include "lzss/lzss_encoder.h"

#include <cassert>
#include <cstring>

namespace {

const int kMinMatch = kLzssShortestCopy;
const int kMaxMatch = kLzssLongestCopy;
const int kMaxDistance = kLzssWindowSize;
const int kLiteralBits = 1 + 8;  // its flag bit and the byte
const int kPairBits = 1 + 16;    // its flag bit and two bytes

const int kSequenceSize = kLzssPrefillSize + kLzssMaxFileSize;
// Zeros after the sequence's end: every sort key has its 18 bytes, and
// comparisons a word at a time read within the buffer.
const int kPadding = 24;
// A comparison of 18 bytes from the last position reads three words, up to 23
// bytes past it.
static_assert(kPadding >= kMaxMatch && kPadding >= (kMaxMatch + 7) / 8 * 8 - 1,
              "keys and words fit");

// The pre-fill's positions whose 18 bytes all lie in the pre-fill sort the same
// way before every content: they are sorted once, the others per encoding.
const int kFixedPrefix = kLzssPrefillSize - kMaxMatch + 1;

// Content positions per block: all that a block's first position can reach
// lie in the block before it.
const int kBlock = kMaxDistance;
// A block and the positions before it, in one order. The first block takes
// the last 17 positions of the pre-fill too, whose keys hold content.
const int kFirstBlock = kBlock + kLzssPrefillSize - kFixedPrefix;
const int kSpan = 2 * kBlock;
static_assert(kFixedPrefix + kFirstBlock <= kSpan && kLzssPrefillSize <= kBlock, "spans fit");
const int kBitmapWords = (kSpan + 63) / 64;
const int kSummaryWords = (kBitmapWords + 63) / 64;

// The working storage of one encoding, static so that nothing is allocated.
uint8_t g_sequence[kSequenceSize + kPadding];
int32_t g_blockSorted[2][kFirstBlock];   // a block's positions in key order, and the last's
int32_t g_scratch[kFirstBlock];          // the radix sort's other half
int32_t g_spanSorted[kSpan];             // a block's and the block before's, merged
int32_t g_spanRank[kSpan];               // where each stands there, by position - span start
uint64_t g_inReach[kBitmapWords];        // one bit per rank: within the last 4096
uint64_t g_inReachWords[kSummaryWords];  // one bit per word of g_inReach not zero
uint8_t g_longest[kLzssMaxFileSize];     // longest match at each content index
uint16_t g_distance[kLzssMaxFileSize];   // how far back one such match lies
static_assert(kMaxMatch <= UINT8_MAX && kMaxDistance <= UINT16_MAX, "the tables hold them");
uint32_t g_bitsToEnd[kLzssMaxFileSize + 1];
uint8_t g_tokenLength[kLzssMaxFileSize];  // 1 for a literal

int32_t g_prefillSorted[kFixedPrefix];
bool g_prefillSortedBuilt = false;

// How many of the bytes from `from` up to `limit` are equal at a and b.
inline int CommonLength(const uint8_t* a, const uint8_t* b, int from, int limit) {
  int length = from;
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Eight bytes at a time: the lowest set bit of their difference is in the
  // first byte that differs.
  while (length < limit) {
    uint64_t x, y;
    memcpy(&x, a + length, 8);
    memcpy(&y, b + length, 8);
    if (x != y) {
      length += __builtin_ctzll(x ^ y) >> 3;
      return length < limit ? length : limit;
    }
    length += 8;
  }
  return limit;
#else
  while (length < limit && a[length] == b[length]) ++length;
  return length;
#endif
}

// The eight bytes at p as a number that sorts as they do.
inline uint64_t BigEndian64(const uint8_t* p) {
  return (uint64_t)p[0] << 56 | (uint64_t)p[1] << 48 | (uint64_t)p[2] << 40 | (uint64_t)p[3] << 32 |
         (uint64_t)p[4] << 24 | (uint64_t)p[5] << 16 | (uint64_t)p[6] << 8 | (uint64_t)p[7];
}

// Whether the 18-byte key at sequence position a sorts before the one at b.
inline bool KeyBefore(int32_t a, int32_t b) {
  const uint8_t* x = g_sequence + a;
  const uint8_t* y = g_sequence + b;
  for (int at = 0; at < 16; at += 8) {
    const uint64_t u = BigEndian64(x + at), v = BigEndian64(y + at);
    if (u != v) return u < v;
  }
  static_assert(kMaxMatch == 18, "two words and two bytes");
  return ((unsigned)x[16] << 8 | x[17]) < ((unsigned)y[16] << 8 | y[17]);
}

// The key bytes that the first sort orders by: as many as most keys need to
// part, text's and program bytes' among them. Keys equal in these are sorted
// again by the rest.
const int kFirstSortBytes = 8;
// Groups of equal first bytes this small are sorted by insertion.
const int kInsertionSortLimit = 16;

// Sorts `count` positions by key bytes `from` up to 18, whose bytes before
// those are equal: a least-significant-byte-first radix sort, one stable pass
// per byte, a pass where every key has the same byte left out.
void SortRest(int32_t* positions, int count, int from) {
  if (count <= kInsertionSortLimit) {
    for (int k = 1; k < count; ++k) {
      const int32_t at = positions[k];
      int j = k;
      for (; j > 0 && KeyBefore(at, positions[j - 1]); --j) positions[j] = positions[j - 1];
      positions[j] = at;
    }
    return;
  }
  for (int j = kMaxMatch - 1; j >= from; --j) {
    int counts[256] = {};
    for (int k = 0; k < count; ++k) ++counts[g_sequence[positions[k] + j]];
    if (counts[g_sequence[positions[0] + j]] == count) continue;
    int offsets[256];
    for (int b = 0, total = 0; b < 256; ++b) offsets[b] = total, total += counts[b];
    for (int k = 0; k < count; ++k) {
      const int32_t at = positions[k];
      g_scratch[offsets[g_sequence[at + j]]++] = at;
    }
    memcpy(positions, g_scratch, sizeof *positions * (size_t)count);
  }
}

// Sorts the `count` positions from `first` on by their keys into `sorted`: by
// their first eight bytes in one radix sort, whose counts per pass are those of
// the pass before with one byte gone at the front and one come at the back;
// then each group of equal first bytes by the rest.
void SortPositions(int32_t first, int count, int32_t* sorted) {
  assert(count <= kFirstBlock);
  int counts[kFirstSortBytes][256];
  memset(counts[0], 0, sizeof counts[0]);
  for (int k = 0; k < count; ++k) ++counts[0][g_sequence[first + k]];
  for (int j = 1; j < kFirstSortBytes; ++j) {
    memcpy(counts[j], counts[j - 1], sizeof counts[j]);
    --counts[j][g_sequence[first + j - 1]];
    ++counts[j][g_sequence[first + count + j - 1]];
  }
  int32_t* to = sorted;
  for (int k = 0; k < count; ++k) to[k] = first + k;
  for (int j = kFirstSortBytes - 1; j >= 0; --j) {
    int offsets[256];
    int total = 0;
    bool oneByte = false;
    for (int b = 0; b < 256; ++b) {
      oneByte = oneByte || counts[j][b] == count;
      offsets[b] = total;
      total += counts[j][b];
    }
    if (oneByte) continue;
    int32_t* other = to == sorted ? g_scratch : sorted;
    for (int k = 0; k < count; ++k) {
      const int32_t at = to[k];
      other[offsets[g_sequence[at + j]]++] = at;
    }
    to = other;
  }
  if (to != sorted) memcpy(sorted, to, sizeof *sorted * (size_t)count);
  for (int k = 0; k < count;) {
    const uint64_t prefix = BigEndian64(g_sequence + sorted[k]);
    int end = k + 1;
    while (end < count && BigEndian64(g_sequence + sorted[end]) == prefix) ++end;
    if (end - k > 1) SortRest(sorted + k, end - k, kFirstSortBytes);
    k = end;
  }
}

inline void AddToReach(int rank) {
  g_inReach[rank >> 6] |= 1ull << (rank & 63);
  g_inReachWords[rank >> 12] |= 1ull << ((rank >> 6) & 63);
}

inline void RemoveFromReach(int rank) {
  uint64_t& word = g_inReach[rank >> 6];
  word &= ~(1ull << (rank & 63));
  if (word == 0) g_inReachWords[rank >> 12] &= ~(1ull << ((rank >> 6) & 63));
}

// The lowest and the highest set bit of a word that is not zero.
inline int Lowest(uint64_t bits) {
#if defined(__GNUC__)
  return __builtin_ctzll(bits);
#else
  int n = 0;
  while (!(bits & 1)) bits >>= 1, ++n;
  return n;
#endif
}

inline int Highest(uint64_t bits) {
#if defined(__GNUC__)
  return 63 - __builtin_clzll(bits);
#else
  int n = 63;
  while (!(bits >> 63)) bits <<= 1, --n;
  return n;
#endif
}

// The nearest rank in reach above `rank`, or -1.
int NextInReach(int rank) {
  int w = rank >> 6;
  uint64_t bits = g_inReach[w] & (~1ull << (rank & 63));
  if (bits) return (w << 6) | Lowest(bits);
  int s = w >> 6;
  uint64_t words = g_inReachWords[s] & (~1ull << (w & 63));
  while (words == 0) {
    if (++s == kSummaryWords) return -1;
    words = g_inReachWords[s];
  }
  w = (s << 6) | Lowest(words);
  return (w << 6) | Lowest(g_inReach[w]);
}

// The nearest rank in reach below `rank`, or -1.
int PreviousInReach(int rank) {
  int w = rank >> 6;
  uint64_t bits = g_inReach[w] & ((1ull << (rank & 63)) - 1);
  if (bits) return (w << 6) | Highest(bits);
  int s = w >> 6;
  uint64_t words = g_inReachWords[s] & ((1ull << (w & 63)) - 1);
  while (words == 0) {
    if (--s < 0) return -1;
    words = g_inReachWords[s];
  }
  w = (s << 6) | Highest(words);
  return (w << 6) | Highest(g_inReach[w]);
}

// Merges the positions before a block that are still `spanStart` or later
// (`before`, in key order) with the block's own (`block`) into g_spanSorted,
// with their ranks in g_spanRank; those before are all within reach of the
// block's first position and go into the bitmap.
void MergeSpan(int spanStart, const int32_t* before, int beforeCount, const int32_t* block,
               int blockCount) {
  memset(g_inReach, 0, sizeof g_inReach);
  memset(g_inReachWords, 0, sizeof g_inReachWords);
  int a = 0, b = 0, k = 0;
  for (;;) {
    while (a < beforeCount && before[a] < spanStart) ++a;
    if (a == beforeCount && b == blockCount) break;
    int32_t at;
    if (b == blockCount || (a < beforeCount && !KeyBefore(block[b], before[a]))) {
      at = before[a++];
      AddToReach(k);
    } else {
      at = block[b++];
    }
    assert(at - spanStart >= 0 && at - spanStart < kSpan);
    g_spanSorted[k] = at;
    g_spanRank[at - spanStart] = k++;
  }
}

// The longest match of every content byte, into g_longest and g_distance.
void FindMatches(int size) {
  const int total = kLzssPrefillSize + size;
  if (!g_prefillSortedBuilt) {
    SortPositions(0, kFixedPrefix, g_prefillSorted);
    g_prefillSortedBuilt = true;
  }
  const int32_t* before = g_prefillSorted;
  int beforeCount = kFixedPrefix;
  int first = kFixedPrefix;  // the first position that the block's sort takes
  for (int start = kLzssPrefillSize, turn = 0; start < total; start += kBlock, turn ^= 1) {
    const int end = total - start < kBlock ? total : start + kBlock;
    int32_t* block = g_blockSorted[turn];
    SortPositions(first, end - first, block);
    // Positions before the first block's start may lie up to 18 before it.
    const int spanStart = start - kBlock > 0 ? start - kBlock : 0;
    MergeSpan(spanStart, before, beforeCount, block, end - first);
    // The first block's sort took pre-fill positions, which are in reach too.
    for (int at = first; at < start; ++at) AddToReach(g_spanRank[at - spanStart]);
    for (int at = start; at < end; ++at) {
      const int limit = total - at < kMaxMatch ? total - at : kMaxMatch;
      const int rank = g_spanRank[at - spanStart];
      int longest = 0, distance = 0;
      const int neighbours[2] = {PreviousInReach(rank), NextInReach(rank)};
      for (int neighbour : neighbours) {
        if (neighbour < 0) continue;
        const int32_t from = g_spanSorted[neighbour];
        const int length = CommonLength(g_sequence + from, g_sequence + at, 0, limit);
        if (length > longest) longest = length, distance = at - from;
      }
      if (longest < kMinMatch) longest = 0;
      // A match copies from within the window's reach and never from before
      // the sequence: the carried-over positions are never read.
      assert(longest == 0 ||
             (longest <= limit && distance >= 1 && distance <= kMaxDistance && at - distance >= 0));
      g_longest[at - kLzssPrefillSize] = (uint8_t)longest;
      g_distance[at - kLzssPrefillSize] = (uint16_t)distance;
      AddToReach(rank);
      if (at - kMaxDistance >= 0) RemoveFromReach(g_spanRank[at - kMaxDistance - spanStart]);
    }
    before = block;
    beforeCount = end - first;
    first = end;
  }
}

// From the end backwards: the fewest bits that encode content from each index
// on, and the token that starts them. On equal bits the longer token wins,
// which leaves fewer tokens to decode.
void ChooseTokens(int size) {
  g_bitsToEnd[size] = 0;
  for (int i = size - 1; i >= 0; --i) {
    assert(i + g_longest[i] <= size);  // a pair never runs past the content
    uint32_t best = UINT32_MAX;
    int choice = 1;
    for (int length = g_longest[i]; length >= kMinMatch; --length) {
      uint32_t bits = kPairBits + g_bitsToEnd[i + length];
      if (bits < best) best = bits, choice = length;
    }
    uint32_t literal = kLiteralBits + g_bitsToEnd[i + 1];
    if (literal < best) best = literal, choice = 1;
    g_bitsToEnd[i] = best;
    g_tokenLength[i] = (uint8_t)choice;
  }
}

// Writes the chosen tokens in groups of eight behind their flag byte.
int WriteTokens(const uint8_t* content, int size, uint8_t* stream) {
  int written = 0, flagAt = 0, tokens = 0;
  for (int i = 0; i < size; i += g_tokenLength[i], ++tokens) {
    assert(g_tokenLength[i] == 1 ||
           (g_tokenLength[i] >= kMinMatch && g_tokenLength[i] <= g_longest[i] &&
            i + g_tokenLength[i] <= size));
    if (tokens % 8 == 0) {
      flagAt = written++;
      stream[flagAt] = 0;
    }
    if (g_tokenLength[i] == 1) {
      stream[flagAt] = (uint8_t)(stream[flagAt] | 1u << (tokens % 8));
      stream[written++] = content[i];
    } else {
      const unsigned from = (unsigned)(kLzssFirstWritePosition + i - g_distance[i]) & 0xFFF;
      stream[written++] = (uint8_t)from;
      stream[written++] =
          (uint8_t)(((from >> 4) & 0xF0) | (unsigned)(g_tokenLength[i] - kMinMatch));
    }
  }
  // The fewest bits: never more than the content as literals alone, so within
  // the reading bound of its size and the kLzssMaxStreamSize bytes of room.
  assert(written <= LzssReadBound(size));
  return written;
}

}  // namespace

int EncodeLzss(const uint8_t* content, int size, uint8_t* stream) {
  if (size < 0 || size > kLzssMaxFileSize) return -1;
  WriteLzssPrefill(g_sequence);
  if (size > 0) memcpy(g_sequence + kLzssPrefillSize, content, (size_t)size);
  memset(g_sequence + kLzssPrefillSize + size, 0, kPadding);
  FindMatches(size);
  ChooseTokens(size);
  int length = WriteTokens(content, size, stream);
  // Equal sizes in a file header would read as a stored file.
  if (length == size) stream[length++] = 0;
  return length;
}
