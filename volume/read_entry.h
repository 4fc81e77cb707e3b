// Reading the game's volume from a D88 image: a disk's directory, and one
// used entry's header and content, taken from whatever the image still holds.
// The extractor writes what this reads; the packer compares with it.
#ifndef ZELVRIN_VOLUME_READ_ENTRY_H_
#define ZELVRIN_VOLUME_READ_ENTRY_H_

#include <cstdint>

#include "volume/volume.h"

class D88Image;
struct EntryBuffers;

// Selects disk `diskIndex`, sets the volume's sector range (1 to 5) and reads
// the directory sector into `directory` (1024 bytes). False when the sector
// cannot be read whole: a part of it would show the previous disk's entries,
// or zeros that read as used entries, so the disk's entries are unknown.
bool ReadVolumeDirectory(D88Image& image, int diskIndex, uint8_t* directory);

// What reading one used entry gave. Damage never stops a read: every byte
// that could not be read stands as zero, and the fields below say where.
struct EntryRead {
  FileLocation loc;
  FileHeader header;  // from the first 8 bytes the first sector gave, zeros past them
  int headerBytes;    // bytes the first-sector read placed, 0 to 2048
  int badSectors;     // sectors of the run that were missing or short
  int firstBadTrack;  // the first of them
  int firstBadSector;
  bool runsPast;           // the sizes need bytes beyond the file's sectors
  const uint8_t* content;  // header.fileSize bytes, valid until the next read
  int streamBytes;         // compressed: the stream bytes the decoder read
};

// Reads the first sector of `entry`'s file (up to 2048 bytes, for records
// longer than their size code says) into the buffers' file buffer and takes
// the header from it. Past the bytes read, the first-sector read's place
// holds zeros, never what an earlier entry left there.
void ReadEntryHeader(D88Image& image, EntryBuffers* buffers, const DirEntry& entry,
                     EntryRead* read);

// Reads the entry's whole run of sectors. When the run comes up short, every
// sector after the one that ended it is still read on its own into its place;
// a missing sector's place keeps what this entry's earlier reads put there
// (zeros, but for the extra bytes of a first record longer than 1024 bytes),
// and a short sector's place has zeros after its bytes. Then takes the body
// as stored, or expands it from the buffers' window, which carries on from
// one compressed file to the next in the order of the walk. `buffers` are
// those that ReadEntryHeader was given for the entry.
void ReadEntryContent(D88Image& image, EntryBuffers* buffers, EntryRead* read);

#endif  // ZELVRIN_VOLUME_READ_ENTRY_H_
