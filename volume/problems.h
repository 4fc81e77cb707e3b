// Problems that a program meets: one line each on standard error, and a
// count that turns the exit status from 0 into 2.
#ifndef ZELVRIN_VOLUME_PROBLEMS_H_
#define ZELVRIN_VOLUME_PROBLEMS_H_

#if defined(__GNUC__)
#define ZELVRIN_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define ZELVRIN_PRINTF(f, a)
#endif

// Starts counting afresh; `program` ("zelvrin", "zelvrin-pack") opens every line.
void ResetProblems(const char* program);

// Writes "PROGRAM: SUBJECT: TEXT\n"; the subject is "disk N", an output name
// or a path.
void ReportProblem(const char* subject, const char* format, ...) ZELVRIN_PRINTF(2, 3);
int GetProblemCount();

// Writes "PROGRAM: SUBJECT: TEXT\n" as a note, which is not a problem.
void ReportNote(const char* subject, const char* format, ...) ZELVRIN_PRINTF(2, 3);

#endif  // ZELVRIN_VOLUME_PROBLEMS_H_
