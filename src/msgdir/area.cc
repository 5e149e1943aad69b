// *.MSG areas: opening a directory into its uid table, numbering, killing,
// the high-water message and closing.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>

#include "src/address.h"
#include "src/backends.h"
#include "src/date_stamp.h"
#include "src/msgdir/format.h"
#include "src/msgdir/internal.h"
#include "src/name_hash.h"
#include "platform/platform.h"
#include "platform/test_hooks.h"

namespace msgdir {

const char HIGH_WATER_NAME[19] = "-=|\xFF" "SquishMail\xFF|=-";

namespace {

constexpr uint32_t UID_TABLE_STEP = 256;

// How often a new message tries another temporary name, or another number
// when other programs keep taking the one it chose.
constexpr int PENDING_ATTEMPTS = 32;

// A scan gives the processor away now and then, so that opening a huge
// directory does not monopolise a shared machine. One short sleep per 8192
// files keeps that at about 12 ms for 100,000 files.
constexpr uint32_t SCAN_YIELD_EVERY = 8192;

constexpr uint32_t HIGH_WATER_ATTRIBUTES = ATTR_PRIVATE | ATTR_RECEIVED | ATTR_SENT | ATTR_LOCAL;

// The text of the high-water message: 176 characters, written with its NUL.
// The array holds one more NUL so that the text is followed by a NUL.
const char HIGH_WATER_TEXT[] =
    "NOECHO\r\rPlease ignore.  This message is only used by the SquishMail system to store\r"
    "the high water mark for each conference area."
    "\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r"
    "(Zorbi was here!)\r\r\r\0";
constexpr uint32_t HIGH_WATER_TEXT_LENGTH = 177;
static_assert(sizeof HIGH_WATER_TEXT == HIGH_WATER_TEXT_LENGTH + 1);

// "<directory><name>", malloc'd; null when memory runs out.
char* joinPath(const char* directory, const char* name) {
  size_t d = std::strlen(directory);
  size_t n = std::strlen(name);
  char* path = static_cast<char*>(std::malloc(d + n + 1));
  if (path == nullptr) return nullptr;
  std::memcpy(path, directory, d);
  std::memcpy(path + d, name, n + 1);
  return path;
}

// "<directory><uid>.msg" (or ".MSG"), built in place when it fits (as it does
// for any ordinary directory), so that opening a message allocates nothing.
// `path` is null when memory runs out.
class UidPath {
 public:
  UidPath(const MsgDirAreaData* data, uint32_t uid, bool upperCase) {
    char name[16];  // the digits of a 32-bit number, ".msg" and the NUL
    char* end = name + sizeof name;
    char* p = end - 5;
    std::memcpy(p, upperCase ? ".MSG" : ".msg", 5);
    do {
      *--p = static_cast<char>('0' + uid % 10);
      uid /= 10;
    } while (uid != 0);
    size_t n = static_cast<size_t>(end - p);
    size_t d = std::strlen(data->directory);
    path = d + n <= sizeof local ? local : static_cast<char*>(std::malloc(d + n));
    if (path == nullptr) return;
    std::memcpy(path, data->directory, d);
    std::memcpy(path + d, p, n);
  }
  ~UidPath() {
    if (path != local) std::free(path);
  }
  UidPath(const UidPath&) = delete;
  UidPath& operator=(const UidPath&) = delete;

  char* path;

