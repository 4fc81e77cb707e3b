// make_fuzz_seeds OUT [REALWORLD]: writes the seed corpora of the fuzz targets
// into OUT/d88_image, OUT/lzss_decoder, OUT/lzss_decoders_agree,
// OUT/lzss_round_trip, OUT/zelvrin, OUT/pack and OUT/bps_patch: images in the
// game's volume layout, whole and damaged (for the packer behind four bytes
// that choose its edits), LZSS streams, alone and in chains, contents to
// encode, and patches of a few files, whole and cut short; plus the
// *.d88 images of REALWORLD when that folder exists. Every run writes the same
// bytes.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/bps_patch.h"
#include "tests/support/files.h"
#include "tests/support/image_builder.h"
#include "tests/support/lzss_encoder.h"
#include "tests/support/test_content.h"

namespace {

namespace fs = std::filesystem;
using zelvrin_test::Bytes;
using zelvrin_test::DiskBuilder;
using zelvrin_test::EncodeLzss;
using zelvrin_test::FileHeaderBytes;
using zelvrin_test::NumberedLines;
using zelvrin_test::PseudoRandom;
using zelvrin_test::Ramps;
using zelvrin_test::VolumeBuilder;

// Disk 1 of the volumes below: stored and compressed files, one that runs from
// sector 4 of track 2 over head 1 into cylinder 2, an empty one, and a
// compressed one of no bytes.
VolumeBuilder FirstVolume() {
  VolumeBuilder v;
  v.AddStoredFile(0, 6, NumberedLines(3, "a stored file in one sector", "\r\n"));
  v.AddCompressedFile(1, 7, NumberedLines(60, "the inn, the road north, the inn again", "\r\n"));
  int next = v.AddStoredFile(2, 13, Ramps(9000));
  next = v.AddCompressedFile(5, next, PseudoRandom(1500, 1));
  next = v.AddStoredFile(7, next, Bytes());
  Bytes packedEmpty = FileHeaderBytes(5, 0);
  packedEmpty.resize(16, 0xFF);
  v.AddFile(9, next, packedEmpty);
  return v;
}

VolumeBuilder SecondVolume() {
  VolumeBuilder v;
  int next = v.AddCompressedFile(0, 18, Ramps(12000));
  next = v.AddCompressedFile(3, next, Bytes(6000, 0));
  v.AddStoredFile(335, next, NumberedLines(2, "the last slot", "\r\n"));
  return v;
}

VolumeBuilder ThirdVolume() {
  VolumeBuilder v;
  int next = v.AddStoredFile(1, 6, PseudoRandom(3000, 2));
  v.AddCompressedFile(2, next, NumberedLines(200, "a long text that crosses tracks", "\r\n"));
  return v;
}

Bytes ThreeDisks() {
  return zelvrin_test::Concat(
      {FirstVolume().Build(), SecondVolume().Build(), ThirdVolume().Build()});
}

Bytes Cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

// A disk that holds only the directory and one file, both on track 1: small
// enough to pack 65 of them, so that names run past 'Z', 'a', '\' and 0x80.
Bytes TinyDisk(int index) {
  Bytes dir(1024, 0xFF);
  dir[16] = 6;  // slot 0: linear sector 6 = track 1, sector 2, one sector long
  dir[17] = 0;
  dir[18] = 1;
  std::string text = "disk " + std::to_string(index + 1);
  Bytes file = FileHeaderBytes((uint16_t)text.size(), (uint16_t)text.size());
  file.insert(file.end(), text.begin(), text.end());
  file.resize(1024, 0);
  DiskBuilder d;
  d.AddSector(1, 0, 1, 1, 3, dir).AddSector(1, 0, 1, 2, 3, file);
  return d.Build();
}

std::vector<std::pair<std::string, Bytes>> Images() {
  std::vector<std::pair<std::string, Bytes>> images;
  images.emplace_back("one_volume.d88", FirstVolume().Build());
  Bytes three = ThreeDisks();
  images.emplace_back("three_volumes.d88", three);
  images.emplace_back("cut_in_second_disk.d88", Cut(three, three.size() / 2));
  images.emplace_back("cut_in_directory.d88",
                      Cut(FirstVolume().Build(), 688 + 5 * 1040 + 16 + 500));

  VolumeBuilder missing = FirstVolume();
  missing.RemoveSector(15);  // the long stored file's third sector
  images.emplace_back("missing_sector.d88", missing.Build());

  VolumeBuilder shortData = FirstVolume();
  shortData.SetSectorDataSize(14, 600, 600);
  images.emplace_back("short_sector.d88", shortData.Build());

  DiskBuilder counts = FirstVolume().ToDisk();
  counts.Record(2, 0).sectorCount = 2;  // the scan of track 2 ends early
  counts.Record(3, 1).sectorCount = 0;
  counts.Record(1, 0).dataSize = 2000;  // the directory's record swallows the next
  images.emplace_back("bad_counts.d88", counts.Build());

  DiskBuilder beyond = SecondVolume().ToDisk();
  beyond.SetTrackOffset(4, 0x7FFFFFF0).SetTrackOffset(5, 0xFFFFFFF0);
  images.emplace_back("tracks_beyond_disk.d88",
                      zelvrin_test::Concat({beyond.Build(), FirstVolume().Build()}));

  DiskBuilder tooSmall = ThirdVolume().ToDisk();
  tooSmall.SetDiskSize(100);  // smaller than its own header
  images.emplace_back(
      "disk_size_too_small.d88",
      zelvrin_test::Concat({FirstVolume().Build(), tooSmall.Build(), ThirdVolume().Build()}));

  VolumeBuilder zeros = FirstVolume();
  std::fill(zeros.Directory().begin(), zeros.Directory().end(), 0);
  images.emplace_back("zero_directory.d88", zeros.Build());

  VolumeBuilder overrun;
  overrun.AddFile(0, 6, FileHeaderBytes(100, 60000));  // a stream far shorter than its size
  overrun.AddFile(1, 7, FileHeaderBytes(65535, 65535), 255);
  overrun.SetEntry(2, 0xFF, 0xFF, 0xFE);
  images.emplace_back("sizes_beyond_data.d88", overrun.Build());

  DiskBuilder mixed = FirstVolume().ToDisk();
  mixed.AddSector(2, 1, 0, 3, 2, Bytes(512, 0x33));   // a second R 3 of another size
  mixed.AddSector(2, 1, 0, 1, 3, Bytes(1024, 0x11));  // a duplicate of R 1, found second
  mixed.SetName("MIXED-SECTORS-16").PatchHeader(0x10, 'X').SetMediaType(0x20);
  images.emplace_back("mixed_sectors.d88", mixed.Build());

  std::vector<Bytes> tiny;
  for (int i = 0; i < 65; ++i) tiny.push_back(TinyDisk(i));
  images.emplace_back("sixty_five_disks.d88", zelvrin_test::Concat(tiny));

  images.emplace_back("header_only.d88", Bytes(688, 0));
  images.emplace_back("shorter_than_header.d88", Bytes(100, 0));
  images.emplace_back("empty.d88", Bytes());
  return images;
}

// fileSize, low byte first, then the stream.
Bytes DecoderInput(uint16_t fileSize, const Bytes& stream) {
  Bytes b(2 + stream.size());
  b[0] = (uint8_t)fileSize;
  b[1] = (uint8_t)(fileSize >> 8);
  std::copy(stream.begin(), stream.end(), b.begin() + 2);
  return b;
}

Bytes Encoded(const Bytes& content, bool literalsOnly = false) {
  zelvrin_test::LzssEncodeOptions options;
  options.literalsOnly = literalsOnly;
  return DecoderInput((uint16_t)content.size(), EncodeLzss(content, options));
}

std::vector<std::pair<std::string, Bytes>> Streams() {
  std::vector<std::pair<std::string, Bytes>> streams;
  streams.emplace_back("text.lzss",
                       Encoded(NumberedLines(40, "words that repeat and repeat", "\r\n")));
  streams.emplace_back("ramps.lzss", Encoded(Ramps(20000)));
  streams.emplace_back("zeros.lzss", Encoded(Bytes(9000, 0)));
  streams.emplace_back("noise.lzss", Encoded(PseudoRandom(3000, 3)));
  streams.emplace_back("literals_only.lzss",
                       Encoded(NumberedLines(10, "every token a literal", "\r\n"), true));
  streams.emplace_back("window_wraps.lzss",
                       Encoded(NumberedLines(300, "past position 4095 and round", "\r\n")));
  streams.emplace_back("size_zero.lzss", DecoderInput(0, PseudoRandom(16, 4)));
  streams.emplace_back("stream_runs_short.lzss", DecoderInput(4000, PseudoRandom(10, 5)));
  streams.emplace_back("largest_size.lzss", DecoderInput(65535, Bytes()));
  streams.emplace_back("pairs_only.lzss", DecoderInput(400, Bytes(64, 0)));
  return streams;
}

// 18 carried-over window bytes, then one expansion after the other.
Bytes Chain(uint32_t carrySeed, const std::vector<Bytes>& expansions) {
  Bytes chain = PseudoRandom(18, carrySeed);
  for (const Bytes& e : expansions) chain.insert(chain.end(), e.begin(), e.end());
  return chain;
}

std::vector<std::pair<std::string, Bytes>> Chains() {
  // A pair whose source is the write position: the carried-over bytes as they stand.
  const Bytes rereadCarryOver = DecoderInput(18, {0x00, 0xEE, 0xFF});
  std::vector<std::pair<std::string, Bytes>> chains;
  chains.emplace_back("files_in_a_row.lzss",
                      Chain(1, {Encoded(NumberedLines(30, "a file after a file", "\r\n")),
                                rereadCarryOver, Encoded(Ramps(20000)), rereadCarryOver,
                                Encoded(PseudoRandom(17, 2)), rereadCarryOver}));
  chains.emplace_back("random_streams.lzss",
                      Chain(3, {DecoderInput(300, PseudoRandom(339, 4)),
                                DecoderInput(5000, PseudoRandom(5626, 5)), rereadCarryOver}));
  chains.emplace_back(
      "largest_file.lzss",
      Chain(6, {Encoded(NumberedLines(1400, "the largest file a header holds", "\r\n")),
                rereadCarryOver}));
  return chains;
}

// 18 carried-over window bytes, then the content to encode.
Bytes ToEncode(uint32_t carrySeed, const Bytes& content) {
  Bytes input = PseudoRandom(18, carrySeed);
  input.insert(input.end(), content.begin(), content.end());
  return input;
}

std::vector<std::pair<std::string, Bytes>> Contents() {
  std::vector<std::pair<std::string, Bytes>> contents;
  contents.emplace_back("empty.bin", ToEncode(1, {}));
  contents.emplace_back("short_text.bin", ToEncode(2, NumberedLines(2, "short", "\r\n")));
  contents.emplace_back("carry_over_lookalike.bin", ToEncode(3, Bytes(40, 0xFF)));
  contents.emplace_back("text.bin",
                        ToEncode(4, NumberedLines(200, "lines of text that repeat", "\r\n")));
  contents.emplace_back("ramps.bin", ToEncode(5, Ramps(6000)));
  contents.emplace_back("noise.bin", ToEncode(6, PseudoRandom(3000, 7)));
  contents.emplace_back("largest.bin", ToEncode(8, Bytes(65535, 0)));
  return contents;
}

// The packer's inputs: four bytes that choose the edits, then an image.
std::vector<std::pair<std::string, Bytes>> PackInputs(
    const std::vector<std::pair<std::string, Bytes>>& images) {
  std::vector<std::pair<std::string, Bytes>> inputs;
  uint8_t seed = 1;
  for (const auto& [name, image] : images) {
    Bytes input = {seed, (uint8_t)(seed * 7), 0x5A, 0xC3};
    input.insert(input.end(), image.begin(), image.end());
    inputs.emplace_back(name, input);
    ++seed;
  }
  return inputs;
}

// Patches of stored text, pictures and nothing, and one cut short.
std::vector<std::pair<std::string, Bytes>> Patches() {
  Bytes text = NumberedLines(80, "the inn, the road north, the inn again", "\r\n");
  Bytes edited = NumberedLines(80, "the tavern, the road north, the tavern again", "\r\n");
  Bytes whole = zelvrin_test::MakePatch({{0, 1, text, edited},
                                         {0, 2, Ramps(3000), Ramps(3100)},
                                         {1, 0, Bytes(), PseudoRandom(200, 3)},
                                         {63, 335, PseudoRandom(500, 4), Bytes()}});
  Bytes cut(whole.begin(), whole.begin() + (long)whole.size() / 2);
  return {{"four_files.bps", whole},
          {"one_file.bps", zelvrin_test::MakePatch({{2, 17, text, edited}})},
          {"no_file.bps", zelvrin_test::MakePatch({})},
          {"cut_short.bps", cut}};
}

void Write(const fs::path& dir, const std::vector<std::pair<std::string, Bytes>>& files) {
  for (const auto& [name, bytes] : files)
    zelvrin_test::WriteFileBytes((dir / name).string(), bytes);
}

// Images that other tools made: real layouts, though none holds this volume.
void CopyRealImages(const fs::path& from, const std::vector<fs::path>& to) {
  std::error_code ec;
  if (!fs::is_directory(from, ec)) return;
  for (const auto& e : fs::directory_iterator(from)) {
    if (!e.is_regular_file() || e.path().extension() != ".d88") continue;
    for (const fs::path& dir : to) {
      fs::path copy = dir / ("realworld_" + e.path().filename().string());
      fs::copy_file(e.path(), copy, fs::copy_options::overwrite_existing);
      // The originals may be read-only; the fuzzer may rewrite its corpus.
      fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    }
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: make_fuzz_seeds OUT [REALWORLD]\n");
    return 1;
  }
  try {
    fs::path out = argv[1];
    fs::path images = out / "d88_image", streams = out / "lzss_decoder",
             chains = out / "lzss_decoders_agree", contents = out / "lzss_round_trip",
             tool = out / "zelvrin", pack = out / "pack", patches = out / "bps_patch";
    for (const fs::path& dir : {images, streams, chains, contents, tool, pack, patches}) {
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
    std::vector<std::pair<std::string, Bytes>> imageSeeds = Images();
    Write(images, imageSeeds);
    Write(tool, imageSeeds);
    Write(pack, PackInputs(imageSeeds));
    Write(streams, Streams());
    Write(chains, Chains());
    Write(contents, Contents());
    Write(patches, Patches());
    if (argc == 3) CopyRealImages(argv[2], {images, tool});
  } catch (const std::exception& e) {
    fprintf(stderr, "make_fuzz_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
