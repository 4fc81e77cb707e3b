// Problem and note lines on standard error.
#include "volume/problems.h"

#include <cstdarg>
#include <cstdio>

static const char* g_program = "zelvrin";
static int g_problemCount = 0;

static void Write(const char* subject, const char* format, va_list args) {
  fprintf(stderr, "%s: %s: ", g_program, subject);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
}

void ResetProblems(const char* program) {
  g_program = program;
  g_problemCount = 0;
}

void ReportProblem(const char* subject, const char* format, ...) {
  ++g_problemCount;
  va_list args;
  va_start(args, format);
  Write(subject, format, args);
  va_end(args);
}

void ReportNote(const char* subject, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(subject, format, args);
  va_end(args);
}

int GetProblemCount() {
  return g_problemCount;
}
