// A temporary file beside a file that is to be replaced in one step, and its
// removal on every failure the process can see, the signals that end it
// included (as sort -o, rsync and git do). One at a time per process.
#ifndef ZELVRIN_PLATFORM_TEMPORARY_FILE_H_
#define ZELVRIN_PLATFORM_TEMPORARY_FILE_H_

#include "platform/file_system.h"

// Creates the temporary file beside `newPath`, in its folder, under a name
// of its own: newPath with ".~" and six letters or digits at its end, cut by
// as many characters when its last component has 16 characters or more, so
// that a name the file system takes for newPath it takes for the temporary
// file too. Opened for reading and writing; from then on, until it is moved
// into place or removed, SIGINT, SIGTERM, SIGHUP and the other signals that
// end a process (Ctrl+C and the console's close on Windows) remove it before
// they end the process. Returns 0 or the error's errno value.
int CreateTemporaryFile(const FileSystem& fs, const char* newPath, int* fd);
const char* GetTemporaryPath();
// Puts the temporary file in the place of `newPath`; no signal comes
// between the rename and the end of the cleanup's watch. Returns what the
// rename returned.
int MoveTemporaryIntoPlace(const FileSystem& fs, const char* newPath);
// Removes the temporary file, if there is one.
void RemoveTemporaryFile(const FileSystem& fs);

// Makes SIGINT, SIGTERM, SIGHUP and every other signal that ends a process
// and may be caught (SIGQUIT, SIGALRM, SIGUSR1, ...) remove the temporary
// file and then end the process as they would have: the shell sees the usual
// status. A signal that the process ignores from its start stays ignored
// (nohup). SIGABRT, SIGBUS and SIGSEGV remove it too, best effort.
void RemoveTemporaryFileOnSignals();

#endif  // ZELVRIN_PLATFORM_TEMPORARY_FILE_H_
