// Pages mapped ahead of a program's writes: the whole pages inside the range
// become resident, and no byte changes, inside it or beside it.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>

namespace {

TEST(PrepareToWrite, MapsTheWholePagesInsideAndChangesNothing) {
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  const size_t pages = 8;
  uint8_t* base = (uint8_t*)mmap(nullptr, pages * page, PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, (void*)base);
  // The first page holds bytes of its own; the others have never been touched.
  memset(base, 0x5A, page);

  // From inside the first page to inside the last: pages 1 to 6 lie wholly
  // inside the range.
  errno = 1234;
  bool done = PrepareToWrite(base + 100, pages * page - 100 - 50);
  EXPECT_EQ(1234, errno);
  if (!done) {
    munmap(base, pages * page);
    GTEST_SKIP() << "this kernel cannot map pages ahead (MADV_POPULATE_WRITE is Linux 5.14)";
  }
  unsigned char resident[pages];
  ASSERT_EQ(0, mincore(base, pages * page, resident));
  for (size_t i = 1; i + 1 < pages; ++i) EXPECT_TRUE(resident[i] & 1) << "page " << i;
  EXPECT_FALSE(resident[pages - 1] & 1) << "the last page lies partly outside the range";
  for (size_t i = 0; i < page; ++i) ASSERT_EQ(0x5A, base[i]) << i;
  for (size_t i = page; i < pages * page; ++i) ASSERT_EQ(0, base[i]) << i;
  munmap(base, pages * page);
}

TEST(PrepareToWrite, RangesWithoutAWholePageAreLeftAlone) {
  static uint8_t bytes[64];
  const struct {
    const char* what;
    void* start;
    size_t size;
  } cases[] = {
      {"nothing", nullptr, 0},
      {"no address", nullptr, 1 << 20},
      {"less than a page", bytes, sizeof(bytes)},
      {"an empty range", bytes, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(PrepareToWrite(c.start, c.size));
  }
}

}  // namespace

#else

TEST(PrepareToWrite, DoesNothingHere) {
  static uint8_t bytes[1 << 16];
  EXPECT_FALSE(PrepareToWrite(bytes, sizeof(bytes)));
}

#endif
