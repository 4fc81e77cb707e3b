// zelvrin IMAGE: lists and extracts the files of a game's data disks in a D88 image.
#include "tool/zelvrin.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

// A standard descriptor that is closed when the tool starts would be taken by
// the first file it opens, and report lines or messages would land in an
// output file. Each closed one is opened on the null device instead;
// standard output read-only, so that writing the report still fails and is
// reported.
static void KeepStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}
#endif

int main(int argc, char* argv[]) {
#ifndef _WIN32
  KeepStandardDescriptors();
  // A reader of the report that goes away early must not end the extraction,
  // the tool's main job: the failed write is reported at the end instead.
  signal(SIGPIPE, SIG_IGN);
#endif
  return RunZelvrin(argc, argv);
}
