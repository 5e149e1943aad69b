#include "app/scan/scan.h"

#include <cstdio>

#include "app/config.h"
#include "app/console.h"
#include "app/scan/area_identity.h"
#include "app/scan/jam_index_scan.h"
#include "app/scan/msg_scan.h"
#include "app/scan/sq_index_scan.h"
#include "app/summary.h"
#include "app/text_line.h"
#include "app/transfer.h"
#include "src/api.h"

namespace {

const char* currentTag = "";

}  // namespace

const char* currentAreaTag() { return currentTag; }

void scanArea(const ZampConfig& cfg, ScanArea* area) {
  currentTag = area->tag;
  if (area->flags & AREA_VISITED) return;
  area->flags |= AREA_VISITED;
  if (area->flags & (AREA_PASSTHRU | AREA_EXCLUDED)) return;
  if (area->type == AREA_TYPE_JAM) {
    // Leaves out the personal area itself, by the index file it opens first.
    scanJamIndex(cfg, *area);
    return;
  }
  // The personal area under another spelling of its path is left out like
  // the one named exactly, which never enters the list.
  if (isPersonalArea(cfg, *area)) return;

  std::printf("%-40.40s  ", area->tag);
  if (area->type != AREA_TYPE_MSGDIR) {
    scanSquishIndex(cfg, *area);
    return;
  }
  AreaHandle* handle = apiOpenArea(area->path, AREA_MUST_EXIST, area->type);
  if (handle == nullptr) {
    if (apiError == AERR_NO_ENTRY) {
      std::printf("Empty area...\n");
    } else {
      errorf("Error opening %s! (message API returned NULL-handle)\n", area->path);
    }
    return;
  }
  scanMsgArea(cfg, handle, *area);
  if (handle->opTable->areaClose(handle) == -1) errorf("Error closing area %s!\n", area->tag);
}

void scanAllAreas(const ZampConfig& cfg) {
  for (ScanArea* area = cfg.areas; area != nullptr; area = area->next) scanArea(cfg, area);
}

void scanEchotossAreas(const ZampConfig& cfg) {
  FILE* file = openTextFile(cfg.echotossPath);
  if (file == nullptr) {
    std::printf("Can't open %s!\n", cfg.echotossPath);
  } else {
    std::printf("Scanning areas found in %s\n", cfg.echotossPath);
    char line[LINE_BUFFER_SIZE];
    while (readLine(line, sizeof line, file) != nullptr) {
      if (line[0] == '\0') continue;
      ScanArea* area = lookupAreaTag(cfg, line);
      if (area != nullptr) scanArea(cfg, area);
      else std::printf("Unknown area: %s\n", line);
    }
    std::fclose(file);
  }
  for (ScanArea* area = cfg.areas; area != nullptr; area = area->next) {
    if ((area->flags & AREA_FORCED) && !(area->flags & AREA_VISITED)) scanArea(cfg, area);
  }
}

void runScan(const ZampConfig& cfg) {
  if (cfg.echotossPath[0] != '\0') scanEchotossAreas(cfg);
  else scanAllAreas(cfg);
  finishJamScans();
  if (foundMessages != nullptr) writeSummary(cfg);
}
