// Message deletion, the message-limit purge and the area limits.
//
// Deleting a message unlinks its frame from the message chain, appends it to
// the free chain and removes its index entry, which renumbers the messages
// behind it. The purge removes the oldest messages after the first skipCount
// as one run of consecutive frames and relinks the chain once around it.
#include "platform/test_hooks.h"
#include "src/sq_check.h"

namespace squish {
namespace {

// The frame of message n as the index names it now, checked as a stored
// message that may be unlinked and reused.
int fetchStoredMessage(AreaHandle* area, uint32_t n, uint32_t* fo, SquishFrameHeader* f) {
  SquishIndexEntry e;
  if (!indexEntryWithFrame(area, n, &e, AERR_NO_ENTRY)) return 0;
  *fo = e.frameOffset;
  if (!fetchFrameChecked(area, *fo, f)) return 0;
  if (!checkFrameForRead(area, *f)) return 0;
  return checkMessageLengths(*f);
}

// The frame's own header record does not name another uid than the index.
int frameNamesUid(AreaHandle* area, uint32_t fo, uint32_t uid) {
  SquishAreaData* sd = areaData(area);
  uint8_t buf[XMSG_SIZE];
  int64_t pos = -1;
  if (!readAt(sd->sqdFile, &pos, fo + sd->frameHeaderLength, buf, XMSG_SIZE)) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  XMSG x;
  decodeMessageHeader(buf, &x);
  uint32_t attributes = x.attributes;
  if ((attributes & ATTR_UID_IN_REPLIES) != 0 && x.answerUids[9] != uid) {
    apiError = AERR_SHARE;
    return 0;
  }
  return 1;
}

// Frame of message n from the index (0 when it has none or cannot be read).
uint32_t indexFrame(AreaHandle* area, uint32_t n) {
  SquishIndexEntry e;
  uint16_t err = apiError;
  if (!indexGet(areaData(area)->index, n, &e)) {
    apiError = err;
    return NULL_FRAME;
  }
  return e.frameOffset;
}

// After a failed indexRemove: whether entry n was taken out all the same
// (a loaded index removes the entry before it appends the filler, and the
// append is what can fail).
bool entryGone(AreaHandle* area, uint32_t n, uint32_t uid) {
  SquishIndexEntry e;
  uint16_t err = apiError;
  bool gone = !indexGet(areaData(area)->index, n, &e) || e.uid != uid;
  apiError = err;
  return gone;
}

}  // namespace

int killBookkeeping(AreaHandle* area, uint32_t n, const SquishFrameHeader& header) {
  SquishAreaData* sd = areaData(area);
  uint32_t count = area->messageCount;
  uint32_t current = area->currentMessage;
  if (n == 1) sd->foFirst = header.nextFrame;
  if (n == count) sd->foLast = header.prevFrame;
  if (n == current + 1) sd->foNextMsg = header.nextFrame;
  if (n == current - 1) sd->foPrevMsg = header.prevFrame;
  if (n == current) {
    SquishFrameHeader prev;
    uint16_t err = apiError;
    SquishIndexEntry e;
    if (header.prevFrame != NULL_FRAME && fetchFrameHeader(area, header.prevFrame, &prev)) {
      sd->foCurrentMsg = header.prevFrame;
      sd->uidCurrentMsg = n > 1 && indexGet(sd->index, n - 1, &e) ? e.uid : 0;
      sd->foPrevMsg = prev.prevFrame;
      sd->foNextMsg = prev.nextFrame;
      area->currentMessage = current - 1;
    } else {
      apiError = err;
      sd->foPrevMsg = NULL_FRAME;
      sd->foCurrentMsg = NULL_FRAME;
      sd->uidCurrentMsg = 0;
      sd->foNextMsg = sd->foFirst;
      area->currentMessage = 0;
    }
  } else if (n < current) {
    area->currentMessage = current - 1;
  }
  area->messageCount--;
  area->highMessage--;
  return 1;
}

int16_t msgKill(AreaHandle* area, uint32_t n) {
  if (validateArea(area) != 0) return -1;
  if (n == 0 || n > area->messageCount) {
    apiError = AERR_NO_ENTRY;
    return -1;
  }
  SquishAreaData* sd = areaData(area);
  // The message meant is the one the caller last saw as number n: the
  // current message when it was just opened, else what the index holds now.
  uint32_t uid = 0;
  if (n == area->currentMessage && sd->uidCurrentMsg != 0) {
    uid = sd->uidCurrentMsg;
  } else {
    SquishIndexEntry e;
    if (!indexEntryWithFrame(area, n, &e, AERR_NO_ENTRY)) return -1;
    uid = e.uid;
  }
  testPoint("sq.kill.afterLookup");
  if (!beginUpdate(area)) return -1;
  // Under the lock the message is looked up afresh by its uid: another
  // program may have renumbered the messages, or killed this one and given
  // its frame and number to a new message. Only a stored message whose own
  // header record does not name another uid and whose neighbours point back
  // at it is removed.
  SquishIndexEntry e{};
  int ok = 1;
  if (!(n <= area->messageCount && indexGet(sd->index, n, &e) && e.uid == uid)) {
    n = findUid(area, uid, &e);
    if (n == 0) {
      apiError = AERR_SHARE;
      ok = 0;
    }
  }
  uint32_t fo = NULL_FRAME;
  SquishFrameHeader f;
  if (ok) ok = fetchStoredMessage(area, n, &fo, &f);
  if (ok) ok = frameNamesUid(area, fo, uid);
  if (ok) ok = checkChainNeighbours(area, fo, f);
  if (ok && f.prevFrame != NULL_FRAME) ok = setFrameNext(area, f.prevFrame, f.nextFrame);
  if (ok && f.nextFrame != NULL_FRAME) ok = setFramePrev(area, f.nextFrame, f.prevFrame);
  if (ok) {
    ok = indexRemove(sd->index, n, f, 1);
    if (!ok) {
      if (apiError == AERR_NONE) apiError = AERR_BAD_FILE;
      // Removed but not accounted for: finish the bookkeeping and free the
      // frame, so the counts and chains match the index; the kill still
      // reports the failure.
      if (entryGone(area, n, uid)) {
        uint16_t err = apiError;
        killBookkeeping(area, n, f);
        freeFrame(area, fo, f);
        apiError = err;
      }
    }
  }
  if (ok) ok = freeFrame(area, fo, f);
  if (!finishUpdate(area, ok)) return -1;
  apiError = AERR_NONE;
  return 0;
}

int purgeOverflow(AreaHandle* area) {
  SquishAreaData* sd = areaData(area);
  uint32_t max = sd->maxMessages;
  uint32_t skip = sd->skipCount;
  if (max == 0 || area->messageCount < max || skip >= area->messageCount) return 1;
  if (!sd->fHaveExclusive) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  SquishIndex* ix = sd->index;
  if (!indexLoad(ix)) return 0;

  // The run starts behind message skip (or at foFirst) and every frame of it
  // must follow the one before: a damaged link stops the purge before the
  // message it concerns, never after it was half removed.
  uint32_t firstPrev = skip == 0 ? NULL_FRAME : indexFrame(area, skip);
  uint32_t lastNext = NULL_FRAME;
  uint32_t lastFo = NULL_FRAME;
  uint32_t k = 0;
  int ok = 1;
  if (skip != 0 && firstPrev == NULL_FRAME) {
    apiError = AERR_BAD_FILE;
    ok = 0;
  }
  while (ok && area->messageCount >= max && area->messageCount > skip) {
    uint32_t fo;
    SquishFrameHeader f;
    if (!fetchStoredMessage(area, skip + 1, &fo, &f)) {
      if (apiError == AERR_NO_ENTRY) apiError = AERR_BAD_FILE;
      ok = 0;
      break;
    }
    bool linked = k == 0 ? (f.prevFrame == firstPrev && (skip != 0 || sd->foFirst == fo))
                         : (f.prevFrame == lastFo && lastNext == fo);
    if (!linked) {
      apiError = AERR_BAD_FILE;
      ok = 0;
      break;
    }
    // The entry goes first: should freeing the frame fail, the frame is
    // only lost space, never a free frame that the index still names.
    SquishIndexEntry removed;
    uint32_t uid = indexGet(ix, skip + 1, &removed) ? removed.uid : 0;
    if (!indexRemove(ix, skip + 1, f, 0)) {
      if (apiError == AERR_NONE) apiError = AERR_BAD_FILE;
      ok = 0;
      if (!entryGone(area, skip + 1, uid)) break;
    }
    area->messageCount--;
    area->highMessage--;
    k++;
    lastFo = fo;
    lastNext = f.nextFrame;
    if (!ok) {
      // The entry went although the index could not be finished: free the
      // frame all the same and report the index error.
      uint16_t err = apiError;
      freeFrame(area, fo, f);
      apiError = err;
      break;
    }
    if (!freeFrame(area, fo, f)) {
      ok = 0;
      break;
    }
  }

  if (k > 0) {
    // The frame after the run is the one the index now has behind message
    // skip; it must be what the last removed frame linked to.
    uint32_t after = area->messageCount > skip ? indexFrame(area, skip + 1) : NULL_FRAME;
    if (after != lastNext) {
      if (ok) apiError = AERR_BAD_FILE;
      ok = 0;
      // An entry that names no frame inside the data never becomes a chain
      // end: the base header would then fail the check every reader makes,
      // and the whole base would be lost. The checked link stays instead.
      if (after == NULL_FRAME || frameOffsetInData(sd, after)) lastNext = after;
    }
    uint16_t err = apiError;
    int linked = 1;
    if (skip == 0) {
      sd->foFirst = lastNext;
    } else {
      linked = setFrameNext(area, firstPrev, lastNext);
    }
    if (lastNext != NULL_FRAME) {
      linked = setFramePrev(area, lastNext, firstPrev) && linked;
    } else {
      sd->foLast = firstPrev;
    }
    if (!linked) {
      ok = 0;
    } else if (!ok) {
      apiError = err;
    }

    uint32_t c = area->currentMessage;
    if (c == skip + k + 1) {
      sd->foPrevMsg = skip == 0 ? NULL_FRAME : firstPrev;
    } else if (c == skip) {
      sd->foNextMsg = lastNext;
    }
    if (skip < c) {
      if (skip + k < c) {
        area->currentMessage = c - k;
      } else {
        SquishFrameHeader h;
        uint16_t saved = apiError;
        if (skip != 0 && firstPrev != NULL_FRAME && fetchFrameHeader(area, firstPrev, &h)) {
          area->currentMessage = skip;
          sd->foCurrentMsg = firstPrev;
          sd->foPrevMsg = h.prevFrame;
          sd->foNextMsg = h.nextFrame;
        } else {
          resetPosition(area);
        }
        apiError = saved;
      }
    }
  }
  uint16_t err = apiError;
  if (!indexRelease(ix)) {
    if (ok) err = AERR_NO_DISK_SPACE;
    ok = 0;
  }
  apiError = err;
  return ok;
}

}  // namespace squish

