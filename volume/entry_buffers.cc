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

void ClearFileBufferBetween(EntryBuffers* buffers, int from, int to) {
  if (to > buffers->fileUsed) to = buffers->fileUsed;
  if (from < to) memset(buffers->file + from, 0, (size_t)(to - from));
}

void ClearFileBufferFrom(EntryBuffers* buffers, int from) {
  ClearFileBufferBetween(buffers, from, buffers->fileUsed);
  if (from < buffers->fileUsed) buffers->fileUsed = from;
}
