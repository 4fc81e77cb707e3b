// g_fileBuffer: the file being read, from its first sector on.
#ifndef ZELVRIN_VOLUME_FILE_BUFFER_H_
#define ZELVRIN_VOLUME_FILE_BUFFER_H_

#include <cstdint>

#include "lzss/lzss.h"
#include "volume/volume.h"

// 400 KiB: the largest file (255 sectors, 261,120 bytes) and the furthest the
// decoder can read (8 + 73,728 bytes for 65,535 bytes out) both fit.
const int kFileBufferSize = 409600;
static_assert(kMaxEntrySectors * kVolumeSectorSize <= kFileBufferSize, "the longest run fits");
static_assert(kFileHeaderSize + kLzssMaxStreamSize <= kFileBufferSize,
              "the decoder reads within the buffer, whatever the stream holds");
extern uint8_t g_fileBuffer[kFileBufferSize];

// Every byte that the current entry takes from the buffer is one its own reads
// placed there, or zero: a short read must never expose an earlier file. Reads
// note how far they may have written, and the next entry clears only that.
void MarkFileBufferUsed(int bytes);
void ClearFileBuffer();

#endif  // ZELVRIN_VOLUME_FILE_BUFFER_H_
