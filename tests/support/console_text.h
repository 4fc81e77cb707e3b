// What the programs write, as tests, fuzz targets and the page's helpers
// expect it: output names and their rule, report lines, the open error's
// Shift_JIS bytes, and the line ends of a console. Written from the format
// as it is documented, apart from the programs' own code, so that the two
// are held against each other. Nothing here needs GoogleTest.
#ifndef ZELVRIN_TESTS_SUPPORT_CONSOLE_TEXT_H_
#define ZELVRIN_TESTS_SUPPORT_CONSOLE_TEXT_H_

#include <string>

namespace zelvrin_test {

// The output name of disk `disk` (0-based), slot `slot`: the character of
// code 65 + disk, then the slot in three digits.
std::string OutputName(int disk, int slot);
// Whether a name is one that the naming rule makes (disk codes 65 to 128,
// slots 000 to 335).
bool FollowsNamingRule(const std::string& name);

// The report line of a used entry with directory bytes b0 b1 b2 whose first
// sector gave these sizes: equal sizes for a stored file, which ends with a
// blank; a compressed one ends with both sizes.
std::string ReportLine(int slot, int b0, int b1, int b2, int fileSize, int packedSize);

// "ファイルをオープンできません" and a line end: the 29 bytes, in Shift_JIS,
// that zelvrin writes when it cannot open the image, whatever the console.
extern const char kOpenErrorLine[];

// `text` with every "\n" made "\r\n", as Windows text streams write it.
std::string WithCrLf(const std::string& text);
// `text` as the program under test prints it: with CR LF where
// ZELVRIN_TEST_NEWLINE=crlf says that its text streams end lines so (the
// Windows build), else as it is.
std::string Console(const std::string& text);

}  // namespace zelvrin_test

#endif  // ZELVRIN_TESTS_SUPPORT_CONSOLE_TEXT_H_
