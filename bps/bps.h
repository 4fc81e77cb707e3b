// The patch file of zelvrin-patch: one standard BPS patch ("BPS1", source
// size, target size, metadata, actions, then the CRC-32 of the source, of the
// target and of the patch itself). Its source is the original contents of
// the patched files one after another in disk and slot order, its target the
// new contents in the same order, and its metadata lists the files:
//
//   zelvrin-patch 1\n
//   A003 04662 1a2b3c4d 04701 9f8e7d6c\n      one line per file
//
// output name, original size (5 digits), original CRC-32 (8 hex digits), new
// size, new CRC-32. The actions of each file read only that file's original
// and what they have already made of that file, so that every file can be
// made on its own from its original, wherever that lies in an image.
#ifndef ZELVRIN_BPS_BPS_H_
#define ZELVRIN_BPS_BPS_H_

#include <cstddef>
#include <cstdint>

#include "d88/d88_image.h"
#include "lzss/lzss.h"
#include "volume/volume.h"

const char kBpsMagic[] = "BPS1";
const int kBpsMagicSize = 4;
// The CRC-32 of the source, of the target and of the patch before it.
const int kBpsTrailerSize = 12;
const char kBpsMetadataFirstLine[] = "zelvrin-patch 1\n";
const char kBpsMetadataPrefix[] = "zelvrin-patch ";  // any version
const int kBpsMetadataFirstLineSize = sizeof(kBpsMetadataFirstLine) - 1;
// "A003 04662 1a2b3c4d 04701 9f8e7d6c\n"
const int kBpsFileLineSize = 35;
const int kBpsNameSize = 4;  // every output name has four characters
static_assert(kBpsFileLineSize == kBpsNameSize + 1 + 5 + 1 + 8 + 1 + 5 + 1 + 8 + 1,
              "name, two sizes of five digits, two checksums of eight, blanks and the line end");

// A patch changes at most every slot of the largest image, and each file's
// sizes are those a file header holds.
const int kBpsMaxFiles = kMaxDisks * kDirEntryCount;
const int kBpsMaxFileSize = kLzssMaxFileSize;
static_assert(kBpsMaxFiles == 21504, "64 disks of 336 slots");
static_assert(kBpsMaxFileSize <= 99999, "a size fits five digits");
// The most bytes a patch may have: a reader holds the whole patch in memory.
// A translation of every text file of 64 full disks takes a small part of it.
const size_t kBpsMaxPatchSize = (size_t)64 << 20;

// One file of a patch.
struct BpsFile {
  char name[kOutputNameSize];  // the output name, "A003"
  int diskIndex;
  int slot;
  int sourceSize;  // the original content
  uint32_t sourceCrc;
  int targetSize;  // the new content
  uint32_t targetCrc;
};

enum BpsProblem {
  kBpsOk,
  kBpsNotBps,             // no "BPS1" at its start
  kBpsCutShort,           // shorter than the smallest patch
  kBpsBadChecksum,        // the patch's own CRC-32 does not hold
  kBpsNotZelvrin,         // a BPS patch whose metadata is not a list of files
  kBpsOtherVersion,       // "zelvrin-patch 2", say
  kBpsBadMetadata,        // a line of the list is not what it must be
  kBpsTooManyFiles,       // more files than an image holds
  kBpsSizesDisagree,      // the header's sizes are not the sums of the list's
  kBpsBadAction,          // an action reads or writes outside its file
  kBpsActionsDisagree,    // the actions do not make the sizes the list gives
  kBpsSourceMismatch,     // the original given has not the size and checksum listed
  kBpsTargetMismatch,     // what the actions made has not the size and checksum listed
  kBpsWholeSumsDisagree,  // the trailer's source or target CRC-32 does not hold
  kBpsFileTooLarge,       // a file of more than 65,535 bytes
  kBpsFilesOutOfOrder,    // files not in disk and slot order, or one twice
  kBpsPatchTooLarge,      // a patch of more than kBpsMaxPatchSize bytes
  kBpsOutOfMemory,        // the writer's tables or the patch could not be allocated
  kBpsWriteFailed,        // the writer's sink refused bytes
};

// The problem in words, to follow "zelvrin-patch: PATCH: ".
const char* BpsProblemText(BpsProblem problem);

// BPS numbers: seven bits a byte, low bits first, the last byte's top bit
// set, each further byte counting from where the shorter forms end.
const int kBpsMaxNumberSize = 10;  // 64 bits
// Writes `value` at `out` (room for kBpsMaxNumberSize bytes); returns the
// number of bytes written.
int PutBpsNumber(uint64_t value, uint8_t* out);
// Reads a number at `*at` from bytes that end at `end`; false, with *at
// unchanged, when it runs past `end` or past 63 bits.
bool GetBpsNumber(const uint8_t* end, const uint8_t** at, uint64_t* value);

// The metadata line of `file` (kBpsFileLineSize bytes, no terminating zero).
void FormatBpsFileLine(const BpsFile& file, char* line);
// Reads one line; false when it is not one that FormatBpsFileLine makes for
// an output name, sizes up to 65,535 and lower-case hex digits.
bool ParseBpsFileLine(const uint8_t* line, BpsFile* file);

#endif  // ZELVRIN_BPS_BPS_H_