using squish::areaData;

int16_t setAreaLimits(AreaHandle* area, uint32_t maxMessages, uint32_t skipCount,
                      uint32_t retentionParam) {
  if (validateArea(area) != 0) return -1;
  squish::SquishAreaData* sd = areaData(area);
  bool same = (maxMessages == 0xFFFFFFFFu || maxMessages == sd->maxMessages) &&
              (skipCount == 0xFFFFFFFFu || static_cast<uint16_t>(skipCount) == sd->skipCount) &&
              (retentionParam == 0xFFFFFFFFu ||
               static_cast<uint16_t>(retentionParam) == sd->retentionParam);
  if (same) {
    apiError = AERR_NONE;
    return 0;
  }
  if (!squish::beginUpdate(area)) return -1;
  if (maxMessages != 0xFFFFFFFFu) sd->maxMessages = maxMessages;
  if (skipCount != 0xFFFFFFFFu) sd->skipCount = static_cast<uint16_t>(skipCount);
  if (retentionParam != 0xFFFFFFFFu) sd->retentionParam = static_cast<uint16_t>(retentionParam);
  if (!squish::endUpdate(area)) return -1;
  apiError = AERR_NONE;
  return 0;
}

int16_t getAreaLimits(AreaHandle* area, uint32_t* maxMessages, uint32_t* skipCount,
                      uint32_t* retentionParam) {
  if (validateArea(area) != 0) return -1;
  squish::SquishAreaData* sd = areaData(area);
  if (maxMessages != nullptr) *maxMessages = sd->maxMessages;
  if (skipCount != nullptr) *skipCount = sd->skipCount;
  if (retentionParam != nullptr) *retentionParam = sd->retentionParam;
  apiError = AERR_NONE;
  return 0;
}
