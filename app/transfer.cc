#include "app/transfer.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "app/config.h"
#include "app/console.h"
#include "app/run_log.h"
#include "app/scan/area_identity.h"
#include "app/version.h"
#include "platform/test_hooks.h"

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
  FAILED,       // the write or the close failed
};

// Writes the copy of one message into the open personal area in one write,
// so that the copy appears in the area only complete. `text` holds the note
// followed by the source text.
CopyResult writeCopy(AreaHandle* personal, XMSG* header, const char* text, uint32_t textLength,
                     const char* control, uint32_t controlLength) {
  MsgHandle* copy = personal->opTable->msgOpen(personal, ACCESS_CREATE, 0);
  if (copy == nullptr) {
    errorf("Error opening message for write!\n");
    return CopyResult::NOT_OPENED;
  }
  bool ok = true;
  if (personal->opTable->msgWrite(copy, 0, header, text, textLength, textLength, controlLength,
                                  control) == -1) {
    errorf("Error writing message!\n");
    ok = false;
  }
  if (personal->opTable->msgClose(copy) == -1) {
    errorf("Problem closing message!\n");
    ok = false;
  }
  return ok ? CopyResult::WRITTEN : CopyResult::FAILED;
}

// The fields that tell one message from another; the attributes are left
// out (another program may have marked the message read meanwhile), and so
// is the date text, which a reader fills with the current time when a file
// has none.
bool sameMessage(const XMSG& a, const XMSG& b) {
  return std::memcmp(a.senderName, b.senderName, sizeof a.senderName) == 0 &&
         std::memcmp(a.recipientName, b.recipientName, sizeof a.recipientName) == 0 &&
         std::memcmp(a.subjectLine, b.subjectLine, sizeof a.subjectLine) == 0 &&
         a.originAddr.zone == b.originAddr.zone && a.originAddr.net == b.originAddr.net &&
         a.originAddr.node == b.originAddr.node && a.originAddr.point == b.originAddr.point &&
         a.destAddr.zone == b.destAddr.zone && a.destAddr.net == b.destAddr.net &&
         a.destAddr.node == b.destAddr.node && a.destAddr.point == b.destAddr.point &&
         a.writtenStamp.dosDate == b.writtenStamp.dosDate &&
         a.writtenStamp.dosTime == b.writtenStamp.dosTime &&
         a.arrivedStamp.dosDate == b.arrivedStamp.dosDate &&
         a.arrivedStamp.dosTime == b.arrivedStamp.dosTime;
}

// A source message whose copy is complete (or which is listed), waiting to
// be marked or killed in its source area.
struct Settling {
  uint32_t uid;
  XMSG read;        // its header as it was read for the copy
  uint32_t number;  // its number once found again; 0 when it was left alone
  char sender[sizeof read.senderName + 1];
  char subject[sizeof read.subjectLine + 1];
};

struct SettlingList {
  Settling* items = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
  ~SettlingList() { std::free(items); }
  Settling* add() {
    if (count == capacity) {
      uint32_t grown = capacity == 0 ? 16 : capacity * 2;
      auto* bigger = static_cast<Settling*>(std::realloc(items, sizeof(Settling) * grown));
      if (bigger == nullptr) return nullptr;
      items = bigger;
      capacity = grown;
    }
    Settling* s = &items[count++];
    std::memset(s, 0, sizeof *s);
    return s;
  }
};

// Marks the open source message received: `now` is its header as read under
// the source area's lock.
void markOpenMessage(ApiTable* ops, MsgHandle* msg, XMSG now) {
  now.attributes = now.attributes | ATTR_RECEIVED;
  if (ops->msgWrite(msg, 0, &now, nullptr, 0, 0, 0, nullptr) == -1) {
    errorf("Error setting 'received' status!\n");
  }
}

