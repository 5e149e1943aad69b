// Frame linking helpers and the checks made on frames read from disk.
//
// The message chain and the free chain are doubly linked lists kept in the
// frame headers of the data file. Before a link is followed or rewritten the
// frames involved are checked, so that a damaged base is reported instead of
// being damaged further.
#include <cerrno>
#include <cstdio>

#include "platform/platform.h"
#include "src/squish/check.h"

namespace squish {

bool frameOffsetInData(const SquishAreaData* sd, uint32_t fo) {
  return fo >= SQUISH_BASE_HEADER_SIZE && fo < sd->endOfData;
}

uint32_t frameWalkLimit(const SquishAreaData* sd) {
  if (sd->endOfData <= SQUISH_BASE_HEADER_SIZE) return 0;
  uint32_t step = sd->frameHeaderLength < SQUISH_FRAME_HEADER_SIZE ? SQUISH_FRAME_HEADER_SIZE
                                                                   : sd->frameHeaderLength;
  return (sd->endOfData - SQUISH_BASE_HEADER_SIZE) / step + 1;
}

int checkFrameBounds(AreaHandle* area, uint32_t fo, const SquishFrameHeader& f) {
  SquishAreaData* sd = areaData(area);
  uint64_t end = uint64_t{fo} + sd->frameHeaderLength + f.frameLength;
  bool ok = sd->frameHeaderLength >= SQUISH_FRAME_HEADER_SIZE && end <= sd->endOfData;
  // The frame must also end inside the file: callers size buffers from its
  // lengths, and an endOfData beyond the file proves nothing. The length is
  // asked again only when a frame seems to run past it.
  if (ok && end > static_cast<uint64_t>(sd->sqdLength)) {
    sd->sqdLength = fileLength(sd->sqdFile);
    ok = sd->sqdLength >= 0 && end <= static_cast<uint64_t>(sd->sqdLength);
  }
  if (ok && f.nextFrame != NULL_FRAME)
    ok = frameOffsetInData(sd, f.nextFrame) && f.nextFrame != fo;
  if (ok && f.prevFrame != NULL_FRAME)
    ok = frameOffsetInData(sd, f.prevFrame) && f.prevFrame != fo;
  if (!ok) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  return 1;
}

int checkMessageLengths(const SquishFrameHeader& f) {
  if (f.messageLength < XMSG_SIZE || f.messageLength > f.frameLength ||
      f.controlLength > f.messageLength - XMSG_SIZE) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  return 1;
}

int fetchFrameChecked(AreaHandle* area, uint32_t fo, SquishFrameHeader* f) {
  if (!frameOffsetInData(areaData(area), fo)) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  if (!fetchFrameHeader(area, fo, f)) return 0;
  return checkFrameBounds(area, fo, *f);
}

int checkChainNeighbours(AreaHandle* area, uint32_t fo, const SquishFrameHeader& f) {
  SquishAreaData* sd = areaData(area);
  SquishFrameHeader n;
  bool ok = true;
  if (f.prevFrame == NULL_FRAME) {
    ok = sd->foFirst == fo;
  } else {
    if (!fetchFrameChecked(area, f.prevFrame, &n)) return 0;
    ok = n.frameType != FRAME_TYPE_FREE && n.nextFrame == fo;
  }
  if (ok && f.nextFrame == NULL_FRAME) {
    ok = sd->foLast == fo;
  } else if (ok) {
    if (!fetchFrameChecked(area, f.nextFrame, &n)) return 0;
    ok = n.frameType != FRAME_TYPE_FREE && n.prevFrame == fo;
  }
  if (!ok) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  return 1;
}

int checkChainTail(AreaHandle* area) {
  SquishAreaData* sd = areaData(area);
  bool ok = true;
  if (sd->foLast == NULL_FRAME) {
    ok = sd->foFirst == NULL_FRAME;
  } else {
    SquishFrameHeader last;
    if (!fetchFrameChecked(area, sd->foLast, &last)) return 0;
    ok = sd->foFirst != NULL_FRAME && last.nextFrame == NULL_FRAME &&
         last.frameType != FRAME_TYPE_FREE;
  }
  if (!ok) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  return 1;
}

namespace {

// Seeks only when the remembered position is not already at `offset`.
int seekTo(int fd, int64_t* pos, uint32_t offset) {
  if (*pos == offset) return 1;
  *pos = -1;
  if (fileSeek(fd, offset, SEEK_SET) != offset) return 0;
  *pos = offset;
  return 1;
}

}  // namespace

// The platform calls move the whole count unless the file ends or fails, so
// anything short is a failure.
int readAt(int fd, int64_t* pos, uint32_t offset, void* buf, uint32_t count) {
  if (!seekTo(fd, pos, offset) || fileRead(fd, buf, count) != static_cast<int32_t>(count)) {
    *pos = -1;
    return 0;
  }
  *pos = int64_t{offset} + count;
  return 1;
}

int writeAt(int fd, int64_t* pos, uint32_t offset, const void* buf, uint32_t count) {
  if (!seekTo(fd, pos, offset) || fileWrite(fd, buf, count) != static_cast<int32_t>(count)) {
    *pos = -1;
    return 0;
  }
  *pos = int64_t{offset} + count;
  return 1;
}

int setFrameNext(AreaHandle* area, uint32_t fo, uint32_t value) {
  SquishFrameHeader f;
  if (!fetchFrameHeader(area, fo, &f)) return 0;
  f.nextFrame = value;
  return storeFrameHeader(area, fo, f);
}

int setFramePrev(AreaHandle* area, uint32_t fo, uint32_t value) {
  SquishFrameHeader f;
  if (!fetchFrameHeader(area, fo, &f)) return 0;
  f.prevFrame = value;
  return storeFrameHeader(area, fo, f);
}

int unlinkFreeFrame(AreaHandle* area, uint32_t fo, const SquishFrameHeader& f) {
  SquishAreaData* sd = areaData(area);
  if ((f.prevFrame == NULL_FRAME && fo != sd->firstFreeOffset) ||
      (f.nextFrame == NULL_FRAME && fo != sd->lastFreeOffset)) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  if (f.prevFrame != NULL_FRAME && !setFrameNext(area, f.prevFrame, f.nextFrame)) return 0;
  if (f.nextFrame != NULL_FRAME && !setFramePrev(area, f.nextFrame, f.prevFrame)) return 0;
  if (sd->firstFreeOffset == fo) sd->firstFreeOffset = f.nextFrame;
  if (sd->lastFreeOffset == fo) sd->lastFreeOffset = f.prevFrame;
  return 1;
}

int freeFrame(AreaHandle* area, uint32_t fo, const SquishFrameHeader& header) {
  SquishAreaData* sd = areaData(area);
  if (!sd->fHaveExclusive) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  // A frame that is already free (a damaged index naming a free frame) must
  // not join the chain a second time.
  if (header.frameType == FRAME_TYPE_FREE || fo == sd->lastFreeOffset ||
      fo == sd->firstFreeOffset) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  SquishFrameHeader f = header;
  f.frameId = FRAME_SIGNATURE;
  f.frameType = FRAME_TYPE_FREE;
  f.messageLength = 0;
  f.controlLength = 0;
  f.reservedWord = 0;
  f.nextFrame = NULL_FRAME;
  if (sd->lastFreeOffset == NULL_FRAME) {
    f.prevFrame = NULL_FRAME;
    if (!storeFrameHeader(area, fo, f)) return 0;
    sd->firstFreeOffset = fo;
    sd->lastFreeOffset = fo;
    return 1;
  }
  // The tail must really be the free chain's end before a frame is hung on it.
  SquishFrameHeader tail;
  if (!fetchFrameChecked(area, sd->lastFreeOffset, &tail)) return 0;
  if (tail.frameType != FRAME_TYPE_FREE || tail.nextFrame != NULL_FRAME) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  f.prevFrame = sd->lastFreeOffset;
  tail.nextFrame = fo;
  if (!storeFrameHeader(area, sd->lastFreeOffset, tail)) return 0;
  if (!storeFrameHeader(area, fo, f)) {
    uint16_t err = apiError;
    setFrameNext(area, sd->lastFreeOffset, NULL_FRAME);
    apiError = err;
    return 0;
  }
  sd->lastFreeOffset = fo;
  return 1;
}

int readFrameRecord(AreaHandle* area, uint32_t fo, XMSG* x) {
  SquishAreaData* sd = areaData(area);
  uint8_t buf[XMSG_SIZE];
  int64_t pos = -1;
  if (!readAt(sd->sqdFile, &pos, fo + sd->frameHeaderLength, buf, XMSG_SIZE)) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  decodeMessageHeader(buf, x);
  return 1;
}

int frameRecordUid(AreaHandle* area, uint32_t fo, bool* hasUid, uint32_t* uid) {
  XMSG x;
  if (!readFrameRecord(area, fo, &x)) return 0;
  uint32_t attributes = x.attributes;
  *hasUid = (attributes & ATTR_UID_IN_REPLIES) != 0;
  *uid = x.answerUids[9];
  return 1;
}

}  // namespace squish
