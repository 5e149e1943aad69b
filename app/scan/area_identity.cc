#include "app/scan/area_identity.h"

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
// A JAM personal area's index file, compared with the index a JAM scan holds
// open (no path looked up per area).
bool personalIndexKnown = false;
FileIdentity personalIndexIdentity{};

// The kind of area the type flags open (Squish wins, then JAM, as in the
// API's dispatch).
uint16_t kindOf(uint16_t type) {
  if (type & AREA_TYPE_SQUISH) return AREA_TYPE_SQUISH;
  if (type & AREA_TYPE_JAM) return AREA_TYPE_JAM;
  return AREA_TYPE_MSGDIR;
}

// The file that stands for an area: a Squish base's data file, a JAM base's
// header file, a *.MSG area's directory.
bool areaIdentity(const char* path, uint16_t kind, FileIdentity* out) {
  if (kind == AREA_TYPE_MSGDIR) return pathIdentity(path, out) == 0;
  char file[CONFIG_PATH_MAX + 8];
  const char* extension = kind == AREA_TYPE_SQUISH ? "sqd" : "jhr";
  if (std::snprintf(file, sizeof file, "%s.%s", path, extension) >= static_cast<int>(sizeof file)) {
    return false;
  }
  return pathIdentity(file, out) == 0;
}

// Looks the personal area up unless that was done for the same path and
// type since the last forgetPersonalAreaIdentity.
void refreshPersonal(const ZampConfig& cfg) {
  uint16_t type = kindOf(cfg.personalAreaType);
  if (personalKnown != Known::NOT_YET && type == personalType &&
      std::strcmp(personalPath, cfg.personalAreaPath) == 0) {
    return;
  }
  personalType = type;
  std::snprintf(personalPath, sizeof personalPath, "%s", cfg.personalAreaPath);
  personalKnown = areaIdentity(cfg.personalAreaPath, personalType, &personalIdentity)
                      ? Known::EXISTS
                      : Known::MISSING;
  personalIndexKnown = false;
  char index[CONFIG_PATH_MAX + 8];
  if (personalKnown == Known::EXISTS && personalType == AREA_TYPE_JAM &&
      std::snprintf(index, sizeof index, "%s.jdx", cfg.personalAreaPath) < static_cast<int>(sizeof index)) {
    personalIndexKnown = pathIdentity(index, &personalIndexIdentity) == 0;
  }
}

}  // namespace

bool isPersonalJamArea(const ZampConfig& cfg, const ScanArea& area, const FileIdentity& index) {
  if (cfg.personalAreaPath[0] == '\0') return false;
  refreshPersonal(cfg);
  // A JAM base is never the same as a Squish base or a *.MSG directory.
  if (personalType != AREA_TYPE_JAM) return false;
  if (personalIndexKnown) return sameIdentity(index, personalIndexIdentity);
  return isPersonalArea(cfg, area);
}

bool isPersonalArea(const ZampConfig& cfg, const ScanArea& area) {
  if (cfg.personalAreaPath[0] == '\0') return false;
  refreshPersonal(cfg);
  uint16_t areaType = kindOf(area.type);
  FileIdentity identity;
  if (personalKnown == Known::EXISTS && areaIdentity(area.path, areaType, &identity)) {
    return sameIdentity(identity, personalIdentity);
  }
  return areaType == personalType && samePath(area.path, cfg.personalAreaPath);
}

void forgetPersonalAreaIdentity() { personalKnown = Known::NOT_YET; }
