// JAM message open and read, numbering, uids and the high-water answer.
//
// Readers take no lock, as every program reading JAM does: they go from the
// index record to the header, check the Deleted bit before trusting any
// length in it, bound the subfields by the .jhr and the text by the .jdt,
// and build what the API hands out once, at open.
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "src/jam/internal.h"
#include "src/name_hash.h"

namespace jam {

namespace {

// Handles opened with ACCESS_CREATE or ACCESS_WRITE fail this test, so the read calls refuse them
// even after their message has been stored.
bool readMode(const JamMsgHandle* msg) {
  return msg->openMode == ACCESS_READ || msg->openMode == ACCESS_READWRITE;
}

// Common gate of the read calls: returns 0 with apiError set to AERR_ACCESS for a valid handle
// opened in a mode that cannot read. The cast relies on validateMsg having passed first.
int readableHandle(MsgHandle* m) {
  if (validateMsg(m) != 0) return 0;
  if (!readMode(static_cast<JamMsgHandle*>(m))) {
    apiError = AERR_ACCESS;
    return 0;
  }
  return 1;
}

// Counts what another program appended since the header was last read.
void refreshCount(AreaHandle* area) {
  // Only the .jdx length is read again; the count still rests on the baseMsgNum cached in the
  // area. If the length cannot be had, the old count stays in force and no error is raised here.
  JamAreaData* jd = areaData(area);
  int64_t length = fileLength(jd->files[JDX]);
  if (length < 0) return;
  jd->indexLength = length;
  area->messageCount = recordCount(jd, length);
  area->highMessage = area->messageCount;
}

}  // namespace

// Frees what the handle owns but not the handle itself. The pointers are nulled so that a second
// call, or a later free in openStored, does no harm.
void releaseHandleData(JamMsgHandle* msg) {
  std::free(msg->subfields);
  std::free(msg->control);
  std::free(msg->tail);
  std::free(msg->pendingControl);
  std::free(msg->pendingText);
  msg->subfields = nullptr;
  msg->control = nullptr;
  msg->tail = nullptr;
  msg->pendingControl = nullptr;
  msg->pendingText = nullptr;
}

// Loads message `number` into the handle, for msgOpen and for the temporary handle of msgHash.
// Returns 0 with apiError set when the message is out of range, empty, deleted or damaged.
int openStored(JamMsgHandle* msg, uint32_t number) {
  AreaHandle* area = msg->area;
  JamAreaData* jd = areaData(area);
  if (number == 0) {
    apiError = AERR_NO_ENTRY;
    return 0;
  }
  // The cached count may lag behind other programs, so a number beyond it is refused only after
  // the .jdx length has been read again.
  if (number > area->messageCount) refreshCount(area);
  if (number > area->messageCount) {
    apiError = AERR_NO_ENTRY;
    return 0;
  }
  uint32_t position = number - 1;
  JamIndexRecord r;
  JamMsgHeader h;
  uint8_t* subfields = nullptr;
  if (!fetchLiveMessage(area, position, &r, &h) ||
      !fetchSubfields(area, r.headerOffset, h, &subfields)) {
    return 0;
  }
  if (!checkTextBounds(area, h)) {
    std::free(subfields);
    return 0;
  }
  // The handle's old buffers are given up only now that the new message has passed its checks; a
  // failure before this point leaves the handle as it was.
  std::free(msg->subfields);
  std::free(msg->control);
  std::free(msg->tail);
  msg->control = nullptr;
  msg->tail = nullptr;
  msg->subfields = subfields;
  msg->header = h;
  if (!buildReaderView(msg)) return 0;
  msg->msgNumber = number;
  msg->uid = jd->header.baseMsgNum + position;
  msg->headerOffset = r.headerOffset;
  msg->textPosition = 0;
  // msgKill compares this pair with the index under the lock: if the same uid then names another
  // header offset, it refuses with AERR_SHARE.
  jd->lastOpenedUid = msg->uid;
  jd->lastOpenedOffset = r.headerOffset;
  return 1;
}

MsgHandle* msgOpen(AreaHandle* area, uint16_t mode, uint32_t number) {
  if (validateArea(area) != 0) return nullptr;
  if (mode > ACCESS_READWRITE) {
    apiError = AERR_BAD_ARGUMENT;
    return nullptr;
  }
  auto* msg = new (std::nothrow) JamMsgHandle();
  if (msg == nullptr) {
    apiError = AERR_NO_MEMORY;
    return nullptr;
  }
  msg->area = area;
  msg->magic = MSG_MAGIC;
  msg->openMode = mode;
  uint32_t n = number;
  if (number == REL_CURRENT) {
    n = area->currentMessage;
  } else if (number == REL_PREVIOUS) {
    // From message 1 this gives 0, which openStored refuses with AERR_NO_ENTRY.
    n = area->currentMessage - 1;
  } else if (number == REL_NEXT) {
    n = area->currentMessage + 1;
  }
  // ACCESS_CREATE with number 0 is a new message: nothing exists until its
  // text is complete. With a number it replaces that message, which must be
  // there now.
  int ok = (mode == ACCESS_CREATE && n == 0) || openStored(msg, n);
  if (!ok) {
    releaseHandleData(msg);
    msg->magic = 0;
    delete msg;
    return nullptr;
  }
  // Moved only after a successful open; starting a new message (n is 0) leaves the current message
  // where it was.
  if (n != 0) area->currentMessage = n;
  JamAreaData* jd = areaData(area);
  // The handle goes to the front of the area's list of open messages, from which msgClose unlinks
  // it.
  msg->nextOpen = jd->openMessages;
  jd->openMessages = msg;
  apiError = AERR_NONE;
  return msg;
}

// The handle is freed even when storing its pending text fails; the caller then gets -1 with the
// error of the store and must not use the handle again.
int16_t msgClose(MsgHandle* m) {
  if (validateMsg(m) != 0) return -1;
  auto* msg = static_cast<JamMsgHandle*>(m);
  JamAreaData* jd = areaData(msg->area);
  // A message written through the handle and not complete yet is stored
  // now, with the text it got.
  int ok = !msg->writing || msg->stored || storePending(msg);
  uint16_t err = apiError;
  // Walking the links rather than the handles lets the first entry be removed in the same way as a
  // later one.
  JamMsgHandle** link = &jd->openMessages;
  while (*link != nullptr && *link != msg) link = &(*link)->nextOpen;
  bool listed = *link == msg;
  if (listed) *link = msg->nextOpen;
  releaseHandleData(msg);
  msg->magic = 0;
  delete msg;
  if (!ok) {
    apiError = err;
    return -1;
  }
  apiError = listed ? AERR_NONE : AERR_BAD_ARGUMENT;
  return 0;
}

// The text is the .jdt part followed by the tail held in memory, addressed as one range. With 100
// bytes stored, a tail of 20, textOffset 90 and textBytes 50, the size is 30: 10 bytes come from
// the file and 20 from the tail. Returns the bytes of text copied, 0 when no text was asked for,
// or -1 on failure.
int32_t msgRead(MsgHandle* m, XMSG* header, uint32_t textOffset, uint32_t textBytes, char* text,
                uint32_t controlBytes, char* control) {
  if (!readableHandle(m)) return -1;
  auto* msg = static_cast<JamMsgHandle*>(m);
  if (header != nullptr) *header = msg->view;
  if (controlBytes != 0 && control != nullptr) {
    uint32_t size = msg->controlLength < controlBytes ? msg->controlLength : controlBytes;
    // Leaves an empty string when there is no control information. No NUL is added after a copy
    // that fills the buffer.
    control[0] = 0;
    if (size != 0) std::memcpy(control, msg->control, size);
  }
  uint32_t size = 0;
  if (textBytes != 0 && text != nullptr) {
    uint32_t stored = msg->header.textLength;
    uint32_t total = stored + msg->tailLength;
    msg->textPosition = textOffset > total ? total : textOffset;
    size = total - msg->textPosition;
    if (textBytes < size) size = textBytes;
    // The count is returned as int32_t, where -1 means failure.
    if (size > 0x7FFFFFFFu) size = 0x7FFFFFFFu;
    text[0] = 0;
    uint32_t at = msg->textPosition;
    uint32_t done = 0;
    if (at < stored) {
      uint32_t part = stored - at < size ? stored - at : size;
      if (!readAt(areaData(msg->area)->files[JDT], uint64_t{msg->header.textOffset} + at, text,
                  part)) {
        apiError = AERR_BAD_FILE;
        return -1;
      }
      done = part;
      at += part;
    }
    if (done < size) std::memcpy(text + done, msg->tail + (at - stored), size - done);
    msg->textPosition += size;
  }
  apiError = AERR_NONE;
  return static_cast<int32_t>(size);
}

int16_t msgSeek(MsgHandle* m, uint32_t textOffset) {
  if (!readableHandle(m)) return -1;
  // Kept without a check against the text length. msgRead starts from its own textOffset and
  // overwrites this whenever it is asked for text.
  static_cast<JamMsgHandle*>(m)->textPosition = textOffset;
  apiError = AERR_NONE;
  return 0;
}

uint32_t msgTell(MsgHandle* m) {
  if (!readableHandle(m)) return 0xFFFFFFFFu;
  return static_cast<JamMsgHandle*>(m)->textPosition;
}

uint32_t msgTextLength(MsgHandle* m) {
  if (!readableHandle(m)) return 0xFFFFFFFFu;
  auto* msg = static_cast<JamMsgHandle*>(m);
  // The same total that msgRead clamps its offset to.
  return msg->header.textLength + msg->tailLength;
}

uint32_t msgControlLength(MsgHandle* m) {
  if (!readableHandle(m)) return 0xFFFFFFFFu;
  return static_cast<JamMsgHandle*>(m)->controlLength;
}

uint32_t numberToUid(AreaHandle* area, uint32_t n) {
  if (validateArea(area) != 0) return 0;
  // Checked against the cached count, which is not refreshed here.
  if (n == 0 || n > area->messageCount) {
    apiError = AERR_NO_ENTRY;
    return 0;
  }
  apiError = AERR_NONE;
  return areaData(area)->header.baseMsgNum + (n - 1);
}

// With base 100 and 5 messages, uid 103 gives 4, uid 98 gives 1 under MATCH_ABOVE and otherwise 0,
// and uid 110 gives 5 unless the mode is MATCH_EXACT. Only MATCH_EXACT looks at the message
// itself.
uint32_t uidToNumber(AreaHandle* area, uint32_t uid, uint16_t mode) {
  if (validateArea(area) != 0) return 0;
  apiError = AERR_NO_ENTRY;
  if (uid == 0) return 0;
  refreshCount(area);
  uint32_t base = areaData(area)->header.baseMsgNum;
  uint32_t count = area->messageCount;
  if (count == 0) return 0;
  uint32_t result = 0;
  if (uid < base) {
    if (mode == MATCH_ABOVE) result = 1;
  } else if (uid - base >= count) {
    if (mode != MATCH_EXACT) result = count;
  } else {
    result = uid - base + 1;
    // Numbers are dense, but a deleted message or an empty record is no
    // message with that uid.
    JamIndexRecord r;
    JamMsgHeader h;
    if (mode == MATCH_EXACT && !fetchLiveMessage(area, uid - base, &r, &h) &&
        apiError == AERR_NO_ENTRY) {
      return 0;
    }
  }
  apiError = result == 0 ? AERR_NO_ENTRY : AERR_NONE;
  return result;
}

uint32_t highWaterGet(AreaHandle* area) {
  if (validateArea(area) != 0) return 0xFFFFFFFFu;
  // The format keeps no high-water mark: there is none.
  apiError = AERR_NONE;
  return 0;
}

int16_t highWaterSet(AreaHandle* area, uint32_t n) {
  if (validateArea(area) != 0) return -1;
  if (n == 0) {
    apiError = AERR_NONE;
    return 0;
  }
  // Nowhere to keep it; private files of other tools are not ours to write.
  apiError = AERR_ACCESS;
  return -1;
}

uint32_t nextUid(AreaHandle* area) {
  if (validateArea(area) != 0) return 0;
  JamAreaData* jd = areaData(area);
  int64_t length = fileLength(jd->files[JDX]);
  if (length < 0) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  // Whole records only: the division drops a torn record at the end. The sum is made in 64 bits so
  // that passing the last 32-bit uid is noticed. No lock is held, so the answer is a hint;
  // storePending picks the real number under the lock.
  uint64_t next = uint64_t{jd->header.baseMsgNum} + static_cast<uint64_t>(length) / JAM_INDEX_RECORD_SIZE;
  if (next > 0xFFFFFFFFu) {
    apiError = AERR_NO_DISK_SPACE;
    return 0;
  }
  apiError = AERR_NONE;
  return static_cast<uint32_t>(next);
}

uint32_t msgHash(AreaHandle* area, uint32_t n) {
  if (validateArea(area) != 0) return 0;
  // A temporary handle that never enters the area's open list, so each path out must release its
  // buffers. The open still updates the lastOpened pair of the area.
  JamMsgHandle probe = JamMsgHandle();
  probe.area = area;
  if (!openStored(&probe, n)) {
    releaseHandleData(&probe);
    return 0;
  }
  // One byte longer than the field, so that a name filling it completely still ends in a NUL for
  // hashName.
  char name[sizeof probe.view.recipientName + 1];
  std::memcpy(name, probe.view.recipientName, sizeof probe.view.recipientName);
  name[sizeof probe.view.recipientName] = '\0';
  uint32_t hash = hashName(name);
  if (probe.view.attributes & ATTR_RECEIVED) hash |= HASH_RECEIVED_BIT;
  releaseHandleData(&probe);
  apiError = AERR_NONE;
  return hash;
}

}  // namespace jam
