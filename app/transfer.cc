#include "app/transfer.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "app/config.h"
#include "app/console.h"
#include "app/run_log.h"
#include "app/version.h"

FoundMessage* foundMessages = nullptr;

namespace {

FoundMessage* foundTail = nullptr;

// The type bit the personal area is opened with; the API carries it without
// effect.
constexpr uint16_t PERSONAL_AREA_BIT = 0x0100;
// Room behind the control information for an added AREA line.
constexpr uint32_t CONTROL_SLACK = 100;
constexpr size_t NOTE_MAX = 255;

bool isAddressedToUser(const ZampConfig& cfg, const char* recipient) {
  for (const UserName* user = cfg.userNames; user != nullptr; user = user->next) {
    if (strcasecmp(recipient, user->name) == 0) return true;
  }
  return false;
}

// The buffers of one source message, released when the message is done.
struct MessageBuffers {
  char* control = nullptr;
  char* text = nullptr;
  ~MessageBuffers() {
    std::free(control);
    std::free(text);
  }
};

enum class CopyResult {
  WRITTEN,      // opened, completely written and closed
  NOT_OPENED,   // no new message could be made in the personal area
  FAILED,       // a write or the close failed
};

// Writes the copy of one message into the open personal area.
CopyResult writeCopy(AreaHandle* personal, XMSG* header, const char* note, uint32_t noteLength,
                     const char* text, uint32_t textLength, const char* control,
                     uint32_t controlLength) {
  uint32_t total = noteLength + textLength;
  MsgHandle* copy = personal->opTable->msgOpen(personal, ACCESS_CREATE, 0);
  if (copy == nullptr) {
    errorf("Error opening message for write!\n");
    return CopyResult::NOT_OPENED;
  }
  bool ok = true;
  if (personal->opTable->msgWrite(copy, 0, header, note, noteLength, total, controlLength,
                                  control) == -1) {
    errorf("Error writing message!\n");
    ok = false;
  }
  if (textLength > 0 &&
      personal->opTable->msgWrite(copy, 1, nullptr, text, textLength, total, 0, nullptr) == -1) {
    errorf("Error writing message!\n");
    ok = false;
  }
  if (personal->opTable->msgClose(copy) == -1) {
    errorf("Problem closing message!\n");
    ok = false;
  }
  return ok ? CopyResult::WRITTEN : CopyResult::FAILED;
}

// Sets ATTR_RECEIVED in the stored header of the open source message.
void markSourceReceived(AreaHandle* source, MsgHandle* msg, const XMSG& original) {
  ApiTable* ops = source->opTable;
  if (ops->areaLock(source) == -1) errorf("Error locking original area\n");
  XMSG header = original;
  header.attributes = header.attributes | ATTR_RECEIVED;
  if (ops->msgWrite(msg, 0, &header, nullptr, 0, 0, 0, nullptr) == -1) {
    errorf("Error setting 'received' status!\n");
  }
  if (ops->areaUnlock(source) == -1) errorf("Error unlocking original area\n");
}

// Handles one candidate. False when the personal area can take no new
// message, so that nothing further is handled for this source area.
bool transferOne(const ZampConfig& cfg, AreaHandle* source, uint32_t uid, const char* tag,
                 AreaHandle* personal) {
  ApiTable* ops = source->opTable;
  uint32_t number = ops->uidToNumber(source, uid, MATCH_EXACT);
  if (number == 0) {
    errorf("UID #%u in %s doesn't exist..\n", uid, tag);
    return true;
  }
  MsgHandle* msg = ops->msgOpen(source, ACCESS_READWRITE, number);
  if (msg == nullptr) {
    errorf("Error opening message #%u!\n", number);
    return true;
  }

  uint32_t controlLength = ops->msgControlLength(msg);
  uint32_t textLength = ops->msgTextLength(msg);
  XMSG header;
  std::memset(&header, 0, sizeof header);
  MessageBuffers buffers;
  bool allocated = true;
  // Lengths of 0xFFFFFFFF are the API's failure value, not sizes.
  if (controlLength == 0xFFFFFFFFu || textLength == 0xFFFFFFFFu) {
    allocated = false;
  } else {
    // Room for the NUL the *.MSG backend adds, and for an AREA line.
    if (controlLength > 0) {
      buffers.control = static_cast<char*>(
          std::calloc(static_cast<size_t>(controlLength) + CONTROL_SLACK, 1));
      allocated = buffers.control != nullptr;
    }
    if (textLength > 0 && allocated) {
      buffers.text = static_cast<char*>(std::calloc(static_cast<size_t>(textLength) + 1, 1));
      allocated = buffers.text != nullptr;
    }
  }
  int32_t textRead = -1;
  if (allocated) {
    textRead = ops->msgRead(msg, &header, 0, textLength, buffers.text, controlLength,
                            buffers.control);
  }
  if (textRead == -1) {
    errorf("Error reading message #%u!\n", number);
    ops->msgClose(msg);
    return true;
  }
  // The copy carries the text that was actually delivered.
  uint32_t sourceTextLength = buffers.text == nullptr ? 0 : static_cast<uint32_t>(textRead);
  if (sourceTextLength > textLength) sourceTextLength = textLength;

  // Header strings from disk need not hold their NUL.
  char sender[sizeof header.senderName + 1];
  char recipient[sizeof header.recipientName + 1];
  char subject[sizeof header.subjectLine + 1];
  copyField(sender, header.senderName, sizeof header.senderName);
  copyField(recipient, header.recipientName, sizeof header.recipientName);
  copyField(subject, header.subjectLine, sizeof header.subjectLine);

  if (header.attributes & ATTR_RECEIVED) {
    ops->msgClose(msg);
    std::printf("Msg from %s (rcvd, skipping..)\n", sender);
    return true;
  }
  if (!isAddressedToUser(cfg, recipient)) {
    ops->msgClose(msg);
    errorf("Message %u doesn't seem to be personal anyway?!\n", number);
    return true;
  }

  if (cfg.mode == MODE_LIST) {
    if (cfg.markReceived) markSourceReceived(source, msg, header);
    if (ops->msgClose(msg) == -1) errorf("Error closing msg #%u\n", number);
    std::printf("Msg from %-26s (%-39s)\n", sender, subject);
    addFoundMessage(tag, number, sender, subject);
    return true;
  }

  // COPY and MOVE: the copy is written first, while the source message stays
  // open and untouched; it is marked (and in MOVE mode killed) only once its
  // copy is safely in the personal area. A failed copy leaves it as it was,
  // to be found again by the next run.
  char note[NOTE_MAX + 1] = "";
  if (cfg.addNotes) {
    std::snprintf(note, sizeof note, "-=> Note: %s from %s by %s\r\r",
                  cfg.mode == MODE_MOVE ? "Moved" : "Copied", tag, ZAMP_VERSION);
  }
  uint32_t noteLength = static_cast<uint32_t>(std::strlen(note));

  XMSG copyHeader = header;
  copyHeader.attributes = cfg.copyAttributes;
  copyHeader.answersUid = 0;
  for (int i = 0; i < 10; i++) copyHeader.answerUids[i] = 0;

  if (cfg.addAreaKludge &&
      (buffers.control == nullptr || findTextNoCase(buffers.control, "AREA:") == nullptr)) {
    if (buffers.control == nullptr) {
      // A message without control information gets one holding the AREA line.
      buffers.control = static_cast<char*>(std::calloc(CONTROL_SLACK, 1));
    }
    if (buffers.control != nullptr) {
      // The buffer was allocated CONTROL_SLACK bytes longer than the stored
      // control information, which the zeroed tail terminates.
      size_t used = std::strlen(buffers.control);
      std::snprintf(buffers.control + used, CONTROL_SLACK, "\1AREA: %s", tag);
      controlLength = static_cast<uint32_t>(std::strlen(buffers.control)) + 1;
    } else {
      controlLength = 0;
    }
  }

  CopyResult copied =
      writeCopy(personal, &copyHeader, note, noteLength, buffers.text, sourceTextLength,
                buffers.control, buffers.control != nullptr ? controlLength : 0);
  if (copied != CopyResult::WRITTEN) {
    ops->msgClose(msg);
    return copied != CopyResult::NOT_OPENED;
  }
  if (cfg.markReceived) markSourceReceived(source, msg, header);
  if (ops->msgClose(msg) == -1) errorf("Error closing msg #%u\n", number);
  std::printf("Msg from %-26s (%-39s)\n", sender, subject);
  if (cfg.mode == MODE_MOVE) {
    if (ops->msgKill(source, number) == -1) errorf("Cannot kill message #%u!\n", number);
  }
  return true;
}

}  // namespace

