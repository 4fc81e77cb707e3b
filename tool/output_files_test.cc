// Creating output files in a scratch folder: what a taken name leads to
// decides whether it is replaced or left alone. Links made between two
// creations stand for what a file system that ignores case does to names
// that differ in letter case alone.
#include "tool/output_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/files.h"
#include "tests/support/same_bytes.h"
#include "tests/support/test_content.h"
#include "volume/problems.h"

namespace {

using zelvrin_test::BytesOf;
using zelvrin_test::ReadFileBytes;
using zelvrin_test::SameBytes;
using zelvrin_test::ScratchFolder;
using zelvrin_test::WriteFileBytes;

// Runs in a scratch folder that holds an "image" file, open as the run's
// image, the way the tool keeps it open.
class OutputFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    home_ = cwd;
    ASSERT_EQ(0, chdir(dir_.path().c_str()));
    WriteFileBytes("image", BytesOf("the image"));
    image_ = open("image", O_RDONLY);
    ASSERT_GE(image_, 0);
    StartOutputFiles(&files_, kSystemFileSystem, &problems_, image_);
  }
  void TearDown() override {
    close(image_);
    ASSERT_EQ(0, chdir(home_.c_str()));
  }

  // Creates and writes `name`; returns the problem lines it gave.
  std::string Write(const char* name, int disk, int slot, const std::string& content) {
    ::testing::internal::CaptureStderr();
    int out = CreateOutputFile(&files_, name, disk, slot);
    if (out >= 0) {
      EXPECT_EQ(0,
                WriteOutputFile(files_, out, (const uint8_t*)content.data(), (int)content.size()));
    }
    return ::testing::internal::GetCapturedStderr();
  }

  static ino_t Node(const char* name) {
    struct stat st;
    return lstat(name, &st) == 0 ? st.st_ino : 0;
  }

  ScratchFolder dir_;
  std::string home_;
  int image_ = -1;
  static OutputFiles files_;  // too large for the stack
  Problems problems_ = {"zelvrin", 0};
};

OutputFiles OutputFilesTest::files_;

TEST_F(OutputFilesTest, WhatATakenNameLeadsToDecides) {
  struct {
    const char* what;
    void (*prepare)();  // before the run's first file
    const char* name;
    int disk, slot;
    const char* problem;  // "" when the file is written
  } rows[] = {
      {"a free name", [] {}, "A000", 0, 0, ""},
      {"a plain file from before the run", [] { WriteFileBytes("A001", BytesOf("old")); }, "A001",
       0, 1, ""},
      // The image is A002 from here on.
      {"the image under its own name", [] { ASSERT_EQ(0, rename("image", "A002")); }, "A002", 0, 2,
       "zelvrin: A002: is the image being read; not written\n"},
      {"a hard link to the image", [] { ASSERT_EQ(0, link("A002", "B003")); }, "B003", 1, 3,
       "zelvrin: B003: is the image being read; not written\n"},
      {"a symbolic link to the image", [] { ASSERT_EQ(0, symlink("A002", "A004")); }, "A004", 0, 4,
       ""},
      {"a folder", [] { ASSERT_EQ(0, mkdir("A005", 0700)); }, "A005", 0, 5,
       "zelvrin: A005: cannot create file: Is a directory\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    row.prepare();
    EXPECT_EQ(row.problem, Write(row.name, row.disk, row.slot, row.what));
    if (*row.problem == '\0') {
      struct stat st;
      ASSERT_EQ(0, lstat(row.name, &st));
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_TRUE(SameBytes(BytesOf(row.what), ReadFileBytes(row.name)));
    }
  }
  // Neither the image nor its links were written through.
  EXPECT_TRUE(SameBytes(BytesOf("the image"), ReadFileBytes("A002")));
  EXPECT_TRUE(SameBytes(BytesOf("the image"), ReadFileBytes("B003")));
}

// a007 made a name of A007 after A007 was written, as case folding does:
// the 33rd disk's file is refused. A name that leads to a file of another
// slot is not one of the folding pairs and is simply replaced.
TEST_F(OutputFilesTest, FilesOfThisRunAreNeverReplaced) {
  EXPECT_EQ("", Write("A007", 0, 7, "first disk"));
  EXPECT_EQ("", Write("A008", 0, 8, "first disk, slot 8"));
  ASSERT_EQ(0, link("A007", "a007"));
  EXPECT_EQ("zelvrin: a007: would replace A007 written earlier in this run; not written\n",
            Write("a007", 32, 7, "33rd disk"));
  EXPECT_TRUE(SameBytes(BytesOf("first disk"), ReadFileBytes("A007")));

  ASSERT_EQ(0, link("A008", "b007"));
  EXPECT_EQ("", Write("b007", 33, 7, "34th disk"));
  EXPECT_TRUE(SameBytes(BytesOf("first disk, slot 8"), ReadFileBytes("A008")));
  EXPECT_NE(Node("A008"), Node("b007"));

  // A new run may replace what the last one wrote.
  StartOutputFiles(&files_, kSystemFileSystem, &problems_, image_);
  EXPECT_EQ("", Write("a007", 32, 7, "next run"));
  EXPECT_TRUE(SameBytes(BytesOf("first disk"), ReadFileBytes("A007")));
  EXPECT_TRUE(SameBytes(BytesOf("next run"), ReadFileBytes("a007")));
}

}  // namespace
