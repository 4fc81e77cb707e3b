// The patch writer: a greedy parse of each new file against its original and
// against itself, with an exact index of every 16-byte run of the original.
#include "bps/bps_writer.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "bps/crc32.h"

namespace {

// A run this long that stands in the original is always found: the index
// holds every position of the original by the hash of the 16 bytes there.
const int kMatchBytes = kBpsLongestUncopiedRun + 1;
static_assert(kMatchBytes == 16, "runs of 16 bytes of the original are copied");
// A copy found without the index (at the original's same place, or where the
// last copy from the original left off) is worth its bytes from this length.
const int kShortestCopy = 4;
// Candidates of one hash looked at for a longer match, once one is found.
const int kCandidates = 32;
// Each file's table holds at least twice as many slots as the file has
// positions, so that probing always ends at a free slot.
const int kMaxPositions = 2 * (kBpsMaxFileSize + 1);
const uint32_t kMaxSlots = 1u << 18;
static_assert(kMaxSlots >= 2u * kMaxPositions, "a table at most half full");

const int kSourceRead = 0;
const int kTargetRead = 1;
const int kSourceCopy = 2;
const int kTargetCopy = 3;

uint64_t Load64(const uint8_t* p) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

uint32_t HashRun(const uint8_t* p) {
  uint64_t h = Load64(p) * 0x9E3779B97F4A7C15ull ^ Load64(p + 8) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 29;
  return (uint32_t)(h >> 32) ^ (uint32_t)h;
}

// How many bytes from `a` and `b` agree, up to `limit`.
int CommonLength(const uint8_t* a, const uint8_t* b, int limit) {
  int n = 0;
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

void PutLE32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(value >> (8 * i));
}

}  // namespace

BpsWriter::~BpsWriter() {
  Release();
}

void BpsWriter::Release() {
  free(m_actions.bytes);
  free(m_list.bytes);
  free(m_slots);
  free(m_previousSource);
  free(m_previousTarget);
  m_actions = Buffer();
  m_list = Buffer();
  m_slots = nullptr;
  m_previousSource = nullptr;
  m_previousTarget = nullptr;
}

BpsProblem BpsWriter::Begin() {
  Release();
  m_failed = false;
  m_problem = kBpsOk;
  m_fileCount = 0;
  m_lastKey = -1;
  m_sourceSize = m_targetSize = 0;
  m_sourceCrc = m_targetCrc = 0;
  m_sourceRelative = m_targetRelative = 0;
  m_literalCount = 0;
  m_slots = static_cast<Slot*>(malloc(kMaxSlots * sizeof(Slot)));
  m_previousSource = static_cast<int32_t*>(malloc((kBpsMaxFileSize + 1) * sizeof(int32_t)));
  m_previousTarget = static_cast<int32_t*>(malloc((kBpsMaxFileSize + 1) * sizeof(int32_t)));
  if (!m_slots || !m_previousSource || !m_previousTarget) {
    Release();
    m_failed = true;
    m_problem = kBpsOutOfMemory;
    return m_problem;
  }
  memset(m_slots, 0, kMaxSlots * sizeof(Slot));
  m_generation = 0;
  return m_problem;
}

bool BpsWriter::Append(Buffer* buffer, const uint8_t* bytes, size_t size) {
  if (m_failed) return false;
  if (m_actions.size + m_list.size + size > kBpsMaxPatchSize) {
    m_failed = true;
    m_problem = kBpsPatchTooLarge;
    return false;
  }
  if (buffer->size + size > buffer->capacity) {
    size_t capacity = buffer->capacity < 4096 ? 4096 : buffer->capacity;
    while (capacity < buffer->size + size) capacity *= 2;
    if (capacity > kBpsMaxPatchSize) capacity = kBpsMaxPatchSize;
    uint8_t* grown = static_cast<uint8_t*>(realloc(buffer->bytes, capacity));
    if (!grown) {
      m_failed = true;
      m_problem = kBpsOutOfMemory;
      return false;
    }
    buffer->bytes = grown;
    buffer->capacity = capacity;
  }
  if (size > 0) memcpy(buffer->bytes + buffer->size, bytes, size);
  buffer->size += size;
  return true;
}

bool BpsWriter::AppendNumber(uint64_t value) {
  uint8_t number[kBpsMaxNumberSize];
  return Append(&m_actions, number, (size_t)PutBpsNumber(value, number));
}

