#include "app/scan/jam_index_scan.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/config.h"
#include "app/console.h"
#include "app/scan/area_identity.h"
#include "app/scan/jam_index_memory.h"
#include "app/scan/scan.h"
#include "app/state_path.h"
#include "app/transfer.h"
#include "platform/platform.h"
#include "src/api.h"
#include "src/jam/format.h"
#include "src/le.h"

namespace {

// One read takes a typical header with all its subfields.
constexpr uint32_t HEADER_READ = 1024;
// Most indexes fit one read; larger ones are read whole into memory.
constexpr uint32_t INDEX_READ = 64 * 1024;
// Headers are read from the .jhr in windows of this size.
constexpr uint32_t WINDOW_READ = 64 * 1024;
// A header with more subfields than this is not looked into.
constexpr uint32_t MAX_SUBFIELDS = 1u << 20;

// Opens base + extension read-only, under the lower-case name first.
int openBaseFile(const char* base, const char* lower, const char* upper) {
  char path[AREA_PATH_MAX + 8];
  std::snprintf(path, sizeof path, "%s%s", base, lower);
  int fd = fileOpen(path, O_RDONLY);
  if (fd >= 0) return fd;
  std::snprintf(path, sizeof path, "%s%s", base, upper);
  return fileOpen(path, O_RDONLY);
}

// Whether a configured name has this CRC.
bool nameHasCrc(const UserName* names, uint32_t crc) {
  for (const UserName* u = names; u != nullptr; u = u->next) {
    if (u->jamCrc == crc) return true;
  }
  return false;
}

bool sameNameNoCase(const uint8_t* data, uint32_t length, const char* name) {
  if (std::strlen(name) != length) return false;
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t a = data[i];
    uint8_t b = static_cast<uint8_t>(name[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<uint8_t>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<uint8_t>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// What the scan needs of one header.
struct HeaderView {
  bool live = false;
  bool received = false;
  uint32_t crc = JAM_NO_CRC;  // of the RECEIVERNAME data
  uint8_t recipient[128] = {};
  uint32_t recipientLength = 0;
};

struct Base {
  int jdx = -1;
  int jhr = -1;
  int64_t jhrLength = -1;
  uint64_t windowStart = 0;  // the bytes of the .jhr last read for headers
  uint32_t windowLength = 0;
  bool windowAtEnd = false;  // the window reaches the end of the .jhr
  uint8_t* index = nullptr;  // the whole .jdx
  uint32_t records = 0;
  ~Base() { close(); }
  void close() {
    if (jdx >= 0) fileClose(jdx);
    if (jhr >= 0) fileClose(jhr);
    if (index != nullptr && index != staticIndex) std::free(index);
    jdx = jhr = -1;
    index = nullptr;
  }
  static uint8_t staticIndex[INDEX_READ];

  JamIndexRecord record(uint32_t position) const {
    JamIndexRecord r;
    decodeJamIndexRecord(index + position * JAM_INDEX_RECORD_SIZE, &r);
    return r;
  }

  // Reads the open .jdx whole; false when it is empty or unreadable.
  bool readIndex() {
    int32_t got = fileReadAt(jdx, staticIndex, INDEX_READ, 0);
    if (got <= 0) return false;
    index = staticIndex;
    uint64_t bytes = static_cast<uint32_t>(got);
    if (got == static_cast<int32_t>(INDEX_READ)) {
      int64_t length = fileLength(jdx);
      if (length > static_cast<int64_t>(INDEX_READ)) {
        if (length > 0x7FFFFFF8) length = 0x7FFFFFF8;
        auto* all = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
        if (all == nullptr) return false;
        int32_t more = fileReadAt(jdx, all, static_cast<uint32_t>(length), 0);
        index = all;
        bytes = more > 0 ? static_cast<uint32_t>(more) : 0;
      }
    }
    records = static_cast<uint32_t>(bytes / JAM_INDEX_RECORD_SIZE);
    return records > 0;
  }

  int64_t headerFileLength() {
    if (jhrLength < 0) jhrLength = fileLength(jhr);
    return jhrLength;
  }

  // The header at `offset` from `got` bytes read there: 1 when it is
  // understood, 0 when damaged, -1 when its subfields lie beyond the bytes.
  static int parse(const uint8_t* buf, uint32_t got, HeaderView* v) {
    if (got < JAM_MSG_HEADER_SIZE) return 0;
    JamMsgHeader h;
    decodeJamMsgHeader(buf, &h);
    if (h.signature != JAM_SIGNATURE || h.revision != JAM_REVISION) return 0;
    *v = HeaderView{};
    // A deleted header is not looked into any further.
    if (h.attribute & JAM_ATTR_DELETED) return 1;
    if (h.subfieldLen > MAX_SUBFIELDS) return 0;
    if (JAM_MSG_HEADER_SIZE + h.subfieldLen > got) return -1;
    v->live = true;
    v->received = (h.attribute & JAM_ATTR_READ) != 0;
    uint32_t pos = 0;
    JamSubfield sf;
    int step;
    while ((step = nextJamSubfield(buf + JAM_MSG_HEADER_SIZE, h.subfieldLen, &pos, &sf)) == 1) {
      if (sf.loId != JAM_SF_RECEIVERNAME) continue;
      v->crc = jamCrc(sf.data, sf.datLen);
      v->recipientLength = sf.datLen < sizeof v->recipient ? sf.datLen : sizeof v->recipient;
      std::memcpy(v->recipient, sf.data, v->recipientLength);
      if (sf.datLen > sizeof v->recipient) v->recipientLength = 0xFFFFFFFFu;  // matches no name
      break;
    }
    return step >= 0 ? 1 : 0;
  }

  // The header a record names; false when it cannot be read or is damaged.
  // Headers are read through a window of the .jhr: writers append them one
  // after another, so a walk in index order reads each block once.
  bool header(const JamIndexRecord& r, HeaderView* v) {
    static uint8_t window[WINDOW_READ];
    if (r.headerOffset < JAM_BASE_HEADER_SIZE) return false;
    const uint64_t windowEnd = windowStart + windowLength;
    if (r.headerOffset < windowStart || r.headerOffset >= windowEnd ||
        (uint64_t{r.headerOffset} + HEADER_READ > windowEnd && !windowAtEnd)) {
      int32_t got = fileReadAt(jhr, window, WINDOW_READ, r.headerOffset);
      if (got < 0) return false;
      windowStart = r.headerOffset;
      windowLength = static_cast<uint32_t>(got);
      windowAtEnd = windowLength < WINDOW_READ;
    }
    const uint32_t at = r.headerOffset - static_cast<uint32_t>(windowStart);
    const uint8_t* buf = window + at;
    int parsed = at < windowLength ? parse(buf, windowLength - at, v) : 0;
    if (parsed >= 0) return parsed == 1;
    // Subfields longer than one read: read whole, within the file.
    uint32_t size = static_cast<uint32_t>(JAM_MSG_HEADER_SIZE) + getLe32(buf + 8);
    if (uint64_t{r.headerOffset} + size > uint64_t(headerFileLength())) return false;
    auto* big = static_cast<uint8_t*>(std::malloc(size));
    bool ok = big != nullptr && fileReadAt(jhr, big, size, r.headerOffset) == static_cast<int32_t>(size) &&
              parse(big, size, v) == 1;
    std::free(big);
    return ok;
  }

  // Headers of the records at `positions` (the newest records), read with
  // one call when they lie close together, as writers append them.
  bool sampleAgrees(const uint32_t* positions, uint32_t count) {
    static uint8_t buf[16 * 1024];
    uint32_t lo = 0xFFFFFFFFu, hi = 0;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t offset = record(positions[i]).headerOffset;
      lo = offset < lo ? offset : lo;
      hi = offset > hi ? offset : hi;
    }
    int32_t got = -1;
    if (lo >= JAM_BASE_HEADER_SIZE && hi - lo + HEADER_READ <= sizeof buf) {
      got = fileReadAt(jhr, buf, hi - lo + HEADER_READ, lo);
    }
    for (uint32_t i = 0; i < count; ++i) {
      JamIndexRecord r = record(positions[i]);
      HeaderView v;
      int parsed = -1;
      if (got >= 0) {
        uint32_t at = r.headerOffset - lo;
        parsed = at < static_cast<uint32_t>(got) ? parse(buf + at, static_cast<uint32_t>(got) - at, &v) : 0;
      }
      if (parsed < 0) parsed = header(r, &v) ? 1 : 0;
      if (parsed == 1 && v.live && v.crc != r.toCrc) return false;
    }
    return true;
  }
};

uint8_t Base::staticIndex[INDEX_READ];

// The lowest message a configured name has last read, from the .jlr; 0 when
// none of them has a record.
uint32_t lastReadOf(const char* path, const UserName* names) {
  int fd = openBaseFile(path, ".jlr", ".JLR");
  if (fd < 0) return 0;
  uint8_t block[JAM_LASTREAD_SIZE * 256];
  uint32_t lowest = 0;
  bool found = false;
  int64_t offset = 0;
  for (;;) {
    int32_t got = fileReadAt(fd, block, sizeof block, offset);
    if (got <= 0) break;
    for (int32_t at = 0; at + static_cast<int32_t>(JAM_LASTREAD_SIZE) <= got;
         at += static_cast<int32_t>(JAM_LASTREAD_SIZE)) {
      JamLastRead r;
      decodeJamLastRead(block + at, &r);
      if (r.userCrc == 0xFFFFFFFFu && r.userId == 0xFFFFFFFFu) continue;  // deleted record
      if (!nameHasCrc(names, r.userCrc)) continue;
      if (!found || r.lastReadMsg < lowest) lowest = r.lastReadMsg;
      found = true;
    }
    if (got < static_cast<int32_t>(sizeof block)) break;
    offset += got;
  }
  fileClose(fd);
  return lowest;
}

// Adds the message once for every configured name its recipient equals.
void addIfPersonal(const UserName* names, const HeaderView& v, uint32_t uid, CandidateList* list) {
  if (!v.live || v.received || v.recipientLength == 0xFFFFFFFFu) return;
  for (const UserName* u = names; u != nullptr; u = u->next) {
    if (sameNameNoCase(v.recipient, v.recipientLength, u->name)) addCandidate(list, uid);
  }
}

// Whether any record of the index holds the CRC of a configured name. This
// runs over every record of every area on the node.
bool indexNamesAnyone(const Base& b, const UserName* names) {
  uint32_t count = 0;
  uint32_t crcs[4] = {};
  for (const UserName* u = names; u != nullptr; u = u->next) {
    if (count < 4) crcs[count] = u->jamCrc;
    count++;
  }
  if (count == 0) return false;
  if (count <= 4) {
    // Up to four names (the usual case) are compared directly, without a
    // branch per record; missing ones repeat the first.
    for (uint32_t i = count; i < 4; ++i) crcs[i] = crcs[0];
    uint32_t hit = 0;
    for (uint32_t k = 0; k < b.records; ++k) {
      uint32_t crc = getLe32(b.index + k * JAM_INDEX_RECORD_SIZE);
      hit |= static_cast<uint32_t>(crc == crcs[0]) | static_cast<uint32_t>(crc == crcs[1]) |
             static_cast<uint32_t>(crc == crcs[2]) | static_cast<uint32_t>(crc == crcs[3]);
    }
    return hit != 0;
  }
  // More names: one test of a 64-bit filter of their CRCs passes over most
  // records.
  uint64_t filter = 0;
  for (const UserName* u = names; u != nullptr; u = u->next) filter |= uint64_t{1} << (u->jamCrc & 63);
  for (uint32_t k = 0; k < b.records; ++k) {
    uint32_t crc = getLe32(b.index + k * JAM_INDEX_RECORD_SIZE);
    if ((filter >> (crc & 63) & 1) != 0 && nameHasCrc(names, crc)) return true;
  }
  return false;
}

// The scan of an area whose .jdx `b` holds open; `stamp` is the .jdx's,
// taken before it was read (null when it could not be taken).
JamScanResult collectFromIndex(const ZampConfig& cfg, const ScanArea& area, Base& b,
                               const FileStamp* stamp, CandidateList* list, JamIndexMemory* memory) {
  JamScanResult result;
  if (!b.readIndex()) return result;
  result.records = b.records;
  const UserName* names = cfg.userNames;
  const bool anyMatch = indexNamesAnyone(b, names);
  if (memory != nullptr && stamp != nullptr) result.remembered = jamIndexRemembered(memory, *stamp);
  // An index that agreed with its headers before and has not changed since
  // is trusted without opening the .jhr: with no record for a configured
  // name, the .jdx alone answers.
  if (result.remembered && !anyMatch) return result;

  b.jhr = openBaseFile(area.path, ".jhr", ".JHR");
  if (b.jhr < 0) {
    errorf("Error opening header file %s.jhr!\n", area.path);
    return result;
  }
  bool trusted = result.remembered;
  if (!trusted) {
    // Otherwise the index is trusted only when the newest headers carry the
    // CRCs it holds for them.
    uint32_t sample[JAM_SAMPLE_RECORDS];
    uint32_t sampled = 0;
    for (uint32_t k = b.records; k > 0 && sampled < JAM_SAMPLE_RECORDS; --k) {
      if (!jamRecordEmpty(b.record(k - 1))) sample[sampled++] = k - 1;
    }
    trusted = b.sampleAgrees(sample, sampled);
  }
  if (trusted && !anyMatch) {
    if (memory != nullptr && stamp != nullptr) rememberJamIndex(memory, *stamp);
    return result;
  }

  uint8_t baseHeader[24];
  if (fileReadAt(b.jhr, baseHeader, sizeof baseHeader, 0) != static_cast<int32_t>(sizeof baseHeader) ||
      getLe32(baseHeader) != JAM_SIGNATURE || getLe32(baseHeader + 20) == 0) {
    errorf("Error reading header file %s.jhr!\n", area.path);
    return result;
  }
  const uint32_t base = getLe32(baseHeader + 20);
  uint32_t records = b.records;
  if (uint64_t{base} + records - 1 > 0xFFFFFFFFu) records = 0xFFFFFFFFu - base + 1;
  uint32_t start = 0;
  if (cfg.scanFrom == SCAN_FROM_LASTREAD) {
    uint32_t lastRead = lastReadOf(area.path, names);
    if (lastRead >= base) start = lastRead - base + 1;
  }
  if (trusted) {
    for (uint32_t k = start; k < records; ++k) {
      JamIndexRecord r = b.record(k);
      if (!nameHasCrc(names, r.toCrc)) continue;
      HeaderView v;
      if (!b.header(r, &v) || !v.live) continue;
      // A recipient whose CRC is not the one indexed shows a wrong index.
      if (v.crc != r.toCrc) {
        trusted = false;
        list->count = 0;
        break;
      }
      addIfPersonal(names, v, base + k, list);
    }
  }
  if (memory != nullptr && stamp != nullptr) {
    if (!trusted) forgetJamIndex(memory, stamp->identity);
    else if (!result.remembered) rememberJamIndex(memory, *stamp);
  }
  if (!trusted) {
    result.remembered = false;
    result.headersRead = true;
    for (uint32_t k = start; k < records; ++k) {
      JamIndexRecord r = b.record(k);
      HeaderView v;
      if (!jamRecordEmpty(r) && b.header(r, &v)) addIfPersonal(names, v, base + k, list);
    }
  }
  return result;
}

// The memory of checked indexes for the run: read at the first JAM area,
// written and emptied by finishJamScans.
JamIndexMemory runMemory;

}  // namespace

JamScanResult collectJamCandidates(const ZampConfig& cfg, const ScanArea& area, CandidateList* list,
                                   JamIndexMemory* memory) {
  Base b;
  b.jdx = openBaseFile(area.path, ".jdx", ".JDX");
  if (b.jdx < 0) return JamScanResult{};
  FileStamp stamp;
  bool stamped = fileStamp(b.jdx, &stamp) == 0;
  return collectFromIndex(cfg, area, b, stamped ? &stamp : nullptr, list, memory);
}

void scanJamIndex(const ZampConfig& cfg, const ScanArea& area) {
  // The .jdx is opened first: the file it is tells whether the area is the
  // personal area under another spelling, without a look-up of its path.
  Base b;
  b.jdx = openBaseFile(area.path, ".jdx", ".JDX");
  FileStamp stamp;
  bool stamped = b.jdx >= 0 && fileStamp(b.jdx, &stamp) == 0;
  if (stamped ? isPersonalJamArea(cfg, area, stamp.identity) : isPersonalArea(cfg, area)) return;
  std::printf("%-40.40s  ", area.tag);

  if (!runMemory.loaded) {
    char path[sizeof runMemory.path];
    if (!statePath(cfg, "jamcheck", path, sizeof path)) path[0] = '\0';
    loadJamIndexMemory(&runMemory, path, static_cast<int64_t>(std::time(nullptr)));
  }
  CandidateList list;
  JamScanResult scan;
  if (b.jdx >= 0) scan = collectFromIndex(cfg, area, b, stamped ? &stamp : nullptr, &list, &runMemory);
  const bool indexOpened = b.jdx >= 0;
  b.close();
  if (scan.records < 0) {
    char lower[AREA_PATH_MAX + 8], upper[AREA_PATH_MAX + 8];
    std::snprintf(lower, sizeof lower, "%s.jdx", area.path);
    std::snprintf(upper, sizeof upper, "%s.JDX", area.path);
    int reason = indexOpened ? 0 : fileUnreadable(lower);
    if (reason == 0 && !indexOpened) reason = fileUnreadable(upper);
    if (reason != 0) {
      errorf("Error opening %s! (%s)\n", lower, systemReason(reason));
    } else {
      std::printf("Empty area...\n");
    }
    releaseCandidates(&list);
    return;
  }
  if (scan.headersRead) {
    std::printf("Scanned %ld headers (index CRCs wrong).\n", scan.records);
  } else {
    std::printf("Scanned %ld index entries.\n", scan.records);
  }
  if (list.count > 0) {
    errno = 0;
    AreaHandle* handle = apiOpenArea(area.path, AREA_MUST_EXIST, area.type);
    if (handle == nullptr) {
      errorf("Error opening %s! (message API returned NULL-handle): %s\n", area.path,
             apiReason(apiError, errno));
    } else {
      transferPersonal(cfg, handle, list, area.tag);
      if (handle->opTable->areaClose(handle) == -1) errorf("Error closing Area %s!\n", area.tag);
    }
  }
  releaseCandidates(&list);
}

void finishJamScans(const ZampConfig& cfg) {
  if (!runMemory.loaded) return;
  errno = 0;
  if (!saveJamIndexMemory(&runMemory)) {
    int reason = errno;
    // Before the first personal mail the personal area's directory, where
    // the state goes by default, may not be there yet.
    char dir[CONFIG_PATH_MAX + 1];
    bool waiting = cfg.stateDir[0] == '\0' && stateDirectory(cfg, dir, sizeof dir) &&
                   !dirExists(dir);
    if (!waiting) {
      warnf("Can't write %s: JAM indexes are checked again next run. (%s)\n", runMemory.path,
            reason != 0 ? systemReason(reason) : "out of memory");
    }
  }
  releaseJamIndexMemory(&runMemory);
}
