// The patch reader: every check of Open, then each file's actions run again
// with the original at hand.
#include "bps/bps_reader.h"

#include <cstring>

#include "bps/crc32.h"

namespace {

// These are the two low bits of each action's number; code 3, a copy from what is already made, is
// RunFile's last branch.
const int kSourceRead = 0;
const int kTargetRead = 1;
const int kSourceCopy = 2;
// The smallest patch: magic, three one-byte numbers, the trailer.
const size_t kSmallestPatch = kBpsMagicSize + 3 + kBpsTrailerSize;
// No step of a relative offset is larger in a patch within the limits.
const uint64_t kLargestStep = (uint64_t)1 << 40;

uint32_t GetLE32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

}  // namespace

// Starts from a fresh reader. Input shorter than the magic is called cut short when it begins like
// "BPS1", as "BP" or no bytes at all do, and not BPS otherwise.
BpsProblem BpsReader::Open(const uint8_t* patch, size_t size) {
  *this = BpsReader();
  if (size < (size_t)kBpsMagicSize)
    return size == 0 || memcmp(patch, kBpsMagic, size) == 0 ? kBpsCutShort : kBpsNotBps;
  if (memcmp(patch, kBpsMagic, kBpsMagicSize) != 0) return kBpsNotBps;
  if (size < kSmallestPatch) return kBpsCutShort;
  if (size > kBpsMaxPatchSize) return kBpsPatchTooLarge;
  // The patch's own CRC-32, over every byte but the last four, is tested before any field is
  // parsed.
  if (Crc32(patch, size - 4) != GetLE32(patch + size - 4)) return kBpsBadChecksum;

  const uint8_t* end = patch + size - kBpsTrailerSize;
  const uint8_t* p = patch + kBpsMagicSize;
  uint64_t sourceSize, targetSize, metadataSize;
  if (!GetBpsNumber(end, &p, &sourceSize) || !GetBpsNumber(end, &p, &targetSize) ||
      !GetBpsNumber(end, &p, &metadataSize) || metadataSize > (uint64_t)(end - p))
    return kBpsCutShort;
  const uint8_t* metadata = p;
  const size_t prefix = sizeof(kBpsMetadataPrefix) - 1;
  // The prefix is tested first, so "zelvrin-patch 2" with its line end counts as another version
  // rather than a foreign patch.
  if (metadataSize < prefix || memcmp(metadata, kBpsMetadataPrefix, prefix) != 0)
    return kBpsNotZelvrin;
  if (metadataSize < (uint64_t)kBpsMetadataFirstLineSize ||
      memcmp(metadata, kBpsMetadataFirstLine, kBpsMetadataFirstLineSize) != 0)
    return kBpsOtherVersion;
  uint64_t listSize = metadataSize - kBpsMetadataFirstLineSize;
  // The list must be whole lines: 70 bytes make two files, while 71 are refused.
  if (listSize % kBpsFileLineSize != 0) return kBpsBadMetadata;
  if (listSize / kBpsFileLineSize > (uint64_t)kBpsMaxFiles) return kBpsTooManyFiles;
  const int count = (int)(listSize / kBpsFileLineSize);
  const uint8_t* list = metadata + kBpsMetadataFirstLineSize;

  uint64_t sources = 0, targets = 0;
  int lastKey = -1;
  for (int i = 0; i < count; ++i) {
    BpsFile file;
    if (!ParseBpsFileLine(list + (size_t)i * kBpsFileLineSize, &file)) return kBpsBadMetadata;
    // Disk then slot gives one number per file. Each must exceed the last, so a repeated file
    // counts as out of order, and starting at -1 lets disk 0 slot 0 pass.
    int key = file.diskIndex * kDirEntryCount + file.slot;
    if (key <= lastKey) return kBpsFilesOutOfOrder;
    lastKey = key;
    sources += (uint64_t)file.sourceSize;
    targets += (uint64_t)file.targetSize;
  }
  if (sources != sourceSize || targets != targetSize) return kBpsSizesDisagree;

  m_patch = patch;
  m_size = size;
  m_list = list;
  m_actions = metadata + metadataSize;
  m_actionsEnd = end;
  m_fileCount = count;
  m_sourceCrc = GetLE32(end);
  m_targetCrc = GetLE32(end + 4);
  m_next = Cursor{m_actions, 0, 0, 0, 0, 0};
  // Every action of every file, without the originals at hand.
  Cursor cursor = m_next;
  for (int i = 0; i < count; ++i) {
    BpsProblem problem = RunFile(&cursor, nullptr, nullptr);
    if (problem != kBpsOk) {
      // With no files, ApplyFile refuses every index afterwards.
      m_fileCount = 0;
      return problem;
    }
  }
  // Bytes left before the trailer mean the actions and the list disagree.
  if (cursor.at != end) {
    m_fileCount = 0;
    return kBpsActionsDisagree;
  }
  return kBpsOk;
}

BpsFile BpsReader::File(int index) const {
  BpsFile file;
  ParseBpsFileLine(m_list + (size_t)index * kBpsFileLineSize, &file);
  return file;
}

