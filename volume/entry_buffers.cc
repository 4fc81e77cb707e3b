// The buffers of one walk, and the record of how much of the file buffer is
// dirty.
#include "volume/entry_buffers.h"

#include <cstring>
#include <new>

void StartEntryBuffers(EntryBuffers* buffers) {
  new (buffers) EntryBuffers();
}

void MarkFileBufferUsed(EntryBuffers* buffers, int bytes) {
  if (bytes > kFileBufferSize) bytes = kFileBufferSize;
  if (bytes > buffers->fileUsed) buffers->fileUsed = bytes;
}

void ClearFileBuffer(EntryBuffers* buffers) {
  memset(buffers->file, 0, (size_t)buffers->fileUsed);
  buffers->fileUsed = 0;
}
