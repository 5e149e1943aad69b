// msgWrite and frame allocation.
//
// A message body lives in one contiguous frame whose size is fixed by the
// first write through a handle. Free frames are reused whole, first fit from
// the head of the free chain; otherwise the data file grows by one frame.
// Frames are chosen and linked inside an exclusive update; the header,
// control information and text are written into the chosen frame after it.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "src/squish/check.h"

namespace squish {
namespace {

bool writeMode(uint16_t mode) {
  return mode == ACCESS_CREATE || mode == ACCESS_WRITE || mode == ACCESS_READWRITE;
}

}  // namespace

int findFreeFrame(AreaHandle* area, uint32_t dwTotal, uint32_t* fo, SquishFrameHeader* f) {
  SquishAreaData* sd = areaData(area);
  uint32_t at = sd->firstFreeOffset;
  uint32_t expected = NULL_FRAME;
  uint32_t limit = frameWalkLimit(sd);
  *fo = NULL_FRAME;
  for (uint32_t seen = 0; at != NULL_FRAME; ++seen) {
    SquishFrameHeader h;
    if (seen >= limit || !fetchFrameChecked(area, at, &h)) {
      apiError = AERR_BAD_FILE;
      return 0;
    }
    // The back-link test also ends the walk on any loop in a damaged chain.
    if (h.frameType != FRAME_TYPE_FREE || h.prevFrame != expected || h.nextFrame == at) {
      apiError = AERR_BAD_FILE;
      return 0;
    }
    if (h.frameLength >= dwTotal) {
      *fo = at;
      *f = h;
      return 1;
    }
    expected = at;
    at = h.nextFrame;
  }
  return 1;
}

int appendFrame(AreaHandle* area, uint32_t dwTotal, uint32_t* fo) {
  SquishAreaData* sd = areaData(area);
  uint64_t newEnd = uint64_t{sd->endOfData} + sd->frameHeaderLength + dwTotal;
  if (newEnd > MAX_DATA_END) {
    apiError = AERR_NO_DISK_SPACE;
    return 0;
  }
  // A data file shorter than endOfData has lost frames: growing it would put
  // the new frame behind a hole where messages used to be.
  int64_t length = fileLength(sd->sqdFile);
  if (length < 0 || length < sd->endOfData) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  uint8_t zero = 0;
  int64_t pos = -1;
  if (!writeAt(sd->sqdFile, &pos, static_cast<uint32_t>(newEnd - 1), &zero, 1)) {
    apiError = AERR_NO_DISK_SPACE;
    return 0;
  }
  *fo = sd->endOfData;
  sd->endOfData = static_cast<uint32_t>(newEnd);
  return 1;
}

int prepareWrite(SquishMsgHandle* msg, uint32_t totalTextLength, uint32_t controlLength) {
  AreaHandle* area = msg->area;
  SquishAreaData* sd = areaData(area);
  // New and replaced messages get their frame at their first write
  // (createAtFirstWrite, replaceAtFirstWrite); what comes here is a message
  // rewritten in its own frame.
  if (!sd->fHaveExclusive || msg->openMode == ACCESS_CREATE) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  uint64_t total = uint64_t{totalTextLength} + controlLength + XMSG_SIZE;
  if (total > msg->readFrame.messageLength) {
    apiError = AERR_TOO_BIG;
    return 0;
  }
  // The frame must still lie inside the file: a truncated base is not
  // written into.
  int64_t length = fileLength(sd->sqdFile);
  uint64_t end = uint64_t{msg->foRead} + sd->frameHeaderLength + msg->readFrame.frameLength;
  if (length < 0 || static_cast<uint64_t>(length) < end) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  msg->foWrite = msg->foRead;
  msg->writeFrame = msg->readFrame;
  msg->textWritten = 0;
  return 1;
}

int updateIndexEntry(SquishMsgHandle* msg, const XMSG& header) {
  SquishIndex* ix = areaData(msg->area)->index;
  SquishIndexEntry e;
  if (!indexGet(ix, msg->msgNumber, &e)) {
    if (apiError == AERR_NONE) apiError = AERR_BAD_FILE;
    return 0;
  }
  // Entry msgNumber must still name the frame being written: another writer
  // that renumbered the messages meanwhile makes this fail, and the entry of
  // some other message is then left alone.
  if (e.frameOffset != msg->foWrite) {
    apiError = AERR_SHARE;
    return 0;
  }
  e.frameOffset = msg->foWrite;
  e.nameHash = headerHash(header);
  if (!indexPut(ix, msg->msgNumber, e)) {
    if (apiError == AERR_NONE) apiError = AERR_NO_DISK_SPACE;
    return 0;
  }
  return 1;
}

int locateOwnMessage(SquishMsgHandle* msg, uint32_t fo) {
  AreaHandle* area = msg->area;
  SquishAreaData* sd = areaData(area);
  SquishIndexEntry e{};
  uint32_t n = msg->msgNumber;
  bool found = msg->msgUid != 0 && n >= 1 && n <= area->messageCount &&
               indexGet(sd->index, n, &e) && e.uid == msg->msgUid;
  if (!found && msg->msgUid != 0) {
    n = findUid(area, msg->msgUid, &e);
    found = n != 0;
  }
  if (!found || e.frameOffset != fo) {
    apiError = AERR_SHARE;
    return 0;
  }
  msg->msgNumber = n;
  return 1;
}

int frameStillOurs(SquishMsgHandle* msg, uint32_t fo, const SquishFrameHeader* expected) {
  AreaHandle* area = msg->area;
  SquishFrameHeader f;
  if (!fetchFrameChecked(area, fo, &f)) return 0;
  bool hasUid = false;
  uint32_t ownUid = 0;
  if (!frameRecordUid(area, fo, &hasUid, &ownUid)) return 0;
  bool same = f.frameType == FRAME_TYPE_MESSAGE && (!hasUid || ownUid == msg->msgUid);
  if (same && expected != nullptr) {
    same = f.frameLength == expected->frameLength &&
           f.messageLength == expected->messageLength &&
           f.controlLength == expected->controlLength;
  }
  if (!same) {
    apiError = AERR_SHARE;
    return 0;
  }
  return 1;
}

int writeBody(SquishMsgHandle* msg, uint16_t append, XMSG* header, const char* text,
              uint32_t textLength, uint32_t controlLength, const char* control) {
  SquishAreaData* sd = areaData(msg->area);
  const SquishFrameHeader& w = msg->writeFrame;
  uint32_t data = msg->foWrite + sd->frameHeaderLength;
  int64_t pos = -1;
  if (header != nullptr) {
    if (msg->msgUid != 0) {
      header->attributes |= ATTR_UID_IN_REPLIES;
      header->answerUids[9] = msg->msgUid;
    } else {
      header->attributes &= ~ATTR_UID_IN_REPLIES;
      header->answerUids[9] = 0;
    }
    uint8_t buf[XMSG_SIZE];
    encodeMessageHeader(*header, buf);
    if (!writeAt(sd->sqdFile, &pos, data, buf, XMSG_SIZE)) {
      apiError = AERR_NO_DISK_SPACE;
      return 0;
    }
  }
  if (controlLength != 0 && !msg->hasWritten) {
    uint32_t size = controlLength < w.controlLength ? controlLength : w.controlLength;
    if (size != 0 && !writeAt(sd->sqdFile, &pos, data + XMSG_SIZE, control, size)) {
      apiError = AERR_NO_DISK_SPACE;
      return 0;
    }
  }
  if (textLength != 0) {
    uint32_t room = w.messageLength - w.controlLength - XMSG_SIZE;
    uint32_t start = data + XMSG_SIZE + w.controlLength;
    if (append != 0) {
      uint32_t used = msg->textWritten < room ? msg->textWritten : room;
      start += used;
      room -= used;
    }
    uint32_t size = textLength < room ? textLength : room;
    if (size != 0 && !writeAt(sd->sqdFile, &pos, start, text, size)) {
      apiError = AERR_NO_DISK_SPACE;
      return 0;
    }
    msg->textWritten += size;
  }
  return 1;
}

uint32_t headerHash(const XMSG& header) {
  // The stored name need not end inside its field.
  char name[sizeof header.recipientName + 1];
  std::memcpy(name, header.recipientName, sizeof header.recipientName);
  name[sizeof header.recipientName] = 0;
  uint32_t hash = hashName(name);
  if (header.attributes & ATTR_RECEIVED) hash |= HASH_RECEIVED_BIT;
  return hash;
}

bool rehashFits(AreaHandle* area, const PendingChange& c) {
  return c.kind == CHANGE_REHASH && c.number >= 1 && c.number <= area->messageCount &&
         c.uid != 0 && frameOffsetInData(areaData(area), c.frame);
}

int redoHash(AreaHandle* area, const PendingChange& c) {
  SquishAreaData* sd = areaData(area);
  // The entry still names the message that was being rewritten (the base
  // header has not changed since), and its hash follows whatever header
  // record reached the frame.
  SquishIndexEntry e;
  SquishFrameHeader f;
  XMSG x;
  if (!indexGet(sd->index, c.number, &e) || e.uid != c.uid || e.frameOffset != c.frame ||
      !fetchFrameChecked(area, c.frame, &f) || f.frameType != FRAME_TYPE_MESSAGE ||
      !checkMessageLengths(f) || !readFrameRecord(area, c.frame, &x)) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  uint32_t hash = headerHash(x);
  if (hash != e.nameHash) {
    e.nameHash = hash;
    if (!indexPut(sd->index, c.number, e)) {
      if (apiError == AERR_NONE) apiError = AERR_NO_DISK_SPACE;
      return 0;
    }
  }
  return storeBaseHeader(area, buildBaseHeader(area));
}

namespace {

// A write into the message's own frame. A header record that changes the
// index hash is recorded in the base header first: a writer cut short
// between the record and the index entry leaves the next writer to take the
// hash from the frame again.
int writeInPlace(SquishMsgHandle* msg, uint16_t append, XMSG* header, const char* text,
                 uint32_t textLength, uint32_t controlLength, const char* control) {
  AreaHandle* area = msg->area;
  SquishAreaData* sd = areaData(area);
  bool recorded = false;
  if (header != nullptr) {
    SquishIndexEntry e;
    if (!indexGet(sd->index, msg->msgNumber, &e)) {
      if (apiError == AERR_NONE) apiError = AERR_BAD_FILE;
      return 0;
    }
    if (e.nameHash != headerHash(*header)) {
      PendingChange c{CHANGE_REHASH, msg->msgNumber, msg->foWrite, msg->msgUid, 0, 0, 0};
      if (!recordPendingChange(area, buildBaseHeader(area), c)) return 0;
      recorded = true;
      testPoint("sq.rewrite.afterIntent");
    }
  }
  int ok = writeBody(msg, append, header, text, textLength, controlLength, control);
  if (ok && recorded) testPoint("sq.rewrite.afterBody");
  ok = ok && (header == nullptr || updateIndexEntry(msg, *header));
  if (!ok && recorded) settleFailedChange(area);
  return ok;
}

// Everything a write does, under the lock.
int writeLocked(SquishMsgHandle* msg, uint16_t append, XMSG* header, const char* text,
                uint32_t textLength, uint32_t totalTextLength, uint32_t controlLength,
                const char* control) {
  if (msg->foWrite == NULL_FRAME && msg->openMode == ACCESS_CREATE) {
    return msg->foRead == NULL_FRAME
               ? createAtFirstWrite(msg, header, text, textLength, totalTextLength, controlLength,
                                    control)
               : replaceAtFirstWrite(msg, header, text, textLength, totalTextLength,
                                     controlLength, control);
  }
  uint32_t fo = msg->foWrite != NULL_FRAME ? msg->foWrite : msg->foRead;
  if (!locateOwnMessage(msg, fo) ||
      !frameStillOurs(msg, fo, msg->openMode == ACCESS_CREATE ? nullptr : &msg->readFrame)) {
    return 0;
  }
  if (msg->foWrite == NULL_FRAME && !prepareWrite(msg, totalTextLength, controlLength)) return 0;
  return writeInPlace(msg, append, header, text, textLength, controlLength, control);
}

}  // namespace

int createAtFirstWrite(SquishMsgHandle* msg, XMSG* header, const char* text, uint32_t textLength,
                       uint32_t totalTextLength, uint32_t controlLength, const char* control) {
  AreaHandle* area = msg->area;
  SquishAreaData* sd = areaData(area);
  // Uids run from 1 to 0xFFFFFFFD: 0 means none, 0xFFFFFFFF marks a filler
  // index entry, and a uidNext of 0xFFFFFFFF fails the base header check as
  // soon as a message is counted. A base that got this far is damaged; it
  // takes no new message (and loses none to the limits).
  uint32_t uid = sd->uidNext;
  if (uid == 0 || uid >= FILLER_UID - 1) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  uint64_t total = uint64_t{totalTextLength} + controlLength + XMSG_SIZE;
  if (total > MAX_DATA_END) {
    apiError = AERR_TOO_BIG;
    return 0;
  }
  if (!purgeOverflow(area)) return 0;
  // A base holds at most MAX_SQUISH_MESSAGES: one more and no program,
  // this one included, would open it again.
  if (area->messageCount >= MAX_SQUISH_MESSAGES) {
    apiError = AERR_NO_DISK_SPACE;
    return 0;
  }
  uint32_t dwTotal = static_cast<uint32_t>(total);
  uint32_t n = area->messageCount + 1;
  // The tail is checked first so that a damaged one costs no frame.
  if (!checkChainTail(area)) return 0;
  uint32_t endBefore = sd->endOfData;
  // First fit from the free chain, else a new frame at the end of the data.
  uint32_t fo = NULL_FRAME;
  SquishFrameHeader freeHeader{};
  if (!findFreeFrame(area, dwTotal, &fo, &freeHeader)) return 0;
  bool reused = fo != NULL_FRAME;
  if (!reused && !appendFrame(area, dwTotal, &fo)) return 0;
  uint32_t dwFrameLen = reused ? freeHeader.frameLength : 0;
  SquishFrameHeader& w = msg->writeFrame;
  w = SquishFrameHeader{FRAME_SIGNATURE, NULL_FRAME, sd->foLast,
                        dwFrameLen != 0 ? dwFrameLen : dwTotal, dwTotal, controlLength,
                        FRAME_TYPE_MESSAGE, 0};
  msg->foWrite = fo;
  msg->msgUid = uid;
  msg->msgNumber = n;
  msg->textWritten = 0;
  // The body goes first into space nothing reads (past endOfData, or the
  // data area of a free frame), the index entry past the count; a new frame
  // is only reached by the last frame's link and the base header, written
  // last. A reused frame is on the free chain, which its reuse changes
  // first: that is recorded in the base header before, and a writer cut
  // short there is undone by the next one.
  SquishIndexEntry e{fo, uid, headerHash(*header)};  // hash of the name and received bit only
  int ok = (reused || storeFrameHeader(area, fo, w)) &&
           writeBody(msg, 0, header, text, textLength, controlLength, control);
  if (ok) testPoint("sq.create.afterFrame");
  bool recorded = false;
  if (ok && reused) {
    PendingChange c{CHANGE_REUSE, n, fo, uid, freeHeader.prevFrame, freeHeader.nextFrame,
                    freeHeader.frameLength};
    SquishBaseHeader h = buildBaseHeader(area);
    putPendingChange(&h, c);
    ok = storeBaseHeader(area, h);
    recorded = ok;
    if (ok) testPoint("sq.create.afterIntent");
    ok = ok && unlinkFreeFrame(area, fo, freeHeader) && storeFrameHeader(area, fo, w);
  }
  if (ok) {
    ok = indexPut(sd->index, n, e);
    if (!ok && apiError == AERR_NONE) apiError = AERR_NO_DISK_SPACE;
  }
  if (ok) testPoint("sq.create.afterIndex");
  if (ok && sd->foLast != NULL_FRAME) ok = setFrameNext(area, sd->foLast, fo);
  if (ok) testPoint("sq.create.afterLink");
  if (!ok) {
    // Nothing committed reaches the frame: a new one is given back by
    // keeping the old end, a reused one goes back on the free chain the way
    // the next writer would put it back.
    uint16_t err = apiError;
    if (!reused) {
      sd->endOfData = endBefore;
    } else if (recorded) {
      SquishBaseHeader disk;
      if (fetchBaseHeader(area, &disk)) loadAreaState(area, disk);
      if (!finishPendingChange(area)) sd->changePending = 1;
    }
    msg->foWrite = NULL_FRAME;
    msg->msgUid = 0;
    msg->msgNumber = 0;
    apiError = err;
    return 0;
  }
  if (sd->foLast == NULL_FRAME) sd->foFirst = fo;
  sd->foLast = fo;
  if (n == area->currentMessage + 1) sd->foNextMsg = fo;
  sd->uidNext = uid + 1;
  area->messageCount++;
  area->highMessage++;
  return 1;
}

int16_t msgWrite(MsgHandle* m, uint16_t append, XMSG* header, const char* text,
                 uint32_t textLength, uint32_t totalTextLength, uint32_t controlLength,
                 const char* control) {
  if (validateMsg(m) != 0) return -1;
  SquishMsgHandle* msg = static_cast<SquishMsgHandle*>(m);
  AreaHandle* area = msg->area;
  if (!writeMode(msg->openMode)) {
    apiError = AERR_ACCESS;
    return -1;
  }
  if (text == nullptr) textLength = 0;
  if (control == nullptr) controlLength = 0;
  if (msg->foWrite == NULL_FRAME && header == nullptr) {
    apiError = AERR_BAD_ARGUMENT;
    return -1;
  }
  // Every write is one update: another program may kill, replace or reuse
  // the message between two calls, so it is found again under the lock and
  // the index entry is written before the lock is let go.
  if (!beginUpdate(area)) return -1;
  int ok = writeLocked(msg, append, header, text, textLength, totalTextLength, controlLength,
                       control);
  if (!finishUpdate(area, ok)) return -1;
  testPoint("sq.write.afterUpdate");
  msg->hasWritten = 1;
  apiError = AERR_NONE;
  return 0;
}

}  // namespace squish
