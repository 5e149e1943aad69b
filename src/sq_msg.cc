// Message creation and replacement: the ACCESS_CREATE step of msgOpen.
//
// A new message takes number messageCount + 1 and the next uid at once; its
// index entry has no frame until the first msgWrite. A replaced message keeps
// its number and uid; its old frame is marked as being rewritten so that
// readers stay away until the first msgWrite links the new frame in its place.
#include "src/sq_check.h"

namespace squish {

int reserveNew(SquishMsgHandle* msg) {
  AreaHandle* area = msg->area;
  SquishAreaData* sd = areaData(area);
  SquishIndexEntry e{NULL_FRAME, sd->uidNext, FILLER_HASH};
  sd->uidNext++;
  msg->msgUid = e.uid;
  if (!indexPut(sd->index, msg->msgNumber, e)) {
    if (apiError == AERR_NONE) apiError = AERR_NO_DISK_SPACE;
    return 0;
  }
  return 1;
}

int reserveReplace(SquishMsgHandle* msg, uint32_t n) {
  AreaHandle* area = msg->area;
  SquishAreaData* sd = areaData(area);
  SquishIndexEntry e;
  if (!indexGet(sd->index, n, &e)) {
    if (apiError == AERR_NONE) apiError = AERR_BAD_FILE;
    return 0;
  }
  if (e.frameOffset == NULL_FRAME) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  msg->foRead = e.frameOffset;
  if (!fetchFrameChecked(area, msg->foRead, &msg->readFrame)) return 0;
  if (msg->readFrame.frameType == FRAME_TYPE_REWRITING) {
    apiError = AERR_SHARE;
    return 0;
  }
  // Only a stored message can be replaced: a free frame or one of unknown
  // type named by the index is a damaged base.
  if (msg->readFrame.frameType != FRAME_TYPE_MESSAGE) {
    apiError = msg->readFrame.frameType == FRAME_TYPE_FREE ? AERR_BAD_MESSAGE : AERR_BAD_FILE;
    return 0;
  }
  if (!checkMessageLengths(msg->readFrame)) return 0;
  msg->msgUid = e.uid;
  SquishIndexEntry pending{NULL_FRAME, e.uid, FILLER_HASH};
  if (!indexPut(sd->index, n, pending)) {
    if (apiError == AERR_NONE) apiError = AERR_NO_DISK_SPACE;
    return 0;
  }
  SquishFrameHeader marked = msg->readFrame;
  marked.frameType = FRAME_TYPE_REWRITING;
  if (!storeFrameHeader(area, msg->foRead, marked)) {
    uint16_t err = apiError;
    indexPut(sd->index, n, e);
    apiError = err;
    return 0;
  }
  msg->readFrame = marked;
  return 1;
}

int createMessage(SquishMsgHandle* msg, uint32_t n) {
  AreaHandle* area = msg->area;
  if (!beginUpdate(area)) return 0;
  if (n > area->messageCount) n = 0;
  int ok = 1;
  if (n == 0) {
    ok = purgeOverflow(area);
    // A base holds at most MAX_SQUISH_MESSAGES: one more and no program,
    // this one included, would open it again.
    if (ok && area->messageCount >= MAX_SQUISH_MESSAGES) {
      apiError = AERR_NO_DISK_SPACE;
      ok = 0;
    }
    msg->msgNumber = area->messageCount + 1;
  } else {
    msg->msgNumber = n;
  }
  if (ok) ok = n != 0 ? reserveReplace(msg, n) : reserveNew(msg);
  if (ok && n == 0) {
    area->messageCount++;
    area->highMessage++;
  }
  uint16_t err = apiError;
  int ended = endUpdate(area);
  if (!ok) {
    apiError = err;
    return 0;
  }
  return ended;
}

int restoreReplaced(SquishMsgHandle* msg) {
  AreaHandle* area = msg->area;
  SquishAreaData* sd = areaData(area);
  if (!beginUpdate(area)) return 0;
  // Only the state this handle left is undone: entry msgNumber still without
  // a frame and with our uid, the old frame still marked as being rewritten.
  SquishIndexEntry e;
  SquishFrameHeader f;
  uint8_t buf[XMSG_SIZE];
  int64_t pos = -1;
  if (msg->msgNumber <= area->messageCount && indexGet(sd->index, msg->msgNumber, &e) &&
      e.frameOffset == NULL_FRAME && e.uid == msg->msgUid &&
      fetchFrameChecked(area, msg->foRead, &f) && f.frameType == FRAME_TYPE_REWRITING &&
      readAt(sd->sqdFile, &pos, msg->foRead + sd->frameHeaderLength, buf, XMSG_SIZE)) {
    XMSG x;
    decodeMessageHeader(buf, &x);
    char name[sizeof x.recipientName + 1];
    for (size_t i = 0; i < sizeof x.recipientName; ++i) name[i] = x.recipientName[i];
    name[sizeof x.recipientName] = 0;
    uint32_t hash = hashName(name);
    if (x.attributes & ATTR_RECEIVED) hash |= HASH_RECEIVED_BIT;
    f.frameType = FRAME_TYPE_MESSAGE;
    if (storeFrameHeader(area, msg->foRead, f)) {
      indexPut(sd->index, msg->msgNumber, SquishIndexEntry{msg->foRead, e.uid, hash});
    }
  }
  return endUpdate(area);
}

}  // namespace squish
