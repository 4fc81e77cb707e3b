// Runs zelvrin or zelvrin-pack in this process (POSIX): in a folder, with a
// table of file system calls of the test's choosing, standard output and
// error caught.
#ifndef ZELVRIN_TESTS_SUPPORT_IN_PROCESS_H_
#define ZELVRIN_TESTS_SUPPORT_IN_PROCESS_H_

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace zelvrin_test {

struct InProcessRun {
  int status = -1;  // -1 when the folder could not be entered
  std::string out, err;
};

// A program's run function: RunZelvrin or RunZelvrinPack.
using RunFunction = int (*)(int argc, char* argv[], const FileSystem& fs);

// Runs `program` with `args` (its name first) in the folder `dir`, and
// returns to the folder it started in. What the run prints goes to two
// files beside the folder's own, under names that begin with "..", and is
// read back and removed.
InProcessRun RunInProcess(RunFunction program, const std::vector<std::string>& args,
                          const std::string& dir, const FileSystem& fs = kSystemFileSystem);

}  // namespace zelvrin_test

#endif  // ZELVRIN_TESTS_SUPPORT_IN_PROCESS_H_
