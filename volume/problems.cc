// Problem and note lines on standard error.
#include "volume/problems.h"

#include <cstdarg>
#include <cstdio>

// Standard error is unbuffered: a line goes out in one write, so that a
// damaged image's thousands of lines cost one call each and a line is never
// torn apart by another program's output to the same place. A line longer
// than the buffer (a very long path) goes out in parts.
static void Write(const char* program, const char* subject, const char* format, va_list args) {
  char line[1024];
  va_list again;
  va_copy(again, args);
  int head = snprintf(line, sizeof(line), "%s: %s: ", program, subject);
  int text = head >= 0 && head < (int)sizeof(line)
                 ? vsnprintf(line + head, sizeof(line) - (size_t)head, format, args)
                 : -1;
  if (text >= 0 && head + text + 1 < (int)sizeof(line)) {
    line[head + text] = '\n';
    fwrite(line, 1, (size_t)(head + text + 1), stderr);
  } else {
    fprintf(stderr, "%s: %s: ", program, subject);
    vfprintf(stderr, format, again);
    fputc('\n', stderr);
  }
  va_end(again);
}

void ReportProblem(Problems* problems, const char* subject, const char* format, ...) {
  ++problems->count;
  va_list args;
  va_start(args, format);
  Write(problems->program, subject, format, args);
  va_end(args);
}

void ReportNote(const Problems& problems, const char* subject, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(problems.program, subject, format, args);
  va_end(args);
}
