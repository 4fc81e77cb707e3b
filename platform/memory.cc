// Mapping pages ahead of a program's writes: madvise(MADV_POPULATE_WRITE) on
// Linux, nothing elsewhere.
#include "platform/memory.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; a kernel before it answers EINVAL
#endif
#endif

bool PrepareToWrite(void* start, size_t size) {
#if defined(__linux__)
  const long page = sysconf(_SC_PAGESIZE);
  if (start == nullptr || page <= 0) return false;
  // Only whole pages: the pages at either end may hold other data, which the
  // call would not change either, but they are the caller's to touch.
  const uintptr_t mask = (uintptr_t)page - 1;
  const uintptr_t first = ((uintptr_t)start + mask) & ~mask;
  const uintptr_t end = ((uintptr_t)start + size) & ~mask;
  if (end <= first) return false;
  const int saved = errno;
  const bool done = madvise((void*)first, end - first, MADV_POPULATE_WRITE) == 0;
  errno = saved;
  return done;
#else
  (void)start;
  (void)size;
  return false;
#endif
}
