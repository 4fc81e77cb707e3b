// Reading a disk's directory and one entry's header and content.
#include "volume/read_entry.h"

#include <cassert>
#include <cstring>

#include "d88/d88_image.h"
#include "lzss/lzss.h"
#include "volume/entry_buffers.h"

// The first-sector read takes up to two sectors' worth, for records longer
// than their size code says.
static const int kFirstSectorLimit = 2 * kVolumeSectorSize;
static_assert(kFirstSectorLimit <= kFileBufferSize, "the first sector's read fits the buffer");

bool ReadVolumeDirectory(D88Image& image, int diskIndex, uint8_t* directory) {
  image.SelectDisk(diskIndex);
  image.SetSectorRange(kVolumeFirstSector, kVolumeLastSector);
  FileLocation dir = LocateDirectory();
  int got = image.ReadSectors(dir.track, FirstSectorId(dir), directory, kVolumeSectorSize);
  return got == kVolumeSectorSize;
}

void ReadEntryHeader(D88Image& image, EntryBuffers* buffers, const DirEntry& entry,
                     EntryRead* read) {
  memset(read, 0, sizeof(*read));
  read->loc = LocateFile(entry);
  const FileLocation& loc = read->loc;
  // The first-sector read's place holds its bytes, then zeros. What earlier
  // entries left further on is cleared by ReadEntryContent only where this
  // entry's own sectors do not cover it: clearing it all first and reading
  // over it would write most bytes twice.
  read->headerBytes =
      image.ReadSector(loc.track, FirstSectorId(loc), buffers->file, kFirstSectorLimit);
  ClearFileBufferBetween(buffers, read->headerBytes, kFirstSectorLimit);
  MarkFileBufferUsed(buffers, read->headerBytes);
  read->header = ReadFileHeader(buffers->file);
}

// After a run that ended early at sector `from` of the file, reads that sector
// and every one after it on its own, each into its own place.
static void ReadRestOfRun(D88Image& image, EntryBuffers* buffers, int from, EntryRead* read) {
  int sectors = read->loc.byteLength / kVolumeSectorSize;
  for (int i = from; i < sectors; ++i) {
    FileLocation at = LocateRun(read->loc.linearSector + i, 1);
    uint8_t* place = buffers->file + i * kVolumeSectorSize;
    assert(i < kMaxEntrySectors && place + kVolumeSectorSize <= buffers->file + kFileBufferSize);
    int got = image.ReadSector(at.track, FirstSectorId(at), place, kVolumeSectorSize);
    if (got >= kVolumeSectorSize) continue;
    // A short record's place holds its own bytes, then zeros; a missing
    // one's keeps what this entry's first-sector read may have put there,
    // and past that read's place it is cleared of earlier entries' bytes.
    if (got > 0)
      memset(place + got, 0, (size_t)(kVolumeSectorSize - got));
    else if (i * kVolumeSectorSize >= kFirstSectorLimit)
      memset(place, 0, kVolumeSectorSize);
    if (read->badSectors++ == 0) {
      read->firstBadTrack = at.track;
      read->firstBadSector = at.sector;
    }
  }
}

void ReadEntryContent(D88Image& image, EntryBuffers* buffers, EntryRead* read) {
  const FileLocation& loc = read->loc;
  assert(loc.byteLength <= kMaxEntrySectors * kVolumeSectorSize);
  int got = image.ReadSectors(loc.track, FirstSectorId(loc), buffers->file, loc.byteLength);
  assert(got >= 0 && got <= loc.byteLength && got % kVolumeSectorSize == 0);
  if (got < loc.byteLength) ReadRestOfRun(image, buffers, got / kVolumeSectorSize, read);
  // Every byte of the run is now this entry's; past the run and the
  // first-sector read's place, zeros, for a stream that runs past the file.
  ClearFileBufferFrom(buffers,
                      loc.byteLength > kFirstSectorLimit ? loc.byteLength : kFirstSectorLimit);
  MarkFileBufferUsed(buffers, loc.byteLength);

  const FileHeader& header = read->header;
  const uint8_t* body = buffers->file + kFileHeaderSize;
  int bodyBytes;
  if (IsStored(header)) {
    read->content = body;
    bodyBytes = header.fileSize;
  } else {
    read->streamBytes = ExpandLzss(body, header.fileSize, buffers->expanded, buffers->window);
    read->content = buffers->expanded;
    bodyBytes = read->streamBytes;
  }
  // Past the larger of the two reads the buffer holds zeros. Sizes from a
  // header that could not be read whole say nothing about the file.
  int held = loc.byteLength > read->headerBytes ? loc.byteLength : read->headerBytes;
  read->runsPast =
      read->headerBytes >= kFileHeaderSize && bodyBytes > 0 && kFileHeaderSize + bodyBytes > held;
}
