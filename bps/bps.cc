// BPS numbers, the metadata lines of the file list, and the problems' words.
#include "bps/bps.h"

#include <cstdio>
#include <cstring>

// The text of kBpsPatchTooLarge spells out this number, so a changed kBpsMaxPatchSize stops the
// build until the text is changed to match.
static_assert(kBpsMaxPatchSize == 67108864, "the size the text of kBpsPatchTooLarge gives");

const char* BpsProblemText(BpsProblem problem) {
  switch (problem) {
    case kBpsOk:
      return "no problem";
    case kBpsNotBps:
      return "not a BPS patch";
    case kBpsCutShort:
      return "cut short: shorter than any patch";
    case kBpsBadChecksum:
      return "its checksum does not hold: the patch is damaged or cut short";
    case kBpsNotZelvrin:
      return "a BPS patch, but not one of zelvrin-patch (its metadata lists no files)";
    case kBpsOtherVersion:
      return "made by another version of zelvrin-patch";
    case kBpsBadMetadata:
      return "its list of files is not what it must be";
    case kBpsTooManyFiles:
      return "lists more files than an image holds (21504)";
    case kBpsSizesDisagree:
      return "its sizes are not those of its list of files";
    case kBpsBadAction:
      return "an action reaches outside the file it makes";
    case kBpsActionsDisagree:
      return "its actions do not make the files its list gives";
    case kBpsSourceMismatch:
      return "the original given is not the one the patch was made from";
    case kBpsTargetMismatch:
      return "a patched file does not have the size and checksum the patch gives";
    case kBpsWholeSumsDisagree:
      return "its checksums of all originals and all new files do not hold";
    case kBpsFileTooLarge:
      return "a file holds at most 65535 bytes";
    case kBpsFilesOutOfOrder:
      return "its files are not in disk and slot order";
    case kBpsPatchTooLarge:
      return "a patch holds at most 67108864 bytes";
    case kBpsOutOfMemory:
      return "cannot allocate memory";
    case kBpsWriteFailed:
      return "cannot write";
  }
  // Reached only for a value outside the enumeration, such as a cast integer.
  return "unknown problem";
}

// Seven bits go out per byte, low bits first, and after each non-final byte the rest drops by one,
// so every number has one form: 127 is 0xFF, while 128 gives low bits 0 and a rest of 1, which
// less one is 0, so 0x00 0x80.
int PutBpsNumber(uint64_t value, uint8_t* out) {
  int n = 0;
  for (;;) {
    uint8_t low = (uint8_t)(value & 0x7F);
    value >>= 7;
    if (value == 0) {
      out[n++] = (uint8_t)(0x80 | low);
      return n;
    }
    out[n++] = low;
    --value;  // the next byte counts on from where this length's values end
  }
}

// Undoes PutBpsNumber: after each byte without the top bit the scale grows by seven bits and one
// unit of it is added back. The walk uses a copy of *at, so nothing changes on failure.
bool GetBpsNumber(const uint8_t* end, const uint8_t** at, uint64_t* value) {
  const uint8_t* p = *at;
  uint64_t result = 0;
  uint64_t shift = 1;
  // Nine bytes carry 63 bits; the sizes and offsets of a patch need far fewer.
  for (int i = 0; i < 9; ++i) {
    if (p >= end) return false;
    uint8_t x = *p++;
    result += (uint64_t)(x & 0x7F) * shift;
    if (x & 0x80) {
      *value = result;
      *at = p;
      return true;
    }
    shift <<= 7;
    result += shift;
  }
  return false;
}

// The buffer leaves room for the zero that snprintf ends with; only the kBpsFileLineSize bytes
// before it are copied, so the caller's line gets no terminating zero.
void FormatBpsFileLine(const BpsFile& file, char* line) {
  char text[kBpsFileLineSize + 1];
  snprintf(text, sizeof(text), "%.4s %05d %08x %05d %08x\n", file.name, file.sourceSize,
           (unsigned)file.sourceCrc, file.targetSize, (unsigned)file.targetCrc);
  memcpy(line, text, kBpsFileLineSize);
}

// `count` decimal digits at `p`, at most kBpsMaxFileSize; -1 for anything else.
static int ParseSize(const uint8_t* p) {
  // Exactly five digits, with no sign or blank: "04662" gives 4662, and a size above
  // kBpsMaxFileSize gives -1 just as a non-digit does.
  int value = 0;
  for (int i = 0; i < 5; ++i) {
    if (p[i] < '0' || p[i] > '9') return -1;
    value = value * 10 + (p[i] - '0');
  }
  return value <= kBpsMaxFileSize ? value : -1;
}

// Eight lower-case hex digits at `p`.
static bool ParseCrc(const uint8_t* p, uint32_t* crc) {
  uint32_t value = 0;
  for (int i = 0; i < 8; ++i) {
    // Upper-case hex is refused, which leaves only the spelling that %08x writes.
    int digit = p[i] >= '0' && p[i] <= '9'   ? p[i] - '0'
                : p[i] >= 'a' && p[i] <= 'f' ? p[i] - 'a' + 10
                                             : -1;
    if (digit < 0) return false;
    value = value << 4 | (uint32_t)digit;
  }
  *crc = value;
  return true;
}

bool ParseBpsFileLine(const uint8_t* line, BpsFile* file) {
  memset(file, 0, sizeof(*file));
  memcpy(file->name, line, kBpsNameSize);
  if (!ParseOutputName(file->name, &file->diskIndex, &file->slot)) return false;
  const uint8_t* p = line + kBpsNameSize;
  // Counting from the end of the name, blanks sit at 0, 6, 15 and 21 and the line end at 30, with
  // the sizes at 1 and 16 and the checksums at 7 and 22.
  if (p[0] != ' ' || p[6] != ' ' || p[15] != ' ' || p[21] != ' ' || p[30] != '\n') return false;
  file->sourceSize = ParseSize(p + 1);
  file->targetSize = ParseSize(p + 16);
  return file->sourceSize >= 0 && file->targetSize >= 0 && ParseCrc(p + 7, &file->sourceCrc) &&
         ParseCrc(p + 22, &file->targetCrc);
}
