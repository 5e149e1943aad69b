// The read-only verbs over the message API: list and show.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/api.h"
#include "src/date_stamp.h"
#include "tools/zampmsg/charset.h"
#include "tools/zampmsg/console_out.h"
#include "tools/zampmsg/visible.h"
#include "tools/zampmsg/zampmsg.h"

namespace {

// Opens an existing area for reading; prints why not and returns null.
AreaHandle* openExisting(const Options& opt, AreaName* area) {
  std::string error;
  if (!resolveArea(opt.args[0], opt.forcedType, false, area, &error)) {
    errorLine("%s", error.c_str());
    return nullptr;
  }
  // Cleared so that the reason printed below cannot be left over from an earlier call.
  errno = 0;
  AreaHandle* a = apiOpenArea(area->name.c_str(), AREA_MUST_EXIST, area->type);
  if (a == nullptr) {
    // Saved first: the calls that build the message may change errno.
    int reason = errno;
    errorLine("cannot open %s area '%s': %s", areaTypeName(area->type), opt.args[0].c_str(),
              apiErrorText(apiError, reason).c_str());
  }
  return a;
}

// A failed close is only reported here; the exit status of list and show does not change.
void closeArea(AreaHandle* a, const std::string& name) {
  if (a->opTable->areaClose(a) != 0) {
    errorLine("cannot close '%s': %s", name.c_str(), apiErrorText(apiError).c_str());
  }
}

// One bit of the attribute word and the word printed for it. The order of the table is the order
// of the flags in the output.
struct AttributeName {
  uint32_t bit;
  const char* name;
};

// FTS-0001 attribute word (bits 0-15) and the Squish uid-in-replies bit.
const AttributeName kAttributes[] = {
    {0x0001, "pvt"},  {0x0002, "crash"}, {0x0004, "rcvd"},  {0x0008, "sent"},
    {0x0010, "file"}, {0x0020, "transit"}, {0x0040, "orphan"}, {0x0080, "kill"},
    {0x0100, "local"}, {0x0200, "hold"}, {0x0800, "frq"},   {0x1000, "rrq"},
    {0x2000, "cpt"},  {0x4000, "arq"},   {0x8000, "urq"},   {ATTR_UID_IN_REPLIES, "uid"},
};

// Names the set bits in table order and clears each one as it is named, so that whatever is left
// has no name and is added as one hex number. 0x0101 gives "pvt local"; no bits at all give "-".
std::string attributeText(uint32_t attributes) {
  std::string out;
  for (const AttributeName& a : kAttributes) {
    if (attributes & a.bit) {
      if (!out.empty()) out.push_back(' ');
      out.append(a.name);
      attributes &= ~a.bit;
    }
  }
  if (attributes != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", attributes);
    if (!out.empty()) out.push_back(' ');
    out.append(buf);
  }
  return out.empty() ? "-" : out;
}

// The date text stored in the message wins. Only when nothing of it is visible is the written
// stamp formatted instead, and "-" stands for a date missing from both.
std::string dateOf(const XMSG& h) {
  std::string date = visibleField(h.dateText, sizeof h.dateText);
  if (date.empty()) {
    DosStamp written = h.writtenStamp;
    char buf[32] = {};
    stampToFtsDate(&written, buf);
    date = buf;
  }
  return date.empty() ? "-" : date;
}

// Unpacks a DOS date and time: the date holds years since 1980 from bit 9, the month in bits 5-8
// and the day in bits 0-4; the time holds hours from bit 11, minutes in bits 5-10 and units of two
// seconds below. Date 0x5821 with time 0x63CF gives 2024-01-01 12:30:30.
std::string stampText(DosStamp s) {
  // Both words zero mean that no stamp was set; unpacked they would print month 0 and day 0.
  if (s.dosDate == 0 && s.dosTime == 0) return "-";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (s.dosDate >> 9),
                (s.dosDate >> 5) & 15u, s.dosDate & 31u, s.dosTime >> 11, (s.dosTime >> 5) & 63u,
                (s.dosTime & 31u) * 2);
  return buf;
}

std::string addressText(FidoAddress a) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%u:%u/%u.%u", a.zone, a.net, a.node, a.point);
  return buf;
}

// Asks the converter by decoding zero bytes: the output is thrown away and only success counts. An
// empty name is unknown without asking.
bool knownCharset(const std::string& charset) {
  std::string probe;
  return !charset.empty() && decodeToUtf8(charset, "", 0, &probe);
}

// How one message is shown: by the charset its CHRS kludge names, else (no
// kludge, or a charset the converter does not know) by the default one.
TextView viewFor(const Options& opt, const char* control, size_t length) {
  TextView view;
  view.raw = opt.raw;
  view.charset = messageCharset(control, length);
  // charsetUsable has already refused an unknown --charset unless --raw is given, so when text is
  // to be decoded the fallback is a charset the converter knows.
  if (!knownCharset(view.charset)) view.charset = opt.haveCharset ? charsetName(opt.charset) : "CP437";
  return view;
}