bool addCandidate(CandidateList* list, uint32_t uid) {
  if (list->count == list->capacity) {
    uint32_t capacity = list->capacity == 0 ? 16 : list->capacity * 2;
    uint32_t* uids =
        static_cast<uint32_t*>(std::realloc(list->uids, sizeof(uint32_t) * capacity));
    if (uids == nullptr) {
      errorf("Out of memory, message UID #%u passed over!\n", uid);
      return false;
    }
    list->uids = uids;
    list->capacity = capacity;
  }
  list->uids[list->count++] = uid;
  return true;
}

void releaseCandidates(CandidateList* list) {
  std::free(list->uids);
  list->uids = nullptr;
  list->count = 0;
  list->capacity = 0;
}

void addFoundMessage(const char* tag, uint32_t number, const char* senderName,
                     const char* subjectLine) {
  FoundMessage* found = static_cast<FoundMessage*>(std::calloc(1, sizeof(FoundMessage)));
  if (found == nullptr) {
    errorf("Out of memory, message #%u of %s not listed!\n", number, tag);
    return;
  }
  // Each text is cut to its field (a sender of 36 characters without NUL
  // loses its last one).
  copyField(found->tag, tag, sizeof found->tag - 1);
  copyField(found->senderName, senderName, sizeof found->senderName - 1);
  copyField(found->subjectLine, subjectLine, sizeof found->subjectLine - 1);
  found->number = number;
  if (foundTail != nullptr) foundTail->next = found;
  else foundMessages = found;
  foundTail = found;
}

