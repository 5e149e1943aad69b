// *.MSG messages: opening (and numbering new ones), reading the header,
// control information and text, and writing.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "src/ctrl_info.h"
#include "src/msgdir/format.h"
#include "src/msgdir/internal.h"
#include "platform/platform.h"

namespace msgdir {

namespace {

// How often a new message looks for a free number when other programs keep
// taking the one it chose.
constexpr int CREATE_ATTEMPTS = 32;

// Largest single read or write; the platform counts bytes in 32 bits.
constexpr uint32_t IO_CHUNK = 1u << 30;

// Message files carry no byte-range locks, so they are read at known
// offsets without the lock test and without moving the file position.
// Each call reads its full count or up to the end of the file, so a short
// chunk ends the read.
int32_t readFullyAt(int fd, char* buf, uint32_t count, int64_t offset) {
  uint32_t done = 0;
  while (done < count) {
    uint32_t chunk = std::min(count - done, IO_CHUNK);
    int32_t n = fileReadAt(fd, buf + done, chunk, offset + done);
    if (n < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
    done += static_cast<uint32_t>(n);
    if (static_cast<uint32_t>(n) < chunk) break;
  }
  return static_cast<int32_t>(done);
}

bool writeFully(int fd, const void* buf, uint32_t count) {
  const char* p = static_cast<const char*>(buf);
  while (count > 0) {
    int32_t n = fileWrite(fd, p, std::min(count, IO_CHUNK));
    if (n <= 0) return false;
    p += n;
    count -= static_cast<uint32_t>(n);
  }
  return true;
}

MsgDirMsg* handleOf(MsgHandle* msg) { return static_cast<MsgDirMsg*>(msg); }

// Makes room for one more uid in the table.
int reserveUid(AreaHandle* area) {
  MsgDirAreaData* data = areaData(area);
  if (area->messageCount < data->uidCapacity) return 1;
  uint32_t grown = std::max<uint32_t>(data->uidCapacity * 2, 256);
  uint32_t* bigger =
      static_cast<uint32_t*>(std::realloc(data->uidTable, grown * sizeof *data->uidTable));
  if (bigger == nullptr) {
    apiError = AERR_NO_MEMORY;
    return 0;
  }
  data->uidTable = bigger;
  data->uidCapacity = grown;
  return 1;
}

// Puts a new uid into the table in order (once); returns its message number.
uint32_t insertUid(AreaHandle* area, uint32_t uid) {
  MsgDirAreaData* data = areaData(area);
  uint32_t* end = data->uidTable + area->messageCount;
  uint32_t* at = std::lower_bound(data->uidTable, end, uid);
  if (at != end && *at == uid) return static_cast<uint32_t>(at - data->uidTable) + 1;
  std::memmove(at + 1, at, static_cast<size_t>(end - at) * sizeof *at);
  *at = uid;
  area->messageCount += 1;
  return static_cast<uint32_t>(at - data->uidTable) + 1;
}

// The number a new message is meant to get: the one after the highest,
// passing over numbers whose file another program wrote meanwhile (the
// directory is then scanned again). The number 1 of an echo area stays free
// for the high-water message. 0 with AERR_BAD_FILE when there is none.
uint32_t chooseNewUid(AreaHandle* area) {
  MsgDirAreaData* data = areaData(area);
  uint32_t uid = area->highMessage + 1;
  if (area->echoFlag && uid < 2) uid = 2;
  for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
    if (uid > MAX_UID) break;  // the number would not survive a scan
    if (!messageFileTaken(data, uid)) return uid;
    if (!scanDirectory(area)) return 0;
    uid = std::max(uid + 1, area->highMessage + 1);
  }
  apiError = AERR_BAD_FILE;
  return 0;
}

void unloadControl(MsgDirMsg* m) {
  std::free(m->control);
  m->control = nullptr;
  m->controlLength = -1;
  m->kludgeSkip = 0;
  m->textTotal = -1;
}

// File length - 190 (0 for a shorter file), or -1 with AERR_BAD_FILE when it
// cannot be told or the text is beyond MAX_TEXT_BYTES.
int64_t fileTextLength(int fd) {
  int64_t size = fileLength(fd);
  if (size < 0) {
    apiError = AERR_BAD_FILE;
    return -1;
  }
  int64_t text = size > static_cast<int64_t>(MSG_HEADER_SIZE) ? size - MSG_HEADER_SIZE : 0;
  if (text > MAX_TEXT_BYTES) {
    apiError = AERR_BAD_FILE;
    return -1;
  }
  return text;
}

// Splits the kludge lines off `text` (NUL-terminated, `length` bytes) and
// keeps them in the handle: `control`, `controlLength` (with its NUL) and
// `kludgeSkip`. An empty text gives no control information (length 0).
int takeControl(MsgDirMsg* m, const char* text, int32_t length) {
  if (length <= 0) {
    m->control = nullptr;
    m->controlLength = 0;
    m->kludgeSkip = 0;
    return 1;
  }
  const char* body = text;
  char* control = extractControl(text, &body, nullptr);
  if (control == nullptr) {
    apiError = AERR_NO_MEMORY;
    return 0;
  }
  m->control = control;
  m->controlLength = static_cast<int32_t>(std::strlen(control) + 1);
  m->kludgeSkip = static_cast<uint32_t>(body - text);
  return 1;
}

// What the first read of a message file asks for: most messages fit, and
// then the read itself tells the file's length.
constexpr uint32_t FIRST_READ = 8192;

// Reads the file from offset `from` (0: with the header, 190: the text only)
// to its end, with a NUL after the bytes read, and sets `textTotal`. The first
// read goes into `first` (FIRST_READ + 1 bytes, the caller's): most files fit
// and then nothing is allocated. A file that fills it is sized from its real
// length (so a damaged file cannot make the buffer larger than what is there)
// and read whole into a malloc'd buffer. Returns `first` or that buffer (the
// caller frees it), null with apiError on failure.
char* readToEnd(MsgDirMsg* m, uint32_t from, char* first, int32_t* got) {
  int fd = m->fileHandle;
  int32_t n = readFullyAt(fd, first, FIRST_READ, from);
  uint32_t have = n > 0 ? static_cast<uint32_t>(n) : 0;
  if (n >= 0 && have < FIRST_READ) {
    // The read ended at the end of the file.
    uint32_t end = from + have;
    m->textTotal = end > MSG_HEADER_SIZE ? static_cast<int32_t>(end - MSG_HEADER_SIZE) : 0;
    *got = static_cast<int32_t>(have);
    first[have] = '\0';
    return first;
  }
  int64_t length = fileTextLength(fd);
  if (length < 0) return nullptr;
  m->textTotal = static_cast<int32_t>(length);
  uint32_t want = static_cast<uint32_t>(length) + (MSG_TEXT_OFFSET - from);
  char* buf = static_cast<char*>(std::malloc(static_cast<size_t>(std::max(want, have)) + 1));
  if (buf == nullptr) {
    apiError = AERR_NO_MEMORY;
    return nullptr;
  }
  std::memcpy(buf, first, have);
  if (want > have) {
    n = readFullyAt(fd, buf + have, want - have, static_cast<int64_t>(from) + have);
    if (n > 0) have += static_cast<uint32_t>(n);
  } else {
    have = want;  // all of it (or the file was cut since the first read)
  }
  *got = static_cast<int32_t>(have);
  buf[have] = '\0';
  return buf;
}

void releaseRead(char* buf, const char* first) {
  if (buf != first) std::free(buf);
}

// Loads the control information, once per handle.
int loadControl(MsgDirMsg* m) {
  if (m->controlLength != -1) return 1;
  char first[FIRST_READ + 1];
  int32_t got = 0;
  char* text = readToEnd(m, MSG_TEXT_OFFSET, first, &got);
  if (text == nullptr) return 0;
  int ok = takeControl(m, text, got);
  releaseRead(text, first);
  return ok;
}

// Reads the 190-byte header into `raw`; when the control information is not
// loaded yet, the text comes with it in the same read.
int readHeader(MsgDirMsg* m, uint8_t raw[MSG_HEADER_SIZE]) {
  if (m->controlLength == -1) {
    char first[FIRST_READ + 1];
    int32_t got = 0;
    char* file = readToEnd(m, 0, first, &got);
    if (file == nullptr) return 0;
    if (got < static_cast<int32_t>(MSG_HEADER_SIZE)) {
      releaseRead(file, first);
      apiError = AERR_BAD_FILE;
      return 0;
    }
    std::memcpy(raw, file, MSG_HEADER_SIZE);
    int ok = takeControl(m, file + MSG_HEADER_SIZE, got - static_cast<int32_t>(MSG_HEADER_SIZE));
    releaseRead(file, first);
    return ok;
  }
  if (readFullyAt(m->fileHandle, reinterpret_cast<char*>(raw), MSG_HEADER_SIZE, 0) !=
      static_cast<int32_t>(MSG_HEADER_SIZE)) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  return 1;
}

struct KludgeSink {
  int fd;
  bool failed;
};

void emitKludge(void* context, const char* line) {
  KludgeSink* sink = static_cast<KludgeSink*>(context);
  if (!sink->failed && !writeFully(sink->fd, line, static_cast<uint32_t>(std::strlen(line)))) {
    sink->failed = true;
  }
}

}  // namespace

MsgDirMsg* newMessageHandle(AreaHandle* area, int fd, bool created) {
  MsgDirMsg* m = static_cast<MsgDirMsg*>(std::calloc(1, sizeof(MsgDirMsg)));
  if (m == nullptr) {
    fileClose(fd);
    apiError = AERR_NO_MEMORY;
    return nullptr;
  }
  m->area = area;
  m->magic = MSG_MAGIC;
  m->textPos = 0;
  m->textTotal = created ? 0 : -1;
  m->control = nullptr;
  m->controlLength = -1;
  m->kludgeSkip = 0;
  m->kludgeWritten = 0;
  m->fileHandle = fd;
  m->created = created;
  areaData(area)->openCount += 1;
  return m;
}

MsgHandle* msgOpen(AreaHandle* area, uint16_t mode, uint32_t number) {
  if (validateArea(area)) return nullptr;
  MsgDirAreaData* data = areaData(area);

  if (number == REL_CURRENT) {
    number = area->currentMessage;
  } else if (number == REL_PREVIOUS) {
    number = area->currentMessage - 1;
    if (number == 0) {
      apiError = AERR_NO_ENTRY;
      return nullptr;
    }
  } else if (number == REL_NEXT) {
    number = area->currentMessage + 1;
    if (number > area->messageCount) {
      apiError = AERR_NO_ENTRY;
      return nullptr;
    }
  }
  if (number > area->messageCount || (number == 0 && mode != ACCESS_CREATE)) {
    apiError = AERR_NO_ENTRY;
    return nullptr;
  }

  if (mode == ACCESS_CREATE && number == 0) {
    if (!reserveUid(area)) return nullptr;
    uint32_t uid = chooseNewUid(area);
    if (uid == 0) return nullptr;
    // A rescan above may have filled the table again.
    if (!reserveUid(area)) return nullptr;
    char* pendingPath = nullptr;
    int fd = createPendingFile(data, &pendingPath);
    if (fd < 0) return nullptr;
    MsgDirMsg* m = newMessageHandle(area, fd, true);
    if (m == nullptr) {
      unlinkFile(pendingPath);
      std::free(pendingPath);
      return nullptr;
    }
    m->pendingPath = pendingPath;
    m->pendingUid = uid;
    area->highMessage = std::max(area->highMessage, uid);
    area->currentMessage = insertUid(area, uid);
    apiError = AERR_NONE;
    return m;
  }

  uint32_t uid = data->uidTable[number - 1];
  int fd;
  if (mode == ACCESS_CREATE) {
    fd = openMessageFile(data, uid, O_RDWR | O_TRUNC);
    if (fd < 0 && errno == ENOENT) {
      // Rewriting a message whose file has gone: make it again.
      char name[24];
      std::snprintf(name, sizeof name, "%u.msg", uid);
      size_t d = std::strlen(data->directory);
      char* path = static_cast<char*>(std::malloc(d + sizeof name));
      if (path != nullptr) {
        std::memcpy(path, data->directory, d);
        std::memcpy(path + d, name, sizeof name);
        fd = fileOpen(path, O_RDWR | O_CREAT | O_TRUNC);
        std::free(path);
      }
    }
  } else {
    int flags = mode == ACCESS_READ ? O_RDONLY : mode == ACCESS_WRITE ? O_WRONLY : O_RDWR;
    fd = openMessageFile(data, uid, flags);
  }
  if (fd < 0) {
    apiError = mode == ACCESS_CREATE ? AERR_BAD_FILE : AERR_NO_ENTRY;
    return nullptr;
  }
  MsgDirMsg* m = newMessageHandle(area, fd, mode == ACCESS_CREATE);
  if (m == nullptr) return nullptr;
  area->currentMessage = number;
  apiError = AERR_NONE;
  return m;
}

// A new message gets its number's name here, complete; one whose write failed
// is removed instead, and the close reports that write's error.
int16_t msgClose(MsgHandle* msg) {
  if (validateMsg(msg)) return -1;
  MsgDirMsg* m = handleOf(msg);
  AreaHandle* area = m->area;
  MsgDirAreaData* data = areaData(area);
  if (data->openCount > 0) data->openCount -= 1;
  std::free(m->control);
  fileClose(m->fileHandle);
  int16_t result = 0;
  apiError = AERR_NONE;
  if (m->pendingPath != nullptr) {
    // The table gets the number the file really receives (a scan during
    // the publication reads the directory afresh).
    uint32_t uid = m->pendingUid;
    dropUid(area, uid);
    bool published = false;
    if (m->writeError != AERR_NONE) {
      apiError = m->writeError;
    } else {
      published = publishPendingFile(area, m->pendingPath, &uid) != 0;
    }
    if (published) {
      area->highMessage = std::max(area->highMessage, uid);
      if (reserveUid(area)) area->currentMessage = insertUid(area, uid);
      apiError = AERR_NONE;
    } else {
      if (area->currentMessage > area->messageCount) area->currentMessage = area->messageCount;
      unlinkFile(m->pendingPath);
      result = -1;
    }
    std::free(m->pendingPath);
  }
  m->magic = 0;
  std::free(m);
  return result;
}

int32_t msgRead(MsgHandle* msg, XMSG* header, uint32_t textOffset, uint32_t textBytes, char* text,
                uint32_t controlBytes, char* control) {
  if (validateMsg(msg)) return -1;
  MsgDirMsg* m = handleOf(msg);
  bool wantText = text != nullptr && textBytes != 0;
  bool wantControl = control != nullptr && controlBytes != 0;

  if (header != nullptr) {
    uint8_t raw[MSG_HEADER_SIZE];
    if (!readHeader(m, raw)) return -1;
    MsgFileHeader fileHeader;
    decodeMsgHeader(raw, &fileHeader);
    headerToXmsg(&fileHeader, header, apiFallbackZone);
    blankControlChars(header->senderName);
    blankControlChars(header->recipientName);
    blankControlChars(header->subjectLine);
  }

  if (!loadControl(m)) return -1;

  int32_t got = 0;
  if (wantText) {
    int64_t at = static_cast<int64_t>(MSG_TEXT_OFFSET) + m->kludgeSkip + textOffset;
    got = readFullyAt(m->fileHandle, text, textBytes, at);
    if (got < 0) got = 0;
    text[got] = '\0';
    m->textPos = textOffset + static_cast<uint32_t>(got);
  }

  if (header != nullptr && m->control != nullptr) {
    FidoAddress orig = header->originAddr;
    FidoAddress dest = header->destAddr;
    applyAddressKludges(m->control, &orig, &dest);
    header->originAddr = orig;
    header->destAddr = dest;
  }

  if (wantControl) {
    uint32_t n = 0;
    if (m->control != nullptr) n = std::min(static_cast<uint32_t>(m->controlLength), controlBytes);
    if (n > 0) std::memcpy(control, m->control, n);
    control[n] = '\0';
  }

  apiError = AERR_NONE;
  return got;
}

int16_t msgWrite(MsgHandle* msg, uint16_t append, XMSG* header, const char* text,
                 uint32_t textLength, uint32_t totalTextLength, uint32_t controlLength,
                 const char* control) {
  (void)totalTextLength;  // files grow as they are written; nothing to reserve
  if (validateMsg(msg)) return -1;
  MsgDirMsg* m = handleOf(msg);
  AreaHandle* area = m->area;

  // The control information is read only within the length given: a caller's
  // buffer need not hold a NUL.
  char* ownControl = nullptr;
  if (control != nullptr && controlLength != 0 && control[0] != '\0') {
    size_t n = strnlen(control, controlLength);
    ownControl = static_cast<char*>(std::malloc(n + 1));
    if (ownControl == nullptr) {
      apiError = AERR_NO_MEMORY;
      if (m->pendingPath != nullptr) m->writeError = apiError;
      return -1;
    }
    std::memcpy(ownControl, control, n);
    ownControl[n] = '\0';
  }

  int16_t result = -1;
  bool touchedText = false;
  if (fileSeek(m->fileHandle, 0, SEEK_SET) != 0) {
    apiError = AERR_NO_DISK_SPACE;
    goto done;
  }

  if (header != nullptr) {
    MsgFileHeader fileHeader;
    xmsgToHeader(*header, &fileHeader);
    uint8_t raw[MSG_HEADER_SIZE];
    encodeMsgHeader(fileHeader, raw);
    if (!writeFully(m->fileHandle, raw, sizeof raw)) {
      apiError = AERR_NO_DISK_SPACE;
      goto done;
    }
    // Zones and points go into kludge lines right after the header, but only
    // in a file this handle started: rewriting the header of an existing
    // message must not overwrite the start of its text. Echo areas carry no
    // address kludges.
    if (append == 0 && m->created && m->kludgeWritten == 0 && !area->echoFlag) {
      KludgeSink sink = {m->fileHandle, false};
      uint32_t n = writeAddressKludges(header, emitKludge, &sink, ownControl);
      if (sink.failed) {
        apiError = AERR_NO_DISK_SPACE;
        goto done;
      }
      m->kludgeWritten = static_cast<uint16_t>(n);
      touchedText = touchedText || n > 0;
    }
  } else if (append == 0 || ownControl != nullptr) {
    if (fileSeek(m->fileHandle, MSG_TEXT_OFFSET + m->kludgeWritten, SEEK_SET) < 0) {
      apiError = AERR_NO_DISK_SPACE;
      goto done;
    }
  }

  if (ownControl != nullptr) {
    char* lines = controlToText(ownControl);
    // Out of memory here leaves the kludge lines out rather than the message.
    if (lines != nullptr) {
      bool ok = writeFully(m->fileHandle, lines, static_cast<uint32_t>(std::strlen(lines)));
      std::free(lines);
      touchedText = true;
      if (!ok) {
        apiError = AERR_NO_DISK_SPACE;
        goto done;
      }
    }
  }

  if (append != 0 && fileSeek(m->fileHandle, 0, SEEK_END) < 0) {
    apiError = AERR_NO_DISK_SPACE;
    goto done;
  }

  // The text is written exactly as given (callers count a terminating NUL in
  // the length when they want one); nothing past the given length is read.
  if (text != nullptr && textLength != 0) {
    touchedText = true;
    if (!writeFully(m->fileHandle, text, textLength)) {
      apiError = AERR_NO_DISK_SPACE;
      goto done;
    }
  }

  apiError = AERR_NONE;
  result = 0;

done:
  if (result != 0 && m->pendingPath != nullptr) m->writeError = apiError;
  if (touchedText) unloadControl(m);
  std::free(ownControl);
  return result;
}

int16_t msgSeek(MsgHandle* msg, uint32_t textOffset) {
  if (validateMsg(msg)) return -1;
  handleOf(msg)->textPos = textOffset;
  apiError = AERR_NONE;
  return 0;
}

uint32_t msgTell(MsgHandle* msg) {
  if (validateMsg(msg)) return 0xFFFFFFFFu;
  apiError = AERR_NONE;
  return handleOf(msg)->textPos;
}

uint32_t msgTextLength(MsgHandle* msg) {
  if (validateMsg(msg)) return 0;
  MsgDirMsg* m = handleOf(msg);
  if (!loadControl(m)) return 0;
  if (m->textTotal < 0) {
    int64_t length = fileTextLength(m->fileHandle);
    if (length < 0) return 0;
    m->textTotal = static_cast<int32_t>(length);
  }
  uint32_t total = static_cast<uint32_t>(m->textTotal);
  return total > m->kludgeSkip ? total - m->kludgeSkip : 0;
}

uint32_t msgControlLength(MsgHandle* msg) {
  if (validateMsg(msg)) return 0;
  MsgDirMsg* m = handleOf(msg);
  if (!loadControl(m)) return 0;
  return static_cast<uint32_t>(m->controlLength);
}

}  // namespace msgdir
