// Problems that a program meets: one line each on standard error, and a
// count that turns the exit status from 0 into 2.
#ifndef ZELVRIN_VOLUME_PROBLEMS_H_
#define ZELVRIN_VOLUME_PROBLEMS_H_

#if defined(__GNUC__)
#define ZELVRIN_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define ZELVRIN_PRINTF(f, a)
#endif

// The problems of one run: made afresh with the program's name ("zelvrin",
// "zelvrin-pack"), which opens every line.
struct Problems {
  const char* program;
  int count;
};

// Writes "PROGRAM: SUBJECT: TEXT\n" and counts it; the subject is "disk N",
// an output name or a path.
void ReportProblem(Problems* problems, const char* subject, const char* format, ...)
    ZELVRIN_PRINTF(3, 4);

// Writes "PROGRAM: SUBJECT: TEXT\n" as a note, which is not a problem.
void ReportNote(const Problems& problems, const char* subject, const char* format, ...)
    ZELVRIN_PRINTF(3, 4);

#endif  // ZELVRIN_VOLUME_PROBLEMS_H_
