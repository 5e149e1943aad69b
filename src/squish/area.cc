// Squish area open, create, close, delete and existence test.
//
// An open area holds its .sqd and .sqi open (deny-none: the tosser and other
// readers work on the same files) and its SquishIndex. It sits on the
// process-wide list openSquishAreas until it is closed, so that shutdown can
// close whatever the caller left open.
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "src/backends.h"
#include "src/open_areas.h"
#include "src/squish/internal.h"

namespace squish {

namespace {
AreaHandle** nextOpenArea(AreaHandle* area) { return &areaData(area)->nextOpenArea; }
}  // namespace

OpenAreaList openSquishAreas = {nullptr, nextOpenArea};

const ApiTable squishApiTable = {
    areaClose,    msgOpen,      msgClose,      msgRead,          msgWrite,    msgKill,
    areaLock,     areaUnlock,   msgSeek,       msgTell,          numberToUid, uidToNumber,
    highWaterGet, highWaterSet, msgTextLength, msgControlLength, nextUid,     msgHash,
};

namespace {

// Base path + extension + NUL, as every program sharing the base builds it.
constexpr size_t NAME_BUFFER = 120;

// Builds base path + extension; 0 when it does not fit.
int fileName(char* out, const char* basePath, const char* extension) {
  size_t len = std::strlen(basePath);
  size_t ext = std::strlen(extension);
  if (len + ext + 1 > NAME_BUFFER) return 0;
  std::memcpy(out, basePath, len);
  std::memcpy(out + len, extension, ext + 1);
  return 1;
}

int basePathFits(const char* basePath) { return std::strlen(basePath) <= MAX_BASE_PATH; }

void closeFiles(SquishAreaData* sqd) {
  if (sqd->sqdFile >= 0) fileClose(sqd->sqdFile);
  if (sqd->sqiFile >= 0) fileClose(sqd->sqiFile);
  sqd->sqdFile = -1;
  sqd->sqiFile = -1;
}

// Creates the directories leading to the base: everything before its last
// separator.
void makeBaseDirectories(const char* basePath) {
  char dir[NAME_BUFFER];
  size_t cut = 0;
  for (size_t i = 0; basePath[i] != '\0'; ++i) {
    if (isPathSeparator(basePath[i])) cut = i;
  }
  if (cut == 0) return;
  std::memcpy(dir, basePath, cut);
  dir[cut] = '\0';
  makeDirPath(dir);
}

// Opens the .sqd and the .sqi of an existing base, creating nothing.
int openAreaFiles(AreaHandle* area, const char* basePath) {
  SquishAreaData* sqd = areaData(area);
  char name[NAME_BUFFER];
  fileName(name, basePath, ".sqd");
  int fd = fileOpen(name, O_RDWR);
  if (fd < 0) {
    apiError = AERR_NO_ENTRY;
    return 0;
  }
  fileName(name, basePath, ".sqi");
  int fi = fileOpen(name, O_RDWR);
  if (fi < 0) {
    fileClose(fd);
    apiError = AERR_NO_ENTRY;
    return 0;
  }
  sqd->sqdFile = fd;
  sqd->sqiFile = fi;
  return 1;
}

// Opens `name` read-write, creating it when missing, without cutting it.
// `*created` tells whether this call made the file. -1 on failure.
int openOrCreate(const char* name, int* created) {
  // A file removed between the two opens is simply tried again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = fileOpen(name, O_RDWR | O_CREAT | O_EXCL);
    if (fd >= 0) {
      *created = 1;
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = fileOpen(name, O_RDWR);
    if (fd >= 0) {
      *created = 0;
      return fd;
    }
    if (errno != ENOENT) return -1;
  }
  return -1;
}

// Removes the files of the base that this call created; files that were
// there before (and the .sql and .lck, which a create never makes) stay.
void removeCreated(const char* basePath, int sqdCreated, int sqiCreated) {
  char name[NAME_BUFFER];
  if (sqdCreated && fileName(name, basePath, ".sqd")) unlinkFile(name);
  if (sqiCreated && fileName(name, basePath, ".sqi")) unlinkFile(name);
}

// Makes a new, empty base. Nothing is cut before the byte-0 lock is held,
// so a base another program is working on is never emptied under it: when
// the lock cannot be had the call fails with AERR_SHARE and every file stays
// as it was. Missing directories are made.
int createArea(AreaHandle* area, const char* basePath, CreateMode how) {
  SquishAreaData* sqd = areaData(area);
  char name[NAME_BUFFER];
  int sqdCreated = 0;
  int sqiCreated = 0;
  fileName(name, basePath, ".sqd");
  int fd = openOrCreate(name, &sqdCreated);
  if (fd < 0 && errno == ENOENT) {
    makeBaseDirectories(basePath);
    fd = openOrCreate(name, &sqdCreated);
  }
  if (fd < 0) {
    apiError = AERR_NO_ENTRY;
    return 0;
  }
  // A data file with content is refused at once, and again under the lock.
  if (how == CreateMode::createIfEmpty && fileLength(fd) != 0) {
    fileClose(fd);
    apiError = AERR_NO_ENTRY;
    return 0;
  }
  sqd->sqdFile = fd;
  if (!acquireBaseLock(area)) {
    closeFiles(sqd);
    return 0;  // AERR_SHARE
  }
  if (how == CreateMode::createIfEmpty && fileLength(fd) != 0) {
    releaseBaseLock(area);
    closeFiles(sqd);
    apiError = AERR_NO_ENTRY;
    return 0;
  }
  fileName(name, basePath, ".sqi");
  sqd->sqiFile = openOrCreate(name, &sqiCreated);
  if (sqd->sqiFile < 0) {
    releaseBaseLock(area);
    closeFiles(sqd);
    apiError = AERR_NO_ENTRY;
    return 0;
  }
  SquishBaseHeader h = newBaseHeader();
  int stored = fileSetLength(sqd->sqiFile, 0) == 0 && fileSetLength(fd, 0) == 0;
  if (stored) testPoint("sq.area.afterEmpty");
  stored = stored && storeBaseHeader(area, h);
  loadAreaState(area, h);
  resetPosition(area);
  releaseBaseLock(area);
  if (!stored) {
    closeFiles(sqd);
    removeCreated(basePath, sqdCreated, sqiCreated);
    apiError = AERR_NO_DISK_SPACE;
    return 0;
  }
  return 1;
}

int openExistingArea(AreaHandle* area, const char* basePath) {
  if (!openAreaFiles(area, basePath)) return 0;
  SquishBaseHeader h;
  int ok = fetchBaseHeader(area, &h);
  // An empty data file is a base whose creation was cut short before its
  // header was written: it holds nothing, so it counts as not there yet and
  // AREA_OPEN_OR_MAKE makes it (under the lock, only while still empty).
  if (!ok && apiError == AERR_BAD_FILE && fileLength(areaData(area)->sqdFile) == 0) {
    apiError = AERR_NO_ENTRY;
  }
  if (ok && !baseHeaderValid(h)) {
    apiError = AERR_BAD_FILE;
    ok = 0;
  }
  if (!ok) {
    closeFiles(areaData(area));
    return 0;
  }
  loadAreaState(area, h);
  // A kill or reuse cut short by a dead writer is put right before anyone
  // reads: a reader of a base no writer visits for a while would otherwise
  // meet a message counted but no longer reachable. When that fails the
  // committed state is read as it is, and the next writer tries again.
  PendingChange pending;
  if (takePendingChange(h, &pending)) {
    uint16_t err = apiError;
    if (!finishCutShortUpdate(area) && fetchBaseHeader(area, &h) && baseHeaderValid(h)) {
      loadAreaState(area, h);
    }
    apiError = err;
  }
  resetPosition(area);
  return 1;
}

void freeArea(AreaHandle* area) {
  SquishAreaData* sqd = areaData(area);
  if (sqd != nullptr && sqd->index != nullptr) indexClose(sqd->index);
  area->magic = 0;
  std::free(area->opTable);
  std::free(sqd);
  std::free(area);
}

// Closes every message of the area still open, newest first. 0 when one of
// them refused.
int closeOpenMessages(AreaHandle* area) {
  SquishAreaData* sqd = areaData(area);
  MsgHandle* msg = sqd->openMessages;
  while (msg != nullptr) {
    MsgHandle* next = static_cast<SquishMsgHandle*>(msg)->nextOpen;
    if (msgClose(msg) != 0) return 0;
    msg = next;
  }
  return 1;
}

}  // namespace

void loadAreaState(AreaHandle* area, const SquishBaseHeader& h) {
  SquishAreaData* sqd = areaData(area);
  sqd->headerLength = h.headerLength;
  sqd->frameHeaderLength = h.frameHeaderLength;
  sqd->maxMessages = h.maxMessages;
  sqd->retentionParam = h.retentionParam;
  sqd->skipCount = static_cast<uint16_t>(h.skipCount);
  sqd->uidNext = h.uidNext;
  sqd->foFirst = h.firstFrameOffset;
  sqd->foLast = h.lastFrameOffset;
  sqd->firstFreeOffset = h.firstFreeOffset;
  sqd->lastFreeOffset = h.lastFreeOffset;
  sqd->endOfData = h.endOfData;
  area->messageCount = h.messageCount;
  area->highMessage = h.messageCount;
  area->highWater = h.highWater;
}

SquishBaseHeader buildBaseHeader(AreaHandle* area) {
  SquishAreaData* sqd = areaData(area);
  SquishBaseHeader h;
  std::memset(&h, 0, sizeof h);
  h.headerLength = sqd->headerLength;
  h.frameHeaderLength = sqd->frameHeaderLength;
  h.maxMessages = sqd->maxMessages;
  h.retentionParam = sqd->retentionParam;
  h.skipCount = sqd->skipCount;
  h.uidNext = sqd->uidNext;
  h.firstFrameOffset = sqd->foFirst;
  h.lastFrameOffset = sqd->foLast;
  h.firstFreeOffset = sqd->firstFreeOffset;
  h.lastFreeOffset = sqd->lastFreeOffset;
  h.endOfData = sqd->endOfData;
  h.messageCount = area->messageCount;
  h.highMessage = area->highMessage;
  h.highWater = area->highWater;
  return h;
}

void resetPosition(AreaHandle* area) {
  SquishAreaData* sqd = areaData(area);
  sqd->foNextMsg = sqd->foFirst;
  sqd->foPrevMsg = NULL_FRAME;
  sqd->foCurrentMsg = NULL_FRAME;
  sqd->uidCurrentMsg = 0;
  area->currentMessage = 0;
  area->headerSize = XMSG_SIZE;
}

int16_t areaClose(AreaHandle* area) {
  if (validateArea(area)) return -1;
  SquishAreaData* sqd = areaData(area);
  if (!closeOpenMessages(area)) {
    apiError = AERR_OPEN_MESSAGES;
    return -1;
  }
  if (sqd->fHaveExclusive) endUpdate(area);
  if (sqd->areaLockDepth != 0) {
    if (sqd->updateLockDepth != 0) sqd->updateLockDepth = 1;
    sqd->areaLockDepth = 1;
    areaUnlock(area);
  }
  // A failed write-back still ends the load it belonged to, so repeating
  // the close ends with the index freed (one round per load level).
  while (!indexClose(sqd->index)) {
  }
  sqd->index = nullptr;
  closeFiles(sqd);
  apiError = removeOpenArea(openSquishAreas, area) ? AERR_NONE : AERR_BAD_ARGUMENT;
  freeArea(area);
  return 0;
}

}  // namespace squish