BpsProblem BpsWriter::AddFile(int diskIndex, int slot, const uint8_t* source, int sourceSize,
                              const uint8_t* target, int targetSize) {
  if (m_failed) return m_problem;
  if (m_fileCount >= kBpsMaxFiles) return kBpsTooManyFiles;
  if (sourceSize < 0 || sourceSize > kBpsMaxFileSize || targetSize < 0 ||
      targetSize > kBpsMaxFileSize)
    return kBpsFileTooLarge;
  if (diskIndex < 0 || diskIndex >= kMaxDisks || slot < 0 || slot >= kDirEntryCount)
    return kBpsBadMetadata;
  int key = diskIndex * kDirEntryCount + slot;
  if (key <= m_lastKey) return kBpsFilesOutOfOrder;

  BpsFile file;
  FormatOutputName(file.name, diskIndex, slot);
  file.diskIndex = diskIndex;
  file.slot = slot;
  file.sourceSize = sourceSize;
  file.sourceCrc = Crc32(source, (size_t)sourceSize);
  file.targetSize = targetSize;
  file.targetCrc = Crc32(target, (size_t)targetSize);
  char line[kBpsFileLineSize];
  FormatBpsFileLine(file, line);
  if (!Append(&m_list, reinterpret_cast<const uint8_t*>(line), sizeof(line))) return m_problem;

  m_sourceBase = (int64_t)m_sourceSize;
  m_targetBase = (int64_t)m_targetSize;
  EncodeFile(source, sourceSize, target, targetSize);
  if (m_failed) return m_problem;
  m_lastKey = key;
  ++m_fileCount;
  m_sourceSize += (uint64_t)sourceSize;
  m_targetSize += (uint64_t)targetSize;
  m_sourceCrc = Crc32(source, (size_t)sourceSize, m_sourceCrc);
  m_targetCrc = Crc32(target, (size_t)targetSize, m_targetCrc);
  return kBpsOk;
}

void BpsWriter::IndexPosition(const uint8_t* bytes, int position, bool inSource) {
  uint32_t hash = HashRun(bytes + position);
  uint32_t i = hash & m_slotMask;
  while (m_slots[i].generation == m_generation && m_slots[i].hash != hash) i = (i + 1) & m_slotMask;
  Slot& slot = m_slots[i];
  if (slot.generation != m_generation) slot = Slot{hash, -1, -1, m_generation};
  if (inSource) {
    m_previousSource[position] = slot.lastSource;
    slot.lastSource = position;
  } else {
    m_previousTarget[position] = slot.lastTarget;
    slot.lastTarget = position;
  }
}

// The longest match for the target at `at` among the indexed positions of
// the original (`fromSource`) or of the target before `at`, with its start in
// *from; 0 when none has 16 bytes. In the original the search goes on past
// kCandidates until one is found, so that no 16-byte run is missed.
int BpsWriter::LongestMatch(const uint8_t* source, int sourceSize, const uint8_t* target,
                            int targetSize, int at, bool fromSource, int* from) {
  if (at + kMatchBytes > targetSize) return 0;
  uint32_t hash = HashRun(target + at);
  uint32_t i = hash & m_slotMask;
  while (m_slots[i].generation == m_generation && m_slots[i].hash != hash) i = (i + 1) & m_slotMask;
  if (m_slots[i].generation != m_generation) return 0;
  int best = 0;
  int looked = 0;
  int candidate = fromSource ? m_slots[i].lastSource : m_slots[i].lastTarget;
  const int32_t* previous = fromSource ? m_previousSource : m_previousTarget;
  while (candidate >= 0 && (looked < kCandidates || (fromSource && best < kMatchBytes))) {
    // The bytes of a copy from the target may run on into those it makes.
    int limit = fromSource ? sourceSize - candidate : targetSize - at;
    if (limit > targetSize - at) limit = targetSize - at;
    const uint8_t* bytes = fromSource ? source : target;
    int length = CommonLength(target + at, bytes + candidate, limit);
    if (length > best) {
      best = length;
      *from = candidate;
      if (best == targetSize - at) break;
    }
    ++looked;
    candidate = previous[candidate];
  }
  return best >= kMatchBytes ? best : 0;
}

void BpsWriter::FlushLiterals(const uint8_t* target) {
  if (m_literalCount == 0) return;
  AppendNumber((uint64_t)(m_literalCount - 1) << 2 | kTargetRead);
  Append(&m_actions, target + m_literalStart, (size_t)m_literalCount);
  m_literalCount = 0;
}

// A copy of `length` bytes from position `from` of the whole source or target.
void BpsWriter::EmitCopy(int action, int64_t from, int length) {
  AppendNumber((uint64_t)(length - 1) << 2 | (uint64_t)action);
  if (action == kSourceRead) return;
  int64_t& relative = action == kSourceCopy ? m_sourceRelative : m_targetRelative;
  int64_t step = from - relative;
  uint64_t magnitude = (uint64_t)(step < 0 ? -step : step);
  AppendNumber(magnitude << 1 | (step < 0 ? 1u : 0u));
  relative = from + length;
}

