// Positioned access to the files of a JAM base and the checked accessors of
// its records.
//
// Only byte 0 of the .jhr is ever locked (by convention, by every program),
// so headers, subfields, texts and index records are read with positioned
// reads that skip the lock test; the base header overlaps the lock and is
// read through the guarded call, which refuses while another program holds it.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>  // SEEK_SET
#include <cstdlib>

#include "platform/platform.h"
#include "src/base_lock.h"
#include "src/jam/internal.h"

namespace jam {

int readAt(int fd, uint64_t offset, void* buf, uint32_t count) {
  if (count == 0) return 1;
  if (offset > static_cast<uint64_t>(INT64_MAX)) return 0;
  return fileReadAt(fd, buf, count, static_cast<int64_t>(offset)) == static_cast<int32_t>(count);
}

int writeAt(int fd, uint64_t offset, const void* buf, uint32_t count) {
  if (count == 0) return 1;
  if (offset > static_cast<uint64_t>(INT64_MAX)) return 0;
  if (fileSeek(fd, static_cast<int64_t>(offset), SEEK_SET) != static_cast<int64_t>(offset)) return 0;
  return fileWrite(fd, buf, count) == static_cast<int32_t>(count);
}

int64_t fileLengthOf(AreaHandle* area, JamFileKind kind) {
  int64_t length = fileLength(areaData(area)->files[kind]);
  if (length < 0) apiError = AERR_BAD_FILE;
  return length;
}

int fetchBaseHeader(AreaHandle* area, JamBaseHeader* h) {
  int fd = areaData(area)->files[JHR];
  uint8_t buf[JAM_BASE_HEADER_SIZE];
  for (int retries = BASE_LOCK_SECONDS * 10;; --retries) {
    errno = 0;
    if (fileSeek(fd, 0, SEEK_SET) == 0 &&
        fileRead(fd, buf, JAM_BASE_HEADER_SIZE) == static_cast<int32_t>(JAM_BASE_HEADER_SIZE)) {
      break;
    }
    // Another program holding byte 0 makes the header unreadable for the
    // moment: it keeps the lock only around one change.
    if (errno != EACCES && errno != EAGAIN) {
      apiError = AERR_BAD_FILE;
      return 0;
    }
    if (retries == 0) {
      apiError = AERR_SHARE;
      return 0;
    }
    sleepMs(100);
  }
  decodeJamBaseHeader(buf, h);
  if (h->signature != JAM_SIGNATURE || h->baseMsgNum == 0) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  return 1;
}

int storeBaseHeader(AreaHandle* area, const JamBaseHeader& h) {
  uint8_t buf[JAM_BASE_HEADER_SIZE];
  encodeJamBaseHeader(h, buf);
  if (writeAt(areaData(area)->files[JHR], 0, buf, JAM_BASE_HEADER_SIZE)) return 1;
  apiError = AERR_NO_DISK_SPACE;
  return 0;
}

int fetchIndexRecord(AreaHandle* area, uint32_t position, JamIndexRecord* r) {
  uint8_t buf[JAM_INDEX_RECORD_SIZE];
  uint64_t at = uint64_t{position} * JAM_INDEX_RECORD_SIZE;
  int32_t got = fileReadAt(areaData(area)->files[JDX], buf, JAM_INDEX_RECORD_SIZE,
                           static_cast<int64_t>(at));
  if (got != static_cast<int32_t>(JAM_INDEX_RECORD_SIZE)) {
    // A .jdx that ends before the record (another program packed the base,
    // or a torn record) has no such message.
    apiError = got >= 0 ? AERR_NO_ENTRY : AERR_BAD_FILE;
    return 0;
  }
  decodeJamIndexRecord(buf, r);
  return 1;
}

int storeIndexRecord(AreaHandle* area, uint32_t position, const JamIndexRecord& r) {
  uint8_t buf[JAM_INDEX_RECORD_SIZE];
  encodeJamIndexRecord(r, buf);
  uint64_t at = uint64_t{position} * JAM_INDEX_RECORD_SIZE;
  if (writeAt(areaData(area)->files[JDX], at, buf, JAM_INDEX_RECORD_SIZE)) return 1;
  apiError = AERR_NO_DISK_SPACE;
  return 0;
}

int fetchMsgHeader(AreaHandle* area, uint32_t offset, JamMsgHeader* h) {
  int64_t length = fileLengthOf(area, JHR);
  if (length < 0) return 0;
  uint8_t buf[JAM_MSG_HEADER_SIZE];
  if (offset < JAM_BASE_HEADER_SIZE || uint64_t{offset} + JAM_MSG_HEADER_SIZE > uint64_t(length) ||
      !readAt(areaData(area)->files[JHR], offset, buf, JAM_MSG_HEADER_SIZE)) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  decodeJamMsgHeader(buf, h);
  if (h->signature != JAM_SIGNATURE || h->revision != JAM_REVISION) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  return 1;
}

int storeMsgHeader(AreaHandle* area, uint32_t offset, const JamMsgHeader& h) {
  uint8_t buf[JAM_MSG_HEADER_SIZE];
  encodeJamMsgHeader(h, buf);
  if (writeAt(areaData(area)->files[JHR], offset, buf, JAM_MSG_HEADER_SIZE)) return 1;
  apiError = AERR_NO_DISK_SPACE;
  return 0;
}

int fetchSubfields(AreaHandle* area, uint32_t offset, const JamMsgHeader& h, uint8_t** out) {
  *out = nullptr;
  if (h.subfieldLen == 0) return 1;
  int64_t length = fileLengthOf(area, JHR);
  if (length < 0) return 0;
  uint64_t start = uint64_t{offset} + JAM_MSG_HEADER_SIZE;
  if (h.subfieldLen > MAX_SUBFIELD_BYTES || start + h.subfieldLen > uint64_t(length)) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  auto* buf = static_cast<uint8_t*>(std::malloc(h.subfieldLen));
  if (buf == nullptr) {
    apiError = AERR_NO_MEMORY;
    return 0;
  }
  if (!readAt(areaData(area)->files[JHR], start, buf, h.subfieldLen)) {
    std::free(buf);
    apiError = AERR_BAD_FILE;
    return 0;
  }
  uint32_t pos = 0;
  JamSubfield sf;
  int step;
  while ((step = nextJamSubfield(buf, h.subfieldLen, &pos, &sf)) == 1) {
  }
  if (step < 0) {
    std::free(buf);
    apiError = AERR_BAD_FILE;
    return 0;
  }
  *out = buf;
  return 1;
}

int checkTextBounds(AreaHandle* area, const JamMsgHeader& h) {
  if (h.textLength == 0) return 1;
  int64_t length = fileLengthOf(area, JDT);
  if (length < 0) return 0;
  if (h.textLength > MAX_TEXT_BYTES || uint64_t{h.textOffset} + h.textLength > uint64_t(length)) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  return 1;
}

uint32_t recordCount(const JamAreaData* jd, int64_t indexLength) {
  if (indexLength <= 0) return 0;
  uint64_t records = static_cast<uint64_t>(indexLength) / JAM_INDEX_RECORD_SIZE;
  // The highest uid is baseMsgNum + count - 1 and must fit 32 bits.
  uint64_t byUid = uint64_t{0xFFFFFFFFu} - jd->header.baseMsgNum + 1;
  if (records > byUid) records = byUid;
  if (records > MAX_MESSAGE_NUMBER) records = MAX_MESSAGE_NUMBER;
  return static_cast<uint32_t>(records);
}

int fetchLiveMessage(AreaHandle* area, uint32_t position, JamIndexRecord* r, JamMsgHeader* h) {
  if (!fetchIndexRecord(area, position, r)) return 0;
  if (jamRecordEmpty(*r)) {
    apiError = AERR_NO_ENTRY;
    return 0;
  }
  if (!fetchMsgHeader(area, r->headerOffset, h)) return 0;
  // A deleted header is where damaged lengths appear: nothing more of it is
  // looked at.
  if (h->attribute & JAM_ATTR_DELETED) {
    apiError = AERR_NO_ENTRY;
    return 0;
  }
  return 1;
}

}  // namespace jam
