// Scenarios: what a run must give, and the checks of a run against it.
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/console_text.h"
#include "tests/support/lzss_encoder.h"
#include "tests/support/same_bytes.h"

namespace zelvrin_test {

// RunOnImage writes the image into each run's folder under this name, and ExpectFiles leaves it
// out of the names it compares.
const char kImageName[] = "image.d88";

int ImageMaker::Stored(int disk, int slot, int start, const Bytes& content) {
  // The header holds sizes in 16 bits, so content must stay under 65536 bytes. Equal packed and
  // file sizes mark the body stored.
  uint16_t size = (uint16_t)content.size();
  return Add(disk, slot, start, Join(FileHeaderBytes(size, size), content), -1, size, content);
}

int ImageMaker::Compressed(int disk, int slot, int start, const Bytes& content, bool literalsOnly) {
  LzssEncodeOptions options;
  options.literalsOnly = literalsOnly;
  Bytes stream = EncodeLzss(content, options);
  // A stream exactly as long as its content would read as stored, so the packed size is raised by
  // one. For example, 100 bytes of content whose stream is also 100 bytes gets packed size 101 in
  // both the header and the report line.
  uint16_t size = (uint16_t)content.size();
  // Any packedSize other than fileSize marks the body compressed.
  uint16_t packed =
      (uint16_t)stream.size() == size ? (uint16_t)(size + 1) : (uint16_t)stream.size();
  return Add(disk, slot, start, Join(FileHeaderBytes(packed, size), stream), -1, packed, content);
}

int ImageMaker::Add(int disk, int slot, int start, const Bytes& file, int sectors, int packedSize,
                    const Bytes& content) {
  int next = Disk(disk).AddFile(slot, start, file, sectors);
  // With sectors -1 the length is the header and body rounded up to whole 1024-byte sectors: 2056
  // bytes give 3.
  int length = sectors < 0 ? (int)(file.size() + 1023) / 1024 : sectors;
  // The file size is read back from header bytes 4 and 5, low byte first, so `file` needs at least
  // six bytes.
  int fileSize = file[4] | file[5] << 8;
  // The start goes to the report line as its low and high bytes. A later Line() for the same disk
  // and slot replaces this one.
  Line(disk, slot, ReportLine(slot, start & 0xFF, start >> 8, length, fileSize, packedSize));
  files_[{disk, slot}] = content;
  return next;
}

void ImageMaker::Problem(int disk, int slot, const std::string& text) {
  // The multimap sorts by disk, then slot, and keeps equal keys in the order they were added, so
  // problems for one file come out in the order recorded.
  problems_.insert({{disk, slot}, "zelvrin: " + OutputName(disk, slot) + ": " + text + "\n"});
}

void ImageMaker::DiskProblem(int disk, const std::string& text) {
  // Slot -1 sorts ahead of every slot of the same disk, and the disk is printed 1-based: disk 0
  // reads "disk 1".
  problems_.insert({{disk, -1}, "zelvrin: disk " + std::to_string(disk + 1) + ": " + text + "\n"});
}

void ImageMaker::ChainProblem(int diskNumber, const std::string& text) {
  // Key (-1, -1) sorts before every disk's lines, and diskNumber is printed as given, with no 1
  // added.
  problems_.insert({{-1, -1}, "zelvrin: disk " + std::to_string(diskNumber) + ": " + text + "\n"});
}

void ImageMaker::Unlisted(int disk) {
  auto drop = [disk](auto& m) {
    // erase returns the iterator after the removed entry, so the sweep goes on past it. Chain
    // problems, keyed by disk -1, are never dropped by a disk index of 0 or more.
    for (auto it = m.begin(); it != m.end();) it = it->first.first == disk ? m.erase(it) : ++it;
  };
  drop(lines_);
  drop(files_);
  drop(problems_);
}

Scenario ImageMaker::Make() const {
  Scenario s;
  std::vector<Bytes> disks;
  for (const VolumeBuilder& v : disks_) disks.push_back(v.Build());
  // Volumes are concatenated in index order, so maker disk i is the image's volume i + 1.
  s.image = Concat(disks);
  for (const auto& [key, line] : lines_) s.expect.out += line;
  for (const auto& [key, line] : problems_) s.expect.err += line;
  // Any recorded problem makes the expected status 2; none makes it 0.
  s.expect.status = problems_.empty() ? 0 : 2;
  for (const auto& [key, content] : files_)
    s.expect.files[OutputName(key.first, key.second)] = content;
  return s;
}

ToolRun RunOnImage(const ScratchFolder& dir, const Bytes& image) {
  WriteFileBytes(dir.File(kImageName), image);
  return RunTool({kImageName}, dir.path());
}

void ExpectFiles(const ScratchFolder& dir, const Files& files,
                 const std::set<std::string>& unread) {
  std::vector<std::string> names, expectedNames;
  for (const std::string& name : dir.List())
    if (name != kImageName) names.push_back(name);
  for (const auto& [name, content] : files) expectedNames.push_back(name);
  expectedNames.insert(expectedNames.end(), unread.begin(), unread.end());
  std::sort(expectedNames.begin(), expectedNames.end());
  // Names in `unread` only have to be present; their contents are never compared.
  EXPECT_EQ(expectedNames, names) << "files in the working folder";
  for (const auto& [name, content] : files) {
    // symlink_status does not follow links, so a link, even to a regular file, fails here.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.File(name)))) {
      ADD_FAILURE() << name << " is not a regular file";
      continue;
    }
    EXPECT_TRUE(SameBytes(content, ReadFileBytes(dir.File(name)))) << "file " << name;
  }
}

void ExpectRun(const ScratchFolder& dir, const ToolRun& run, const Expectation& expect,
               const std::set<std::string>& unread) {
  EXPECT_EQ(expect.status, run.status);
  EXPECT_TRUE(SameBytes(Console(expect.out), run.out)) << "standard output:\n" << run.out;
  EXPECT_TRUE(SameBytes(Console(expect.err), run.err)) << "standard error:\n" << run.err;
  ExpectFiles(dir, expect.files, unread);
}

void CheckScenario(const Scenario& s) {
  ScratchFolder dir;
  // Each scenario runs in its own fresh folder, so no file left by another run can satisfy the
  // checks.
  ExpectRun(dir, RunOnImage(dir, s.image), s.expect);
}

void CheckRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    // Every failure inside this row's checks carries the row's label.
    SCOPED_TRACE(row.what);
    CheckScenario(row.scenario);
  }
}

}  // namespace zelvrin_test
