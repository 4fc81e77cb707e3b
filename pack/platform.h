// What the packer needs of the file system, on POSIX systems and on Windows.
// Each returns 0 or the error's errno value where it can fail.
#ifndef ZELVRIN_PACK_PLATFORM_H_
#define ZELVRIN_PACK_PLATFORM_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Every byte of the file `path`.
int ReadWholeFile(const char* path, std::vector<uint8_t>* bytes);

// Whether the two paths lead to one file: the same name, a hard link, a
// symbolic link to it, or the same name in another letter case where the
// file system ignores case.
bool IsSameFile(const char* first, const char* second);

// The names in the current folder that the naming rule makes, by disk index
// and slot.
void ListOutputNames(std::map<std::pair<int, int>, std::string>* names);

// Creates a new file beside `path` (in its folder, under a name of its own),
// writes `bytes` to it and closes it; *temp is its path. On a failure the
// file is gone again.
int WriteTemporaryFile(const char* path, const std::vector<uint8_t>& bytes, std::string* temp);

// Puts `from` in the place of `to`, replacing what stands there, in one step.
int MoveIntoPlace(const char* from, const char* to);

void RemoveFile(const char* path);

#endif  // ZELVRIN_PACK_PLATFORM_H_
