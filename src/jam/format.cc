/*
 * Converts JAM records between structs and their little-endian bytes, builds and steps through
 * subfields, and computes the name CRC. Encoders and decoders move a cursor from field to field,
 * so the order of the calls is the disk layout and both sides of a pair must list the fields
 * alike. The decoders do not validate what they read; nextJamSubfield does check lengths against
 * its buffer.
 */
#include "src/jam/format.h"

#include <cstring>

#include "src/le.h"

void encodeJamBaseHeader(const JamBaseHeader& h, uint8_t out[JAM_BASE_HEADER_SIZE]) {
  uint8_t* p = out;
  p = putLe32(p, h.signature);
  p = putLe32(p, h.dateCreated);
  p = putLe32(p, h.modCounter);
  p = putLe32(p, h.activeMsgs);
  p = putLe32(p, h.passwordCrc);
  p = putLe32(p, h.baseMsgNum);
  putBytes(p, h.reserved, JAM_RESERVED_SIZE);
}

void decodeJamBaseHeader(const uint8_t in[JAM_BASE_HEADER_SIZE], JamBaseHeader* h) {
  const uint8_t* p = in;
  h->signature = takeLe32(p);
  h->dateCreated = takeLe32(p);
  h->modCounter = takeLe32(p);
  h->activeMsgs = takeLe32(p);
  h->passwordCrc = takeLe32(p);
  h->baseMsgNum = takeLe32(p);
  takeBytes(p, h->reserved, JAM_RESERVED_SIZE);
}

// Eighteen 32-bit and two 16-bit fields make the 76 bytes; a field added, dropped or moved here
// shifts those after it.
void encodeJamMsgHeader(const JamMsgHeader& h, uint8_t out[JAM_MSG_HEADER_SIZE]) {
  uint8_t* p = out;
  p = putLe32(p, h.signature);
  p = putLe16(p, h.revision);
  p = putLe16(p, h.reservedWord);
  p = putLe32(p, h.subfieldLen);
  p = putLe32(p, h.timesRead);
  p = putLe32(p, h.msgIdCrc);
  p = putLe32(p, h.replyCrc);
  p = putLe32(p, h.replyTo);
  p = putLe32(p, h.reply1st);
  p = putLe32(p, h.replyNext);
  p = putLe32(p, h.dateWritten);
  p = putLe32(p, h.dateReceived);
  p = putLe32(p, h.dateProcessed);
  p = putLe32(p, h.messageNumber);
  p = putLe32(p, h.attribute);
  p = putLe32(p, h.attribute2);
  p = putLe32(p, h.textOffset);
  p = putLe32(p, h.textLength);
  p = putLe32(p, h.passwordCrc);
  putLe32(p, h.cost);
}

void decodeJamMsgHeader(const uint8_t in[JAM_MSG_HEADER_SIZE], JamMsgHeader* h) {
  const uint8_t* p = in;
  h->signature = takeLe32(p);
  h->revision = takeLe16(p);
  h->reservedWord = takeLe16(p);
  h->subfieldLen = takeLe32(p);
  h->timesRead = takeLe32(p);
  h->msgIdCrc = takeLe32(p);
  h->replyCrc = takeLe32(p);
  h->replyTo = takeLe32(p);
  h->reply1st = takeLe32(p);
  h->replyNext = takeLe32(p);
  h->dateWritten = takeLe32(p);
  h->dateReceived = takeLe32(p);
  h->dateProcessed = takeLe32(p);
  h->messageNumber = takeLe32(p);
  h->attribute = takeLe32(p);
  h->attribute2 = takeLe32(p);
  h->textOffset = takeLe32(p);
  h->textLength = takeLe32(p);
  h->passwordCrc = takeLe32(p);
  h->cost = takeLe32(p);
}

void encodeJamIndexRecord(const JamIndexRecord& r, uint8_t out[JAM_INDEX_RECORD_SIZE]) {
  putLe32(putLe32(out, r.toCrc), r.headerOffset);
}

void decodeJamIndexRecord(const uint8_t in[JAM_INDEX_RECORD_SIZE], JamIndexRecord* r) {
  const uint8_t* p = in;
  r->toCrc = takeLe32(p);
  r->headerOffset = takeLe32(p);
}

void encodeJamLastRead(const JamLastRead& r, uint8_t out[JAM_LASTREAD_SIZE]) {
  uint8_t* p = out;
  p = putLe32(p, r.userCrc);
  p = putLe32(p, r.userId);
  p = putLe32(p, r.lastReadMsg);
  putLe32(p, r.highReadMsg);
}

void decodeJamLastRead(const uint8_t in[JAM_LASTREAD_SIZE], JamLastRead* r) {
  const uint8_t* p = in;
  r->userCrc = takeLe32(p);
  r->userId = takeLe32(p);
  r->lastReadMsg = takeLe32(p);
  r->highReadMsg = takeLe32(p);
}

// hiId is written as 0. With datLen 0 data is not touched, so it may be null. The 8 bytes of "John
// Doe" take 16 bytes at out, which the caller must have room for.
uint8_t* putJamSubfield(uint8_t* out, uint16_t loId, const void* data, uint32_t datLen) {
  uint8_t* p = putLe16(out, loId);
  p = putLe16(p, 0);
  p = putLe32(p, datLen);
  if (datLen != 0) p = putBytes(p, data, datLen);
  return p;
}

int nextJamSubfield(const uint8_t* buf, uint32_t length, uint32_t* pos, JamSubfield* sf) {
  if (*pos >= length) return 0;
  uint32_t left = length - *pos;
  if (left < JAM_SUBFIELD_HEAD_SIZE) return -1;
  const uint8_t* p = buf + *pos;
  sf->loId = takeLe16(p);
  sf->hiId = takeLe16(p);
  sf->datLen = takeLe32(p);
  // Comparing with what is left, rather than adding datLen to pos, keeps a huge datLen from
  // wrapping. In 20 bytes, a first subfield with datLen 8 moves pos to 16; the next call finds 4
  // bytes, too few for a head, and returns -1 with pos still 16.
  if (sf->datLen > left - JAM_SUBFIELD_HEAD_SIZE) return -1;
  sf->data = p;
  *pos += static_cast<uint32_t>(JAM_SUBFIELD_HEAD_SIZE) + sf->datLen;
  return 1;
}

JamBaseHeader newJamBaseHeader(uint32_t now) {
  JamBaseHeader h;
  std::memset(&h, 0, sizeof h);
  h.signature = JAM_SIGNATURE;
  h.dateCreated = now;
  h.passwordCrc = JAM_NO_CRC;
  h.baseMsgNum = 1;
  return h;
}

namespace {

struct CrcTable {
  uint32_t entries[256] = {};
  constexpr CrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // One shift per bit of the index. For i = 128 the set bit reaches the bottom after seven
      // shifts, and the eighth turns it into 0xEDB88320.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0);
      entries[i] = c;
    }
  }
};

constexpr CrcTable crcTable;

}  // namespace

uint32_t jamCrc(const void* bytes, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    uint8_t b = p[i];
    // Folds by byte range instead of tolower, so the locale has no influence; "JOHN DOE" and "John
    // Doe" give the same CRC.
    if (b >= 'A' && b <= 'Z') b = static_cast<uint8_t>(b + ('a' - 'A'));
    crc = (crc >> 8) ^ crcTable.entries[(crc ^ b) & 0xFFu];
  }
  // With length 0 this is still the start value, which equals JAM_NO_CRC.
  return crc;
}

uint32_t jamCrcString(const char* text) { return jamCrc(text, std::strlen(text)); }
