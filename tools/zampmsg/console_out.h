// Standard output of the verbs that show message text (list, show): UTF-8.
//
// A Windows console shows bytes in its own code page (the OEM one unless set
// otherwise), so there the text reaches the console as UTF-16 and every
// character shows as it is; output sent to a file or a pipe stays UTF-8, as
// on every other system. console_out_posix.cc / console_out_win32.cc.
#pragma once

#include <string>

#include "platform/printf_format.h"

// Writes UTF-8 text to standard output.
void writeOut(const std::string& text);
// printf-style, through writeOut.
void outputf(const char* format, ...) PRINTF_FORMAT(1, 2);