using squish::areaData;
using squish::SquishAreaData;

AreaHandle* squishOpenArea(const char* basePath, uint16_t mode, uint16_t type) {
  if (basePath == nullptr) {
    apiError = AERR_BAD_ARGUMENT;
    return nullptr;
  }
  // The file names must fit the buffer every program sharing the base uses.
  if (!squish::basePathFits(basePath)) {
    apiError = AERR_BAD_ARGUMENT;
    return nullptr;
  }
  auto* area = static_cast<AreaHandle*>(std::calloc(1, sizeof(AreaHandle)));
  if (area == nullptr) return nullptr;
  area->magic = AREA_MAGIC;
  area->handleSize = sizeof(AreaHandle);
  area->areaType = static_cast<uint16_t>(type & ~AREA_TYPE_ECHO);
  area->echoFlag = (type & AREA_TYPE_ECHO) ? 1 : 0;
  auto* sqd = static_cast<SquishAreaData*>(std::calloc(1, sizeof(SquishAreaData)));
  auto* table = static_cast<ApiTable*>(std::malloc(sizeof(ApiTable)));
  if (sqd == nullptr || table == nullptr) {
    std::free(sqd);
    std::free(table);
    std::free(area);
    return nullptr;
  }
  sqd->sqdFile = -1;
  sqd->sqiFile = -1;
  area->backendData = sqd;
  area->opTable = table;
  sqd->index = squish::indexOpen(area);
  if (sqd->index == nullptr) {
    squish::freeArea(area);
    return nullptr;
  }
  apiError = AERR_NONE;
  // A data file with messages whose index is missing is left alone too:
  // createIfEmpty makes only an empty one into a base.
  if (!openAreaInMode(area, basePath, mode, squish::openExistingArea, squish::createArea)) {
    squish::freeArea(area);
    return nullptr;
  }
  std::memcpy(table, &squish::squishApiTable, sizeof(ApiTable));
  area->headerSize = XMSG_SIZE;
  addOpenArea(squish::openSquishAreas, area);
  return area;
}

int squishDeleteArea(const char* basePath) {
  if (basePath == nullptr || !squish::basePathFits(basePath)) return 0;
  static const char* const extensions[] = {".sqd", ".sqi", ".sql", ".lck"};
  int removed = 0;
  for (const char* ext : extensions) {
    char name[squish::NAME_BUFFER];
    squish::fileName(name, basePath, ext);
    if (unlinkFile(name) == 0) ++removed;
  }
  return removed == 4 ? 1 : 0;
}

int squishAreaExists(const char* basePath) {
  if (basePath == nullptr || !squish::basePathFits(basePath)) return 0;
  char name[squish::NAME_BUFFER];
  squish::fileName(name, basePath, ".sqd");
  if (!fileExists(name)) return 0;
  squish::fileName(name, basePath, ".sqi");
  return fileExists(name) ? 1 : 0;
}

void squishCloseAllAreas() {
  // A close that fails (a message that will not close) still takes the area
  // off the list, so the walk always ends.
  while (squish::openSquishAreas.first != nullptr) {
    AreaHandle* area = squish::openSquishAreas.first;
    if (squish::areaClose(area) != 0) removeOpenArea(squish::openSquishAreas, area);
  }
}