void releaseFoundMessages() {
  FoundMessage* found = foundMessages;
  while (found != nullptr) {
    FoundMessage* next = found->next;
    std::free(found);
    found = next;
  }
  foundMessages = nullptr;
  foundTail = nullptr;
}

const char* findTextNoCase(const char* text, const char* word) {
  size_t wordLength = std::strlen(word);
  for (const char* p = text; *p != '\0' || wordLength == 0; p++) {
    size_t i = 0;
    while (i < wordLength && p[i] != '\0' &&
           std::toupper(static_cast<unsigned char>(p[i])) ==
               std::toupper(static_cast<unsigned char>(word[i]))) {
      i++;
    }
    if (i == wordLength) return p;
  }
  return nullptr;
}

void transferPersonal(const ZampConfig& cfg, AreaHandle* source, const CandidateList& list,
                      const char* tag) {
  exitStatus = 1;
  char logText[128];
  std::snprintf(logText, sizeof logText, "Personal mail found in %s!", tag);
  logLine(logText);

  AreaHandle* personal = apiOpenArea(cfg.personalAreaPath, AREA_OPEN_OR_MAKE,
                                     static_cast<uint16_t>(cfg.personalAreaType | PERSONAL_AREA_BIT));
  if (personal == nullptr) {
    // Nothing is marked or moved while there is nowhere to put the mail.
    errorf("Error opening local area (%s)!\n", cfg.personalAreaPath);
    return;
  }
  if (personal->opTable->areaLock(personal) == -1) {
    errorf("Error locking local area (%s)!\n", cfg.personalAreaPath);
  }
  for (uint32_t i = 0; i < list.count; i++) {
    if (!transferOne(cfg, source, list.uids[i], tag, personal)) break;
  }
  if (personal->opTable->areaUnlock(personal) == -1) errorf("Error unlocking ZAMP area!\n");
  if (personal->opTable->areaClose(personal) == -1) errorf("Error closing ZAMP area!\n");
}
