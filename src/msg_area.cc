// Placeholder until the *.MSG backend lands: every open fails cleanly.
#include "src/backends.h"

AreaHandle* msgdirOpen(const char*, uint16_t, uint16_t) {
  apiError = AERR_NO_ENTRY;
  return nullptr;
}
int msgdirRemove(const char*) { return 1; }
int msgdirExists(const char*) {
  apiError = AERR_NONE;
  return 0;
}