// Marks the source messages received and, with `kill`, deletes them, once
// their copies are complete (or, in LIST mode, once they are listed), all
// under one hold of the source area's lock; the kills are one batch. Another
// program may have renumbered, killed or replaced messages since they were
// read, so each is found again by its uid and its header compared with the
// one read; a message that is gone or is another one is left alone (its
// `number` stays 0).
void settleSources(const ZampConfig& cfg, AreaHandle* source, SettlingList& list, const char* tag,
                   bool kill) {
  ApiTable* ops = source->opTable;
  if (ops->areaLock(source) == -1) {
    // Without the lock the numbers cannot be trusted: the messages stay as
    // they are, and a later run finds them again.
    errorf("Error locking original area\n");
    return;
  }
  // A moved message is killed without being marked first: a run that dies
  // before the kill leaves it unmarked, so that the next run copies it again
  // and completes the move. It is marked only when the kill fails, so that
  // later runs do not copy it again and again.
  uint32_t* uids = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * (list.count + 1)));
  uint8_t* killed = static_cast<uint8_t*>(std::calloc(list.count + 1, 1));
  uint32_t* slots = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * (list.count + 1)));
  bool canKill = uids != nullptr && killed != nullptr && slots != nullptr;
  uint32_t kills = 0;
  for (uint32_t i = 0; i < list.count; i++) {
    Settling& s = list.items[i];
    uint32_t number = ops->uidToNumber(source, s.uid, MATCH_EXACT);
    MsgHandle* msg = number == 0 ? nullptr : ops->msgOpen(source, ACCESS_READWRITE, number);
    XMSG now;
    std::memset(&now, 0, sizeof now);
    bool same = msg != nullptr && ops->msgRead(msg, &now, 0, 0, nullptr, 0, nullptr) != -1 &&
                sameMessage(now, s.read);
    if (!same) {
      if (msg != nullptr) ops->msgClose(msg);
      warnf("UID #%u in %s %s since it was read, left alone!\n", s.uid, tag,
            msg == nullptr ? "vanished" : "changed");
      continue;
    }
    s.number = number;
    if (kill && canKill) {
      if (ops->msgClose(msg) == -1) errorf("Error closing msg #%u\n", number);
      slots[kills] = i;
      uids[kills++] = s.uid;
      continue;
    }
    if (kill) errorf("Cannot kill message #%u!\n", number);  // no memory for the batch
    if (cfg.markReceived) markOpenMessage(ops, msg, now);
    if (ops->msgClose(msg) == -1) errorf("Error closing msg #%u\n", number);
  }
  if (kills > 0) {
    testPoint("transfer.beforeKill");
    apiKillMessages(source, uids, kills, killed);
  }
  for (uint32_t k = 0; k < kills; k++) {
    if (killed[k]) continue;
    Settling& s = list.items[slots[k]];
    errorf("Cannot kill message #%u!\n", s.number);
    uint32_t number = ops->uidToNumber(source, s.uid, MATCH_EXACT);
    MsgHandle* msg = cfg.markReceived && number != 0 ? ops->msgOpen(source, ACCESS_READWRITE, number)
                                                     : nullptr;
    XMSG now;
    if (msg != nullptr && ops->msgRead(msg, &now, 0, 0, nullptr, 0, nullptr) != -1) {
      markOpenMessage(ops, msg, now);
    }
    if (msg != nullptr && ops->msgClose(msg) == -1) errorf("Error closing msg #%u\n", number);
  }
  std::free(uids);
  std::free(killed);
  std::free(slots);
  if (ops->areaUnlock(source) == -1) errorf("Error unlocking original area\n");
}