// Parses a message number: decimal digits only, 1..4294967295.
bool parseNumber(const std::string& s, uint32_t* out) {
  // Ten characters are enough for 4294967295, and ten digits cannot overflow the 64-bit sum.
  // Leading zeros count towards the ten.
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  // Ten digits can still be too large: 4294967296 is turned away here.
  if (v == 0 || v > 0xFFFFFFFFu) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// An unknown --charset is a usage error, found before anything is shown.
bool charsetUsable(const Options& opt) {
  // With --raw nothing is decoded, so the name given does not matter.
  if (!opt.haveCharset || opt.raw || knownCharset(charsetName(opt.charset))) return true;
  errorLine("unknown charset '%s'", opt.charset.c_str());
  std::fputs("Try 'zampmsg --help' for more information.\n", stderr);
  return false;
}

}  // namespace

// Prints one line for each number from 1 to the message count. A message that cannot be read gets
// a line saying so and turns the exit status into EXIT_FINDINGS, but the listing goes on; a
// deleted JAM message leaves the status alone.
int runList(const Options& opt) {
  if (!charsetUsable(opt)) return EXIT_USAGE;
  AreaName area;
  AreaHandle* a = openExisting(opt, &area);
  if (a == nullptr) return EXIT_FINDINGS;
  int status = EXIT_OK;
  // Taken once, so the heading and the loop agree on the number of messages.
  uint32_t count = a->messageCount;
  outputf("%s (%s): %u message%s\n", opt.args[0].c_str(), areaTypeName(area.type), count,
              count == 1 ? "" : "s");
  if (count > 0) {
    outputf("%5s %6s  %-20s %-20s %-32s %-19s  %s\n", "Num", "Uid", "From", "To", "Subject",
                "Date", "Flags");
  }
  for (uint32_t n = 1; n <= count; ++n) {
    // Fetched apart from the message, so the lines for deleted and unreadable messages can show it
    // too.
    uint32_t uid = a->opTable->numberToUid(a, n);
    MsgHandle* m = a->opTable->msgOpen(a, ACCESS_READ, n);
    XMSG h;
    std::memset(&h, 0, sizeof h);
    // The control information names the charset of the header's strings.
    uint32_t controlLength = m != nullptr ? a->opTable->msgControlLength(m) : 0;
    // This value is taken as having no control information; used as a length it would ask for a
    // buffer of about 4 GB.
    if (controlLength == 0xFFFFFFFFu) controlLength = 0;
    std::string control(static_cast<size_t>(controlLength) + 2, '\0');
    // Reads the header and the control information but no text. If the message did not open, the
    // read is skipped and ok is false.
    bool ok = m != nullptr && a->opTable->msgRead(m, &h, 0, 0, nullptr, controlLength,
                                                  controlLength ? control.data() : nullptr) != -1;
    // Kept before msgClose, which may set apiError itself; both tests below depend on the value
    // from the open or the read.
    uint16_t error = apiError;
    if (m != nullptr) a->opTable->msgClose(m);
    // A deleted JAM message keeps its number until the base is packed.
    if (!ok && area.type == AREA_TYPE_JAM && error == AERR_NO_ENTRY) {
      outputf("%5u %6u  (deleted)\n", n, uid);
      continue;
    }
    if (!ok) {
      outputf("%5u %6u  (unreadable: %s)\n", n, uid, apiErrorText(error).c_str());
      status = EXIT_FINDINGS;
      continue;
    }
    // Chosen anew for each message, since messages in one area can name different charsets.
    TextView view = viewFor(opt, control.data(), controlLength);
    // A printf width counts bytes, not characters, so the UTF-8 name and subject columns go
    // through padded and only the date relies on a width in the format.
    outputf("%5u %6u  %s %s %s %-19s  %s\n", n, uid,
                padded(shownField(view, h.senderName, sizeof h.senderName), 20).c_str(),
                padded(shownField(view, h.recipientName, sizeof h.recipientName), 20).c_str(),
                padded(shownField(view, h.subjectLine, sizeof h.subjectLine), 32).c_str(),
                dateOf(h).c_str(), attributeText(h.attributes).c_str());
  }
  closeArea(a, opt.args[0]);
  return status;
}