 private:
  char local[256];
};

// The uid that a directory entry stands for, or 0 when it is no message: the
// decimal number at the start of the name (atoi rules), cut to 16 bits. Names
// that do not start with a digit are no messages.
uint32_t uidOfName(const char* name) {
  if (*name < '0' || *name > '9') return 0;
  return static_cast<uint32_t>(parseDecimal(name)) & MAX_UID;
}

// The directory with "/" appended unless it is empty or already ends in a
// separator; malloc'd.
char* directoryWithSeparator(const char* name) {
  size_t n = std::strlen(name);
  bool add = n > 0 && !isPathSeparator(name[n - 1]);
  char* dir = static_cast<char*>(std::malloc(n + 2));
  if (dir == nullptr) return nullptr;
  std::memcpy(dir, name, n);
  if (add) dir[n++] = PATH_SEPARATOR;
  dir[n] = '\0';
  return dir;
}

// Looks for a file of `uid` under another spelling ("5.Msg", "0005.msg");
// returns its path, malloc'd, or null.
char* findMessagePath(const MsgDirAreaData* data, uint32_t uid) {
  char* pattern = joinPath(data->directory, "*.msg");
  if (pattern == nullptr) return nullptr;
  DirSearch* search = dirSearchOpen(pattern, 0);
  std::free(pattern);
  char* found = nullptr;
  for (int more = search != nullptr ? 0 : -1; more == 0; more = dirSearchNext(search)) {
    if (search->size >= MSG_HEADER_SIZE && uidOfName(search->name) == uid) {
      found = joinPath(data->directory, search->name);
      break;
    }
  }
  dirSearchClose(search);
  return found;
}

void freeArea(AreaHandle* area) {
  if (area == nullptr) return;
  MsgDirAreaData* data = areaData(area);
  if (data != nullptr) {
    std::free(data->directory);
    std::free(data->uidTable);
    std::free(data);
  }
  std::free(area->opTable);
  area->magic = 0;
  std::free(area);
}

// Reads the header of message number 1 and takes its mark when it is the
// high-water message. currentMessage is left as it was.
void loadHighWater(AreaHandle* area) {
  uint32_t current = area->currentMessage;
  MsgHandle* msg = msgOpen(area, ACCESS_READ, 1);
  area->currentMessage = current;
  if (msg == nullptr) return;
  XMSG header;
  if (msgRead(msg, &header, 0, 0, nullptr, 0, nullptr) != -1 &&
      std::memcmp(header.senderName, HIGH_WATER_NAME, sizeof HIGH_WATER_NAME) == 0) {
    area->highWater = header.answersUid;
  } else {
    area->highWater = 0;
  }
  msgClose(msg);
}

// Writes the high-water message, but only into a file that already holds it,
// or as a fresh 1.msg of an echo area whose number 1 is free (new messages of
// echo areas never take it). An ordinary first message is never overwritten.
void writeHighWater(AreaHandle* area) {
  MsgDirAreaData* data = areaData(area);
  if (area->messageCount == 0) return;
  uint32_t firstUid = data->uidTable[0];
  int fd = -1;
  if (fileHoldsHighWater(data, firstUid)) {
    fd = openMessageFile(data, firstUid, O_RDWR | O_TRUNC);
  } else if (area->echoFlag && firstUid != 1 && !messageFileTaken(data, 1)) {
    fd = createMessageFile(data, 1);
  }
  if (fd < 0) return;
  MsgDirMsg* msg = newMessageHandle(area, fd, true);
  if (msg == nullptr) return;

  XMSG header;
  std::memset(&header, 0, sizeof header);
  header.attributes = HIGH_WATER_ATTRIBUTES;
  std::memcpy(header.senderName, HIGH_WATER_NAME, sizeof HIGH_WATER_NAME);
  std::memcpy(header.recipientName, HIGH_WATER_NAME, sizeof HIGH_WATER_NAME);
  std::strcpy(header.subjectLine, "High wadda' mark");
  FidoAddress zoneOnly = {apiFallbackZone, 0, 0, 0};
  header.originAddr = zoneOnly;
  header.destAddr = zoneOnly;
  DosStamp now;
  stampNow(&now);
  header.writtenStamp = now;
  header.arrivedStamp = now;
  header.answersUid = area->highWater;
  if (msgWrite(msg, 0, &header, HIGH_WATER_TEXT, HIGH_WATER_TEXT_LENGTH, HIGH_WATER_TEXT_LENGTH,
               0, nullptr) == 0) {
    data->highWaterChanged = 0;
  }
  msgClose(msg);
}

int16_t areaClose(AreaHandle* area) {
  if (validateArea(area)) return -1;
  MsgDirAreaData* data = areaData(area);
  // Refuse before writing anything: the area stays open and unchanged.
  if (data->openCount != 0) {
    apiError = AERR_OPEN_MESSAGES;
    return -1;
  }
  if (data->highWaterChanged) writeHighWater(area);
  freeArea(area);
  apiError = AERR_NONE;
  return 0;
}

int16_t areaLock(AreaHandle* area) {
  if (validateArea(area)) return -1;
  apiError = AERR_NONE;
  return 0;
}

int16_t areaUnlock(AreaHandle* area) {
  if (validateArea(area)) return -1;
  apiError = AERR_NONE;
  return 0;
}

uint32_t numberToUid(AreaHandle* area, uint32_t number) {
  if (validateArea(area)) return 0xFFFFFFFFu;
  apiError = AERR_NONE;
  if (number > area->messageCount) return 0xFFFFFFFFu;
  if (number == 0) return 0;
  return areaData(area)->uidTable[number - 1];
}

uint32_t uidToNumber(AreaHandle* area, uint32_t uid, uint16_t mode) {
  if (validateArea(area)) return 0xFFFFFFFFu;
  apiError = AERR_NONE;
  if (uid == 0) return 0;
  const uint32_t* table = areaData(area)->uidTable;
  uint32_t lo = 1;
  uint32_t hi = area->messageCount;
  while (lo <= hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    uint32_t at = table[mid - 1];
    if (at < uid) {
      lo = mid + 1;
    } else if (at > uid) {
      hi = mid - 1;
    } else {
      return mid;
    }
  }
  if (mode == MATCH_BELOW) return hi;
  if (mode == MATCH_ABOVE) return lo > area->messageCount ? area->messageCount : lo;
  return 0;
}

uint32_t highWaterGet(AreaHandle* area) {
  if (validateArea(area)) return 0xFFFFFFFFu;
  if (area->highWater == 0xFFFFFFFFu) {
    loadHighWater(area);
    if (area->highWater == 0xFFFFFFFFu) return 0;
  }
  return uidToNumber(area, area->highWater, MATCH_BELOW);
}

int16_t highWaterSet(AreaHandle* area, uint32_t number) {
  if (validateArea(area)) return -1;
  if (number > area->messageCount) {
    apiError = AERR_NO_ENTRY;
    return -1;
  }
  uint32_t uid = number == 0 ? 0 : areaData(area)->uidTable[number - 1];
  if (uid != area->highWater) areaData(area)->highWaterChanged = 1;
  area->highWater = uid;
  apiError = AERR_NONE;
  return 0;
}

int16_t msgKill(AreaHandle* area, uint32_t number) {
  if (validateArea(area)) return -1;
  if (number == 0 || number > area->messageCount) {
    apiError = AERR_NO_ENTRY;
    return -1;
  }
  MsgDirAreaData* data = areaData(area);
  uint32_t uid = data->uidTable[number - 1];
  if (removeMessageFile(data, uid) != 0) {
    apiError = AERR_NO_ENTRY;
    return -1;
  }
  std::memmove(data->uidTable + number - 1, data->uidTable + number,
               (area->messageCount - number) * sizeof data->uidTable[0]);
  area->messageCount -= 1;
  if (uid == area->highMessage) {
    area->highMessage = area->messageCount == 0 ? 0 : data->uidTable[area->messageCount - 1];
  }
  // The mark is a uid and stays on its message while other messages go;
  // only when the marked message itself is killed does it move to the
  // message before it. (Moving it for every kill at or below it would make
  // messages already handled look new again.)
  highWaterGet(area);  // loads the mark
  if (area->highWater == uid && uid != 0) highWaterSet(area, number - 1);
  if (area->currentMessage >= number) area->currentMessage -= 1;
  apiError = AERR_NONE;
  return 0;
}

// Nothing locks a *.MSG area, so the next uid is never guaranteed.
uint32_t nextUid(AreaHandle* area) {
  if (validateArea(area)) return 0;
  apiError = AERR_NO_LOCK;
  return 0;
}

uint32_t msgHash(AreaHandle* area, uint32_t number) {
  if (validateArea(area)) return 0;
  uint32_t current = area->currentMessage;
  MsgHandle* msg = msgOpen(area, ACCESS_READ, number);
  area->currentMessage = current;
  if (msg == nullptr) return 0;
  XMSG header;
  uint32_t hash = 0;
  if (msgRead(msg, &header, 0, 0, nullptr, 0, nullptr) != -1) {
    hash = hashName(header.recipientName);
    if (header.attributes & ATTR_RECEIVED) hash |= HASH_RECEIVED_BIT;
  }
  msgClose(msg);
  apiError = AERR_NONE;
  return hash;
}

const ApiTable msgdirApi = {
    areaClose,    msgOpen,      msgClose,      msgRead,          msgWrite,
    msgKill,      areaLock,     areaUnlock,    msgSeek,          msgTell,
    numberToUid,  uidToNumber,  highWaterGet,  highWaterSet,     msgTextLength,
    msgControlLength, nextUid,  msgHash,
};

}  // namespace

int scanDirectory(AreaHandle* area) {
  MsgDirAreaData* data = areaData(area);
  uint32_t capacity = UID_TABLE_STEP;
  uint32_t* table = static_cast<uint32_t*>(std::malloc(capacity * sizeof *table));
  char* pattern = table != nullptr ? joinPath(data->directory, "*.msg") : nullptr;
  if (pattern == nullptr) {
    std::free(table);
    apiError = AERR_NO_MEMORY;
    return 0;
  }
  DirSearch* search = dirSearchOpen(pattern, 0);
  std::free(pattern);

  uint32_t count = 0;
  uint32_t highest = area->highMessage;
  for (int more = search != nullptr ? 0 : -1; more == 0; more = dirSearchNext(search)) {
    if (search->size < MSG_HEADER_SIZE) continue;
    uint32_t uid = uidOfName(search->name);
    if (uid == 0) continue;
    if (count == capacity) {
      // Grow geometrically: a directory of 100,000 files must open fast.
      uint32_t grown = capacity * 2;
      uint32_t* bigger = static_cast<uint32_t*>(std::realloc(table, grown * sizeof *table));
      if (bigger == nullptr) {
        dirSearchClose(search);
        std::free(table);
        apiError = AERR_NO_MEMORY;
        return 0;
      }
      table = bigger;
      capacity = grown;
    }
    table[count++] = uid;
    if (uid > highest) highest = uid;
    if (count % SCAN_YIELD_EVERY == 0) sleepMs(1);
  }
  dirSearchClose(search);

  // One sort; a uid seen twice ("5.msg" and "5.MSG", or "70000.msg" beside
  // "4464.msg") is one message, reached through one file.
  std::sort(table, table + count);
  count = static_cast<uint32_t>(std::unique(table, table + count) - table);

  std::free(data->uidTable);
  data->uidTable = table;
  data->uidCapacity = capacity;
  area->messageCount = count;
  area->highMessage = highest;
  return 1;
}

int openMessageFile(const MsgDirAreaData* data, uint32_t uid, int flags) {
  for (bool upper : {false, true}) {
    int fd;
    int err;
    {
      UidPath path(data, uid, upper);
      if (path.path == nullptr) return -1;
      fd = fileOpen(path.path, flags);
      err = errno;
    }
    if (fd >= 0) return fd;
    if (err != ENOENT) {
      errno = err;
      return -1;
    }
  }
  char* path = findMessagePath(data, uid);
  if (path == nullptr) {
    errno = ENOENT;
    return -1;
  }
  int fd = fileOpen(path, flags);
  std::free(path);
  return fd;
}

int messageFileTaken(const MsgDirAreaData* data, uint32_t uid) {
  for (bool upper : {false, true}) {
    UidPath path(data, uid, upper);
    if (path.path == nullptr) return 1;  // cannot tell: do not take the number
    if (fileExists(path.path) || dirExists(path.path)) return 1;
  }
  return 0;
}

int createMessageFile(const MsgDirAreaData* data, uint32_t uid) {
  if (messageFileTaken(data, uid)) {
    errno = EEXIST;
    return -1;
  }
  int fd;
  int err;
  {
    UidPath path(data, uid, false);
    if (path.path == nullptr) {
      errno = ENOMEM;
      return -1;
    }
    fd = fileOpen(path.path, O_RDWR | O_CREAT | O_EXCL);
    err = errno;
  }
  errno = err;
  return fd;
}

int createPendingFile(const MsgDirAreaData* data, char** pathOut) {
  // The names differ from process to process, so that writers rarely meet;
  // the exclusive create settles it when they do.
  static uint32_t sequence = 0;
  if (sequence == 0) {
    sequence = static_cast<uint32_t>(std::time(nullptr)) * 2654435761u ^
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&sequence) >> 4);
  }
  for (int attempt = 0; attempt < PENDING_ATTEMPTS; ++attempt) {
    char name[24];
    std::snprintf(name, sizeof name, "zamp%08x.tmp", sequence++);
    char* path = joinPath(data->directory, name);
    if (path == nullptr) {
      apiError = AERR_NO_MEMORY;
      return -1;
    }
    int fd = fileOpen(path, O_RDWR | O_CREAT | O_EXCL);
    if (fd >= 0) {
      *pathOut = path;
      return fd;
    }
    int err = errno;
    std::free(path);
    if (err != EEXIST) break;
  }
  apiError = AERR_BAD_FILE;
  return -1;
}

