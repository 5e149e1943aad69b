// What the Squish and JAM backends share in opening and closing an area: the
// open modes of apiOpenArea, and the list of a backend's open areas that
// apiShutdown closes when a caller left them open.
#pragma once

#include <cstdint>

#include "src/api.h"

// How a backend makes a base over files it may find there.
enum class CreateMode {
  replace,        // an existing base is emptied (AREA_MAKE_NEW)
  createIfEmpty,  // only a missing base, or one whose making never finished, is made
};

// Opens the base as `mode` asks (AREA_MUST_EXIST, AREA_MAKE_NEW,
// AREA_OPEN_OR_MAKE) through the backend's two steps; 1 when it is open.
// AREA_OPEN_OR_MAKE makes only a base that is not there (the open's
// AERR_NO_ENTRY): one that is damaged or busy is left alone. Another mode
// gives AERR_NO_ENTRY.
int openAreaInMode(AreaHandle* area, const char* basePath, uint16_t mode,
                   int (*openExisting)(AreaHandle* area, const char* basePath),
                   int (*create)(AreaHandle* area, const char* basePath, CreateMode how));

// A backend's open areas, newest first, linked through a field of its own
// area data.
struct OpenAreaList {
  AreaHandle* first;
  AreaHandle** (*link)(AreaHandle* area);  // the area's link to the next one
};

void addOpenArea(OpenAreaList& list, AreaHandle* area);
// Takes `area` off the list; 0 when it was not on it.
int removeOpenArea(OpenAreaList& list, AreaHandle* area);
