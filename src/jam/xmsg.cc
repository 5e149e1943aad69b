// JAM headers and subfields <-> the XMSG record, control information and
// text that the message API hands out and takes in.
//
// A reader gets: names, subject and addresses from their subfields (cut to
// the XMSG field widths), the kludge subfields as control information in
// stored order ("\1MSGID: ...", "\1PID: ...", other kludges as stored), and
// the stored text followed by one "SEEN-BY: " line per SEEN-BY subfield and
// one "\1PATH: " line per PATH subfield, each ending in CR: the FTN form of
// the message, as the *.MSG copy of the same mail holds it.
//
// A writer's message goes the other way: INTL, FMPT and TOPT become the two
// addresses (taken from the XMSG, which holds them), every other kludge line
// a subfield, and the SEEN-BY and PATH lines at the end of the text their
// subfields, so that reading the message back gives what was written.
//
// Time stamps are Unix seconds holding the wall-clock fields without any
// time-zone arithmetic: what a widely used tosser stores, and what gives
// back the very date the message was written with.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "src/address.h"
#include "src/ctrl_info.h"
#include "src/date_stamp.h"
#include "src/jam/internal.h"
#include "src/le.h"

namespace jam {

namespace {

// ---- attributes --------------------------------------------------------------

struct AttributePair {
  uint32_t xmsg;
  uint32_t jam;
};

// FTS-0001 bits and their JAM counterparts. 0x0400, 0x2000 (is a receipt),
// 0x4000 (audit request) and 0x8000 (update request) have none, nor have the
// JAM types, ArchiveSent, Direct, Immediate, Gate, the file options,
// ConfirmReq, ForcePickup, NoDisplay and Locked.
constexpr AttributePair attributePairs[] = {
    {0x0001, JAM_ATTR_PRIVATE},     {0x0002, JAM_ATTR_CRASH},    {0x0004, JAM_ATTR_READ},
    {0x0008, JAM_ATTR_SENT},        {0x0010, JAM_ATTR_FILEATTACH}, {0x0020, JAM_ATTR_INTRANSIT},
    {0x0040, JAM_ATTR_ORPHAN},      {0x0080, JAM_ATTR_KILLSENT}, {0x0100, JAM_ATTR_LOCAL},
    {0x0200, JAM_ATTR_HOLD},        {0x0800, JAM_ATTR_FILEREQUEST}, {0x1000, JAM_ATTR_RECEIPTREQ},
};

// ---- a growing byte buffer (malloc, no exceptions) ------------------------------

struct Bytes {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t capacity = 0;
  bool failed = false;

