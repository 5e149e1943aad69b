// Descriptor codecs for the Squish records and the validated accessors of an
// open area. Each record is moved with one read or one write of its full
// size; the codecs only report short transfers, the accessors turn them into
// apiError codes.
#include <cerrno>
#include <cstdio>

#include "platform/platform.h"
#include "src/squish/internal.h"

namespace squish {

namespace {

int readExactly(int fd, uint8_t* buf, uint32_t size) {
  return fileRead(fd, buf, size) == static_cast<int32_t>(size) ? 1 : 0;
}

int writeExactly(int fd, const uint8_t* buf, uint32_t size) {
  return fileWrite(fd, buf, size) == static_cast<int32_t>(size) ? 1 : 0;
}

// One record of `Size` bytes, moved with one read or write and decoded or
// encoded through its buffer codec.
template <uint32_t Size, typename Record>
int readRecord(int fd, Record* r, void (*decode)(const uint8_t*, Record*)) {
  uint8_t buf[Size];
  if (!readExactly(fd, buf, Size)) return 0;
  decode(buf, r);
  return 1;
}

template <uint32_t Size, typename Record>
int writeRecord(int fd, const Record& r, void (*encode)(const Record&, uint8_t*)) {
  uint8_t buf[Size];
  encode(r, buf);
  return writeExactly(fd, buf, Size);
}

// Frame offsets are compared as signed values, as every other program that
// shares these files does: an offset at or above 2 GiB counts as negative.
int32_t asSigned(uint32_t v) { return static_cast<int32_t>(v); }

}  // namespace

int readBaseHeader(int fd, SquishBaseHeader* h) {
  return readRecord<SQUISH_BASE_HEADER_SIZE>(fd, h, decodeBaseHeader);
}

int writeBaseHeader(int fd, const SquishBaseHeader& h) {
  return writeRecord<SQUISH_BASE_HEADER_SIZE>(fd, h, encodeBaseHeader);
}

int readFrameHeader(int fd, SquishFrameHeader* f) {
  return readRecord<SQUISH_FRAME_HEADER_SIZE>(fd, f, decodeFrameHeader);
}

int writeFrameHeader(int fd, const SquishFrameHeader& f) {
  return writeRecord<SQUISH_FRAME_HEADER_SIZE>(fd, f, encodeFrameHeader);
}

int readMessageHeader(int fd, XMSG* m) { return readRecord<XMSG_SIZE>(fd, m, decodeMessageHeader); }

int writeMessageHeader(int fd, const XMSG& m) {
  return writeRecord<XMSG_SIZE>(fd, m, encodeMessageHeader);
}

int fetchBaseHeader(AreaHandle* area, SquishBaseHeader* h) {
  SquishAreaData* sqd = areaData(area);
  errno = 0;
  if (fileSeek(sqd->sqdFile, 0, SEEK_SET) == 0 && readBaseHeader(sqd->sqdFile, h)) return 1;
  // Another process holding the byte-0 lock makes the header unreadable.
  apiError = (errno == EACCES || errno == EAGAIN) ? AERR_SHARE : AERR_BAD_FILE;
  return 0;
}

int storeBaseHeader(AreaHandle* area, const SquishBaseHeader& h) {
  SquishAreaData* sqd = areaData(area);
  if (fileSeek(sqd->sqdFile, 0, SEEK_SET) == 0 && writeBaseHeader(sqd->sqdFile, h)) return 1;
  apiError = AERR_NO_DISK_SPACE;
  return 0;
}

int fetchFrameHeader(AreaHandle* area, uint32_t fo, SquishFrameHeader* f) {
  SquishAreaData* sqd = areaData(area);
  if (asSigned(fo) < static_cast<int32_t>(SQUISH_BASE_HEADER_SIZE)) {
    apiError = AERR_BAD_ARGUMENT;
    return 0;
  }
  if (asSigned(fo) >= asSigned(sqd->endOfData)) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  if (fileSeek(sqd->sqdFile, fo, SEEK_SET) != static_cast<int64_t>(fo) ||
      !readFrameHeader(sqd->sqdFile, f) || f->frameId != FRAME_SIGNATURE) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  return 1;
}

int storeFrameHeader(AreaHandle* area, uint32_t fo, const SquishFrameHeader& f) {
  SquishAreaData* sqd = areaData(area);
  if (asSigned(fo) < static_cast<int32_t>(SQUISH_BASE_HEADER_SIZE)) {
    apiError = AERR_BAD_ARGUMENT;
    return 0;
  }
  if (fileSeek(sqd->sqdFile, fo, SEEK_SET) != static_cast<int64_t>(fo) ||
      !writeFrameHeader(sqd->sqdFile, f)) {
    apiError = AERR_NO_DISK_SPACE;
    return 0;
  }
  return 1;
}

int baseHeaderValid(const SquishBaseHeader& h) {
  if (h.messageCount > h.highMessage) return 0;
  uint32_t uidLimit = h.uidNext + 1;  // wraps like the other programs' check
  if (uidLimit < h.messageCount || uidLimit < h.highMessage) return 0;
  if (h.messageCount > MAX_SQUISH_MESSAGES) return 0;
  if (h.messageCount != h.highMessage) return 0;
  if (h.headerLength < SQUISH_BASE_HEADER_SIZE || h.headerLength >= 1024) return 0;
  int32_t end = asSigned(h.endOfData);
  if (asSigned(h.firstFrameOffset) > end || asSigned(h.lastFrameOffset) > end ||
      asSigned(h.firstFreeOffset) > end || asSigned(h.lastFreeOffset) > end) {
    return 0;
  }
  if (h.endOfData == 0) return 0;
  // New frames are placed at endOfData and their data starts
  // frameHeaderLength bytes into the frame: smaller values would put a new
  // message on top of the base header or of its own frame header.
  if (end < static_cast<int32_t>(SQUISH_BASE_HEADER_SIZE)) return 0;
  if (h.frameHeaderLength < SQUISH_FRAME_HEADER_SIZE) return 0;
  return 1;
}

}  // namespace squish
