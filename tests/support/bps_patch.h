// Patches for tests and fuzz targets: made by the writer, taken apart into
// their actions, and put together by hand with any field wrong on purpose.
#ifndef ZELVRIN_TESTS_SUPPORT_BPS_PATCH_H_
#define ZELVRIN_TESTS_SUPPORT_BPS_PATCH_H_

#include <cstdint>
#include <string>
#include <vector>

#include "bps/bps.h"
#include "tests/support/test_content.h"

namespace zelvrin_test {

// One file of a patch: its disk and slot, its original and its new content.
struct PatchFile {
  int disk;
  int slot;
  Bytes source;
  Bytes target;
};

// What BpsWriter makes of `files`, in their order; *problem (when given)
// says why the patch is empty.
Bytes MakePatch(const std::vector<PatchFile>& files, BpsProblem* problem = nullptr);

// The bytes of a BPS number.
Bytes BpsNumber(uint64_t value);
// An action's first number: the action (0 SourceRead, 1 TargetRead,
// 2 SourceCopy, 3 TargetCopy) and its length.
Bytes BpsAction(int action, uint64_t length);
// A relative offset as SourceCopy and TargetCopy carry it.
Bytes BpsOffset(int64_t offset);
// The metadata line of a file, "A003 04662 1a2b3c4d 04701 9f8e7d6c\n".
std::string BpsFileLine(const std::string& name, const Bytes& source, const Bytes& target);

// A patch put together from its parts: "BPS1", the three numbers, the
// metadata, the actions, the two checksums given, and the patch's own
// checksum of all that.
Bytes AssemblePatch(uint64_t sourceSize, uint64_t targetSize, const std::string& metadata,
                    const Bytes& actions, uint32_t sourceCrc, uint32_t targetCrc);
// The patch's own checksum made true again after a change.
void FixPatchChecksum(Bytes* patch);

// One action of a patch, as taken apart.
struct PatchAction {
  int action;
  uint64_t length;
  int64_t offset;  // SourceCopy and TargetCopy: the relative offset
  Bytes literal;   // TargetRead: its bytes
};
// The actions of a patch that BpsReader opens; empty for any other.
std::vector<PatchAction> PatchActions(const Bytes& patch);

}  // namespace zelvrin_test

#endif  // ZELVRIN_TESTS_SUPPORT_BPS_PATCH_H_