  void append(const void* p, uint32_t n) {
    if (failed || n == 0) return;
    if (uint64_t{length} + n > capacity) {
      uint64_t want = capacity < 256 ? 256 : uint64_t{capacity} * 2;
      while (want < uint64_t{length} + n) want *= 2;
      if (want > 0xFFFFFFFFu) {
        failed = true;
        return;
      }
      auto* grown = static_cast<uint8_t*>(std::realloc(data, static_cast<size_t>(want)));
      if (grown == nullptr) {
        failed = true;
        return;
      }
      data = grown;
      capacity = static_cast<uint32_t>(want);
    }
    std::memcpy(data + length, p, n);
    length += n;
  }
  void append(const char* s) { append(s, static_cast<uint32_t>(std::strlen(s))); }
  void appendSubfield(uint16_t loId, const void* p, uint32_t n) {
    uint8_t head[JAM_SUBFIELD_HEAD_SIZE];
    putLe32(putLe16(putLe16(head, loId), 0), n);
    append(head, sizeof head);
    append(p, n);
  }
  // Hands the bytes over (null when empty or failed); the buffer is emptied.
  uint8_t* release() {
    uint8_t* out = failed || length == 0 ? nullptr : data;
    if (out == nullptr) std::free(data);
    data = nullptr;
    length = capacity = 0;
    return out;
  }
  ~Bytes() { std::free(data); }
};

// ---- kludge subfields -----------------------------------------------------------

struct KludgeKind {
  const char* keyword;  // how the line starts in control information
  uint16_t loId;
  uint32_t maxLength;   // longest data the format allows
  const char* prefix;   // what a reader's line starts with before the data
};

// FTSKLUDGE (any other line, stored whole) has no keyword.
constexpr KludgeKind kludgeKinds[] = {
    {"MSGID:", JAM_SF_MSGID, 100, "MSGID: "},  {"REPLY:", JAM_SF_REPLYID, 100, "REPLY: "},
    {"PID:", JAM_SF_PID, 40, "PID: "},         {"FLAGS ", JAM_SF_FLAGS, 255, "FLAGS "},
    {"TZUTC:", JAM_SF_TZUTCINFO, 255, "TZUTC: "},
};
constexpr uint32_t FTSKLUDGE_MAX = 255;

const KludgeKind* kludgeKindOf(uint16_t loId) {
  for (const KludgeKind& k : kludgeKinds) {
    if (k.loId == loId) return &k;
  }
  return nullptr;
}

bool startsWith(const char* s, size_t length, const char* prefix) {
  size_t n = std::strlen(prefix);
  return length >= n && std::memcmp(s, prefix, n) == 0;
}

// Lines of control information and text must not be broken by the data
// they carry: NUL, SOH, CR, LF and the soft CR become blanks.
void appendLineData(Bytes* out, const uint8_t* data, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t c = data[i];
    if (c == 0 || c == 0x01 || c == '\r' || c == '\n' || c == 0x8D) c = ' ';
    out->append(&c, 1);
  }
}

// Copies subfield data into a NUL-terminated XMSG field of `size` bytes.
void copyField(char* field, size_t size, const JamSubfield& sf) {
  size_t n = sf.datLen < size - 1 ? sf.datLen : size - 1;
  const void* nul = std::memchr(sf.data, 0, n);
  if (nul != nullptr) n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - sf.data);
  std::memset(field, 0, size);
  std::memcpy(field, sf.data, n);
}

FidoAddress addressOf(const JamSubfield& sf) {
  char text[128];
  size_t n = sf.datLen < sizeof text - 1 ? sf.datLen : sizeof text - 1;
  std::memcpy(text, sf.data, n);
  text[n] = '\0';
  FidoAddress a{0, 0, 0, 0};
  parseAddress(text, &a.zone, &a.net, &a.node, &a.point);
  return a;
}

bool addressSet(const FidoAddress& a) {
  return a.zone != 0 || a.net != 0 || a.node != 0 || a.point != 0;
}

bool sameAddress(const FidoAddress& a, const FidoAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

// "zone:net/node", with ".point" when it is not 0.
uint32_t formatAddress(const FidoAddress& a, char* out, size_t size) {
  int n = a.point != 0 ? std::snprintf(out, size, "%u:%u/%u.%u", a.zone, a.net, a.node, a.point)
                       : std::snprintf(out, size, "%u:%u/%u", a.zone, a.net, a.node);
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

uint32_t fieldLength(const char* field, size_t size) {
  const void* nul = std::memchr(field, 0, size);
  return nul ? static_cast<uint32_t>(static_cast<const char*>(nul) - field)
             : static_cast<uint32_t>(size);
}

bool sameField(const char* a, const char* b, size_t size) { return std::strncmp(a, b, size) == 0; }

// ---- dates --------------------------------------------------------------------

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

struct Fields {
  int64_t year;
  unsigned month, day, hours, minutes, seconds;
};

Fields fieldsOf(uint32_t t) {
  Fields f;
  civilFromDays(t / 86400, &f.year, &f.month, &f.day);
  uint32_t s = t % 86400;
  f.hours = s / 3600;
  f.minutes = s / 60 % 60;
  f.seconds = s % 60;
  return f;
}

// The exact FTS-0001 form "DD Mon YY  HH:MM:SS"; false for anything else.
bool exactDate(const char* d, unsigned* day, unsigned* month, unsigned* yy, unsigned* hh,
               unsigned* mm, unsigned* ss) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto two = [](const char* p) { return static_cast<unsigned>((p[0] - '0') * 10 + (p[1] - '0')); };
  if (!(digit(d[0]) && digit(d[1]) && d[2] == ' ' && d[6] == ' ' && digit(d[7]) && digit(d[8]) &&
        d[9] == ' ' && d[10] == ' ' && digit(d[11]) && digit(d[12]) && d[13] == ':' &&
        digit(d[14]) && digit(d[15]) && d[16] == ':' && digit(d[17]) && digit(d[18]) &&
        d[19] == '\0')) {
    return false;
  }
  *month = 0;
  for (unsigned i = 0; i < 12; ++i) {
    if (std::memcmp(d + 3, monthNames[i], 3) == 0) *month = i + 1;
  }
  if (*month == 0) return false;
  *day = two(d);
  *yy = two(d + 7);
  *hh = two(d + 11);
  *mm = two(d + 14);
  *ss = two(d + 17);
  return *ss < 60;
}

}  // namespace

