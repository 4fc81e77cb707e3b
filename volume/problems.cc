// Problem and note lines on standard error.
#include "volume/problems.h"

#include <cstdarg>
#include <cstdio>

static void Write(const char* program, const char* subject, const char* format, va_list args) {
  fprintf(stderr, "%s: %s: ", program, subject);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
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