int publishPendingFile(AreaHandle* area, const char* pendingPath, uint32_t* uid) {
  MsgDirAreaData* data = areaData(area);
  uint32_t want = *uid;
  testPoint("msgdir.publish");
  for (int attempt = 0; attempt < PENDING_ATTEMPTS; ++attempt) {
    if (want > MAX_UID) break;
    if (!messageFileTaken(data, want)) {
      int rc;
      int err;
      {
        UidPath path(data, want, false);
        if (path.path == nullptr) {
          apiError = AERR_NO_MEMORY;
          return 0;
        }
        rc = renameNoReplace(pendingPath, path.path);
        err = errno;
      }
      if (rc == 0) {
        *uid = want;
        return 1;
      }
      if (err != EEXIST) break;
    }
    // Another program took the number since the message was opened.
    if (!scanDirectory(area)) return 0;
    want = std::max(want + 1, area->highMessage + 1);
  }
  apiError = AERR_BAD_FILE;
  return 0;
}

void dropUid(AreaHandle* area, uint32_t uid) {
  MsgDirAreaData* data = areaData(area);
  uint32_t* end = data->uidTable + area->messageCount;
  uint32_t* at = std::lower_bound(data->uidTable, end, uid);
  if (at == end || *at != uid) return;
  std::memmove(at, at + 1, static_cast<size_t>(end - at - 1) * sizeof *at);
  area->messageCount -= 1;
}