// Handles one candidate: reads it and, in COPY and MOVE mode, writes its
// copy; a message left to be marked or killed goes on `settling`. False when
// the personal area can take no new message, so that nothing further is
// handled for this source area.
bool transferOne(const ZampConfig& cfg, AreaHandle* source, uint32_t uid, const char* tag,
                 AreaHandle* personal, SettlingList& settling) {
  ApiTable* ops = source->opTable;
  uint32_t number = ops->uidToNumber(source, uid, MATCH_EXACT);
  if (number == 0) {
    warnf("UID #%u in %s doesn't exist..\n", uid, tag);
    return true;
  }
  MsgHandle* msg = ops->msgOpen(source, ACCESS_READWRITE, number);
  if (msg == nullptr) {
    errorf("Error opening message #%u!\n", number);
    return true;
  }

  // The note, when there is one, goes in front of the source text in the
  // same buffer, so that the copy is written in one piece.
  char note[NOTE_MAX + 1] = "";
  if (cfg.addNotes && cfg.mode != MODE_LIST) {
    std::snprintf(note, sizeof note, "-=> Note: %s from %s by %s\r\r",
                  cfg.mode == MODE_MOVE ? "Moved" : "Copied", tag, ZAMP_VERSION);
  }
  uint32_t noteLength = static_cast<uint32_t>(std::strlen(note));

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
    if (allocated) {
      buffers.text = static_cast<char*>(
          std::calloc(static_cast<size_t>(noteLength) + textLength + 1, 1));
      allocated = buffers.text != nullptr;
    }
  }
  int32_t textRead = -1;
  if (allocated) {
    std::memcpy(buffers.text, note, noteLength);
    textRead = ops->msgRead(msg, &header, 0, textLength,
                            textLength > 0 ? buffers.text + noteLength : nullptr, controlLength,
                            buffers.control);
  }
  // The source is left open no longer than the read: it is found again by
  // its uid when it is marked or killed.
  ops->msgClose(msg);
  if (textRead == -1) {
    errorf("Error reading message #%u!\n", number);
    return true;
  }
  // The copy carries the text that was actually delivered.
  uint32_t sourceTextLength = textLength > 0 ? static_cast<uint32_t>(textRead) : 0;
  if (sourceTextLength > textLength) sourceTextLength = textLength;

  // Header strings from disk need not hold their NUL.
  char sender[sizeof header.senderName + 1];
  char recipient[sizeof header.recipientName + 1];
  char subject[sizeof header.subjectLine + 1];
  copyField(sender, header.senderName, sizeof header.senderName);
  copyField(recipient, header.recipientName, sizeof header.recipientName);
  copyField(subject, header.subjectLine, sizeof header.subjectLine);

  if (header.attributes & ATTR_RECEIVED) {
    std::printf("Msg from %s (rcvd, skipping..)\n", sender);
    return true;
  }
  if (!isAddressedToUser(cfg, recipient)) {
    warnf("Message %u doesn't seem to be personal anyway?!\n", number);
    return true;
  }

  if (cfg.mode == MODE_LIST) {
    if (cfg.markReceived) {
      SettlingList one;
      Settling* s = one.add();
      if (s == nullptr) return true;
      s->uid = uid;
      s->read = header;
      settleSources(cfg, source, one, tag, false);
      number = s->number;
    }
    if (number == 0) return true;
    std::printf("Msg from %-26s (%-39s)\n", sender, subject);
    addFoundMessage(tag, number, sender, subject);
    noteMailHandled(tag);
    return true;
  }

  // COPY and MOVE: the copy is written first, complete, while the source
  // stays untouched; only then is the source marked (and in MOVE mode
  // killed). A kill of the run at any moment leaves the message in its
  // source or in the personal area, and a failed copy leaves the source as it
  // was, to be found again by the next run.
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

  CopyResult copied = writeCopy(personal, &copyHeader, buffers.text, noteLength + sourceTextLength,
                                buffers.control, buffers.control != nullptr ? controlLength : 0);
  if (copied != CopyResult::WRITTEN) return copied != CopyResult::NOT_OPENED;
  noteMailHandled(tag);
  testPoint("transfer.copied");
  if (!cfg.markReceived && cfg.mode != MODE_MOVE) {
    std::printf("Msg from %-26s (%-39s)\n", sender, subject);
    return true;
  }
  Settling* s = settling.add();
  if (s == nullptr) {
    // The copy stays; the source is found again by the next run.
    errorf("Out of memory, message UID #%u left in %s!\n", uid, tag);
    return true;
  }
  s->uid = uid;
  s->read = header;
  std::memcpy(s->sender, sender, sizeof s->sender);
  std::memcpy(s->subject, subject, sizeof s->subject);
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
  // Only mail actually copied, moved or listed counts as new (and is
  // logged); candidates skipped as received or not personal do not.
  errno = 0;
  AreaHandle* personal = apiOpenArea(cfg.personalAreaPath, AREA_OPEN_OR_MAKE,
                                     static_cast<uint16_t>(cfg.personalAreaType | PERSONAL_AREA_BIT));
  if (personal == nullptr) {
    // Nothing is marked or moved while there is nowhere to put the mail.
    setupErrorf("Error opening local area (%s)!: %s\n", cfg.personalAreaPath,
                apiReason(apiError, errno));
    return;
  }
  forgetPersonalAreaIdentity();  // the open may have created it
  // The copies of this area's mail are written under one hold of the
  // personal area's lock; each is still its own update, on disk whole (in a
  // Squish base: frame, index entry and the count) before its source is
  // touched. The sources are settled after the last copy, under one hold of
  // the source area's lock (the personal area's given back first, so that
  // the run never waits for one lock while holding the other), the kills of
  // MOVE mode as one batch.
  ApiTable* mine = personal->opTable;
  bool locked = mine->areaLock(personal) == 0;
  if (!locked) errorf("Error locking local area (%s)!\n", cfg.personalAreaPath);
  SettlingList settling;
  for (uint32_t i = 0; i < list.count; i++) {
    if (i > 0) testPoint("transfer.next");
    if (!transferOne(cfg, source, list.uids[i], tag, personal, settling)) break;
  }
  if (locked && mine->areaUnlock(personal) == -1) errorf("Error unlocking ZAMP area!\n");
  if (settling.count > 0) {
    settleSources(cfg, source, settling, tag, cfg.mode == MODE_MOVE);
    for (uint32_t i = 0; i < settling.count; i++) {
      const Settling& s = settling.items[i];
      if (s.number != 0) std::printf("Msg from %-26s (%-39s)\n", s.sender, s.subject);
    }
  }
  if (mine->areaClose(personal) == -1) errorf("Error closing ZAMP area!\n");
}
