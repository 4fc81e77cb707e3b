// What the fuzz targets that run a whole program in-process share: the
// programs' output silenced, and files and folders of a scratch folder.
#ifndef ZELVRIN_FUZZ_FUZZ_FILES_H_
#define ZELVRIN_FUZZ_FUZZ_FILES_H_

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"

#if !defined(ZELVRIN_LIBFUZZER)
// Present when a sanitizer runtime is linked in.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));
#endif

// Discards the programs' standard output and error, where every run prints
// its report lines and problems, and keeps a stream for broken invariants.
inline void SilencePrograms(int* argc, char*** argv) {
  int kept = dup(2);
  FILE* report = kept >= 0 ? fdopen(kept, "w") : nullptr;
  if (report) FuzzReportStream() = report;
#if defined(ZELVRIN_LIBFUZZER)
  // libFuzzer does the silencing itself and keeps its own messages and the
  // sanitizers' reports on a copy of standard error. Flags given on the
  // command line come later and win.
  static char closeFds[] = "-close_fd_mask=3";
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, closeFds);
  args.push_back(nullptr);
  *argc = (int)args.size() - 1;
  *argv = args.data();
#else
  (void)argc;
  (void)argv;
  if (__sanitizer_set_report_fd && kept >= 0)
    __sanitizer_set_report_fd(reinterpret_cast<void*>((intptr_t)kept));
  FUZZ_CHECK(freopen("/dev/null", "w", stdout) && freopen("/dev/null", "w", stderr),
             "cannot send the programs' output to /dev/null");
#endif
}

// Every byte of a file; nothing when it cannot be read.
inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), f)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  fclose(f);
  return bytes;
}

inline void WriteAll(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr, "cannot write %s", path.c_str());
  bool ok = size == 0 || fwrite(data, 1, size, f) == size;
  FUZZ_CHECK(fclose(f) == 0 && ok, "cannot write %s", path.c_str());
}

inline bool HoldsBytes(const std::string& path, const uint8_t* data, size_t size) {
  std::vector<uint8_t> got = ReadAll(path);
  return got.size() == size && (size == 0 || memcmp(got.data(), data, size) == 0);
}

// The names in a folder, "." and ".." left out.
inline std::vector<std::string> List(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  FUZZ_CHECK(d != nullptr, "cannot list %s", dir.c_str());
  while (const dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  return names;
}

// A new empty folder under TMPDIR (or /tmp) whose name begins with `prefix`.
inline std::string MakeScratchFolder(const char* prefix) {
  const char* tmp = getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  FUZZ_CHECK(mkdtemp(&root[0]) != nullptr, "cannot create a scratch folder %s", root.c_str());
  return root;
}

#endif  // ZELVRIN_FUZZ_FUZZ_FILES_H_
