/*
 * Chooses between a backend's open and create callbacks by mode, and chains open areas through a
 * link each area supplies.
 */
#include "src/open_areas.h"

int openAreaInMode(AreaHandle* area, const char* basePath, uint16_t mode,
                   int (*openExisting)(AreaHandle* area, const char* basePath),
                   int (*create)(AreaHandle* area, const char* basePath, CreateMode how)) {
  switch (mode) {
    case AREA_MUST_EXIST:
      return openExisting(area, basePath);
    case AREA_MAKE_NEW:
      return create(area, basePath, CreateMode::replace);
    case AREA_OPEN_OR_MAKE:
      if (openExisting(area, basePath)) return 1;
      if (apiError != AERR_NO_ENTRY) return 0;
      return create(area, basePath, CreateMode::createIfEmpty);
    default:
      apiError = AERR_NO_ENTRY;
      return 0;
  }
}

// The area must not be listed already: adding the head again would link it to itself.
void addOpenArea(OpenAreaList& list, AreaHandle* area) {
  *list.link(area) = list.first;
  list.first = area;
}

int removeOpenArea(OpenAreaList& list, AreaHandle* area) {
  // Walks the pointers rather than the areas, so the head unlinks like any later entry.
  for (AreaHandle** link = &list.first; *link != nullptr; link = list.link(*link)) {
    if (*link == area) {
      *link = *list.link(area);
      *list.link(area) = nullptr;
      return 1;
    }
  }
  return 0;
}
