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
// will do. Every position of the sequence is sorted by its first 18 bytes
// (zeros past the end); in that order, the longest match of a position with
// any of a set of others is its match with the nearest member of the set on
// either side. The set is the positions within the last 4096, kept as a bitmap
// over the sorted order, so each position costs a sort's share, two searches
// of the bitmap and two comparisons, whatever the content: runs and padded
// records with thousands of equally good copies cost what text costs. Then,
// from the end backwards, each position takes the token that leaves the
// fewest bits for the rest: a literal (9 bits) or a pair of any length from 3
// up to its longest match (17 bits). Bytes are ceil(bits / 8), so the fewest
// bits make the shortest stream.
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
static_assert(kPadding >= kMaxMatch && kPadding >= 8 + kMaxMatch % 8, "keys and words fit");

// The pre-fill's positions whose 18 bytes all lie in the pre-fill sort the same
// way before every content: they are sorted once, the others per encoding.
const int kFixedPrefix = kLzssPrefillSize - kMaxMatch + 1;

const int kBitmapWords = (kSequenceSize + 63) / 64;
const int kSummaryWords = (kBitmapWords + 63) / 64;

// The working storage of one encoding, static so that nothing is allocated.
uint8_t g_sequence[kSequenceSize + kPadding];
int32_t g_sorted[kSequenceSize];         // positions in the order of their keys
int32_t g_scratch[kSequenceSize];        // the radix sort's other half
int32_t g_rank[kSequenceSize];           // where each position stands in g_sorted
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

// Whether the 18-byte key at sequence position a sorts before the one at b,
// whose first `depth` bytes are the same.
inline bool KeyBefore(int32_t a, int32_t b, int depth = 0) {
  const uint8_t* x = g_sequence + a;
  const uint8_t* y = g_sequence + b;
  const int common = CommonLength(x, y, depth, kMaxMatch);
  return common < kMaxMatch && x[common] < y[common];
}

// Groups this small are sorted by insertion: fewer moves than a pass of counts.
const int kInsertionSortLimit = 24;

// Sorts `count` positions whose keys share their first `depth` bytes, by the
// rest of their keys; `scratch` has room for as many. Most-significant byte
// first: a group is split by its next byte until it is small, or its keys are
// equal, so that text whose keys part after a few bytes costs a few passes,
// and no key costs more than one pass per byte.
void SortFrom(int32_t* positions, int32_t* scratch, int count, int depth) {
  while (count > kInsertionSortLimit && depth < kMaxMatch) {
    int counts[256] = {};
    for (int k = 0; k < count; ++k) ++counts[g_sequence[positions[k] + depth]];
    if (counts[g_sequence[positions[0] + depth]] == count) {
      ++depth;  // one byte for all: nothing to split
      continue;
    }
    int offsets[256];
    for (int b = 0, total = 0; b < 256; ++b) offsets[b] = total, total += counts[b];
    for (int k = 0; k < count; ++k) {
      const int32_t at = positions[k];
      scratch[offsets[g_sequence[at + depth]]++] = at;
    }
    memcpy(positions, scratch, sizeof *positions * (size_t)count);
    for (int b = 0, start = 0; b < 256; start += counts[b++])
      if (counts[b] > 1) SortFrom(positions + start, scratch + start, counts[b], depth + 1);
    return;
  }
  for (int k = 1; k < count; ++k) {
    const int32_t at = positions[k];
    int j = k;
    for (; j > 0 && KeyBefore(at, positions[j - 1], depth); --j) positions[j] = positions[j - 1];
    positions[j] = at;
  }
}

// Sorts the `count` positions from `first` on by their keys into `sorted`.
void SortPositions(int32_t first, int count, int32_t* sorted) {
  for (int k = 0; k < count; ++k) sorted[k] = first + k;
  SortFrom(sorted, g_scratch, count, 0);
}

// Every position of the sequence in key order into g_sorted, and its rank
// into g_rank: the fixed part of the pre-fill, sorted once, merged with the
// positions whose keys hold content.
void SortSequence(int total) {
  if (!g_prefillSortedBuilt) {
    SortPositions(0, kFixedPrefix, g_prefillSorted);
    g_prefillSortedBuilt = true;
  }
  const int rest = total - kFixedPrefix;
  int32_t* restSorted = g_rank;  // free until the ranks are written
  SortPositions(kFixedPrefix, rest, restSorted);
  static_assert(sizeof g_scratch >= sizeof g_sorted, "the merge's source fits");
  memcpy(g_scratch, restSorted, sizeof *restSorted * (size_t)rest);
  int a = 0, b = 0, k = 0;
  while (a < kFixedPrefix && b < rest)
    g_sorted[k++] =
        KeyBefore(g_scratch[b], g_prefillSorted[a]) ? g_scratch[b++] : g_prefillSorted[a++];
  while (a < kFixedPrefix) g_sorted[k++] = g_prefillSorted[a++];
  while (b < rest) g_sorted[k++] = g_scratch[b++];
  assert(k == total);
  for (int r = 0; r < total; ++r) g_rank[g_sorted[r]] = r;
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

// The longest match of every content byte, into g_longest and g_distance.
void FindMatches(int size) {
  const int total = kLzssPrefillSize + size;
  SortSequence(total);
  memset(g_inReach, 0, sizeof g_inReach);
  memset(g_inReachWords, 0, sizeof g_inReachWords);
  for (int at = 0; at < kLzssPrefillSize; ++at) AddToReach(g_rank[at]);
  for (int at = kLzssPrefillSize; at < total; ++at) {
    const int limit = total - at < kMaxMatch ? total - at : kMaxMatch;
    const int rank = g_rank[at];
    int longest = 0, distance = 0;
    const int neighbours[2] = {PreviousInReach(rank), NextInReach(rank)};
    for (int neighbour : neighbours) {
      if (neighbour < 0) continue;
      const int32_t from = g_sorted[neighbour];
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
    if (at - kMaxDistance >= 0) RemoveFromReach(g_rank[at - kMaxDistance]);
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
