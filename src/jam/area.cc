// JAM area open, create, close, delete and existence test.
//
// An open area holds its .jhr, .jdt and .jdx open (shared: the tosser and
// readers work on the same files meanwhile); the .jlr belongs to readers and
// is only made and removed here. Each file is found under its lower-case
// name first, then under the upper-case one. Open areas sit on a
// process-wide list so that shutdown can close (and store) what a caller
// left open.
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "src/backends.h"
#include "src/jam/internal.h"

namespace jam {

const char* const fileExtensions[4] = {".jhr", ".jdt", ".jdx", ".jlr"};

namespace {
AreaHandle** nextOpenArea(AreaHandle* area) { return &areaData(area)->nextOpenArea; }
}  // namespace

OpenAreaList openJamAreas = {nullptr, nextOpenArea};

const ApiTable jamApiTable = {
    areaClose,    msgOpen,      msgClose,      msgRead,          msgWrite,    msgKill,
    areaLock,     areaUnlock,   msgSeek,       msgTell,          numberToUid, uidToNumber,
    highWaterGet, highWaterSet, msgTextLength, msgControlLength, nextUid,     msgHash,
};

namespace {

bool basePathFits(const char* basePath) { return std::strlen(basePath) + 5 <= NAME_BUFFER; }

// base + extension, in lower case or (upper) with the extension's letters
// raised.
void fileName(char* out, const char* basePath, JamFileKind kind, bool upper) {
  size_t len = std::strlen(basePath);
  std::memcpy(out, basePath, len);
  const char* ext = fileExtensions[kind];
  for (size_t i = 0; i <= 4; ++i) {
    char c = ext[i];
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out[len + i] = c;
  }
}

// The name under which the file exists: lower case, else upper case, else
// (for a file to be made) lower case. True when it exists.
bool existingName(char* out, const char* basePath, JamFileKind kind) {
  fileName(out, basePath, kind, false);
  if (fileExists(out)) return true;
  fileName(out, basePath, kind, true);
  if (fileExists(out)) return true;
  fileName(out, basePath, kind, false);
  return false;
}

int openBaseFile(const char* basePath, JamFileKind kind) {
  return openJamFile(basePath, kind, O_RDWR);
}

// Opens the file, creating it (lower case) when it is missing, never cutting
// it. -1 on failure.
int openOrCreate(const char* basePath, JamFileKind kind) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = openBaseFile(basePath, kind);
    if (fd >= 0 || errno != ENOENT) return fd;
    char name[NAME_BUFFER];
    fileName(name, basePath, kind, false);
    fd = fileOpen(name, O_RDWR | O_CREAT | O_EXCL);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void closeFiles(JamAreaData* jd) {
  for (int& fd : jd->files) {
    if (fd >= 0) fileClose(fd);
    fd = -1;
  }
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

// A .jhr shorter than the base header, with an empty or missing index, is a
// base whose creation never finished: it is "not there" and may be made.
bool unfinishedCreate(int64_t jhrLength, const char* basePath) {
  if (jhrLength >= static_cast<int64_t>(JAM_BASE_HEADER_SIZE)) return false;
  int fd = openBaseFile(basePath, JDX);
  if (fd < 0) return true;
  int64_t length = fileLength(fd);
  fileClose(fd);
  return length == 0;
}

int openExistingArea(AreaHandle* area, const char* basePath) {
  JamAreaData* jd = areaData(area);
  jd->files[JHR] = openBaseFile(basePath, JHR);
  if (jd->files[JHR] < 0) {
    apiError = AERR_NO_ENTRY;
    return 0;
  }
  int64_t jhrLength = fileLength(jd->files[JHR]);
  if (jhrLength >= 0 && unfinishedCreate(jhrLength, basePath)) {
    closeFiles(jd);
    apiError = AERR_NO_ENTRY;
    return 0;
  }
  jd->files[JDT] = openBaseFile(basePath, JDT);
  jd->files[JDX] = openBaseFile(basePath, JDX);
  if (jd->files[JDT] < 0 || jd->files[JDX] < 0) {
    // A header file without its texts or index is not a base to work on.
    closeFiles(jd);
    apiError = AERR_BAD_FILE;
    return 0;
  }
  JamBaseHeader h;
  int64_t indexLength = -1;
  if (!fetchBaseHeader(area, &h) || (indexLength = fileLengthOf(area, JDX)) < 0) {
    closeFiles(jd);
    return 0;
  }
  loadAreaState(area, h, indexLength);
  return 1;
}

// Makes a new, empty base under the byte-0 lock, so that a base another
// program is working on is never emptied under it. The base header is the
// last write: until it is complete the base is not there for anyone.
int createArea(AreaHandle* area, const char* basePath, CreateMode how) {
  JamAreaData* jd = areaData(area);
  int fd = openOrCreate(basePath, JHR);
  if (fd < 0 && errno == ENOENT) {
    makeBaseDirectories(basePath);
    fd = openOrCreate(basePath, JHR);
  }
  if (fd < 0) {
    apiError = AERR_NO_ENTRY;
    return 0;
  }
  jd->files[JHR] = fd;
  if (!acquireBaseLock(area)) {
    closeFiles(jd);
    return 0;  // AERR_SHARE
  }
  int64_t jhrLength = fileLength(fd);
  if (how == CreateMode::createIfEmpty && !unfinishedCreate(jhrLength, basePath)) {
    // Another program made the base meanwhile, or something else is there.
    releaseBaseLock(area);
    closeFiles(jd);
    return openExistingArea(area, basePath);
  }
  jd->files[JDT] = openOrCreate(basePath, JDT);
  jd->files[JDX] = openOrCreate(basePath, JDX);
  int jlr = openOrCreate(basePath, JLR);
  int ok = jd->files[JDT] >= 0 && jd->files[JDX] >= 0 && jlr >= 0;
  if (!ok) apiError = AERR_NO_ENTRY;
  if (ok && how == CreateMode::replace) {
    // Emptying an old base starts with its index: from then on it holds no
    // message, whatever else a crash leaves. (A base whose creation never
    // finished has an empty index; bytes in its other files are left alone.)
    ok = fileSetLength(jd->files[JDX], 0) == 0;
    testPoint("jam.create.index");
    ok = ok && fileSetLength(jd->files[JDT], 0) == 0 && fileSetLength(jlr, 0) == 0;
    if (!ok) apiError = AERR_NO_DISK_SPACE;
  }
  if (ok) {
    testPoint("jam.create.files");
    JamBaseHeader h = newJamBaseHeader(jamNow());
    ok = storeBaseHeader(area, h) &&
         (how == CreateMode::createIfEmpty ||
          fileSetLength(fd, static_cast<int64_t>(JAM_BASE_HEADER_SIZE)) == 0);
    if (ok) loadAreaState(area, h, 0);
    if (!ok) apiError = AERR_NO_DISK_SPACE;
  }
  if (jlr >= 0) fileClose(jlr);
  releaseBaseLock(area);
  if (!ok) closeFiles(jd);
  return ok;
}

void freeArea(AreaHandle* area) {
  JamAreaData* jd = areaData(area);
  if (jd != nullptr) std::free(jd->basePath);
  area->magic = 0;
  std::free(area->opTable);
  std::free(jd);
  std::free(area);
}

}  // namespace

int openJamFile(const char* basePath, JamFileKind kind, int flags) {
  if (!basePathFits(basePath)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  char name[NAME_BUFFER];
  fileName(name, basePath, kind, false);
  int fd = fileOpen(name, flags);
  if (fd >= 0 || errno != ENOENT) return fd;
  fileName(name, basePath, kind, true);
  return fileOpen(name, flags);
}

void loadAreaState(AreaHandle* area, const JamBaseHeader& h, int64_t indexLength) {
  JamAreaData* jd = areaData(area);
  jd->header = h;
  jd->indexLength = indexLength;
  area->messageCount = recordCount(jd, indexLength);
  area->highMessage = area->messageCount;
  area->highWater = 0;  // the format keeps no high-water mark
}

int16_t areaClose(AreaHandle* area) {
  if (validateArea(area)) return -1;
  JamAreaData* jd = areaData(area);
  // Messages still open are closed, which stores what was written through
  // them. A store that fails keeps the area open with that error.
  uint16_t failed = AERR_NONE;
  while (jd->openMessages != nullptr) {
    if (msgClose(jd->openMessages) != 0 && failed == AERR_NONE) failed = apiError;
  }
  if (failed != AERR_NONE) {
    apiError = failed;
    return -1;
  }
  if (jd->lockDepth > 0) {
    jd->lockDepth = 1;
    releaseBaseLock(area);
  }
  jd->areaLockDepth = 0;
  closeFiles(jd);
  apiError = removeOpenArea(openJamAreas, area) ? AERR_NONE : AERR_BAD_ARGUMENT;
  freeArea(area);
  return 0;
}

}  // namespace jam

using jam::areaData;
using jam::JamAreaData;

AreaHandle* jamOpenArea(const char* basePath, uint16_t mode, uint16_t type) {
  if (basePath == nullptr || basePath[0] == '\0' || !jam::basePathFits(basePath)) {
    apiError = AERR_BAD_ARGUMENT;
    return nullptr;
  }
  auto* area = static_cast<AreaHandle*>(std::calloc(1, sizeof(AreaHandle)));
  auto* jd = static_cast<JamAreaData*>(std::calloc(1, sizeof(JamAreaData)));
  auto* table = static_cast<ApiTable*>(std::malloc(sizeof(ApiTable)));
  char* path = static_cast<char*>(std::malloc(std::strlen(basePath) + 1));
  if (area == nullptr || jd == nullptr || table == nullptr || path == nullptr) {
    std::free(area);
    std::free(jd);
    std::free(table);
    std::free(path);
    apiError = AERR_NO_MEMORY;
    return nullptr;
  }
  std::strcpy(path, basePath);
  area->magic = AREA_MAGIC;
  area->handleSize = sizeof(AreaHandle);
  area->areaType = static_cast<uint16_t>(type & ~AREA_TYPE_ECHO);
  area->echoFlag = (type & AREA_TYPE_ECHO) ? 1 : 0;
  area->opTable = table;
  area->backendData = jd;
  jd->basePath = path;
  for (int& fd : jd->files) fd = -1;
  apiError = AERR_NONE;
  if (!openAreaInMode(area, basePath, mode, jam::openExistingArea, jam::createArea)) {
    jam::freeArea(area);
    return nullptr;
  }
  std::memcpy(table, &jam::jamApiTable, sizeof(ApiTable));
  area->headerSize = XMSG_SIZE;
  area->currentMessage = 0;
  addOpenArea(jam::openJamAreas, area);
  apiError = AERR_NONE;
  return area;
}

int jamDeleteArea(const char* basePath) {
  if (basePath == nullptr || basePath[0] == '\0' || !jam::basePathFits(basePath)) return 0;
  int removed = 1;
  for (int kind = jam::JHR; kind <= jam::JLR; ++kind) {
    char name[jam::NAME_BUFFER];
    bool exists = jam::existingName(name, basePath, static_cast<jam::JamFileKind>(kind));
    // The last-read file may be missing; the other three make the base.
    if (!exists && kind == jam::JLR) continue;
    if (!exists || unlinkFile(name) != 0) removed = 0;
  }
  return removed;
}

int jamAreaExists(const char* basePath) {
  if (basePath == nullptr || basePath[0] == '\0' || !jam::basePathFits(basePath)) return 0;
  char name[jam::NAME_BUFFER];
  return jam::existingName(name, basePath, jam::JHR) && jam::existingName(name, basePath, jam::JDX)
             ? 1
             : 0;
}

void jamCloseAllAreas() {
  // A close that fails (a message that cannot be stored) is repeated: the
  // failing message handle is gone after the first round.
  while (jam::openJamAreas.first != nullptr) {
    AreaHandle* area = jam::openJamAreas.first;
    if (jam::areaClose(area) != 0 && jam::areaClose(area) != 0) {
      removeOpenArea(jam::openJamAreas, area);
    }
  }
}
