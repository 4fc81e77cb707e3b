// Scenarios for the end-to-end tests: an image, what a run of zelvrin on it
// must print and write, and the GoogleTest checks that hold a run of the
// built binary in a fresh folder against it, row by row.
#ifndef ZELVRIN_TESTS_SUPPORT_SCENARIO_H_
#define ZELVRIN_TESTS_SUPPORT_SCENARIO_H_

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/image_builder.h"
#include "tests/support/run_tool.h"

namespace zelvrin_test {

// The image lies in the run's own folder under a name the tool never makes,
// and is passed by that relative name, which every launcher understands.
extern const char kImageName[];

using Files = std::map<std::string, Bytes>;

struct Expectation {
  std::string out;  // "\n" line ends; see Console()
  std::string err;
  int status = 0;
  Files files;  // every file the run leaves, the image aside
};

struct Scenario {
  Bytes image;
  Expectation expect;
};

// Builds a multi-disk image from files laid on each disk's volume, and what a
// run on it must print and write. Damage is done through Disk() afterwards,
// with the expectations adjusted to match.
class ImageMaker {
 public:
  explicit ImageMaker(int disks = 1) : disks_((size_t)disks) {}

  VolumeBuilder& Disk(int disk) { return disks_.at((size_t)disk); }

  int Stored(int disk, int slot, int start, const Bytes& content);
  int Compressed(int disk, int slot, int start, const Bytes& content, bool literalsOnly = false);
  // Header and body as given, over `sectors` sectors (-1: as many as they
  // fill); the run must write `content`.
  int Add(int disk, int slot, int start, const Bytes& file, int sectors, int packedSize,
          const Bytes& content);

  void Line(int disk, int slot, const std::string& line) { lines_[{disk, slot}] = line; }
  Bytes& File(int disk, int slot) { return files_.at({disk, slot}); }
  void SetFile(int disk, int slot, const Bytes& content) { files_[{disk, slot}] = content; }
  void Problem(int disk, int slot, const std::string& text);
  void DiskProblem(int disk, const std::string& text);
  // What the chain of disks left unwalked: said before anything else.
  void ChainProblem(int diskNumber, const std::string& text);
  // A disk the run never lists: none of its lines, files or problems appear.
  void Unlisted(int disk);

  Scenario Make() const;

 private:
  std::vector<VolumeBuilder> disks_;
  std::map<std::pair<int, int>, std::string> lines_;
  std::map<std::pair<int, int>, Bytes> files_;
  std::multimap<std::pair<int, int>, std::string> problems_;  // in the order of the walk
};

// Writes `image` into the folder as kImageName and runs the tool there on it.
ToolRun RunOnImage(const ScratchFolder& dir, const Bytes& image);

// Every name in the folder but the image must be an expected file with the
// expected bytes; names in `unread` must be there but are not read (a
// directory, a link to a device).
void ExpectFiles(const ScratchFolder& dir, const Files& files,
                 const std::set<std::string>& unread = {});
// The run's status, both streams and the folder's files are what `expect` says.
void ExpectRun(const ScratchFolder& dir, const ToolRun& run, const Expectation& expect,
               const std::set<std::string>& unread = {});
// Runs the tool on the scenario's image in a fresh folder and checks the run.
void CheckScenario(const Scenario& s);

// One row of a table of scenarios, and the table checked row by row.
struct Row {
  const char* what;
  Scenario scenario;
};
void CheckRows(const std::vector<Row>& rows);

}  // namespace zelvrin_test

#endif  // ZELVRIN_TESTS_SUPPORT_SCENARIO_H_
