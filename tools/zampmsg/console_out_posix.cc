// Standard output as the bytes given: terminals take UTF-8.
#include <cstdio>

#include "tools/zampmsg/console_out.h"

void writeOut(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }
