// EntryBuffers: what the reads of one image's entries keep of their own.
#ifndef ZELVRIN_VOLUME_ENTRY_BUFFERS_H_
#define ZELVRIN_VOLUME_ENTRY_BUFFERS_H_

#include <cstdint>

#include "lzss/lzss.h"
#include "volume/volume.h"

// 400 KiB: the largest file (255 sectors, 261,120 bytes) and the furthest the
// decoder can read (8 + 73,728 bytes for 65,535 bytes out) both fit.
const int kFileBufferSize = 409600;
static_assert(kMaxEntrySectors * kVolumeSectorSize <= kFileBufferSize, "the longest run fits");
static_assert(kFileHeaderSize + kLzssMaxStreamSize <= kFileBufferSize,
              "the decoder reads within the buffer, whatever the stream holds");

// The buffers of one walk over one image's entries, so that two walks (the
// packer's of the old image and of the new) never disturb each other: the
// file being read, from its first sector on; its expansion; and the LZSS
// window, which carries on from one compressed file to the next in the order
// of the walk. About 470 KiB: keep it in static storage or on the heap.
struct EntryBuffers {
  uint8_t file[kFileBufferSize];
  // How far the current entry's reads may have written into `file`: every
  // byte an entry takes from the buffer is one its own reads placed there,
  // or zero, so a short read never exposes an earlier file.
  int fileUsed;
  uint8_t expanded[kLzssMaxFileSize];
  uint8_t window[kLzssWindowSize];
};

// Makes `buffers` afresh for a walk: every byte zero.
void StartEntryBuffers(EntryBuffers* buffers);
// Notes that the current entry's reads may have written `bytes` bytes.
void MarkFileBufferUsed(EntryBuffers* buffers, int bytes);
// Clears what earlier reads wrote between `from` and `to`; the buffer may
// still hold their bytes past `to`.
void ClearFileBufferBetween(EntryBuffers* buffers, int from, int to);
// Clears what earlier reads wrote from `from` on: past it the buffer is zero.
void ClearFileBufferFrom(EntryBuffers* buffers, int from);

#endif  // ZELVRIN_VOLUME_ENTRY_BUFFERS_H_