// Checks the charset and the number before the area is opened, so usage errors touch no files. The
// message is read whole and closed before the first line is printed; the area stays open to the
// end because its message count is still needed.
int runShow(const Options& opt) {
  if (!charsetUsable(opt)) return EXIT_USAGE;
  uint32_t number = 0;
  if (!parseNumber(opt.args[1], &number)) {
    errorLine("'%s' is not a message number (1, 2, ...)", opt.args[1].c_str());
    std::fputs("Try 'zampmsg --help' for more information.\n", stderr);
    return EXIT_USAGE;
  }
  AreaName area;
  AreaHandle* a = openExisting(opt, &area);
  if (a == nullptr) return EXIT_FINDINGS;
  // parseNumber has excluded 0, so this upper bound completes the range check.
  if (number > a->messageCount) {
    errorLine("no message %u in '%s' (it has %u)", number, opt.args[0].c_str(), a->messageCount);
    closeArea(a, opt.args[0]);
    return EXIT_FINDINGS;
  }
  uint32_t uid = a->opTable->numberToUid(a, number);
  MsgHandle* m = a->opTable->msgOpen(a, ACCESS_READ, number);
  if (m == nullptr) {
    errorLine("cannot open message %u: %s", number, apiErrorText(apiError).c_str());
    closeArea(a, opt.args[0]);
    return EXIT_FINDINGS;
  }
  uint32_t textLength = a->opTable->msgTextLength(m);
  uint32_t controlLength = a->opTable->msgControlLength(m);
  // The *.MSG backend puts a NUL after what it delivers: one byte more each.
  char* text = static_cast<char*>(std::calloc(static_cast<size_t>(textLength) + 2, 1));
  char* control = static_cast<char*>(std::calloc(static_cast<size_t>(controlLength) + 2, 1));
  XMSG h;
  std::memset(&h, 0, sizeof h);
  // These two values stand when a buffer could not be allocated: the read is skipped and the
  // failure is reported as lack of memory.
  int32_t got = -1;
  uint16_t error = AERR_NO_MEMORY;
  if (text != nullptr && control != nullptr) {
    got = a->opTable->msgRead(m, &h, 0, textLength, textLength ? text : nullptr, controlLength,
                              controlLength ? control : nullptr);
    // Kept before msgClose can replace it.
    error = apiError;
  }
  a->opTable->msgClose(m);
  int status = EXIT_OK;
  if (got < 0) {
    errorLine("cannot read message %u: %s", number, apiErrorText(error).c_str());
    status = EXIT_FINDINGS;
  } else {
    // The read may deliver less than the announced length. The smaller of the two is shown, so the
    // unused end of the buffer is not printed as text.
    size_t textBytes = static_cast<uint32_t>(got) < textLength ? static_cast<uint32_t>(got)
                                                               : textLength;
    uint32_t attributes = h.attributes;
    TextView view = viewFor(opt, control, controlLength);
    outputf("Area:     %s (%s)\n", opt.args[0].c_str(), areaTypeName(area.type));
    outputf("Message:  %u of %u, uid %u\n", number, a->messageCount, uid);
    outputf("From:     %s (%s)\n", shownField(view, h.senderName, sizeof h.senderName).c_str(),
                addressText(h.originAddr).c_str());
    outputf("To:       %s (%s)\n",
                shownField(view, h.recipientName, sizeof h.recipientName).c_str(),
                addressText(h.destAddr).c_str());
    outputf("Subject:  %s\n", shownField(view, h.subjectLine, sizeof h.subjectLine).c_str());
    outputf("Date:     %s\n", dateOf(h).c_str());
    outputf("Written:  %s   Arrived: %s\n", stampText(h.writtenStamp).c_str(),
                stampText(h.arrivedStamp).c_str());
    outputf("Flags:    %s\n", attributeText(attributes).c_str());
    uint32_t answers = h.answersUid;
    std::string replies;
    for (int i = 0; i < 10; ++i) {
      uint32_t r = h.answerUids[i];
      // Not every slot holds a reply. Slots 6 and 7 are left out for *.MSG, and slot 9 of a Squish
      // header with ATTR_UID_IN_REPLIES is the message's own uid, which runPost reads from the
      // same place. With that bit set, slots 12, 15 and, at index 9, 40 give " 12 15".
      bool msgdirCounter = area.type == AREA_TYPE_MSGDIR && (i == 6 || i == 7);
      bool ownUid = area.type == AREA_TYPE_SQUISH && i == 9 && (attributes & ATTR_UID_IN_REPLIES);
      if (r == 0 || msgdirCounter || ownUid) continue;
      replies.push_back(' ');
      replies += std::to_string(r);
    }
    // Left out when the message has no links either way. Each uid brings its own leading blank,
    // which is why the format has none after "uids".
    if (answers != 0 || !replies.empty()) {
      outputf("Replies:  answers uid %u; answered by uids%s\n", answers,
                  replies.empty() ? " -" : replies.c_str());
    }
    outputf("Charset:  %s\n", view.raw ? "(raw bytes)" : view.charset.c_str());
    outputf("Control information:\n");
    printControl(view, control, controlLength);
    outputf("Text:\n");
    printText(view, text, textBytes);
  }
  // Reached after a failed allocation too; free accepts a null pointer.
  std::free(text);
  std::free(control);
  closeArea(a, opt.args[0]);
  return status;
}
