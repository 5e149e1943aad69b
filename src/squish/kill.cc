// Message deletion, the message-limit purge and the area limits.
//
// Deleting a message unlinks its frame from the message chain, appends it to
// the free chain and removes its index entry, which renumbers the messages
// behind it. The purge removes the oldest messages after the first skipCount
// as one run of consecutive frames and relinks the chain once around it.
#include "platform/test_hooks.h"
#include "src/squish/check.h"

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
  bool hasUid = false;
  uint32_t own = 0;
  if (!frameRecordUid(area, fo, &hasUid, &own)) return 0;
  if (hasUid && own != uid) {
    apiError = AERR_SHARE;
    return 0;
  }
  return 1;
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

namespace {

// The pending kill fits the base as its header says: a message in the data,
// its neighbours inside it, the chain ends where a missing neighbour says.
bool killFits(AreaHandle* area, const PendingChange& c) {
  SquishAreaData* sd = areaData(area);
  auto inData = [sd](uint32_t fo) { return frameOffsetInData(sd, fo); };
  return c.kind == CHANGE_KILL && c.number >= 1 && c.number <= area->messageCount && c.uid != 0 &&
         inData(c.frame) && (c.prev == NULL_FRAME || (inData(c.prev) && c.prev != c.frame)) &&
         (c.next == NULL_FRAME || (inData(c.next) && c.next != c.frame)) &&
         (c.prev != NULL_FRAME || sd->foFirst == c.frame) &&
         (c.next != NULL_FRAME || sd->foLast == c.frame) && sd->lastFreeOffset != c.frame &&
         uint64_t{c.frame} + sd->frameHeaderLength + c.frameLength <= sd->endOfData;
}

// Carries out a kill and commits it. Every write sets a definite value, so
// running it again over a state it left half done finishes it (`resume`:
// the index shift is carried on from where it stopped).
int applyKill(AreaHandle* area, const PendingChange& c, bool resume) {
  SquishAreaData* sd = areaData(area);
  if (c.prev != NULL_FRAME && !setFrameNext(area, c.prev, c.next)) return 0;
  if (c.next != NULL_FRAME && !setFramePrev(area, c.next, c.prev)) return 0;
  testPoint("sq.kill.afterRelink");
  SquishIndexEntry removed{c.frame, c.uid, 0};
  if (!indexRemoveThrough(sd->index, c.number, area->messageCount, removed, resume)) return 0;
  // The frame joins the end of the free chain.
  uint32_t tail = sd->lastFreeOffset;
  SquishFrameHeader freed{FRAME_SIGNATURE, NULL_FRAME, tail, c.frameLength, 0, 0, FRAME_TYPE_FREE, 0};
  if (!storeFrameHeader(area, c.frame, freed)) return 0;
  if (tail != NULL_FRAME && !setFrameNext(area, tail, c.frame)) return 0;
  testPoint("sq.kill.afterFree");
  SquishFrameHeader old{FRAME_SIGNATURE, c.next, c.prev, c.frameLength, 0, 0, FRAME_TYPE_MESSAGE, 0};
  killBookkeeping(area, c.number, old);
  if (tail == NULL_FRAME) sd->firstFreeOffset = c.frame;
  sd->lastFreeOffset = c.frame;
  return storeBaseHeader(area, buildBaseHeader(area));
}

// Kills message n in frame fo (checked by the caller under the lock): the
// pending change first, then the change, then the commit.
int killMessage(AreaHandle* area, uint32_t n, uint32_t fo, const SquishFrameHeader& f,
                uint32_t uid) {
  SquishAreaData* sd = areaData(area);
  PendingChange c{CHANGE_KILL, n, fo, uid, f.prevFrame, f.nextFrame, f.frameLength};
  if (!killFits(area, c)) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  SquishBaseHeader h = buildBaseHeader(area);
  putPendingChange(&h, c);
  if (!storeBaseHeader(area, h)) return 0;  // nothing changed yet
  testPoint("sq.kill.afterIntent");
  if (applyKill(area, c, false)) return 1;
  // Cut short by a failed write: finish it from the files as the next
  // writer would; if even that fails the record stays for the next writer.
  uint16_t err = apiError;
  SquishBaseHeader disk;
  if (fetchBaseHeader(area, &disk)) loadAreaState(area, disk);
  if (!finishPendingChange(area)) sd->changePending = 1;
  apiError = err;
  return 0;
}

}  // namespace

