#include "app/scan/scan.h"

#include <fcntl.h>

#include <cerrno>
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
#include "platform/platform.h"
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
  errno = 0;
  AreaHandle* handle = apiOpenArea(area->path, AREA_MUST_EXIST, area->type);
  int reason = errno;
  if (handle == nullptr) {
    // Only a directory that is not there is an empty area; one that is
    // there and cannot be opened is an error.
    if (apiError == AERR_NO_ENTRY && !dirExists(area->path)) {
      std::printf("Empty area...\n");
    } else {
      errorf("Error opening %s! (message API returned NULL-handle): %s\n", area->path,
             apiReason(apiError, reason));
    }
    return;
  }
  // A directory that cannot be listed opens as an empty area.
  int unreadable = handle->messageCount == 0 ? directoryUnreadable(area->path) : 0;
  if (unreadable != 0) {
    handle->opTable->areaClose(handle);
    errorf("Error opening %s! (message API returned NULL-handle): %s\n", area->path,
           systemReason(unreadable));
    return;
  }
  scanMsgArea(cfg, handle, *area);
  if (handle->opTable->areaClose(handle) == -1) errorf("Error closing area %s!\n", area->tag);
}

int directoryUnreadable(const char* path) {
  char pattern[AREA_PATH_MAX + 8];
  std::snprintf(pattern, sizeof pattern, "%s%c*", path, PATH_SEPARATOR);
  errno = 0;
  DirSearch* search = dirSearchOpen(pattern, FILE_ATTRIBUTE_DIRECTORY);
  int error = search == nullptr && errno != ENOENT ? errno : 0;
  dirSearchClose(search);
  return error;
}

int fileUnreadable(const char* path) {
  int fd = fileOpen(path, O_RDONLY);
  if (fd >= 0) {
    fileClose(fd);
    return 0;
  }
  return errno == ENOENT ? 0 : errno;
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
  finishJamScans(cfg);
  if (foundMessages != nullptr) writeSummary(cfg);
}
