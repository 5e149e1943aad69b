// msgWrite: new messages, replaced messages and header rewrites.
//
// A JAM header records the length of its text and the layout of its
// subfields, and the SEEN-BY and PATH lines at the end of a text become
// subfields, so a message written through a handle is kept in memory until
// its text is complete (the total given on the first write) or the handle is
// closed, and then stored in one update:
//   1. text appended to the .jdt, header and subfields to the .jhr;
//   2. the index record written (the commit: readers go by the index);
//   3. for a replaced message, its old header marked Deleted;
//   4. modCounter (and activeMsgs) raised in the base header.
// A header-only write of an opened message changes only what the caller
// changed, applied under the lock to the header as it is then: the fixed
// part in place (one write, the commit), or, when the names, subject or
// addresses change the subfields' size, a new copy appended, the index
// pointed at it (the commit) and the old copy marked Deleted with text
// length 0, so that packing keeps the text it now shares.
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "src/jam/internal.h"

namespace jam {

namespace {

bool writeMode(uint16_t mode) {
  return mode == ACCESS_CREATE || mode == ACCESS_WRITE || mode == ACCESS_READWRITE;
}

// Under the lock: the message the handle opened is still the one its index
// record names, at the same offset, live, with the same number in its
// header. Gives its record, fixed part and subfields as they are now.
int verifyIdentity(JamMsgHandle* msg, JamIndexRecord* record, JamMsgHeader* fresh,
                   uint8_t** freshSubfields) {
  AreaHandle* area = msg->area;
  uint32_t base = areaData(area)->header.baseMsgNum;
  if (msg->uid < base || msg->uid - base >= area->messageCount) {
    apiError = AERR_NO_ENTRY;
    return 0;
  }
  if (!fetchLiveMessage(area, msg->uid - base, record, fresh)) return 0;
  if (record->headerOffset != msg->headerOffset ||
      fresh->messageNumber != msg->header.messageNumber) {
    apiError = AERR_SHARE;
    return 0;
  }
  return fetchSubfields(area, record->headerOffset, *fresh, freshSubfields);
}

// A header and its subfields in one write.
int writeHeaderRecord(AreaHandle* area, uint64_t offset, const JamMsgHeader& h,
                      const uint8_t* subfields) {
  uint32_t size = static_cast<uint32_t>(JAM_MSG_HEADER_SIZE) + h.subfieldLen;
  auto* buf = static_cast<uint8_t*>(std::malloc(size));
  if (buf == nullptr) {
    apiError = AERR_NO_MEMORY;
    return 0;
  }
  encodeJamMsgHeader(h, buf);
  if (h.subfieldLen != 0) std::memcpy(buf + JAM_MSG_HEADER_SIZE, subfields, h.subfieldLen);
  int ok = writeAt(areaData(area)->files[JHR], offset, buf, size);
  std::free(buf);
  if (!ok) apiError = AERR_NO_DISK_SPACE;
  return ok;
}

bool sameHeader(const JamMsgHeader& a, const JamMsgHeader& b) {
  uint8_t x[JAM_MSG_HEADER_SIZE], y[JAM_MSG_HEADER_SIZE];
  encodeJamMsgHeader(a, x);
  encodeJamMsgHeader(b, y);
  return std::memcmp(x, y, sizeof x) == 0;
}

// Lengths of the files before this update appended to them, to cut them back
// when the update fails before its commit (-1: not appended to).
struct Appended {
  int64_t length[3] = {-1, -1, -1};
};

void undoAppends(AreaHandle* area, const Appended& a) {
  uint16_t err = apiError;
  for (int kind = JHR; kind <= JDX; ++kind) {
    if (a.length[kind] >= 0) fileSetLength(areaData(area)->files[kind], a.length[kind]);
  }
  apiError = err;
}

// End of a file where an append of `bytes` goes, within MAX_FILE_END; -1
// with apiError otherwise.
int64_t appendOffset(AreaHandle* area, JamFileKind kind, uint64_t bytes) {
  int64_t end = fileLengthOf(area, kind);
  if (end < 0) return -1;
  if (static_cast<uint64_t>(end) + bytes > MAX_FILE_END) {
    apiError = AERR_NO_DISK_SPACE;
    return -1;
  }
  return end;
}

// The changes the caller made to the header record it was handed (`was`)
// applied to the fixed part as it is now.
void applyHeaderChanges(const XMSG& was, const XMSG& now, JamMsgHeader* h) {
  uint32_t set = now.attributes & ~was.attributes;
  uint32_t cleared = was.attributes & ~now.attributes;
  h->attribute = (h->attribute | jamAttributesOf(set)) & ~jamAttributesOf(cleared);
  if ((set & ATTR_RECEIVED) && h->dateReceived == 0) h->dateReceived = jamNow();
  if (cleared & ATTR_RECEIVED) h->dateReceived = 0;
  DosStamp a = was.writtenStamp, b = now.writtenStamp;
  if (a.dosDate != b.dosDate || a.dosTime != b.dosTime ||
      std::strncmp(was.dateText, now.dateText, sizeof now.dateText) != 0) {
    h->dateWritten = writtenTimeOf(now);
  }
  a = was.arrivedStamp;
  b = now.arrivedStamp;
  if (a.dosDate != b.dosDate || a.dosTime != b.dosTime) h->dateProcessed = stampToUnix(b);
  if (was.answersUid != now.answersUid) h->replyTo = now.answersUid;
  if (was.answerUids[0] != now.answerUids[0]) h->reply1st = now.answerUids[0];
}

// Takes a header, its subfields (ownership) and its place into the handle
// and rebuilds what a reader gets.
int adoptStored(JamMsgHandle* msg, const JamMsgHeader& h, uint8_t* subfields, uint32_t offset) {
  std::free(msg->subfields);
  std::free(msg->control);
  std::free(msg->tail);
  msg->control = nullptr;
  msg->tail = nullptr;
  msg->subfields = subfields;
  msg->header = h;
  msg->headerOffset = offset;
  AreaHandle* area = msg->area;
  areaData(area)->lastOpenedUid = msg->uid;
  areaData(area)->lastOpenedOffset = offset;
  return buildReaderView(msg);
}

int rewriteHeader(JamMsgHandle* msg, const XMSG& now) {
  AreaHandle* area = msg->area;
  JamAreaData* jd = areaData(area);
  if (!beginUpdate(area)) return 0;
  JamIndexRecord record;
  JamMsgHeader fresh;
  uint8_t* freshSub = nullptr;
  uint8_t* newSub = nullptr;
  uint32_t newLength = 0;
  int changed = 0;
  int ok = verifyIdentity(msg, &record, &fresh, &freshSub);
  JamMsgHeader h = fresh;
  if (ok) {
    applyHeaderChanges(msg->view, now, &h);
    ok = rebuildSubfields(freshSub, fresh.subfieldLen, msg->view, now, &newSub, &newLength, &changed);
  }
  uint32_t position = msg->uid - jd->header.baseMsgNum;
  uint32_t offset = record.headerOffset;
  if (ok && changed && newLength != fresh.subfieldLen) {
    // The subfields no longer fit: a new copy, then the index, then the old
    // copy retired without its text.
    Appended appended;
    int64_t end = appendOffset(area, JHR, JAM_MSG_HEADER_SIZE + uint64_t{newLength});
    h.subfieldLen = newLength;
    ok = end >= 0;
    if (ok) {
      appended.length[JHR] = end;
      ok = writeHeaderRecord(area, static_cast<uint64_t>(end), h, newSub);
    }
    testPoint("jam.move.header");
    if (ok) {
      ok = storeIndexRecord(area, position,
                            JamIndexRecord{recipientCrc(newSub, newLength),
                                           static_cast<uint32_t>(end)});
      if (!ok) storeIndexRecord(area, position, record);
    }
    testPoint("jam.move.index");
    if (!ok) {
      undoAppends(area, appended);
    } else {
      JamMsgHeader old = fresh;
      old.attribute |= JAM_ATTR_DELETED;
      old.textLength = 0;
      storeMsgHeader(area, offset, old);
      testPoint("jam.move.old");
      offset = static_cast<uint32_t>(end);
      jd->headerChanged = 1;
    }
  } else if (ok && (changed || !sameHeader(h, fresh))) {
    if (changed) {
      ok = writeHeaderRecord(area, offset, h, newSub);
    } else {
      ok = storeMsgHeader(area, offset, h);
    }
    testPoint("jam.rewrite.header");
    if (ok) jd->headerChanged = 1;
    uint32_t crc = changed ? recipientCrc(newSub, newLength) : record.toCrc;
    if (ok && crc != record.toCrc) {
      ok = storeIndexRecord(area, position, JamIndexRecord{crc, offset});
    }
  }
  ok = finishUpdate(area, ok, 0);
  if (ok) {
    uint8_t* keep = changed ? newSub : freshSub;
    (changed ? newSub : freshSub) = nullptr;
    ok = adoptStored(msg, h, keep, offset);
  }
  std::free(freshSub);
  std::free(newSub);
  return ok;
}

// The fixed part of a message stored for the header record `x`; a replaced
// message keeps from its old header what the record cannot carry.
JamMsgHeader headerFor(const XMSG& x, const JamMsgHeader* old) {
  JamMsgHeader h;
  std::memset(&h, 0, sizeof h);
  h.signature = JAM_SIGNATURE;
  h.revision = JAM_REVISION;
  h.replyTo = x.answersUid;
  h.reply1st = x.answerUids[0];
  h.dateWritten = writtenTimeOf(x);
  DosStamp arrived = x.arrivedStamp;
  h.dateProcessed = stampToUnix(arrived);
  h.attribute = jamAttributesOf(x.attributes);
  h.passwordCrc = JAM_NO_CRC;
  if (x.attributes & ATTR_RECEIVED) h.dateReceived = jamNow();
  if (old != nullptr) {
    h.timesRead = old->timesRead;
    h.replyNext = old->replyNext;
    h.cost = old->cost;
    h.passwordCrc = old->passwordCrc;
    h.attribute2 = old->attribute2;
    h.attribute |= old->attribute & ~mappedJamAttributes() & ~JAM_ATTR_DELETED;
    if ((x.attributes & ATTR_RECEIVED) && old->dateReceived != 0) h.dateReceived = old->dateReceived;
  }
  return h;
}

}  // namespace

int storePending(JamMsgHandle* msg) {
  AreaHandle* area = msg->area;
  JamAreaData* jd = areaData(area);
  const bool replacing = msg->uid != 0;
  // A terminating NUL is how other formats end a text; JAM keeps the exact
  // length instead.
  uint32_t bodyLength = msg->pendingTextLength;
  while (bodyLength > 0 && msg->pendingText[bodyLength - 1] == '\0') --bodyLength;
  JamMsgHeader built;
  std::memset(&built, 0, sizeof built);
  uint8_t* sub = nullptr;
  if (!buildSubfields(msg->pendingHeader, msg->pendingControl, msg->pendingText, &bodyLength,
                      &built, &sub)) {
    return 0;
  }
  if (!beginUpdate(area)) {
    std::free(sub);
    return 0;
  }
  JamIndexRecord oldRecord{JAM_EMPTY, JAM_EMPTY};
  JamMsgHeader old;
  uint8_t* oldSub = nullptr;
  int ok = !replacing || verifyIdentity(msg, &oldRecord, &old, &oldSub);
  std::free(oldSub);
  uint32_t base = jd->header.baseMsgNum;
  uint32_t position = 0;
  if (ok && replacing) {
    position = msg->uid - base;
  } else if (ok) {
    // The next number; a base whose numbers are used up takes no message.
    uint64_t records = static_cast<uint64_t>(jd->indexLength) / JAM_INDEX_RECORD_SIZE;
    if (recordCount(jd, jd->indexLength + static_cast<int64_t>(JAM_INDEX_RECORD_SIZE)) !=
        records + 1) {
      apiError = AERR_NO_DISK_SPACE;
      ok = 0;
    }
    position = static_cast<uint32_t>(records);
  }
  JamMsgHeader h = headerFor(msg->pendingHeader, replacing ? &old : nullptr);
  h.subfieldLen = built.subfieldLen;
  h.msgIdCrc = built.msgIdCrc;
  h.replyCrc = built.replyCrc;
  h.messageNumber = base + position;
  h.textLength = bodyLength;
  Appended appended;
  int64_t textAt = ok ? appendOffset(area, JDT, bodyLength) : -1;
  int64_t headerAt = textAt >= 0 ? appendOffset(area, JHR, JAM_MSG_HEADER_SIZE + uint64_t{h.subfieldLen}) : -1;
  ok = ok && textAt >= 0 && headerAt >= 0;
  if (ok) {
    h.textOffset = static_cast<uint32_t>(textAt);
    if (bodyLength != 0) {
      appended.length[JDT] = textAt;
      ok = writeAt(jd->files[JDT], static_cast<uint64_t>(textAt), msg->pendingText, bodyLength);
      if (!ok) apiError = AERR_NO_DISK_SPACE;
    }
  }
  testPoint("jam.store.text");
  if (ok) {
    appended.length[JHR] = headerAt;
    ok = writeHeaderRecord(area, static_cast<uint64_t>(headerAt), h, sub);
  }
  testPoint("jam.store.header");
  if (ok) {
    JamIndexRecord record{recipientCrc(sub, h.subfieldLen), static_cast<uint32_t>(headerAt)};
    if (!replacing) appended.length[JDX] = jd->indexLength;
    ok = storeIndexRecord(area, position, record);
    if (!ok && replacing) storeIndexRecord(area, position, oldRecord);
  }
  testPoint("jam.store.index");
  if (!ok) {
    undoAppends(area, appended);
  } else {
    if (replacing) {
      // The old copy keeps its own text; packing may free both.
      old.attribute |= JAM_ATTR_DELETED;
      storeMsgHeader(area, oldRecord.headerOffset, old);
      testPoint("jam.store.old");
    }
    jd->headerChanged = 1;
    if (!replacing) {
      loadAreaState(area, jd->header, jd->indexLength + static_cast<int64_t>(JAM_INDEX_RECORD_SIZE));
    }
  }
  ok = finishUpdate(area, ok, replacing ? 0 : 1);
  if (!ok) {
    std::free(sub);
    return 0;
  }
  msg->uid = base + position;
  msg->msgNumber = position + 1;
  msg->stored = 1;
  msg->writing = 0;
  std::free(msg->pendingText);
  std::free(msg->pendingControl);
  msg->pendingText = nullptr;
  msg->pendingControl = nullptr;
  return adoptStored(msg, h, sub, static_cast<uint32_t>(headerAt));
}

int16_t msgWrite(MsgHandle* m, uint16_t append, XMSG* header, const char* text,
                 uint32_t textLength, uint32_t totalTextLength, uint32_t controlLength,
                 const char* control) {
  if (validateMsg(m) != 0) return -1;
  auto* msg = static_cast<JamMsgHandle*>(m);
  if (!writeMode(msg->openMode)) {
    apiError = AERR_ACCESS;
    return -1;
  }
  if (text == nullptr) textLength = 0;
  if (control == nullptr) controlLength = 0;
  if (append == 0) {
    bool headerOnly = header != nullptr && textLength == 0 && totalTextLength == 0 &&
                      controlLength == 0;
    if (headerOnly && msg->uid != 0 && (msg->openMode != ACCESS_CREATE || msg->stored)) {
      if (!rewriteHeader(msg, *header)) return -1;
      apiError = AERR_NONE;
      return 0;
    }
    if (header == nullptr) {
      apiError = AERR_BAD_ARGUMENT;
      return -1;
    }
    uint32_t total = totalTextLength > textLength ? totalTextLength : textLength;
    if (total > MAX_TEXT_BYTES) {
      apiError = AERR_TOO_BIG;
      return -1;
    }
    // Control information ends at its NUL or after controlLength bytes.
    size_t cl = controlLength != 0 ? strnlen(control, controlLength) : 0;
    char* copy = static_cast<char*>(std::malloc(cl + 1));
    char* buffer = static_cast<char*>(std::malloc(total != 0 ? total : 1));
    if (copy == nullptr || buffer == nullptr) {
      std::free(copy);
      std::free(buffer);
      apiError = AERR_NO_MEMORY;
      return -1;
    }
    if (cl != 0) std::memcpy(copy, control, cl);
    copy[cl] = '\0';
    if (textLength != 0) std::memcpy(buffer, text, textLength);
    std::free(msg->pendingControl);
    std::free(msg->pendingText);
    msg->pendingHeader = *header;
    msg->pendingControl = copy;
    msg->pendingText = buffer;
    msg->pendingTextLength = textLength;
    msg->pendingCapacity = total != 0 ? total : 1;
    msg->pendingTotal = total;
    msg->writing = 1;
    msg->stored = 0;
  } else {
    if (!msg->writing) {
      // Nothing begun, or the declared text is complete and stored.
      apiError = msg->stored ? AERR_TOO_BIG : AERR_ACCESS;
      return -1;
    }
    if (uint64_t{msg->pendingTextLength} + textLength > msg->pendingTotal) {
      apiError = AERR_TOO_BIG;
      return -1;
    }
    if (textLength != 0) std::memcpy(msg->pendingText + msg->pendingTextLength, text, textLength);
    msg->pendingTextLength += textLength;
  }
  if (msg->pendingTextLength >= msg->pendingTotal && !storePending(msg)) {
    // The caller learns of the failure here; closing the handle does not
    // try again behind its back.
    msg->writing = 0;
    return -1;
  }
  apiError = AERR_NONE;
  return 0;
}

}  // namespace jam
