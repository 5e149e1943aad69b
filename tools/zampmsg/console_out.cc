/*
 * Formats printf-style text in a stack buffer, or in a string sized from the first result when it
 * does not fit, and passes it to writeOut in one call.
 */
#include "tools/zampmsg/console_out.h"

#include <cstdarg>
#include <cstdio>

void outputf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so a second pass needs this copy.
  va_copy(again, args);
  char buffer[1024];
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (n < static_cast<int>(sizeof buffer)) {
    writeOut(std::string(buffer, static_cast<size_t>(n)));
  } else {
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, again);
    text.resize(static_cast<size_t>(n));
    writeOut(text);
  }
  va_end(again);
}