// ---- attributes and dates -----------------------------------------------------------

uint32_t jamAttributesOf(uint32_t xmsgAttributes) {
  uint32_t out = 0;
  for (const AttributePair& p : attributePairs) {
    if (xmsgAttributes & p.xmsg) out |= p.jam;
  }
  return out;
}

uint32_t xmsgAttributesOf(uint32_t jamAttributes) {
  uint32_t out = 0;
  for (const AttributePair& p : attributePairs) {
    if (jamAttributes & p.jam) out |= p.xmsg;
  }
  return out;
}

uint32_t mappedJamAttributes() { return jamAttributesOf(0xFFFFFFFFu); }

void unixToStamp(uint32_t seconds, DosStamp* stamp) {
  Fields f = fieldsOf(seconds);
  if (seconds == 0 || f.year < 1980 || f.year > 2107) {
    stamp->dosDate = 0;
    stamp->dosTime = 0;
    return;
  }
  stamp->dosDate = static_cast<uint16_t>(f.day | f.month << 5 | (f.year - 1980) << 9);
  stamp->dosTime = static_cast<uint16_t>(f.seconds / 2 | f.minutes << 5 | f.hours << 11);
}

uint32_t stampToUnix(const DosStamp& stamp) {
  unsigned date = stamp.dosDate;
  unsigned time = stamp.dosTime;
  unsigned day = date & 31u;
  unsigned month = date >> 5 & 15u;
  unsigned hours = time >> 11;
  unsigned minutes = time >> 5 & 63u;
  unsigned halves = time & 31u;
  if (day == 0 || month == 0 || month > 12 || hours > 23 || minutes > 59 || halves > 29) return 0;
  int64_t t = daysFromCivil(1980 + (date >> 9), month, day) * 86400 + hours * 3600 + minutes * 60 +
              halves * 2;
  return t > 0 && t <= 0xFFFFFFFF ? static_cast<uint32_t>(t) : 0;
}

void unixToFtsDate(uint32_t seconds, char* buf) {
  if (seconds == 0) {
    buf[0] = '\0';
    return;
  }
  Fields f = fieldsOf(seconds);
  std::snprintf(buf, 20, "%02u %s %02u  %02u:%02u:%02u", f.day, monthNames[f.month - 1],
                static_cast<unsigned>(f.year % 100), f.hours % 100, f.minutes % 100,
                f.seconds % 100);
}

uint32_t jamNow() {
  time_t now = std::time(nullptr);
  struct tm t;
  if (localtime_r(&now, &t) == nullptr) return static_cast<uint32_t>(now);
  int64_t s = daysFromCivil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1),
                            static_cast<unsigned>(t.tm_mday)) * 86400 +
              t.tm_hour * 3600 + t.tm_min * 60 + (t.tm_sec > 59 ? 59 : t.tm_sec);
  return s > 0 && s <= 0xFFFFFFFF ? static_cast<uint32_t>(s) : 0;
}

uint32_t writtenTimeOf(const XMSG& x) {
  char text[sizeof x.dateText + 1];
  std::memcpy(text, x.dateText, sizeof x.dateText);
  text[sizeof x.dateText] = '\0';
  DosStamp stamp = x.writtenStamp;
  uint32_t t = stampToUnix(stamp);
  if (t == 0) {
    if (text[0] == '\0') return 0;
    char copy[sizeof text];
    std::memcpy(copy, text, sizeof copy);
    parseFtsDate(copy, &stamp);
    t = stampToUnix(stamp);
    if (t == 0) return 0;
  }
  unsigned day, month, yy, hh, mm, ss;
  Fields f = fieldsOf(t);
  if (exactDate(text, &day, &month, &yy, &hh, &mm, &ss) && day == f.day && month == f.month &&
      yy == f.year % 100 && hh == f.hours && mm == f.minutes && ss / 2 == f.seconds / 2) {
    t += ss - f.seconds;
  }
  return t;
}

