// What the fuzz targets that run a whole program in-process share: the
// programs' output silenced, and broken invariants still reported.
#ifndef ZELVRIN_FUZZ_SILENCE_PROGRAMS_H_
#define ZELVRIN_FUZZ_SILENCE_PROGRAMS_H_

#include <unistd.h>

#include <cstdint>
#include <cstdio>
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

#endif  // ZELVRIN_FUZZ_SILENCE_PROGRAMS_H_
