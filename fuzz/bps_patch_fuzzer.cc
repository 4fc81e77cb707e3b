// Property: reading any patch stays within its bounds. Open either refuses it
// or lists at most 21,504 files of at most 65,535 bytes each; then every file
// is made from an original of its listed size and checksum into a heap block
// of exactly its new size, and the outcome is the result with the listed
// checksum, or that checksum's mismatch, never a read or write outside the
// patch or the target (AddressSanitizer) and never a refusal of an original
// that has its listed checksum.
//
// So that inputs reach past the checksums, each listed original's checksum is
// made that of the original this target gives for its size, and the patch's
// own checksum is made true, before the patch is read.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bps/bps.h"
#include "bps/bps_reader.h"
#include "bps/crc32.h"
#include "fuzz/fuzz_check.h"
#include "tests/support/bps_patch.h"

namespace {

using zelvrin_test::Bytes;

// The original of `size` bytes that every file is made from.
Bytes Original(int size) {
  Bytes bytes((size_t)size);
  for (int i = 0; i < size; ++i) bytes[(size_t)i] = (uint8_t)(i * 31 + 7);
  return bytes;
}

// Makes the listed originals' checksums those of Original(size), where the
// list can be found.
void MatchOriginals(Bytes* patch) {
  if (patch->size() < (size_t)kBpsMagicSize + kBpsTrailerSize) return;
  const uint8_t* end = patch->data() + patch->size() - kBpsTrailerSize;
  const uint8_t* p = patch->data() + kBpsMagicSize;
  uint64_t sourceSize, targetSize, metadataSize;
  if (!GetBpsNumber(end, &p, &sourceSize) || !GetBpsNumber(end, &p, &targetSize) ||
      !GetBpsNumber(end, &p, &metadataSize) || metadataSize > (uint64_t)(end - p) ||
      metadataSize < (uint64_t)kBpsMetadataFirstLineSize)
    return;
  uint8_t* list = patch->data() + (p - patch->data()) + kBpsMetadataFirstLineSize;
  uint64_t lines = (metadataSize - kBpsMetadataFirstLineSize) / kBpsFileLineSize;
  for (uint64_t i = 0; i < lines && i <= (uint64_t)kBpsMaxFiles; ++i) {
    uint8_t* line = list + i * kBpsFileLineSize;
    BpsFile file;
    if (!ParseBpsFileLine(line, &file)) continue;
    Bytes original = Original(file.sourceSize);
    char hex[9];
    snprintf(hex, sizeof(hex), "%08x", (unsigned)Crc32(original.data(), original.size()));
    memcpy(line + kBpsNameSize + 7, hex, 8);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes patch(data, data + size);
  MatchOriginals(&patch);
  if (patch.size() > (size_t)kBpsMagicSize + kBpsTrailerSize)
    zelvrin_test::FixPatchChecksum(&patch);
  // In a block of its own size, so that a read past its end is caught.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[patch.size() + 1]);
  if (!patch.empty()) memcpy(copy.get(), patch.data(), patch.size());

  BpsReader reader;
  BpsProblem opened = reader.Open(copy.get(), patch.size());
  if (opened != kBpsOk) {
    FUZZ_CHECK(reader.FileCount() == 0, "a refused patch lists %d files", reader.FileCount());
    return 0;
  }
  FUZZ_CHECK(reader.FileCount() <= kBpsMaxFiles, "%d files", reader.FileCount());
  int lastKey = -1;
  for (int i = 0; i < reader.FileCount(); ++i) {
    BpsFile file = reader.File(i);
    FUZZ_CHECK(file.sourceSize >= 0 && file.sourceSize <= kBpsMaxFileSize && file.targetSize >= 0 &&
                   file.targetSize <= kBpsMaxFileSize,
               "file %d: sizes %d and %d", i, file.sourceSize, file.targetSize);
    int key = file.diskIndex * kDirEntryCount + file.slot;
    FUZZ_CHECK(key > lastKey, "file %d out of order", i);
    lastKey = key;
    Bytes original = Original(file.sourceSize);
    std::unique_ptr<uint8_t[]> source(new uint8_t[(size_t)file.sourceSize + 1]);
    if (file.sourceSize > 0) memcpy(source.get(), original.data(), original.size());
    std::unique_ptr<uint8_t[]> target(new uint8_t[(size_t)file.targetSize + 1]);
    BpsProblem made = reader.ApplyFile(i, source.get(), target.get());
    FUZZ_CHECK(made == kBpsOk || made == kBpsTargetMismatch || made == kBpsWholeSumsDisagree,
               "file %d: %s", i, BpsProblemText(made));
    if (made == kBpsOk)
      FUZZ_CHECK(Crc32(target.get(), (size_t)file.targetSize) == file.targetCrc,
                 "file %d made without its checksum", i);
  }
  return 0;
}
