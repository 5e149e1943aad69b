#include "app/area_identity.h"

#include <cstdio>
#include <cstring>

#include "app/area_list.h"
#include "app/config.h"
#include "platform/platform.h"
#include "src/api.h"

namespace {

// What the personal area was found to be; looked up once, and again after
// the transfer may have created it.
enum class Known { NOT_YET, EXISTS, MISSING };
Known personalKnown = Known::NOT_YET;
FileIdentity personalIdentity{};
char personalPath[CONFIG_PATH_MAX + 1];  // what the identity was looked up for
uint16_t personalType = 0;

// The file that stands for an area: a Squish base's data file, a *.MSG
// area's directory.
bool areaIdentity(const char* path, uint16_t type, FileIdentity* out) {
  if (type & AREA_TYPE_SQUISH) {
    char data[CONFIG_PATH_MAX + 8];
    if (std::snprintf(data, sizeof data, "%s.sqd", path) >= static_cast<int>(sizeof data)) {
      return false;
    }
    return pathIdentity(data, out) == 0;
  }
  return pathIdentity(path, out) == 0;
}

}  // namespace

bool isPersonalArea(const ZampConfig& cfg, const ScanArea& area) {
  if (cfg.personalAreaPath[0] == '\0') return false;
  uint16_t type = (cfg.personalAreaType & AREA_TYPE_SQUISH) ? AREA_TYPE_SQUISH
                                                             : AREA_TYPE_MSGDIR;
  if (personalKnown == Known::NOT_YET || type != personalType ||
      std::strcmp(personalPath, cfg.personalAreaPath) != 0) {
    personalType = type;
    std::snprintf(personalPath, sizeof personalPath, "%s", cfg.personalAreaPath);
    personalKnown = areaIdentity(cfg.personalAreaPath, personalType, &personalIdentity)
                        ? Known::EXISTS
                        : Known::MISSING;
  }
  uint16_t areaType = (area.type & AREA_TYPE_SQUISH) ? AREA_TYPE_SQUISH : AREA_TYPE_MSGDIR;
  FileIdentity identity;
  if (personalKnown == Known::EXISTS && areaIdentity(area.path, area.type, &identity)) {
    return sameIdentity(identity, personalIdentity);
  }
  return areaType == personalType && samePath(area.path, cfg.personalAreaPath);
}

void forgetPersonalAreaIdentity() { personalKnown = Known::NOT_YET; }