// ---- reading ---------------------------------------------------------------------------

int buildReaderView(JamMsgHandle* msg) {
  const JamMsgHeader& h = msg->header;
  XMSG x;
  std::memset(&x, 0, sizeof x);
  x.attributes = xmsgAttributesOf(h.attribute);
  bool haveFrom = false, haveTo = false, haveSubject = false, haveOrig = false, haveDest = false;
  Bytes control;
  Bytes tail;
  // Two passes: SEEN-BY lines come before PATH lines whatever the order
  // of their subfields.
  for (int pass = 0; pass < 2; ++pass) {
    uint32_t pos = 0;
    JamSubfield sf;
    while (nextJamSubfield(msg->subfields, h.subfieldLen, &pos, &sf) == 1) {
      if (pass == 1) {
        if (sf.loId == JAM_SF_PATH2D) {
          tail.append("\1PATH: ");
          appendLineData(&tail, sf.data, sf.datLen);
          tail.append("\r");
        }
        continue;
      }
      const KludgeKind* kind = kludgeKindOf(sf.loId);
      switch (sf.loId) {
        case JAM_SF_SENDERNAME:
          if (!haveFrom) copyField(x.senderName, sizeof x.senderName, sf);
          haveFrom = true;
          break;
        case JAM_SF_RECEIVERNAME:
          if (!haveTo) copyField(x.recipientName, sizeof x.recipientName, sf);
          haveTo = true;
          break;
        case JAM_SF_SUBJECT:
          if (!haveSubject) copyField(x.subjectLine, sizeof x.subjectLine, sf);
          haveSubject = true;
          break;
        case JAM_SF_OADDRESS:
          if (!haveOrig) x.originAddr = addressOf(sf);
          haveOrig = true;
          break;
        case JAM_SF_DADDRESS:
          if (!haveDest) x.destAddr = addressOf(sf);
          haveDest = true;
          break;
        case JAM_SF_SEENBY2D:
          tail.append("SEEN-BY: ");
          appendLineData(&tail, sf.data, sf.datLen);
          tail.append("\r");
          break;
        case JAM_SF_FTSKLUDGE:
          control.append("\1");
          appendLineData(&control, sf.data, sf.datLen);
          break;
        default:
          if (kind != nullptr) {
            control.append("\1");
            control.append(kind->prefix);
            appendLineData(&control, sf.data, sf.datLen);
          }
          // Everything else (TRACE, attached files, ids the format does not
          // define) has no place in the FTN form and is stepped over.
          break;
      }
    }
  }
  DosStamp written, arrived;
  unixToStamp(h.dateWritten, &written);
  unixToStamp(h.dateProcessed, &arrived);
  x.writtenStamp = written;
  x.arrivedStamp = arrived;
  x.answersUid = h.replyTo;
  x.answerUids[0] = h.reply1st;
  unixToFtsDate(h.dateWritten, x.dateText);
  if (control.length != 0) control.append("", 1);
  if (control.failed || tail.failed) {
    apiError = AERR_NO_MEMORY;
    return 0;
  }
  msg->view = x;
  msg->controlLength = control.length;
  msg->control = reinterpret_cast<char*>(control.release());
  msg->tailLength = tail.length;
  msg->tail = reinterpret_cast<char*>(tail.release());
  return 1;
}

uint32_t recipientCrc(const uint8_t* subfields, uint32_t length) {
  uint32_t pos = 0;
  JamSubfield sf;
  while (nextJamSubfield(subfields, length, &pos, &sf) == 1) {
    if (sf.loId == JAM_SF_RECEIVERNAME) return jamCrc(sf.data, sf.datLen);
  }
  return JAM_NO_CRC;
}

// ---- writing -------------------------------------------------------------------------

