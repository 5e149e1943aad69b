// Placeholder until the Squish backend lands: every open fails cleanly.
#include "src/backends.h"

AreaHandle* squishOpenArea(const char*, uint16_t, uint16_t) {
  apiError = AERR_NO_ENTRY;
  return nullptr;
}
int squishDeleteArea(const char*) { return 0; }
int squishAreaExists(const char*) { return 0; }
void squishCloseAllAreas() {}
