// Message creation and replacement: the ACCESS_CREATE step of msgOpen.
//
// Opening touches nothing on disk. A new message takes number
// messageCount + 1, the next uid and its frame at its first msgWrite
// (write.cc); a replaced message keeps its number and uid and gets its new
// frame at its first msgWrite (replace.cc), each in one update.
#include "src/squish/check.h"

namespace squish {

namespace {

// The message to be replaced, checked as a reader would (no lock): an index
// entry with a frame that holds a stored message.
int checkReplaceable(SquishMsgHandle* msg, uint32_t n) {
  AreaHandle* area = msg->area;
  SquishIndexEntry e;
  if (!indexEntryWithFrame(area, n, &e, AERR_BAD_FILE)) return 0;
  // A frame beyond the end we knew may be another program's: the base
  // header is read again once before it is refused.
  int ok = fetchFrameChecked(area, e.frameOffset, &msg->readFrame);
  if (!ok && apiError == AERR_BAD_FILE && refreshForReader(area)) {
    ok = fetchFrameChecked(area, e.frameOffset, &msg->readFrame);
  }
  if (!ok) return 0;
  // Another program may be replacing it its own way; only a stored message
  // can be replaced (a free frame or one of unknown type named by the index
  // is a damaged base).
  uint16_t type = msg->readFrame.frameType;
  if (type != FRAME_TYPE_MESSAGE) {
    apiError = type == FRAME_TYPE_REWRITING ? AERR_SHARE
               : type == FRAME_TYPE_FREE    ? AERR_BAD_MESSAGE
                                            : AERR_BAD_FILE;
    return 0;
  }
  if (!checkMessageLengths(msg->readFrame)) return 0;
  msg->msgNumber = n;
  msg->msgUid = e.uid;
  msg->foRead = e.frameOffset;
  return 1;
}

}  // namespace

int createMessage(SquishMsgHandle* msg, uint32_t n) {
  AreaHandle* area = msg->area;
  // Number, uid and frame of a new message are taken together at its first
  // write, in one update, so that no other writer can come between the
  // reservation and the link.
  if (n == 0 || n > area->messageCount) {
    msg->msgNumber = 0;
    return 1;
  }
  // A replacement remembers the message (its uid and frame) and changes it
  // at the first write, which finds it again under the lock.
  return checkReplaceable(msg, n);
}

}  // namespace squish