namespace {

// The pending reuse fits the base: a free frame in the data whose free-chain
// neighbours are where the header's chain ends say.
bool reuseFits(AreaHandle* area, const PendingChange& c) {
  SquishAreaData* sd = areaData(area);
  auto inData = [sd](uint32_t fo) { return frameOffsetInData(sd, fo); };
  return c.kind == CHANGE_REUSE && c.number == area->messageCount + 1 && inData(c.frame) &&
         (c.prev == NULL_FRAME ? sd->firstFreeOffset == c.frame : inData(c.prev)) &&
         (c.next == NULL_FRAME ? sd->lastFreeOffset == c.frame : inData(c.next)) &&
         c.prev != c.frame && c.next != c.frame && sd->foLast != c.frame &&
         uint64_t{c.frame} + sd->frameHeaderLength + c.frameLength <= sd->endOfData;
}

// Undoes a message put into a free frame and not committed: the frame goes
// back between its free-chain neighbours, the last message ends the chain
// again, and the header is committed unchanged.
int undoReuse(AreaHandle* area, const PendingChange& c) {
  SquishAreaData* sd = areaData(area);
  SquishFrameHeader freed{FRAME_SIGNATURE, c.next,  c.prev, c.frameLength, 0, 0,
                          FRAME_TYPE_FREE, 0};
  if (!storeFrameHeader(area, c.frame, freed)) return 0;
  if (c.prev != NULL_FRAME && !setFrameNext(area, c.prev, c.frame)) return 0;
  if (c.next != NULL_FRAME && !setFramePrev(area, c.next, c.frame)) return 0;
  if (sd->foLast != NULL_FRAME && !setFrameNext(area, sd->foLast, NULL_FRAME)) return 0;
  return storeBaseHeader(area, buildBaseHeader(area));
}

}  // namespace

int finishPendingChange(AreaHandle* area) {
  SquishAreaData* sd = areaData(area);
  SquishBaseHeader h;
  PendingChange c;
  if (!fetchBaseHeader(area, &h)) return 0;
  if (!takePendingChange(h, &c)) return 1;
  loadAreaState(area, h);
  if (!killFits(area, c) && !reuseFits(area, c) && !replaceFits(area, c) && !rehashFits(area, c)) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  int done = c.kind == CHANGE_KILL      ? applyKill(area, c, true)
             : c.kind == CHANGE_REUSE   ? undoReuse(area, c)
             : c.kind == CHANGE_REPLACE ? undoReplace(area, c)
                                        : redoHash(area, c);
  if (!done) {
    loadAreaState(area, h);
    sd->changePending = 1;
  }
  resetPosition(area);
  return done;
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
  if (ok) ok = killMessage(area, n, fo, f, uid);
  if (!finishUpdate(area, ok)) return -1;
  apiError = AERR_NONE;
  return 0;
}

int purgeOverflow(AreaHandle* area) {
  SquishAreaData* sd = areaData(area);
  uint32_t max = sd->maxMessages;
  uint32_t skip = sd->skipCount;
  if (!sd->fHaveExclusive) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  // The oldest messages after the first skipCount go one at a time, each a
  // kill with its own commit: a purge cut short leaves whole messages.
  while (max != 0 && area->messageCount >= max && area->messageCount > skip) {
    uint32_t n = skip + 1;
    SquishIndexEntry e;
    uint32_t fo = NULL_FRAME;
    SquishFrameHeader f;
    int ok = indexEntryWithFrame(area, n, &e, AERR_BAD_FILE) && fetchStoredMessage(area, n, &fo, &f) &&
             checkChainNeighbours(area, fo, f) && killMessage(area, n, fo, f, e.uid);
    if (!ok) {
      if (apiError == AERR_NO_ENTRY || apiError == AERR_NONE) apiError = AERR_BAD_FILE;
      return 0;
    }
  }
  return 1;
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
