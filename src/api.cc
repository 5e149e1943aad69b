/*
 * Routes area calls to the Squish, JAM or *.MSG backend by testing the type bits in a fixed order.
 * Once an area is open, work goes through its opTable, as the kill loop here does. apiInit stores
 * the process-wide settings and arranges for apiShutdown to run at exit.
 */
#include "src/api.h"

#include <cstdlib>

#include "src/backends.h"

uint16_t apiError = AERR_NONE;
uint16_t apiFallbackZone = 0;
uint16_t apiSharingOn = 0;

namespace {

uint16_t requestedVersion = 0;
uint16_t apiVersion = 0;
uint16_t apiSubVersion = 0;
bool exitHandlerRegistered = false;

// atexit takes a function without a result, hence this wrapper.
void closeAreasAtExit() { apiShutdown(); }

}  // namespace

const char* apiErrorName(uint16_t code) {
  // Indexed by code, so the order must follow the AERR_ values; 13 and above give "AERR_?".
  static const char* const names[] = {
      "AERR_NONE",         "AERR_BAD_HANDLE", "AERR_BAD_FILE",     "AERR_NO_MEMORY",
      "AERR_NO_DISK_SPACE", "AERR_NO_ENTRY",  "AERR_BAD_ARGUMENT", "AERR_OPEN_MESSAGES",
      "AERR_NO_LOCK",      "AERR_SHARE",      "AERR_ACCESS",       "AERR_BAD_MESSAGE",
      "AERR_TOO_BIG"};
  if (code < sizeof names / sizeof names[0]) return names[code];
  return "AERR_?";
}

int16_t apiInit(ApiInitInfo* info) {
  requestedVersion = info->requestedVersion;
  apiFallbackZone = info->defaultZone;
  info->haveShare = 1;
  apiSharingOn = 1;
  // For a version outside 2 to 49 the two version fields of info keep what the caller put there.
  if (requestedVersion >= 2 && requestedVersion <= 49) {
    info->apiVersion = apiVersion = 2;
    info->apiSubVersion = apiSubVersion = 0x210;
  }
  // Squish and JAM areas left open must still be closed (index written back,
  // messages being written stored, locks released) when the process ends
  // through exit(), for example after the usage text.
  if (!exitHandlerRegistered) {
    // The flag stays false when atexit fails, so a later apiInit tries again, while success keeps
    // the handler from being registered twice.
    exitHandlerRegistered = std::atexit(closeAreasAtExit) == 0;
  }
  return 0;
}

int16_t apiShutdown() {
  squishCloseAllAreas();
  jamCloseAllAreas();
  return 0;
}

int16_t validateArea(const AreaHandle* area) {
  if (area != nullptr && area->magic == AREA_MAGIC) return 0;
  apiError = AERR_BAD_HANDLE;
  return 1;
}

int16_t validateMsg(const MsgHandle* msg) {
  // The message's own magic is checked before its area pointer is followed.
  if (msg != nullptr && msg->magic == MSG_MAGIC && validateArea(msg->area) == 0) return 0;
  apiError = AERR_BAD_HANDLE;
  return 1;
}

AreaHandle* apiOpenArea(const char* name, uint16_t mode, uint16_t type) {
  if (type & AREA_TYPE_SQUISH) return squishOpenArea(name, mode, type);
  if (type & AREA_TYPE_JAM) return jamOpenArea(name, mode, type);
  if (type & AREA_TYPE_MSGDIR) return msgdirOpen(name, mode, type);
  return nullptr;
}

int16_t apiKillMessages(AreaHandle* area, const uint32_t* uids, uint32_t count, uint8_t* killed) {
  if (validateArea(area)) return -1;
  if (area->areaType & AREA_TYPE_SQUISH) return squishKillMessages(area, uids, count, killed);
  if (count > 0 && uids == nullptr) {
    apiError = AERR_BAD_ARGUMENT;
    return -1;
  }
  // Elsewhere each kill is an update of its own.
  uint16_t first = AERR_NONE;
  for (uint32_t i = 0; i < count; ++i) {
    // Uid 0 counts as not found without a lookup. The number is looked up just before each kill,
    // so numbers found before an earlier kill are not relied on.
    uint32_t number = uids[i] == 0 ? 0 : area->opTable->uidToNumber(area, uids[i], MATCH_EXACT);
    bool done = number != 0 && area->opTable->msgKill(area, number) == 0;
    // apiError is saved at once because later operations may overwrite it. If the first uid is
    // missing and the second kill is refused, AERR_NO_ENTRY is what remains.
    if (!done && first == AERR_NONE) first = number == 0 ? AERR_NO_ENTRY : apiError;
    if (killed != nullptr) killed[i] = done ? 1 : 0;
  }
  // This also clears an old error when all kills succeed or count is 0.
  apiError = first;
  return first == AERR_NONE ? 0 : -1;
}

int apiDeleteArea(const char* name, uint16_t type) {
  if (type & AREA_TYPE_SQUISH) return squishDeleteArea(name);
  if (type & AREA_TYPE_JAM) return jamDeleteArea(name);
  if (type & AREA_TYPE_MSGDIR) return msgdirRemove(name);
  return 0;
}

int16_t apiAreaExists(uint16_t type, const char* name) {
  // The Squish result is reduced to 0 or 1 before narrowing; the other two are cast as they come.
  if (type & AREA_TYPE_SQUISH) return static_cast<int16_t>(squishAreaExists(name) != 0);
  if (type & AREA_TYPE_JAM) return static_cast<int16_t>(jamAreaExists(name));
  if (type & AREA_TYPE_MSGDIR) return static_cast<int16_t>(msgdirExists(name));
  return 0;
}
