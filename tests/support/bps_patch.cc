// Patches made, taken apart and put together for tests.
#include "tests/support/bps_patch.h"

#include "bps/bps_reader.h"
#include "bps/bps_writer.h"
#include "bps/crc32.h"

namespace zelvrin_test {

namespace {

// Sink handed to BpsWriter::Finish: `context` is the Bytes that grows with each chunk, and
// returning true every time means the writer never sees a failed write.
bool AppendTo(void* context, const uint8_t* bytes, size_t size) {
  static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), bytes, bytes + size);
  return true;
}

// Least significant byte first, so 0x11223344 appends 44 33 22 11.
void PutLE32(Bytes* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes->push_back((uint8_t)(value >> (8 * i)));
}

}  // namespace

// Runs Begin, then AddFile for each file in order, then Finish, and stops at the first result that
// is not kBpsOk. Any failure yields empty bytes, and the problem says why.
Bytes MakePatch(const std::vector<PatchFile>& files, BpsProblem* problem) {
  BpsWriter writer;
  Bytes patch;
  BpsProblem result = writer.Begin();
  for (const PatchFile& file : files) {
    // Checked before each AddFile, so a failing Begin or AddFile skips every later file.
    if (result != kBpsOk) break;
    result = writer.AddFile(file.disk, file.slot, file.source.data(), (int)file.source.size(),
                            file.target.data(), (int)file.target.size());
  }
  if (result == kBpsOk) result = writer.Finish(AppendTo, &patch);
  // Drops whatever AppendTo received before a failure, so a caller never gets part of a patch.
  if (result != kBpsOk) patch.clear();
  if (problem) *problem = result;
  return patch;
}

Bytes BpsNumber(uint64_t value) {
  uint8_t bytes[kBpsMaxNumberSize];
  // PutBpsNumber returns how many bytes of the buffer it filled, and only those are kept.
  return Bytes(bytes, bytes + PutBpsNumber(value, bytes));
}

Bytes BpsAction(int action, uint64_t length) {
  // Length minus one goes above the two low bits, which hold the action: action 1 with length 3
  // gives (2 << 2) | 1 = 9.
  return BpsNumber((length - 1) << 2 | (uint64_t)action);
}

Bytes BpsOffset(int64_t offset) {
  // Sign and magnitude, with the sign in the low bit: -3 gives 3 << 1 | 1 = 7, and 5 gives 10.
  uint64_t magnitude = (uint64_t)(offset < 0 ? -offset : offset);
  return BpsNumber(magnitude << 1 | (offset < 0 ? 1u : 0u));
}

std::string BpsFileLine(const std::string& name, const Bytes& source, const Bytes& target) {
  BpsFile file = {};
  // Copies at most kBpsNameSize characters. The rest of the name stays zero from the `= {}` above.
  name.copy(file.name, kBpsNameSize);
  file.sourceSize = (int)source.size();
  file.sourceCrc = Crc32(source.data(), source.size());
  file.targetSize = (int)target.size();
  file.targetCrc = Crc32(target.data(), target.size());
  char line[kBpsFileLineSize];
  FormatBpsFileLine(file, line);
  // Keeps every byte of the fixed-size line, not a C string ended at a zero byte.
  return std::string(line, sizeof(line));
}

Bytes AssemblePatch(uint64_t sourceSize, uint64_t targetSize, const std::string& metadata,
                    const Bytes& actions, uint32_t sourceCrc, uint32_t targetCrc) {
  // Neither checksum given is checked against the sizes or actions, so a test can pass wrong ones.
  Bytes patch = BytesOf(kBpsMagic);
  patch = Join(patch, BpsNumber(sourceSize));
  patch = Join(patch, BpsNumber(targetSize));
  patch = Join(patch, BpsNumber(metadata.size()));
  patch = Join(patch, BytesOf(metadata));
  patch = Join(patch, actions);
  PutLE32(&patch, sourceCrc);
  PutLE32(&patch, targetCrc);
  // Computed only after both given checksums are appended, so it covers everything from the magic
  // up to targetCrc.
  PutLE32(&patch, Crc32(patch.data(), patch.size()));
  return patch;
}

void FixPatchChecksum(Bytes* patch) {
  // A patch shorter than four bytes has no checksum to replace and is left unchanged.
  if (patch->size() < 4) return;
  patch->resize(patch->size() - 4);
  PutLE32(patch, Crc32(patch->data(), patch->size()));
}

std::vector<PatchAction> PatchActions(const Bytes& patch) {
  std::vector<PatchAction> actions;
  BpsReader reader;
  // Only a patch that BpsReader accepts is walked, so the header numbers and the trailer below are
  // taken as well formed.
  if (reader.Open(patch.data(), patch.size()) != kBpsOk) return actions;
  const uint8_t* end = patch.data() + patch.size() - kBpsTrailerSize;
  const uint8_t* p = patch.data() + kBpsMagicSize;
  uint64_t value, metadataSize;
  // Skips the source size and the target size, then reads the metadata length so the metadata can
  // be skipped.
  GetBpsNumber(end, &p, &value);
  GetBpsNumber(end, &p, &value);
  GetBpsNumber(end, &p, &metadataSize);
  p += metadataSize;
  while (p < end) {
    PatchAction action = {};
    GetBpsNumber(end, &p, &value);
    action.action = (int)(value & 3);
    // Undoes BpsAction: 9 gives action 1, length 3.
    action.length = (value >> 2) + 1;
    // A TargetRead's bytes follow its number directly. A SourceRead (0) carries nothing more.
    if (action.action == 1) {
      action.literal.assign(p, p + action.length);
      p += action.length;
    } else if (action.action >= 2) {
      GetBpsNumber(end, &p, &value);
      // Undoes BpsOffset: 7 gives -3.
      action.offset = (value & 1) ? -(int64_t)(value >> 1) : (int64_t)(value >> 1);
    }
    actions.push_back(action);
  }
  return actions;
}

}  // namespace zelvrin_test
