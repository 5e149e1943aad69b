/*
 * Turns the list of found messages into one text and stores it as a single new message in the
 * personal area. writeSummary opens and locks the area, fills in the header, has buildSummaryText
 * compose the body, then closes message and area in that order. The global foundMessages list must
 * stay intact until the text is built, and is released on both ways out.
 */
#include "app/summary.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "app/config.h"
#include "app/console.h"
#include "app/run_log.h"
#include "app/transfer.h"
#include "app/version.h"
#include "src/api.h"
#include "src/date_stamp.h"

namespace {

// Build-time settings of the origin line.
constexpr char ORIGIN_CREDIT[] = "ZAMP personal mail scanner";
constexpr char ORIGIN_ADDRESS[] = "0:0/0";

// An entry line is cut to this many characters before its line break.
constexpr size_t ENTRY_TEXT_MAX = 78;

void append(char* text, size_t* length, const char* piece) {
  size_t n = std::strlen(piece);
  // Cuts the piece so that the text and its NUL fit: at length 15990 only 9 more characters are
  // taken. This relies on length staying below SUMMARY_TEXT_SIZE.
  if (*length + n >= SUMMARY_TEXT_SIZE) n = SUMMARY_TEXT_SIZE - 1 - *length;
  std::memcpy(text + *length, piece, n);
  *length += n;
  text[*length] = '\0';
}

}  // namespace

size_t buildSummaryText(const FoundMessage* list, char* text) {
  size_t length = 0;
  text[0] = '\0';
  append(text, &length, "You have the following personal messages:\r");
  const char* previousTag = nullptr;
  bool complete = true;
  for (const FoundMessage* found = list; found != nullptr; found = found->next) {
    char piece[128];
    // Only the preceding tag is compared, ignoring case, so records of one area must be adjacent
    // to share a heading.
    if (previousTag == nullptr || strcasecmp(found->tag, previousTag) != 0) {
      std::snprintf(piece, sizeof piece, "\rArea: %s\r\r", found->tag);
      append(text, &length, piece);
    }
    // The formatted entry is at least 82 characters wide; it is cut to 78
    // and keeps its line break.
    int n = std::snprintf(piece, sizeof piece, "#%4.4lu From: %26s (%40s)\r",
                          static_cast<unsigned long>(found->number), found->senderName,
                          found->subjectLine);
    // snprintf returns the uncut length, so this test also holds when piece itself was too small.
    if (n > static_cast<int>(ENTRY_TEXT_MAX)) {
      piece[ENTRY_TEXT_MAX] = '\r';
      piece[ENTRY_TEXT_MAX + 1] = '\0';
    }
    append(text, &length, piece);
    previousTag = found->tag;
    // Tested after the entry is added, so the one that crosses the limit is still listed. The
    // worst case is 15500 + 127 for a heading + 79 for an entry = 15706, which leaves room for the
    // closing lines without a cut.
    if (length > SUMMARY_TEXT_LIMIT) {
      // Past the limit: the remaining records are not listed.
      complete = false;
      break;
    }
  }
  if (complete) {
    char origin[160];
    std::snprintf(origin, sizeof origin, "\r\r--- %s\r * Origin:            %-39s(%s)\r",
                  ZAMP_VERSION, ORIGIN_CREDIT, ORIGIN_ADDRESS);
    append(text, &length, origin);
  } else {
    append(text, &length, "\rText too long, message aborted..\r");
  }
  return length;
}

void writeSummary(const ZampConfig& cfg) {
  // Cleared so that the reason printed below cannot come from an earlier failure.
  errno = 0;
  AreaHandle* area =
      apiOpenArea(cfg.personalAreaPath, AREA_OPEN_OR_MAKE,
                  static_cast<uint16_t>(cfg.personalAreaType | 0x0100));
  if (area == nullptr) {
    setupErrorf("Error opening LocalArea (%s)!: %s\n", cfg.personalAreaPath,
                apiReason(apiError, errno));
    releaseFoundMessages();
    return;
  }
  ApiTable* ops = area->opTable;
  if (ops->areaLock(area) == -1) errorf("Error locking local area (%s)!\n", cfg.personalAreaPath);

  XMSG header;
  // Fields not set below, such as the addresses and reply links, stay zero.
  std::memset(&header, 0, sizeof header);
  header.attributes = cfg.copyAttributes;
  std::snprintf(header.senderName, sizeof header.senderName, "%s", "ZAMP");
  std::snprintf(header.recipientName, sizeof header.recipientName, "%s",
                cfg.userNames != nullptr ? cfg.userNames->name : "");
  std::snprintf(header.subjectLine, sizeof header.subjectLine, "%s", "Your mail!");
  std::time_t now = std::time(nullptr);
  struct tm local;
  // On failure the conversion gets a zeroed time instead of indeterminate values.
  if (localtime_r(&now, &local) == nullptr) std::memset(&local, 0, sizeof local);
  DosStamp stamp;
  tmToStamp(&local, &stamp);
  header.writtenStamp = stamp;
  header.arrivedStamp = stamp;

  MsgHandle* msg = ops->msgOpen(area, ACCESS_CREATE, 0);
  if (msg == nullptr) {
    errorf("Error opening message for writing!\n");
  } else {
    char* text = static_cast<char*>(std::malloc(SUMMARY_TEXT_SIZE));
    if (text == nullptr) {
      errorf("Error writing message!\n");
    } else {
      uint32_t length = static_cast<uint32_t>(buildSummaryText(foundMessages, text));
      // Text length and total length are equal because the whole body goes out in this one write;
      // the NUL is not counted, and there is no control information.
      if (ops->msgWrite(msg, 0, &header, text, length, length, 0, nullptr) == -1) {
        errorf("Error writing message!\n");
      }
      std::free(text);
    }
    ops->msgClose(msg);
  }
  ops->areaUnlock(area);
  ops->areaClose(area);
  releaseFoundMessages();
}
