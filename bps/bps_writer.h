// Writes a patch file by file: the change of each file as BPS actions that
// copy from its original and from what they have already made, and only the
// bytes that are new as they stand.
#ifndef ZELVRIN_BPS_BPS_WRITER_H_
#define ZELVRIN_BPS_BPS_WRITER_H_

#include <cstddef>
#include <cstdint>

#include "bps/bps.h"

// Where Finish puts the patch, in pieces and in order: false when the bytes
// could not be written (the sink keeps its own reason).
typedef bool (*BpsSink)(void* context, const uint8_t* bytes, size_t size);

// The actions of a file never leave a run of 16 or more bytes of its
// original as new bytes: wherever 16 bytes of the new content in a row also
// stand anywhere in the original, the writer copies them. In numbers: no
// TargetRead action holds 16 bytes in a row that occur in the original of
// its file.
const int kBpsLongestUncopiedRun = 15;

// The writer allocates once, in Begin, its match tables (about 5 MB), and then
// holds the actions and the list of files, which grow with the patch up to
// kBpsMaxPatchSize; each file's original and new content are read during
// AddFile only. Nothing throws: a failed allocation is kBpsOutOfMemory.
class BpsWriter {
 public:
  BpsWriter() = default;
  ~BpsWriter();
  BpsWriter(const BpsWriter&) = delete;
  BpsWriter& operator=(const BpsWriter&) = delete;

  // Starts a patch of no files.
  BpsProblem Begin();
  // Adds the file of output name `diskIndex`/`slot`, from `source`
  // (`sourceSize` bytes, its original) to `target` (`targetSize` bytes).
  // Files come in disk and slot order, each once; sizes up to 65,535.
  BpsProblem AddFile(int diskIndex, int slot, const uint8_t* source, int sourceSize,
                     const uint8_t* target, int targetSize);
  int FileCount() const { return m_fileCount; }
  // The metadata line of file `index` (kBpsFileLineSize bytes).
  const uint8_t* FileLine(int index) const;
  // The patch's size in bytes, once the files are added.
  size_t PatchSize() const;
  // Puts the whole patch through `sink`: header, list, actions and the three
  // checksums. kBpsWriteFailed when the sink refuses.
  BpsProblem Finish(BpsSink sink, void* context);

 private:
  // Bytes that grow; `size` never passes kBpsMaxPatchSize.
  struct Buffer {
    uint8_t* bytes = nullptr;
    size_t size = 0;
    size_t capacity = 0;
  };
  bool Append(Buffer* buffer, const uint8_t* bytes, size_t size);
  bool AppendNumber(uint64_t value);
  void EncodeFile(const uint8_t* source, int sourceSize, const uint8_t* target, int targetSize);
  void IndexPosition(const uint8_t* bytes, int position, bool inSource);
  int LongestMatch(const uint8_t* source, int sourceSize, const uint8_t* target, int targetSize,
                   int at, bool fromSource, int* from);
  void FlushLiterals(const uint8_t* target);
  void EmitCopy(int action, int64_t from, int length);
  void Release();

  Buffer m_actions;
  Buffer m_list;  // the metadata lines
  bool m_failed = false;
  BpsProblem m_problem = kBpsOk;
  int m_fileCount = 0;
  int m_lastKey = -1;  // disk * slots + slot of the last file added
  uint64_t m_sourceSize = 0;
  uint64_t m_targetSize = 0;
  uint32_t m_sourceCrc = 0;
  uint32_t m_targetCrc = 0;
  // The BPS decoder's state after the actions so far: where SourceCopy and
  // TargetCopy read next, and where the file being encoded starts.
  int64_t m_sourceRelative = 0;
  int64_t m_targetRelative = 0;
  int64_t m_sourceBase = 0;
  int64_t m_targetBase = 0;
  int m_literalStart = 0;
  int m_literalCount = 0;
  // The match tables: an open-addressed table from the hash of 16 bytes to
  // the last position of the original and of the new content that begins
  // with them, and for each position the previous one of the same hash.
  // A slot is in use for the file being encoded when its generation is the
  // file's: no table is cleared between files.
  struct Slot {
    uint32_t hash;
    int32_t lastSource;
    int32_t lastTarget;
    uint32_t generation;
  };
  Slot* m_slots = nullptr;
  uint32_t m_slotMask = 0;
  uint32_t m_generation = 0;
  int32_t* m_previousSource = nullptr;
  int32_t* m_previousTarget = nullptr;
};

#endif  // ZELVRIN_BPS_BPS_WRITER_H_
