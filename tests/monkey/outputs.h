// SPDX-License-Identifier: MIT
// What the monkey checks in the files a session asked the program for:
// the PNG of --screenshot and the CSV log of --logging. Each check answers
// an empty text when the file is sound, else what is wrong with it.
#pragma once

#include <string>

namespace monkey {

// A PNG that libpng decodes (checksums included) as 8-bit RGB, not solid
// black, of this size when the size is known (width and height above 0).
std::string check_screenshot_png(const std::string& path, int width, int height);

// Whether the header line opens what one run wrote: a new file's first
// line, none below the rows of an earlier run, either on a FIFO.
enum class Header { first, none, either };

// The rows one run of the program wrote to its log (`text`, without what
// the file held before). Every row has the timestamp, "ravelmon", the
// event and three figures (integers for "sample", empty for "shutdown");
// there is at least one "sample" row, and the one "shutdown" row comes
// last.
std::string check_log_rows(const std::string& text, Header header);

// The header line the program writes, without its line end.
extern const char* const log_header;

}  // namespace monkey
