// Files for tests, fuzz targets and benchmarks: whole files read and
// written, a folder's names, a scratch folder that goes away with everything
// in it, and the workplace's shared folder. Nothing here needs GoogleTest.
#ifndef ZELVRIN_TESTS_SUPPORT_FILES_H_
#define ZELVRIN_TESTS_SUPPORT_FILES_H_

#include <string>
#include <vector>

#include "tests/support/test_content.h"

namespace zelvrin_test {

// Every byte of the file at `path` into *bytes; false when it cannot be
// opened or read to its end.
bool ReadWholeFile(const std::string& path, Bytes* bytes);
// The same, throwing std::runtime_error when the file cannot be read.
Bytes ReadFileBytes(const std::string& path);
// Creates or truncates the file at `path` with `size` bytes; false when it
// cannot be created, written or closed.
bool WriteWholeFile(const std::string& path, const uint8_t* bytes, size_t size);
inline bool WriteWholeFile(const std::string& path, const Bytes& bytes) {
  return WriteWholeFile(path, bytes.data(), bytes.size());
}
// The same, throwing std::runtime_error when the file cannot be written.
void WriteFileBytes(const std::string& path, const Bytes& bytes);
void WriteFileBytes(const std::string& path, const uint8_t* bytes, size_t size);

// The names in the folder at `path`, "." and ".." left out, sorted.
std::vector<std::string> ListFolder(const std::string& path);

// A fresh empty folder under the system's temporary folder (TMPDIR where it
// is set), named `prefix` and six random characters, readable by its owner
// alone; removed with everything in it by the destructor. Throws
// std::runtime_error when it cannot be created.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix = "zelvrin");
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // The names in the folder, sorted.
  std::vector<std::string> List() const { return ListFolder(path_); }
  // Removes everything in the folder, keeping the folder.
  void Empty() const;

 private:
  std::string path_;
};

// Where ../shared of the workplace lies (realworld/ and vectors/):
// ZELVRIN_SHARED_DIR from the environment when set, else the folder the build
// was configured with; "" when it is absent.
std::string SharedDir();

}  // namespace zelvrin_test

#endif  // ZELVRIN_TESTS_SUPPORT_FILES_H_
