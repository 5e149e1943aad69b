// Squish message open and read, numbering, uids and the high-water mark.
//
// Readers take no lock. They find a message's frame through the cached
// neighbours of the current message or through the index, check the frame
// header before trusting it, and read header, control information and text
// from the frame at the offsets its header gives.
#include <new>

#include "src/squish/check.h"

namespace squish {
namespace {

bool readMode(const SquishMsgHandle* msg) {
  return msg->openMode == ACCESS_READ || msg->openMode == ACCESS_READWRITE;
}

// validateMsg plus a mode that allows reading; 1 when both pass.
int readableHandle(MsgHandle* m) {
  if (validateMsg(m) != 0) return 0;
  if (!readMode(static_cast<SquishMsgHandle*>(m))) {
    apiError = AERR_ACCESS;
    return 0;
  }
  return 1;
}

// Fetches and checks the frame of an existing message for opening.
int fetchForOpen(AreaHandle* area, uint32_t fo, SquishFrameHeader* f) {
  SquishAreaData* sd = areaData(area);
  if (!frameOffsetInData(sd, fo)) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  if (!fetchFrameHeader(area, fo, f)) return 0;
  // A writer appending a message links the last frame to its new frame at
  // endOfData before its commit (and one killed there leaves that link for
  // the next writer to clear): the last message reads as it is meanwhile.
  SquishFrameHeader bounds = *f;
  if (bounds.nextFrame == sd->endOfData) bounds.nextFrame = NULL_FRAME;
  if (!checkFrameBounds(area, fo, bounds)) return 0;
  if (!checkFrameForRead(area, *f)) return 0;
  return checkMessageLengths(*f);
}

}  // namespace

uint32_t frameOfMessage(AreaHandle* area, uint32_t n) {
  // The cached neighbours follow frame links, which another program may
  // have changed since they were read: the index has the last word.
  SquishAreaData* sd = areaData(area);
  SquishIndexEntry e;
  if (!indexGet(sd->index, n, &e)) {
    if (sd->index->loadDepth > 0) apiError = AERR_NO_ENTRY;
    return NULL_FRAME;
  }
  if (e.frameOffset == NULL_FRAME) apiError = AERR_NO_ENTRY;
  return e.frameOffset;
}

uint32_t findUid(AreaHandle* area, uint32_t uid, SquishIndexEntry* e) {
  SquishIndex* ix = areaData(area)->index;
  uint16_t err = apiError;
  uint32_t lo = 1;
  uint32_t hi = area->messageCount;
  uint32_t found = 0;
  while (uid != 0 && lo <= hi && hi != 0) {
    uint32_t mid = lo + (hi - lo) / 2;
    SquishIndexEntry probe;
    if (!indexGet(ix, mid, &probe)) break;
    if (probe.uid == uid) {
      *e = probe;
      found = mid;
      break;
    }
    if (probe.uid < uid) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  apiError = err;
  return found;
}

int refreshForReader(AreaHandle* area) {
  SquishAreaData* sd = areaData(area);
  // Inside an update the header was read under the lock and may already
  // hold this update's changes.
  if (sd->fHaveExclusive) return 0;
  SquishBaseHeader h;
  uint16_t err = apiError;
  if (!fetchBaseHeader(area, &h) || !baseHeaderValid(h)) {
    apiError = err;
    return 0;
  }
  loadAreaState(area, h);
  return 1;
}

void dropCachedFrames(AreaHandle* area) {
  SquishAreaData* sd = areaData(area);
  sd->foPrevMsg = NULL_FRAME;
  sd->foCurrentMsg = NULL_FRAME;
  sd->foNextMsg = NULL_FRAME;
}

int checkFrameForRead(AreaHandle* area, const SquishFrameHeader& f) {
  SquishAreaData* sd = areaData(area);
  // A link may name the end of the data: the frame another program has just
  // appended there.
  auto linkOk = [sd](uint32_t fo) {
    return fo == NULL_FRAME || (fo >= SQUISH_BASE_HEADER_SIZE && fo <= sd->endOfData);
  };
  if (!linkOk(f.nextFrame) || !linkOk(f.prevFrame)) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  switch (f.frameType) {
    case FRAME_TYPE_MESSAGE:
      return 1;
    case FRAME_TYPE_FREE:
      apiError = AERR_BAD_MESSAGE;
      return 0;
    case FRAME_TYPE_REWRITING:
      apiError = AERR_SHARE;
      return 0;
    default:
      apiError = AERR_BAD_FILE;
      return 0;
  }
}

int indexEntryWithFrame(AreaHandle* area, uint32_t n, SquishIndexEntry* e, uint16_t frameless) {
  if (!indexGet(areaData(area)->index, n, e)) {
    if (apiError == AERR_NONE) apiError = AERR_BAD_FILE;
    return 0;
  }
  if (e->frameOffset == NULL_FRAME) {
    apiError = frameless;
    return 0;
  }
  return 1;
}

int openExisting(SquishMsgHandle* msg, uint32_t n) {
  AreaHandle* area = msg->area;
  SquishAreaData* sd = areaData(area);
  if (n == 0) {
    resetPosition(area);
    apiError = AERR_NO_ENTRY;
    return 0;
  }
  if (n > area->messageCount) {
    apiError = AERR_NO_ENTRY;
    return 0;
  }
  msg->msgNumber = n;
  SquishIndexEntry e;
  if (!indexEntryWithFrame(area, n, &e, AERR_NO_ENTRY)) return 0;
  // A frame or link beyond the end we knew may be another program's new
  // message: the base header is read again once before it is refused.
  SquishFrameHeader f;
  int ok = fetchForOpen(area, e.frameOffset, &f);
  if (!ok && apiError == AERR_BAD_FILE && refreshForReader(area)) {
    ok = fetchForOpen(area, e.frameOffset, &f);
  }
  if (!ok) return 0;
  area->currentMessage = n;
  sd->foCurrentMsg = e.frameOffset;
  sd->uidCurrentMsg = e.uid;
  sd->foPrevMsg = f.prevFrame;
  sd->foNextMsg = f.nextFrame;
  msg->foRead = e.frameOffset;
  msg->readFrame = f;
  msg->msgUid = e.uid;
  return 1;
}

MsgHandle* msgOpen(AreaHandle* area, uint16_t mode, uint32_t number) {
  if (validateArea(area) != 0) return nullptr;
  SquishMsgHandle* msg = new (std::nothrow) SquishMsgHandle();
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
    n = area->currentMessage - 1;
  } else if (number == REL_NEXT) {
    n = area->currentMessage + 1;
  }
  int ok = mode == ACCESS_CREATE ? createMessage(msg, n) : openExisting(msg, n);
  if (!ok) {
    msg->magic = 0;
    delete msg;
    return nullptr;
  }
  SquishAreaData* sd = areaData(area);
  msg->nextOpen = static_cast<SquishMsgHandle*>(sd->openMessages);
  sd->openMessages = msg;
  apiError = AERR_NONE;
  return msg;
}

int16_t msgClose(MsgHandle* m) {
  if (validateMsg(m) != 0) return -1;
  SquishMsgHandle* msg = static_cast<SquishMsgHandle*>(m);
  AreaHandle* area = msg->area;
  SquishAreaData* sd = areaData(area);
  // A new or replacing message closed unwritten left nothing on disk.
  SquishMsgHandle** link = reinterpret_cast<SquishMsgHandle**>(&sd->openMessages);
  while (*link != nullptr && *link != msg) link = &(*link)->nextOpen;
  if (*link == msg) {
    *link = msg->nextOpen;
    apiError = AERR_NONE;
  } else {
    apiError = AERR_BAD_ARGUMENT;
  }
  msg->magic = 0;
  delete msg;
  return 0;
}

int32_t msgRead(MsgHandle* m, XMSG* header, uint32_t textOffset, uint32_t textBytes, char* text,
                uint32_t controlBytes, char* control) {
  if (!readableHandle(m)) return -1;
  SquishMsgHandle* msg = static_cast<SquishMsgHandle*>(m);
  SquishAreaData* sd = areaData(msg->area);
  const SquishFrameHeader& f = msg->readFrame;
  uint32_t data = msg->foRead + sd->frameHeaderLength;
  int64_t pos = -1;
  if (header != nullptr) {
    uint8_t buf[XMSG_SIZE];
    if (!readAt(sd->sqdFile, &pos, data, buf, XMSG_SIZE)) {
      apiError = AERR_BAD_FILE;
      return -1;
    }
    XMSG x;
    decodeMessageHeader(buf, &x);
    if (x.attributes & ATTR_UID_IN_REPLIES) msg->msgUid = x.answerUids[9];
    *header = x;
  }
  if (controlBytes != 0 && control != nullptr) {
    uint32_t size = f.controlLength < controlBytes ? f.controlLength : controlBytes;
    control[0] = 0;
    if (size != 0 && !readAt(sd->sqdFile, &pos, data + XMSG_SIZE, control, size)) {
      apiError = AERR_BAD_FILE;
      return -1;
    }
  }
  uint32_t size = 0;
  if (textBytes != 0 && text != nullptr) {
    uint32_t available = f.messageLength - f.controlLength - XMSG_SIZE;
    if (available > 0x7FFFFFFFu) available = 0x7FFFFFFFu;
    msg->textPosition = textOffset > available ? available : textOffset;
    size = available - msg->textPosition;
    if (textBytes < size) size = textBytes;
    text[0] = 0;
    uint32_t at = data + XMSG_SIZE + f.controlLength + msg->textPosition;
    if (size != 0 && !readAt(sd->sqdFile, &pos, at, text, size)) {
      apiError = AERR_BAD_FILE;
      return -1;
    }
    msg->textPosition += size;
  }
  apiError = AERR_NONE;
  return static_cast<int32_t>(size);
}

int16_t msgSeek(MsgHandle* m, uint32_t textOffset) {
  if (!readableHandle(m)) return -1;
  static_cast<SquishMsgHandle*>(m)->textPosition = textOffset;
  apiError = AERR_NONE;
  return 0;
}

uint32_t msgTell(MsgHandle* m) {
  if (!readableHandle(m)) return 0xFFFFFFFFu;
  return static_cast<SquishMsgHandle*>(m)->textPosition;
}

uint32_t msgTextLength(MsgHandle* m) {
  if (!readableHandle(m)) return 0xFFFFFFFFu;
  const SquishFrameHeader& f = static_cast<SquishMsgHandle*>(m)->readFrame;
  return f.messageLength - f.controlLength - XMSG_SIZE;
}

uint32_t msgControlLength(MsgHandle* m) {
  if (!readableHandle(m)) return 0xFFFFFFFFu;
  return static_cast<SquishMsgHandle*>(m)->readFrame.controlLength;
}

uint32_t numberToUid(AreaHandle* area, uint32_t n) {
  if (validateArea(area) != 0) return 0;
  if (n == 0 || n > area->messageCount) {
    apiError = AERR_NO_ENTRY;
    return 0;
  }
  SquishIndexEntry e;
  if (!indexGet(areaData(area)->index, n, &e)) {
    if (apiError == AERR_NONE) apiError = AERR_NO_ENTRY;
    return 0;
  }
  apiError = AERR_NONE;
  return e.uid;
}

uint32_t uidToNumber(AreaHandle* area, uint32_t uid, uint16_t mode) {
  if (validateArea(area) != 0) return 0;
  if (uid == 0) {
    apiError = AERR_NO_ENTRY;
    return 0;
  }
  SquishIndex* ix = areaData(area)->index;
  if (!indexLoad(ix)) return 0;
  int64_t held = indexSize(ix) / static_cast<int64_t>(SQUISH_INDEX_ENTRY_SIZE);
  uint32_t result = 0;
  bool found = false;
  if (held > 0) {
    int64_t lo = 1;
    int64_t hi = held;
    int64_t mid = 0;
    SquishIndexEntry e{};
    bool probed = false;
    while (lo <= hi) {
      mid = (lo + hi) / 2;
      if (!indexGet(ix, static_cast<uint32_t>(mid), &e)) break;
      probed = true;
      if (e.uid == uid) {
        found = true;
        break;
      }
      if (e.uid < uid) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    if (found) {
      result = static_cast<uint32_t>(mid);
    } else if (probed && mode == MATCH_BELOW) {
      result = e.uid < uid ? static_cast<uint32_t>(mid) : static_cast<uint32_t>(mid - 1);
    } else if (probed && mode == MATCH_ABOVE) {
      result = (e.uid > uid || mid == held) ? static_cast<uint32_t>(mid)
                                            : static_cast<uint32_t>(mid + 1);
    }
  }
  if (!indexDiscard(ix)) return 0;
  apiError = result == 0 ? AERR_NO_ENTRY : AERR_NONE;
  return result;
}

uint32_t highWaterGet(AreaHandle* area) {
  if (validateArea(area) != 0) return 0xFFFFFFFFu;
  return uidToNumber(area, area->highWater, MATCH_BELOW);
}

int16_t highWaterSet(AreaHandle* area, uint32_t n) {
  if (validateArea(area) != 0) return -1;
  if (n > area->messageCount) {
    apiError = AERR_NO_ENTRY;
    return -1;
  }
  if (!beginUpdate(area)) return -1;
  // The count may have changed under the lock; a number beyond it is gone.
  uint32_t uid = 0;
  int ok = 1;
  if (n != 0) {
    uid = numberToUid(area, n);
    ok = uid != 0;
  }
  if (ok) area->highWater = uid;
  if (!finishUpdate(area, ok)) return -1;
  apiError = AERR_NONE;
  return 0;
}

uint32_t nextUid(AreaHandle* area) {
  if (validateArea(area) != 0) return 0;
  apiError = AERR_NONE;
  return areaData(area)->uidNext;
}

}  // namespace squish