int removeMessageFile(const MsgDirAreaData* data, uint32_t uid) {
  for (bool upper : {false, true}) {
    int rc;
    int err;
    {
      UidPath path(data, uid, upper);
      if (path.path == nullptr) return -1;
      rc = unlinkFile(path.path);
      err = errno;
    }
    if (rc == 0) return 0;
    if (err != ENOENT) return -1;
  }
  char* path = findMessagePath(data, uid);
  if (path == nullptr) return -1;
  int rc = unlinkFile(path);
  std::free(path);
  return rc;
}

bool fileHoldsHighWater(const MsgDirAreaData* data, uint32_t uid) {
  int fd = openMessageFile(data, uid, O_RDONLY);
  if (fd < 0) return false;
  uint8_t buf[MSG_HEADER_SIZE];
  bool holds = fileRead(fd, buf, sizeof buf) == static_cast<int32_t>(sizeof buf) &&
               std::memcmp(buf, HIGH_WATER_NAME, sizeof HIGH_WATER_NAME) == 0;
  fileClose(fd);
  return holds;
}

}  // namespace msgdir

using namespace msgdir;

AreaHandle* msgdirOpen(const char* name, uint16_t mode, uint16_t type) {
  if (name == nullptr) {
    apiError = AERR_BAD_ARGUMENT;
    return nullptr;
  }
  // An empty name would make the current directory the area.
  if (name[0] == '\0') {
    apiError = AERR_NO_ENTRY;
    return nullptr;
  }
  AreaHandle* area = static_cast<AreaHandle*>(std::calloc(1, sizeof(AreaHandle)));
  ApiTable* table = static_cast<ApiTable*>(std::calloc(1, sizeof(ApiTable)));
  MsgDirAreaData* data = static_cast<MsgDirAreaData*>(std::calloc(1, sizeof(MsgDirAreaData)));
  char* directory = directoryWithSeparator(name);
  if (area == nullptr || table == nullptr || data == nullptr || directory == nullptr) {
    std::free(area);
    std::free(table);
    std::free(data);
    std::free(directory);
    apiError = AERR_NO_MEMORY;
    return nullptr;
  }
  area->magic = AREA_MAGIC;
  area->echoFlag = (type & AREA_TYPE_ECHO) ? 1 : 0;
  area->opTable = table;
  area->backendData = data;
  data->directory = directory;
  area->handleSize = sizeof(AreaHandle);
  area->messageCount = 0;
  area->highMessage = 0;
  area->highWater = 0xFFFFFFFFu;

  if (!dirExists(name) && (mode == AREA_MUST_EXIST || makeDirPath(name) == 1)) {
    freeArea(area);
    apiError = AERR_NO_ENTRY;
    return nullptr;
  }
  if (!scanDirectory(area)) {
    freeArea(area);
    apiError = AERR_NO_MEMORY;
    return nullptr;
  }
  *table = msgdirApi;
  area->areaType = 0;
  area->headerSize = XMSG_SIZE;
  apiError = AERR_NONE;
  return area;
}

int msgdirExists(const char* name) {
  apiError = AERR_NONE;
  return name != nullptr && dirExists(name) ? 1 : 0;
}

// Removes every *.msg file of the directory and the directory itself (which
// stays when other files are left in it). Always 1.
int msgdirRemove(const char* name) {
  if (name == nullptr || name[0] == '\0') return 1;
  // The files are looked for inside the directory even when the name lacks
  // its trailing separator, never beside it.
  char* directory = directoryWithSeparator(name);
  char* pattern = directory != nullptr ? joinPath(directory, "*.msg") : nullptr;
  if (pattern != nullptr) {
    DirSearch* search = dirSearchOpen(pattern, 0);
    for (int more = search != nullptr ? 0 : -1; more == 0; more = dirSearchNext(search)) {
      char* path = joinPath(directory, search->name);
      if (path != nullptr) unlinkFile(path);
      std::free(path);
    }
    dirSearchClose(search);
  }
  std::free(pattern);
  std::free(directory);
  removeDir(name);
  return 1;
}
