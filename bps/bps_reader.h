// Reads a patch that BpsWriter made, and makes each of its files from its
// original.
#ifndef ZELVRIN_BPS_BPS_READER_H_
#define ZELVRIN_BPS_BPS_READER_H_

#include <cstddef>
#include <cstdint>

#include "bps/bps.h"

// The reader works on the patch in the caller's memory and allocates
// nothing. Whatever the patch holds, it reads nothing outside it and writes
// nothing outside the target it is given: Open checks every number, every
// line of the list and every action before a file is made from it.
class BpsReader {
 public:
  // Takes the `size` bytes at `patch`, which must stay in place while the
  // reader is used. Checks, in this order: "BPS1", the smallest size, the
  // patch's own checksum, the list of files (at most kBpsMaxFiles, in disk and
  // slot order, sizes up to 65,535), the header's sizes against the list, and
  // that the actions of each file make exactly its new size and read only its
  // original and what they have already made of it.
  BpsProblem Open(const uint8_t* patch, size_t size);
  int FileCount() const { return m_fileCount; }
  // File `index` (0 to FileCount() - 1) as the list gives it.
  BpsFile File(int index) const;
  // Makes file `index` into `target` (room for File(index).targetSize bytes)
  // from `source`, its original (File(index).sourceSize bytes):
  // kBpsSourceMismatch when the original has not the listed checksum,
  // kBpsTargetMismatch when the result has not. Once every file has been
  // made, in order, the trailer's two checksums of all originals and all new
  // files are compared too: kBpsWholeSumsDisagree.
  BpsProblem ApplyFile(int index, const uint8_t* source, uint8_t* target);

 private:
  // The decoder's state at the start of a file's actions.
  struct Cursor {
    const uint8_t* at;
    int64_t sourceRelative;
    int64_t targetRelative;
    int64_t sourceStart;  // where the file's original and new content start
    int64_t targetStart;  // in the whole source and target
    int file;
  };
  BpsProblem RunFile(Cursor* cursor, const uint8_t* source, uint8_t* target) const;
  BpsProblem SeekFile(int index);

  const uint8_t* m_patch = nullptr;
  size_t m_size = 0;
  const uint8_t* m_list = nullptr;     // the first file's line
  const uint8_t* m_actions = nullptr;  // the first action
  const uint8_t* m_actionsEnd = nullptr;
  int m_fileCount = 0;
  uint32_t m_sourceCrc = 0;  // the trailer's
  uint32_t m_targetCrc = 0;
  Cursor m_next = {};  // at the start of the next file's actions
  // The checksums of the files made so far, while they are made in order.
  int m_madeInOrder = 0;
  uint32_t m_madeSourceCrc = 0;
  uint32_t m_madeTargetCrc = 0;
};

#endif  // ZELVRIN_BPS_BPS_READER_H_