// Runs the actions of file cursor->file, each checked: with `target` null,
// only the checks. Moves the cursor to the next file's actions.
BpsProblem BpsReader::RunFile(Cursor* cursor, const uint8_t* source, uint8_t* target) const {
  // Positions in the cursor run across the whole source and target, so relative offsets carry on
  // from one file to the next.
  const BpsFile file = File(cursor->file);
  const int64_t start = cursor->targetStart;
  const int64_t end = start + file.targetSize;
  const uint8_t* p = cursor->at;
  for (int64_t output = start; output < end;) {
    if (p >= m_actionsEnd) return kBpsActionsDisagree;
    uint64_t data;
    if (!GetBpsNumber(m_actionsEnd, &p, &data)) return kBpsBadAction;
    const int action = (int)(data & 3);
    // data>>2 is the length less one. Testing it before adding one keeps an action inside this
    // file: with 10 bytes left, any length over 10 is refused.
    if ((data >> 2) >= (uint64_t)(end - output)) return kBpsBadAction;
    const int64_t length = (int64_t)(data >> 2) + 1;
    const int64_t made = output - start;  // bytes of the file made so far
    if (action == kSourceRead) {
      // The bytes of the whole source at the same place as the output.
      int64_t from = output - cursor->sourceStart;
      if (from < 0 || from + length > file.sourceSize) return kBpsBadAction;
      if (target) memcpy(target + made, source + from, (size_t)length);
    } else if (action == kTargetRead) {
      if ((uint64_t)(m_actionsEnd - p) < (uint64_t)length) return kBpsBadAction;
      if (target) memcpy(target + made, p, (size_t)length);
      p += length;
    } else {
      uint64_t step;
      if (!GetBpsNumber(m_actionsEnd, &p, &step) || (step >> 1) > kLargestStep)
        return kBpsBadAction;
      // The low bit is the sign and the rest the size: 7 is -3, and 6 is +3.
      int64_t offset = (step & 1) ? -(int64_t)(step >> 1) : (int64_t)(step >> 1);
      if (action == kSourceCopy) {
        // Subtracting sourceStart turns the whole-source position into one within this file's
        // original.
        int64_t from = cursor->sourceRelative + offset - cursor->sourceStart;
        if (from < 0 || from + length > file.sourceSize) return kBpsBadAction;
        if (target) memcpy(target + made, source + from, (size_t)length);
        // The position moves in dry runs too, so later checks of this file see the same positions
        // as a real run.
        cursor->sourceRelative += offset + length;
      } else {
        // Only bytes of this file already made; the copy may run on into
        // the bytes it makes, one at a time.
        int64_t from = cursor->targetRelative + offset - start;
        // A start below made and the byte-by-byte loop let a copy overlap its own output: starting
        // one byte behind with length 5 repeats the last byte five times, which memcpy would not
        // do.
        if (from < 0 || from >= made) return kBpsBadAction;
        if (target)
          for (int64_t k = 0; k < length; ++k) target[made + k] = target[from + k];
        cursor->targetRelative += offset + length;
      }
    }
    output += length;
  }
  cursor->at = p;
  cursor->sourceStart += file.sourceSize;
  cursor->targetStart = end;
  ++cursor->file;
  return kBpsOk;
}

// Puts m_next at the start of file `index`'s actions.
BpsProblem BpsReader::SeekFile(int index) {
  // The cursor only moves forward, so an earlier index replays dry runs from the first file.
  if (index < m_next.file) m_next = Cursor{m_actions, 0, 0, 0, 0, 0};
  while (m_next.file < index) {
    BpsProblem problem = RunFile(&m_next, nullptr, nullptr);
    if (problem != kBpsOk) return problem;
  }
  return kBpsOk;
}

BpsProblem BpsReader::ApplyFile(int index, const uint8_t* source, uint8_t* target) {
  if (index < 0 || index >= m_fileCount) return kBpsBadMetadata;
  const BpsFile file = File(index);
  // source must hold sourceSize bytes and target must have room for targetSize; the original is
  // checked before any action runs.
  uint32_t sourceCrc = Crc32(source, (size_t)file.sourceSize);
  if (sourceCrc != file.sourceCrc) return kBpsSourceMismatch;
  BpsProblem problem = SeekFile(index);
  if (problem == kBpsOk) problem = RunFile(&m_next, source, target);
  if (problem != kBpsOk) return problem;
  uint32_t targetCrc = Crc32(target, (size_t)file.targetSize);
  if (targetCrc != file.targetCrc) return kBpsTargetMismatch;
  // The whole-patch checksums chain only while files are applied in index order from 0. Skipping
  // one or going back stops the chain, and the trailer's CRCs are compared when the last file
  // arrives in order.
  if (index == m_madeInOrder) {
    m_madeSourceCrc = Crc32(source, (size_t)file.sourceSize, m_madeSourceCrc);
    m_madeTargetCrc = Crc32(target, (size_t)file.targetSize, m_madeTargetCrc);
    if (++m_madeInOrder == m_fileCount &&
        (m_madeSourceCrc != m_sourceCrc || m_madeTargetCrc != m_targetCrc))
      return kBpsWholeSumsDisagree;
  }
  return kBpsOk;
}
