// Whole files, folders, the scratch folder and the shared folder.
#include "tests/support/files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

#ifndef ZELVRIN_SHARED_DIR
// With no value from the build, SharedDir can only find a folder through the environment.
#define ZELVRIN_SHARED_DIR ""
#endif

namespace zelvrin_test {

namespace fs = std::filesystem;

bool ReadWholeFile(const std::string& path, Bytes* bytes) {
  // Cleared first, so a failed read can still leave the bytes read before the error.
  bytes->clear();
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), f)) > 0)
    bytes->insert(bytes->end(), chunk, chunk + got);
  // fread returns 0 both at the end of the file and on an error, so ferror tells the two apart. An
  // empty file gives true.
  bool whole = !ferror(f);
  fclose(f);
  return whole;
}

Bytes ReadFileBytes(const std::string& path) {
  Bytes bytes;
  if (!ReadWholeFile(path, &bytes)) throw std::runtime_error("cannot read " + path);
  return bytes;
}

bool WriteWholeFile(const std::string& path, const uint8_t* bytes, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  // A size of zero skips fwrite and leaves an empty file. fclose runs either way, and its result
  // counts because buffered bytes are written out at close.
  bool written = size == 0 || fwrite(bytes, 1, size, f) == size;
  return fclose(f) == 0 && written;
}

void WriteFileBytes(const std::string& path, const uint8_t* bytes, size_t size) {
  if (!WriteWholeFile(path, bytes, size)) throw std::runtime_error("cannot write " + path);
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  WriteFileBytes(path, bytes.data(), bytes.size());
}

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  // Throws std::filesystem::error when the folder cannot be opened.
  for (const auto& entry : fs::directory_iterator(path))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

ScratchFolder::ScratchFolder(const std::string& prefix) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned made = 0;
  std::random_device device;
  // The counter shifted to bit 40 makes two folders made one right after another seed differently,
  // even if the other two sources repeat.
  std::mt19937_64 rng(device() ^
                      (uint64_t)std::chrono::steady_clock::now().time_since_epoch().count() ^
                      (uint64_t)++made << 40);
  const fs::path root = fs::temp_directory_path();
  // create_directory returns false when the name already exists, so a clash draws a new name, up
  // to 100 times before throwing.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + "-";
    for (int i = 0; i < 6; ++i) name += kLetters[rng() % 36];
    std::error_code ec;
    if (fs::create_directory(root / name, ec)) {
      path_ = (root / name).string();
      // Replaces all permission bits with the owner's, so group and others lose any access.
      fs::permissions(path_, fs::perms::owner_all, ec);
      return;
    }
  }
  throw std::runtime_error("cannot create a scratch folder in " + root.string());
}

// Every error goes into `ec`, so the destructor never throws, even when the folder cannot be
// removed.
ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  // A folder that a test made read-only must be writable again to be emptied.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void ScratchFolder::Empty() const {
  // With no error_code, a failure here throws std::filesystem::filesystem_error.
  for (const auto& entry : fs::directory_iterator(path_)) fs::remove_all(entry.path());
}

std::string SharedDir() {
  const char* env = getenv("ZELVRIN_SHARED_DIR");
  // An environment variable that is set but empty falls back to the build's folder.
  std::string dir = env && *env ? env : ZELVRIN_SHARED_DIR;
  std::error_code ec;
  return !dir.empty() && fs::is_directory(dir, ec) ? dir : "";
}

}  // namespace zelvrin_test
