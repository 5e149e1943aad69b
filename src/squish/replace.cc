// Replacing a message: msgOpen in ACCESS_CREATE with the number of an
// existing message, then its first msgWrite.
//
// The open touches nothing; the first write is one update under the lock.
// The new body goes into a frame of its own (a free frame, first fit, or a
// new one at the end of the data), never into the old frame, which stays the
// committed message until the base header commits the change. The steps
// that reach committed data (the free chain, the neighbours' links, the index
// entry, the old frame joining the free chain) are recorded in the base
// header first; a writer cut short anywhere after that is undone by the next
// one, so the old message is there again and the base takes new writers.
#include "platform/test_hooks.h"
#include "src/squish/check.h"

namespace squish {

namespace {

// The frame header of the replacement body: the old frame's place in the
// message chain, its own lengths.
SquishFrameHeader replacementFrame(const SquishFrameHeader& old, uint32_t frameLength,
                                   uint32_t dwTotal, uint32_t controlLength) {
  return SquishFrameHeader{FRAME_SIGNATURE, old.nextFrame, old.prevFrame, frameLength, dwTotal,
                           controlLength,   FRAME_TYPE_MESSAGE, 0};
}

}  // namespace

int replaceAtFirstWrite(SquishMsgHandle* msg, XMSG* header, const char* text,
                        uint32_t textLength, uint32_t totalTextLength, uint32_t controlLength,
                        const char* control) {
  AreaHandle* area = msg->area;
  SquishAreaData* sd = areaData(area);
  uint64_t total = uint64_t{totalTextLength} + controlLength + XMSG_SIZE;
  if (total > MAX_DATA_END) {
    apiError = AERR_TOO_BIG;
    return 0;
  }
  uint32_t dwTotal = static_cast<uint32_t>(total);
  // The message is found again by its uid, still in the frame it had at
  // open, and checked where it sits in the chain now (its neighbours may
  // have changed since).
  if (!locateOwnMessage(msg, msg->foRead) || !frameStillOurs(msg, msg->foRead, nullptr)) return 0;
  uint32_t n = msg->msgNumber;
  SquishFrameHeader old;
  SquishIndexEntry e;
  if (!fetchFrameChecked(area, msg->foRead, &old) || !checkMessageLengths(old) ||
      !checkChainNeighbours(area, msg->foRead, old)) {
    return 0;
  }
  if (!indexGet(sd->index, n, &e)) {
    if (apiError == AERR_NONE) apiError = AERR_BAD_FILE;
    return 0;
  }
  SquishBaseHeader committed = buildBaseHeader(area);
  uint32_t fo = NULL_FRAME;
  SquishFrameHeader freeHeader{};
  if (!findFreeFrame(area, dwTotal, &fo, &freeHeader)) return 0;
  bool reused = fo != NULL_FRAME;
  if (!reused && !appendFrame(area, dwTotal, &fo)) return 0;
  SquishFrameHeader& w = msg->writeFrame;
  w = replacementFrame(old, reused ? freeHeader.frameLength : dwTotal, dwTotal, controlLength);
  msg->foWrite = fo;
  msg->textWritten = 0;
  // The body first, where nothing committed reads it: past endOfData, or
  // the data area of a free frame (its frame header stays until the reuse
  // is recorded).
  int ok = (reused || storeFrameHeader(area, fo, w)) &&
           writeBody(msg, 0, header, text, textLength, controlLength, control);
  if (ok) testPoint("sq.replace.afterBody");
  PendingChange c{CHANGE_REPLACE,    n,           msg->foRead,     msg->msgUid,
                  old.prevFrame,     old.nextFrame, old.frameLength, old.messageLength,
                  old.controlLength, e.nameHash,  fo,              reused ? freeHeader.prevFrame : 0,
                  reused ? freeHeader.nextFrame : 0, reused ? freeHeader.frameLength : 0};
  bool recorded = ok && recordPendingChange(area, committed, c);
  ok = recorded;
  if (ok) testPoint("sq.replace.afterIntent");
  if (ok && reused) ok = unlinkFreeFrame(area, fo, freeHeader) && storeFrameHeader(area, fo, w);
  if (ok && old.nextFrame != NULL_FRAME) ok = setFramePrev(area, old.nextFrame, fo);
  if (ok && old.prevFrame != NULL_FRAME) ok = setFrameNext(area, old.prevFrame, fo);
  if (ok) testPoint("sq.replace.afterRelink");
  if (ok) {
    ok = indexPut(sd->index, n, SquishIndexEntry{fo, msg->msgUid, headerHash(*header)});
    if (!ok && apiError == AERR_NONE) apiError = AERR_NO_DISK_SPACE;
  }
  if (ok) testPoint("sq.replace.afterIndex");
  if (ok) ok = freeFrame(area, msg->foRead, old);
  if (ok) testPoint("sq.replace.afterFree");
  if (!ok) {
    // Before the record nothing committed changed: a new frame is given
    // back by keeping the old end. After it, the record undoes the rest.
    if (recorded) {
      settleFailedChange(area);
    } else {
      sd->endOfData = committed.endOfData;
    }
    msg->foWrite = NULL_FRAME;
    return 0;
  }
  if (old.prevFrame == NULL_FRAME) sd->foFirst = fo;
  if (old.nextFrame == NULL_FRAME) sd->foLast = fo;
  if (n == area->currentMessage) sd->foCurrentMsg = fo;
  if (n == area->currentMessage + 1) sd->foNextMsg = fo;
  if (n == area->currentMessage - 1) sd->foPrevMsg = fo;
  msg->foRead = NULL_FRAME;
  return 1;
}

bool replaceFits(AreaHandle* area, const PendingChange& c) {
  SquishAreaData* sd = areaData(area);
  auto inData = [sd](uint32_t fo) { return frameOffsetInData(sd, fo); };
  auto endsInData = [sd](uint32_t fo, uint32_t length) {
    return uint64_t{fo} + sd->frameHeaderLength + length <= sd->endOfData;
  };
  bool oldFits =
      c.kind == CHANGE_REPLACE && c.number >= 1 && c.number <= area->messageCount && c.uid != 0 &&
      inData(c.frame) && endsInData(c.frame, c.frameLength) &&
      (c.prev == NULL_FRAME ? sd->foFirst == c.frame : inData(c.prev) && c.prev != c.frame) &&
      (c.next == NULL_FRAME ? sd->foLast == c.frame : inData(c.next) && c.next != c.frame) &&
      sd->firstFreeOffset != c.frame && sd->lastFreeOffset != c.frame &&
      c.messageLength >= XMSG_SIZE && c.messageLength <= c.frameLength &&
      c.controlLength <= c.messageLength - XMSG_SIZE;
  // The new body is a frame at the committed end, or a free frame between
  // its free-chain neighbours.
  bool appended = c.newFrame == sd->endOfData && c.newPrev == NULL_FRAME &&
                  c.newNext == NULL_FRAME && c.newFrameLength == 0;
  bool reused =
      inData(c.newFrame) && c.newFrame != c.frame && endsInData(c.newFrame, c.newFrameLength) &&
      (c.newPrev == NULL_FRAME ? sd->firstFreeOffset == c.newFrame
                               : inData(c.newPrev) && c.newPrev != c.newFrame) &&
      (c.newNext == NULL_FRAME ? sd->lastFreeOffset == c.newFrame
                               : inData(c.newNext) && c.newNext != c.newFrame);
  return oldFits && (appended || reused);
}

int undoReplace(AreaHandle* area, const PendingChange& c) {
  SquishAreaData* sd = areaData(area);
  // Every step writes a definite value, so an undo cut short is run again
  // whole by the next writer. The old frame first: the message as it was.
  SquishFrameHeader old{FRAME_SIGNATURE, c.next,          c.prev,             c.frameLength,
                        c.messageLength, c.controlLength, FRAME_TYPE_MESSAGE, 0};
  if (!storeFrameHeader(area, c.frame, old)) return 0;
  if (c.prev != NULL_FRAME && !setFrameNext(area, c.prev, c.frame)) return 0;
  if (c.next != NULL_FRAME && !setFramePrev(area, c.next, c.frame)) return 0;
  if (!indexPut(sd->index, c.number, SquishIndexEntry{c.frame, c.uid, c.nameHash})) {
    if (apiError == AERR_NONE) apiError = AERR_NO_DISK_SPACE;
    return 0;
  }
  // A free frame goes back between its neighbours; the committed free chain
  // ends where the header says (the old frame may have been hung on it).
  if (c.newFrame != sd->endOfData) {
    SquishFrameHeader freed{FRAME_SIGNATURE, c.newNext, c.newPrev, c.newFrameLength, 0, 0,
                            FRAME_TYPE_FREE, 0};
    if (!storeFrameHeader(area, c.newFrame, freed)) return 0;
    if (c.newPrev != NULL_FRAME && !setFrameNext(area, c.newPrev, c.newFrame)) return 0;
    if (c.newNext != NULL_FRAME && !setFramePrev(area, c.newNext, c.newFrame)) return 0;
  }
  if (sd->lastFreeOffset != NULL_FRAME && !setFrameNext(area, sd->lastFreeOffset, NULL_FRAME)) {
    return 0;
  }
  return storeBaseHeader(area, buildBaseHeader(area));
}

}  // namespace squish
