// What both programs do first, before they open any file.
#ifndef ZELVRIN_PLATFORM_PROGRAM_START_H_
#define ZELVRIN_PLATFORM_PROGRAM_START_H_

// Opens each standard descriptor that is closed on the null device, so that no
// file the program opens takes its place and receives report lines or
// messages (standard output read-only, so that writing the report still fails
// and is reported). Ignores SIGPIPE, so that a reader of the report that goes
// away shows as a failed write, and SIGXFSZ, so that a write past the file
// size limit fails with EFBIG and is reported like any other failed write.
// Nothing on Windows, which has neither signal.
void StartProgram();

#endif  // ZELVRIN_PLATFORM_PROGRAM_START_H_
