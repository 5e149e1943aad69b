// The list of areas to scan: area lines of zamp.cfg and squish.cfg
// (ECHOAREA, BADAREA, DUPEAREA) and the lines of an areas.bbs file.
//
// The list keeps the order in which areas were first read. The personal area
// never enters it. Areas are found by tag without regard to letter case.
#pragma once

#include <cstdint>

struct ZampConfig;

// ScanArea::flags
constexpr uint8_t AREA_PASSTHRU = 0x01;  // passthru area, never scanned
constexpr uint8_t AREA_VISITED = 0x02;   // already handled in this run
constexpr uint8_t AREA_EXCLUDED = 0x04;  // DUPEAREA or EXCLUDE pattern: never scanned
constexpr uint8_t AREA_FORCED = 0x08;    // FORCE pattern: scanned in echotoss mode too

constexpr int AREA_TAG_MAX = 59;
constexpr int AREA_PATH_MAX = 79;

struct ScanArea {
  char tag[AREA_TAG_MAX + 1];
  // Squish, JAM: base name of the files (".sqi", ".jdx" etc. appended);
  // *.MSG: the directory. Never ends in a path separator.
  char path[AREA_PATH_MAX + 1];
  uint16_t type;  // AREA_TYPE_MSGDIR, _SQUISH or _JAM, passed to apiOpenArea
  uint8_t flags;
  ScanArea* next;
};

// Adds an area from the rest of an area line ("["description"] TAG PATH
// [flags]"; "-$" marks a Squish base, "-b Jam" or "-J" a JAM base). The tag is
// cut to 59 characters. Returns the new area, or null when nothing was added
// (a word missing, the personal area, a path too long, no memory). `rest` may
// be cut into words.
ScanArea* addEchoArea(ZampConfig& cfg, char* rest);

// Reads cfg.areasBbsPath (or the same name beside squish.cfg).
void readAreasBbs(ZampConfig& cfg);

// Adds or completes an area from one areas.bbs line ("[$!#]PATH TAG ...";
// "$" marks a Squish base, "!" a JAM base, "#" a passthru area).
// Returns the area added or completed, or null.
ScanArea* addBbsArea(ZampConfig& cfg, char* line);

// First area whose tag equals `text` without regard to case, after one
// trailing line feed is removed from `text` (in place) and the rest cut to
// 59 characters like the stored tags; null when none.
ScanArea* findAreaByTag(ScanArea* list, char* text);

// The same answer as findAreaByTag over cfg.areas, through the tag index.
ScanArea* lookupAreaTag(const ZampConfig& cfg, char* text);

// Frees every area of the list and empties it.
void releaseAreas(ZampConfig& cfg);

// Case-insensitive comparison of two paths in which "/" and "\" are the same
// character. True when equal.
bool samePath(const char* a, const char* b);
