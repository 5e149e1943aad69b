// Message creation and replacement: the ACCESS_CREATE step of msgOpen.
//
// A new message takes number messageCount + 1, the next uid and its frame at
// its first msgWrite (sq_write), all in one update. A replaced message keeps
// its number and uid; its old frame is marked as being rewritten so that
// readers stay away until the first msgWrite links the new frame in its place.
#include "src/sq_check.h"

namespace squish {

int reserveReplace(SquishMsgHandle* msg, uint32_t n) {
  AreaHandle* area = msg->area;
  SquishAreaData* sd = areaData(area);
  SquishIndexEntry e;
  if (!indexEntryWithFrame(area, n, &e, AERR_BAD_FILE)) return 0;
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
  // A new message touches nothing yet: its number, uid and frame are taken
  // together at its first write, in one update, so that no other writer can
  // come between the reservation and the link.
  if (n == 0 || n > area->messageCount) {
    msg->msgNumber = 0;
    return 1;
  }
  if (!beginUpdate(area)) return 0;
  if (n > area->messageCount) {
    msg->msgNumber = 0;
    return finishUpdate(area, 1);
  }
  msg->msgNumber = n;
  return finishUpdate(area, reserveReplace(msg, n));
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