void BpsWriter::EncodeFile(const uint8_t* source, int sourceSize, const uint8_t* target,
                           int targetSize) {
  uint32_t slots = 64;
  while (slots < 2u * (uint32_t)(sourceSize + targetSize)) slots *= 2;
  assert(slots <= kMaxSlots);
  m_slotMask = slots - 1;
  // Generation 0 marks the slots of no file; after 2^32 - 1 files the
  // numbers start again from a cleared table.
  if (++m_generation == 0) {
    memset(m_slots, 0, kMaxSlots * sizeof(Slot));
    m_generation = 1;
  }
  for (int s = 0; s + kMatchBytes <= sourceSize; ++s) IndexPosition(source, s, true);

  // Where the original would go on if the new content runs on as it does,
  // byte for byte: after a copy from it, past each new byte that follows.
  int64_t onward = -1;
  int indexed = 0;  // target positions before this one are in the index
  int at = 0;
  while (at < targetSize && !m_failed) {
    int best = 0;
    int from = 0;
    int action = kTargetRead;
    // The same place in the whole source, which a SourceRead copies without
    // an offset; then where the last copy from the original left off.
    int64_t same = m_targetBase + at - m_sourceBase;
    int64_t places[2] = {same, onward};
    for (int64_t place : places) {
      if (place < 0 || place >= sourceSize) continue;
      int limit =
          sourceSize - (int)place < targetSize - at ? sourceSize - (int)place : targetSize - at;
      int length = CommonLength(target + at, source + place, limit);
      if (length > best) {
        best = length;
        from = (int)place;
        action = kSourceCopy;
      }
    }
    int found = 0;
    int length = LongestMatch(source, sourceSize, target, targetSize, at, true, &found);
    if (length > best) {
      best = length;
      from = found;
      action = kSourceCopy;
    }
    length = LongestMatch(source, sourceSize, target, targetSize, at, false, &found);
    if (length > best) {
      best = length;
      from = found;
      action = kTargetCopy;
    }
    int step = best >= kShortestCopy ? best : 1;
    if (best >= kShortestCopy) {
      FlushLiterals(target);
      if (action == kSourceCopy && from == same)
        EmitCopy(kSourceRead, 0, best);
      else if (action == kSourceCopy)
        EmitCopy(kSourceCopy, m_sourceBase + from, best);
      else
        EmitCopy(kTargetCopy, m_targetBase + from, best);
      onward = action == kSourceCopy ? from + best : -1;
    } else {
      if (m_literalCount == 0) m_literalStart = at;
      ++m_literalCount;
      if (onward >= 0) ++onward;
    }
    at += step;
    for (; indexed < at && indexed + kMatchBytes <= targetSize; ++indexed)
      IndexPosition(target, indexed, false);
  }
  FlushLiterals(target);
}

const uint8_t* BpsWriter::FileLine(int index) const {
  return m_list.bytes + (size_t)index * kBpsFileLineSize;
}

size_t BpsWriter::PatchSize() const {
  uint8_t number[kBpsMaxNumberSize];
  size_t metadata = (size_t)kBpsMetadataFirstLineSize + m_list.size;
  return (size_t)kBpsMagicSize + (size_t)PutBpsNumber(m_sourceSize, number) +
         (size_t)PutBpsNumber(m_targetSize, number) + (size_t)PutBpsNumber(metadata, number) +
         metadata + m_actions.size + (size_t)kBpsTrailerSize;
}

BpsProblem BpsWriter::Finish(BpsSink sink, void* context) {
  if (m_failed) return m_problem;
  if (PatchSize() > kBpsMaxPatchSize) return kBpsPatchTooLarge;
  uint8_t head[kBpsMagicSize + 3 * kBpsMaxNumberSize];
  size_t headSize = kBpsMagicSize;
  memcpy(head, kBpsMagic, kBpsMagicSize);
  headSize += (size_t)PutBpsNumber(m_sourceSize, head + headSize);
  headSize += (size_t)PutBpsNumber(m_targetSize, head + headSize);
  headSize += (size_t)PutBpsNumber(kBpsMetadataFirstLineSize + m_list.size, head + headSize);
  const uint8_t* firstLine = reinterpret_cast<const uint8_t*>(kBpsMetadataFirstLine);
  uint8_t trailer[kBpsTrailerSize];
  PutLE32(trailer, m_sourceCrc);
  PutLE32(trailer + 4, m_targetCrc);
  struct Piece {
    const uint8_t* bytes;
    size_t size;
  };
  const Piece pieces[] = {{head, headSize},
                          {firstLine, (size_t)kBpsMetadataFirstLineSize},
                          {m_list.bytes, m_list.size},
                          {m_actions.bytes, m_actions.size},
                          {trailer, 8}};
  uint32_t crc = 0;
  for (const Piece& piece : pieces) {
    if (piece.size == 0) continue;
    crc = Crc32(piece.bytes, piece.size, crc);
    if (!sink(context, piece.bytes, piece.size)) return kBpsWriteFailed;
  }
  PutLE32(trailer + 8, crc);
  if (!sink(context, trailer + 8, 4)) return kBpsWriteFailed;
  return kBpsOk;
}