namespace {

// The start of the SEEN-BY and PATH lines that end `text`: lines
// "SEEN-BY: ..." then lines "\1PATH: ...", each ending in CR, with nothing
// after them. `length` when there are none.
uint32_t tailStart(const char* text, uint32_t length) {
  uint32_t start = length;
  uint32_t end = length;
  bool pathLines = true;
  while (end > 0 && text[end - 1] == '\r') {
    uint32_t begin = end - 1;
    while (begin > 0 && text[begin - 1] != '\r') --begin;
    const char* line = text + begin;
    size_t n = end - 1 - begin;
    bool clean = std::memchr(line, 0, n) == nullptr && std::memchr(line, '\n', n) == nullptr &&
                 (n == 0 || std::memchr(line + 1, 0x01, n - 1) == nullptr);
    if (!clean) break;
    if (pathLines && startsWith(line, n, "\1PATH: ")) {
      start = begin;
    } else if (startsWith(line, n, "SEEN-BY: ")) {
      pathLines = false;
      start = begin;
    } else {
      break;
    }
    end = begin;
  }
  return start;
}

// One kludge line (without its SOH) as a subfield.
void addKludge(Bytes* out, const char* line, size_t n, JamMsgHeader* h) {
  while (n > 0 && line[0] == ' ') ++line, --n;
  while (n > 0 && line[n - 1] == ' ') --n;
  if (n == 0) return;
  // INTL, FMPT and TOPT live in the addresses of the header record.
  if (startsWith(line, n, "INTL ") || startsWith(line, n, "FMPT ") || startsWith(line, n, "TOPT ")) {
    return;
  }
  for (const KludgeKind& k : kludgeKinds) {
    if (!startsWith(line, n, k.keyword)) continue;
    size_t skip = std::strlen(k.keyword);
    const char* value = line + skip;
    size_t length = n - skip;
    while (length > 0 && value[0] == ' ') ++value, --length;
    // A value longer than the format allows stays whole as a plain kludge,
    // which reads back as the same line.
    if (length == 0 || length > k.maxLength) break;
    out->appendSubfield(k.loId, value, static_cast<uint32_t>(length));
    uint32_t crc = jamCrc(value, length);
    if (k.loId == JAM_SF_MSGID) h->msgIdCrc = crc;
    if (k.loId == JAM_SF_REPLYID) h->replyCrc = crc;
    return;
  }
  out->appendSubfield(JAM_SF_FTSKLUDGE, line,
                      static_cast<uint32_t>(n > FTSKLUDGE_MAX ? FTSKLUDGE_MAX : n));
}

void addAddress(Bytes* out, uint16_t loId, const FidoAddress& a) {
  char text[48];
  uint32_t n = formatAddress(a, text, sizeof text);
  out->appendSubfield(loId, text, n);
}

}  // namespace

int buildSubfields(const XMSG& x, const char* control, const char* text, uint32_t* bodyLength,
                   JamMsgHeader* h, uint8_t** out) {
  Bytes sf;
  h->msgIdCrc = JAM_NO_CRC;
  h->replyCrc = JAM_NO_CRC;
  // The order a widely used tosser writes: names, subject, addresses,
  // kludges, SEEN-BY, PATH.
  sf.appendSubfield(JAM_SF_SENDERNAME, x.senderName, fieldLength(x.senderName, sizeof x.senderName));
  uint32_t to = fieldLength(x.recipientName, sizeof x.recipientName);
  if (to != 0) sf.appendSubfield(JAM_SF_RECEIVERNAME, x.recipientName, to);
  sf.appendSubfield(JAM_SF_SUBJECT, x.subjectLine, fieldLength(x.subjectLine, sizeof x.subjectLine));
  FidoAddress orig = x.originAddr;
  FidoAddress dest = x.destAddr;
  if (addressSet(orig)) addAddress(&sf, JAM_SF_OADDRESS, orig);
  if (addressSet(dest)) addAddress(&sf, JAM_SF_DADDRESS, dest);
  if (control != nullptr) {
    const char* p = control;
    while (*p != '\0') {
      if (*p == SOH) {
        ++p;
        continue;
      }
      const char* end = std::strchr(p, SOH);
      if (end == nullptr) end = p + std::strlen(p);
      addKludge(&sf, p, static_cast<size_t>(end - p), h);
      p = end;
    }
  }
  uint32_t start = tailStart(text, *bodyLength);
  for (uint32_t at = start; at < *bodyLength;) {
    const char* line = text + at;
    const char* end = static_cast<const char*>(std::memchr(line, '\r', *bodyLength - at));
    size_t n = static_cast<size_t>(end - line);
    if (line[0] == SOH) {
      sf.appendSubfield(JAM_SF_PATH2D, line + 7, static_cast<uint32_t>(n - 7));
    } else {
      sf.appendSubfield(JAM_SF_SEENBY2D, line + 9, static_cast<uint32_t>(n - 9));
    }
    at += static_cast<uint32_t>(n) + 1;
  }
  if (sf.failed || sf.length > MAX_SUBFIELD_BYTES) {
    apiError = sf.failed ? AERR_NO_MEMORY : AERR_TOO_BIG;
    return 0;
  }
  *bodyLength = start;
  h->subfieldLen = sf.length;
  *out = sf.release();
  return 1;
}

