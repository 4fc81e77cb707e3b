// The platform layer's copy of an image into the packer's temporary file.
#include "platform/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/files.h"
#include "tests/support/same_bytes.h"
#include "tests/support/test_content.h"

namespace {

using zelvrin_test::Bytes;
using zelvrin_test::ReadFileBytes;
using zelvrin_test::ScratchFolder;

// The source is written, its size taken, and then it may be cut short (as
// another program may cut an image while the packer reads it): a copy of the
// size taken is whole, with its holes read as zeros, or it is EIO, never a
// copy with zeros where bytes were lost.
TEST(CopyFileData, CopiesTheSizeTakenOrFails) {
  const int64_t kSize = 300000;
  const struct {
    const char* what;
    int64_t dataBytes;  // bytes written from the start; a hole after them
    int64_t cutTo;      // the source's length at the copy; -1: not cut
    int expected;
  } cases[] = {
      {"a whole file", kSize, -1, 0},
      {"a file whose tail is a hole", 100000, -1, 0},
      {"a file cut short after its size was taken", kSize, 100000, EIO},
      {"a file cut inside its data", kSize, 150001, EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder dir;
    Bytes data = zelvrin_test::PseudoRandom((size_t)c.dataBytes, 7);
    int from = open(dir.File("from").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    int to = open(dir.File("to").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    ASSERT_EQ(0, kSystemFileSystem.writeAll(from, data.data(), data.size()));
    ASSERT_EQ(0, ftruncate(from, kSize));
    if (c.cutTo >= 0) {
      ASSERT_EQ(0, ftruncate(from, c.cutTo));
    }
    EXPECT_EQ(c.expected, kSystemFileSystem.copyFileData(from, to, kSize));
    close(from);
    close(to);
    if (c.expected != 0) continue;
    Bytes want = data;
    want.resize((size_t)kSize, 0);
    EXPECT_TRUE(zelvrin_test::SameBytes(want, ReadFileBytes(dir.File("to"))));
  }
}

}  // namespace
