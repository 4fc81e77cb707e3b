// floor_writer LIST: the file-system floor of an extraction. Creates and writes
// the files that LIST names, in its order, into the current folder, each with
// one open (exclusive create), one write and one close, and does nothing else:
// no image is read and nothing is decoded. LIST holds one "SIZE NAME" line per
// file, as `find -printf '%s %P\n'` writes it; the bytes written are zeros.
// bench/compare.sh times it beside the tool and `tar -xf`.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define open _open
#define write _write
#define close _close
#else
#include <fcntl.h>
#include <unistd.h>
#endif

// The tool's files are 65,535 bytes at most: one write each.
static char g_zeros[64 * 1024];
static char g_list[4 * 1024 * 1024];

int main(int argc, char* argv[]) {
  FILE* list = argc == 2 ? fopen(argv[1], "rb") : nullptr;
  if (!list) {
    fprintf(stderr, "usage: floor_writer LIST   (lines \"SIZE NAME\")\n");
    return 1;
  }
  size_t length = fread(g_list, 1, sizeof(g_list) - 1, list);
  bool whole = feof(list) != 0;
  fclose(list);
  if (!whole) {
    fprintf(stderr, "floor_writer: %s is larger than %zu bytes\n", argv[1], sizeof(g_list) - 1);
    return 1;
  }
  g_list[length] = '\0';

  for (char* line = g_list; *line != '\0';) {
    char* end = strchr(line, '\n');
    if (end) *end = '\0';
    char* name = strchr(line, ' ');
    if (!name) break;
    long size = strtol(line, nullptr, 10);
    ++name;
#ifdef _WIN32
    int fd = open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, 0666);
#else
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
    bool ok = fd >= 0;
    for (long left = size; ok && left > 0;) {
      long chunk = left < (long)sizeof(g_zeros) ? left : (long)sizeof(g_zeros);
      ok = write(fd, g_zeros, (unsigned)chunk) == chunk;
      left -= chunk;
    }
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (!ok) {
      fprintf(stderr, "floor_writer: cannot write %s\n", name);
      return 1;
    }
    if (!end) break;
    line = end + 1;
  }
  return 0;
}
