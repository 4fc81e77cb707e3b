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
// Matches are found with a binary tree of the sequence's suffixes (cut at 18
// bytes) that lie within the last 4096 positions, one tree per hash of their
// first three bytes. Inserting a position walks down past both of its
// neighbours in sorted order, and one of them shares the longest prefix with
// it, so every position gets its longest match, not a guess. Then, from the
// end backwards, each position takes the token that leaves the fewest bits
// for the rest: a literal (9 bits) or a pair of any length from 3 up to its
// longest match (17 bits). Bytes are ceil(bits / 8), so the fewest bits make
// the shortest stream.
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
const int kHashBits = 14;
// A tree holds positions at most 4096 back, so a ring of 8192 nodes never
// hands out a node that a tree still reaches.
const int kNodeMask = 8191;
static_assert(kNodeMask + 1 > kMaxDistance && ((kNodeMask + 1) & kNodeMask) == 0,
              "a ring of a power of two nodes, more than a tree reaches");
// A position far enough back that no walk goes on from it.
const int32_t kNone = -0x40000000;
static_assert(-(int64_t)kNone > (int64_t)kSequenceSize + kMaxDistance, "out of every reach");

// The working storage of one encoding, static so that nothing is allocated.
// The sequence has 8 spare bytes at its end for comparisons a word at a time.
uint8_t g_sequence[kSequenceSize + 8];
int32_t g_treeRoots[1 << kHashBits];
int32_t g_treeNodes[2 * (kNodeMask + 1)];  // smaller, then larger suffixes
uint8_t g_longest[kLzssMaxFileSize];       // longest match at each content index
uint16_t g_distance[kLzssMaxFileSize];     // how far back it lies
static_assert(kMaxMatch <= UINT8_MAX && kMaxDistance <= UINT16_MAX, "the tables hold them");
uint32_t g_bitsToEnd[kLzssMaxFileSize + 1];
uint8_t g_tokenLength[kLzssMaxFileSize];  // 1 for a literal

// The pre-fill's positions whose 18 bytes all lie in the pre-fill sort the same
// way before every content: their trees are built once and copied back.
const int kFixedPrefix = kLzssPrefillSize - kMaxMatch + 1;
int32_t g_prefillRoots[1 << kHashBits];
int32_t g_prefillNodes[2 * kFixedPrefix];
static_assert(kFixedPrefix <= kNodeMask + 1, "the pre-fill's nodes are copied back in place");
bool g_prefillTreesBuilt = false;

inline unsigned HashOf(const uint8_t* p) {
  uint32_t key = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
  return (key * 2654435761u) >> (32 - kHashBits);
}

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

// Puts sequence position `at` into its tree and returns the length of the
// longest match, at most `limit` bytes, that it has with a position up to 4096
// back (0 when shorter than 3), with *distance set to how far back that lies.
// The walk goes down from the newest position: every node below another is
// older, so the first one out of reach ends it. A node whose first `limit`
// bytes equal the new one's is replaced by it, which is as good and nearer.
int InsertAndMatch(int at, int limit, int* distance) {
  const uint8_t* cur = g_sequence + at;
  const unsigned hash = HashOf(cur);
  int32_t node = g_treeRoots[hash];
  g_treeRoots[hash] = at;
  int32_t* smaller = &g_treeNodes[2 * (at & kNodeMask)];
  int32_t* larger = smaller + 1;
  int smallerLength = 0, largerLength = 0;  // prefix shared with the bounds so far
  int best = 0;
  for (;;) {
    const int back = at - node;
    if (back > kMaxDistance) {
      *smaller = *larger = kNone;
      break;
    }
    int32_t* children = &g_treeNodes[2 * (node & kNodeMask)];
    const uint8_t* old = g_sequence + node;
    // Every node down this path shares at least the shorter bound's prefix.
    int length =
        CommonLength(old, cur, smallerLength < largerLength ? smallerLength : largerLength, limit);
    if (length > best) {
      best = length;
      *distance = back;
      if (length == limit) {
        *smaller = children[0];
        *larger = children[1];
        break;
      }
    }
    if (old[length] < cur[length]) {
      *smaller = node;
      smaller = children + 1;
      node = *smaller;
      smallerLength = length;
    } else {
      *larger = node;
      larger = children;
      node = *larger;
      largerLength = length;
    }
  }
  return best >= kMinMatch ? best : 0;
}

// The trees of the positions of the pre-fill that lie before kFixedPrefix.
void StartTrees() {
  if (!g_prefillTreesBuilt) {
    for (int& root : g_treeRoots) root = kNone;
    int distance;
    for (int at = 0; at < kFixedPrefix; ++at) InsertAndMatch(at, kMaxMatch, &distance);
    memcpy(g_prefillRoots, g_treeRoots, sizeof g_prefillRoots);
    memcpy(g_prefillNodes, g_treeNodes, sizeof g_prefillNodes);
    g_prefillTreesBuilt = true;
  }
  memcpy(g_treeRoots, g_prefillRoots, sizeof g_treeRoots);
  memcpy(g_treeNodes, g_prefillNodes, sizeof g_prefillNodes);
}

// The longest match of every content byte, into g_longest and g_distance.
void FindMatches(int size) {
  const int total = kLzssPrefillSize + size;
  StartTrees();
  for (int at = kFixedPrefix; at + kMinMatch <= total; ++at) {
    const int limit = total - at < kMaxMatch ? total - at : kMaxMatch;
    int distance = 0;
    int longest = InsertAndMatch(at, limit, &distance);
    // A match copies from within the window's reach and never from before
    // the sequence: the carried-over positions are never read.
    assert(longest == 0 || (longest >= kMinMatch && longest <= limit && distance >= 1 &&
                            distance <= kMaxDistance && at - distance >= 0));
    if (at >= kLzssPrefillSize) {
      g_longest[at - kLzssPrefillSize] = (uint8_t)longest;
      g_distance[at - kLzssPrefillSize] = (uint16_t)distance;
    }
  }
  // Too few bytes left for a pair.
  for (int i = size - (kMinMatch - 1); i < size; ++i)
    if (i >= 0) g_longest[i] = 0;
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
  FindMatches(size);
  ChooseTokens(size);
  int length = WriteTokens(content, size, stream);
  // Equal sizes in a file header would read as a stored file.
  if (length == size) stream[length++] = 0;
  return length;
}