int rebuildSubfields(const uint8_t* old, uint32_t oldLength, const XMSG& was, const XMSG& now,
                     uint8_t** out, uint32_t* outLength, int* changed) {
  struct Replaced {
    uint16_t loId;
    bool differs;
    bool seen;
  } fields[] = {
      {JAM_SF_SENDERNAME, !sameField(was.senderName, now.senderName, sizeof now.senderName), false},
      {JAM_SF_RECEIVERNAME,
       !sameField(was.recipientName, now.recipientName, sizeof now.recipientName), false},
      {JAM_SF_SUBJECT, !sameField(was.subjectLine, now.subjectLine, sizeof now.subjectLine), false},
      {JAM_SF_OADDRESS, !sameAddress(was.originAddr, now.originAddr), false},
      {JAM_SF_DADDRESS, !sameAddress(was.destAddr, now.destAddr), false},
  };
  *changed = 0;
  for (const Replaced& f : fields) *changed |= f.differs ? 1 : 0;
  *out = nullptr;
  *outLength = oldLength;
  if (!*changed) return 1;

  // The new value of one of the fields as subfield data.
  auto emit = [&now](Bytes* b, uint16_t loId) {
    FidoAddress a;
    switch (loId) {
      case JAM_SF_SENDERNAME:
        b->appendSubfield(loId, now.senderName, fieldLength(now.senderName, sizeof now.senderName));
        break;
      case JAM_SF_RECEIVERNAME: {
        uint32_t n = fieldLength(now.recipientName, sizeof now.recipientName);
        if (n != 0) b->appendSubfield(loId, now.recipientName, n);
        break;
      }
      case JAM_SF_SUBJECT:
        b->appendSubfield(loId, now.subjectLine, fieldLength(now.subjectLine, sizeof now.subjectLine));
        break;
      case JAM_SF_OADDRESS:
        a = now.originAddr;
        if (addressSet(a)) addAddress(b, loId, a);
        break;
      default:
        a = now.destAddr;
        if (addressSet(a)) addAddress(b, loId, a);
        break;
    }
  };
  Bytes b;
  uint32_t pos = 0;
  JamSubfield sf;
  while (nextJamSubfield(old, oldLength, &pos, &sf) == 1) {
    Replaced* match = nullptr;
    for (Replaced& f : fields) {
      if (f.loId == sf.loId && !f.seen) match = &f;
    }
    if (match != nullptr) {
      match->seen = true;
      if (match->differs) {
        emit(&b, sf.loId);
        continue;
      }
    }
    b.appendSubfield(sf.loId, sf.data, sf.datLen);
  }
  for (const Replaced& f : fields) {
    if (f.differs && !f.seen) emit(&b, f.loId);
  }
  if (b.failed || b.length > MAX_SUBFIELD_BYTES) {
    apiError = b.failed ? AERR_NO_MEMORY : AERR_TOO_BIG;
    return 0;
  }
  *outLength = b.length;
  *out = b.release();
  return 1;
}

}  // namespace jam
