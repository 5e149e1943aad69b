// The scanner's settings and their loading: zamp.cfg, then squish.cfg (both
// through the keyword table of config_keywords.h), then areas.bbs, then the
// FORCE and EXCLUDE patterns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/area_list.h"

constexpr int CONFIG_PATH_MAX = 199;  // every path setting
constexpr int USER_NAME_MAX = 35;     // the message header's to-name
constexpr int PATTERN_MAX = 59;

enum : int { MODE_LIST = 1, MODE_MOVE = 2, MODE_COPY = 3 };
enum : int { SCAN_FROM_LASTREAD = 1, SCAN_FROM_ALL = 2 };

constexpr uint32_t DEFAULT_COPY_ATTRIBUTES = 0x10009;  // letters C, P and S

struct UserName {
  char name[USER_NAME_MAX + 1];  // as written, case included
  uint32_t hash;                 // hashName(name)
  uint32_t jamCrc;               // jamCrcString(name), as a JAM index holds it
  UserName* next;
};

struct AreaPattern {
  char text[PATTERN_MAX + 1];  // 2 to 59 characters
  AreaPattern* next;
};

// Areas by tag (case folded), so that areas.bbs and echotoss.log lines find
// their area without walking a list of thousands. Holds the first area of
// each tag.
struct AreaTagIndex {
  ScanArea** slots = nullptr;  // open addressing, capacity a power of two
  size_t capacity = 0;
  size_t count = 0;
};

struct ZampConfig {
  char configPath[CONFIG_PATH_MAX + 1] = "zamp.cfg";
  char echotossPath[CONFIG_PATH_MAX + 1] = "";
  char squishCfgPath[CONFIG_PATH_MAX + 1] = "";
  char areasBbsPath[CONFIG_PATH_MAX + 1] = "";
  char logPath[CONFIG_PATH_MAX + 1] = "";
  char personalAreaPath[CONFIG_PATH_MAX + 1] = "";
  char stateDir[CONFIG_PATH_MAX + 1] = "";  // STATEDIR; "" for the personal area's directory
  uint16_t personalAreaType = 1;  // AREA_TYPE_MSGDIR
  int mode = MODE_COPY;
  bool markReceived = true;
  int scanFrom = SCAN_FROM_LASTREAD;
  uint32_t copyAttributes = DEFAULT_COPY_ATTRIBUTES;
  bool addNotes = true;
  bool addAreaKludge = false;
  UserName* userNames = nullptr;  // in configuration order; the first one gets the summary
  ScanArea* areas = nullptr;      // in reading order
  ScanArea* areasTail = nullptr;
  AreaTagIndex areaIndex;
  // Only while loading: applied to `areas`, then released.
  AreaPattern* forcePatterns = nullptr;
  AreaPattern* excludePatterns = nullptr;
};

// Resets what loading owns, reads cfg.configPath, squish.cfg and areas.bbs and
// applies the FORCE and EXCLUDE patterns. Problems are printed. False when
// the configuration file could not be read (the defaults then stand).
bool loadConfig(ZampConfig& cfg);

// True when any pattern of the list matches the tag ("*X": tag ends in X,
// "X*": tag begins with X, else equal; all without regard to case).
bool matchAreaPattern(const AreaPattern* list, const char* tag);

// Marks the areas that the pattern lists match AREA_EXCLUDED / AREA_FORCED.
void applyAreaPatterns(ZampConfig& cfg);

void releasePatterns(ZampConfig& cfg);
void releaseUserNames(ZampConfig& cfg);
// Releases every list of the configuration.
void releaseConfig(ZampConfig& cfg);
