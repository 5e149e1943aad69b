#include "app/version.h"

#include <cstdio>
#include <cstring>

const char* buildDateText() {
  // __DATE__ is "Mmm dd yyyy" with a blank-padded day; the banner wants the
  // day without padding.
  static char text[32];
  if (text[0] == '\0') {
    char month[4] = {0};
    int day = 0, year = 0;
    std::sscanf(__DATE__, "%3s %d %d", month, &day, &year);
    std::snprintf(text, sizeof text, "%s %d %d %s", month, day, year, __TIME__);
  }
  return text;
}
