/*
 * Converts the Squish records between structs and byte buffers, one field at a time, so neither
 * struct padding nor the host's byte order reaches the disk. In each codec a cursor starts at the
 * buffer's front and moves past every field, which makes the statement order the file layout.
 * Encode and decode of a record must therefore change together. Nothing here does I/O, sets
 * apiError or judges values: decoded numbers are raw until code such as checkFrameBounds has
 * tested them.
 */
#include "src/squish/format.h"

#include <cassert>
#include <cstring>

#include "src/le.h"

void encodeBaseHeader(const SquishBaseHeader& h, uint8_t out[SQUISH_BASE_HEADER_SIZE]) {
  uint8_t* p = out;
  p = putLe16(p, h.headerLength);
  p = putLe16(p, h.reservedWord);
  p = putLe32(p, h.messageCount);
  p = putLe32(p, h.highMessage);
  p = putLe32(p, h.skipCount);
  p = putLe32(p, h.highWater);
  p = putLe32(p, h.uidNext);
  // The fields so far take 2 + 2 + 5 * 4 = 24 bytes, so the label starts at 24 and
  // firstFrameOffset at 24 + 80 = 104.
  p = putBytes(p, h.labelField, sizeof h.labelField);
  p = putLe32(p, h.firstFrameOffset);
  p = putLe32(p, h.lastFrameOffset);
  p = putLe32(p, h.firstFreeOffset);
  p = putLe32(p, h.lastFreeOffset);
  p = putLe32(p, h.endOfData);
  p = putLe32(p, h.maxMessages);
  p = putLe16(p, h.retentionParam);
  p = putLe16(p, h.frameHeaderLength);
  // Reserved bytes are carried through both ways, so rewriting a decoded header keeps their
  // contents.
  p = putBytes(p, h.reservedTail, sizeof h.reservedTail);
  // Catches a missing or extra field, but not two fields of equal width in swapped order.
  assert(p - out == static_cast<ptrdiff_t>(SQUISH_BASE_HEADER_SIZE));
}

void decodeBaseHeader(const uint8_t in[SQUISH_BASE_HEADER_SIZE], SquishBaseHeader* h) {
  const uint8_t* p = in;
  h->headerLength = takeLe16(p);
  h->reservedWord = takeLe16(p);
  h->messageCount = takeLe32(p);
  h->highMessage = takeLe32(p);
  h->skipCount = takeLe32(p);
  h->highWater = takeLe32(p);
  h->uidNext = takeLe32(p);
  takeBytes(p, h->labelField, sizeof h->labelField);
  h->firstFrameOffset = takeLe32(p);
  h->lastFrameOffset = takeLe32(p);
  h->firstFreeOffset = takeLe32(p);
  h->lastFreeOffset = takeLe32(p);
  h->endOfData = takeLe32(p);
  h->maxMessages = takeLe32(p);
  h->retentionParam = takeLe16(p);
  h->frameHeaderLength = takeLe16(p);
  takeBytes(p, h->reservedTail, sizeof h->reservedTail);
  assert(p - in == static_cast<ptrdiff_t>(SQUISH_BASE_HEADER_SIZE));
}

void encodeFrameHeader(const SquishFrameHeader& f, uint8_t out[SQUISH_FRAME_HEADER_SIZE]) {
  uint8_t* p = out;
  p = putLe32(p, f.frameId);
  p = putLe32(p, f.nextFrame);
  p = putLe32(p, f.prevFrame);
  p = putLe32(p, f.frameLength);
  p = putLe32(p, f.messageLength);
  p = putLe32(p, f.controlLength);
  p = putLe16(p, f.frameType);
  p = putLe16(p, f.reservedWord);
  assert(p - out == static_cast<ptrdiff_t>(SQUISH_FRAME_HEADER_SIZE));
}

// Accepts any frameId, frameType, link or length; checkFrameBounds and checkMessageLengths test
// links and lengths afterwards.
void decodeFrameHeader(const uint8_t in[SQUISH_FRAME_HEADER_SIZE], SquishFrameHeader* f) {
  const uint8_t* p = in;
  f->frameId = takeLe32(p);
  f->nextFrame = takeLe32(p);
  f->prevFrame = takeLe32(p);
  f->frameLength = takeLe32(p);
  f->messageLength = takeLe32(p);
  f->controlLength = takeLe32(p);
  f->frameType = takeLe16(p);
  f->reservedWord = takeLe16(p);
  assert(p - in == static_cast<ptrdiff_t>(SQUISH_FRAME_HEADER_SIZE));
}

namespace {

uint8_t* putAddress(uint8_t* p, const FidoAddress& a) {
  p = putLe16(p, a.zone);
  p = putLe16(p, a.net);
  p = putLe16(p, a.node);
  return putLe16(p, a.point);
}

// The cursor is taken by reference so the caller continues 8 bytes further on. Separate statements
// fix the order of the reads, which function call arguments would not.
FidoAddress takeAddress(const uint8_t*& p) {
  FidoAddress a;
  a.zone = takeLe16(p);
  a.net = takeLe16(p);
  a.node = takeLe16(p);
  a.point = takeLe16(p);
  return a;
}

}  // namespace

void encodeMessageHeader(const XMSG& m, uint8_t out[XMSG_SIZE]) {
  uint8_t* buf = out;
  uint8_t* pbuf = buf;
  pbuf = putLe32(pbuf, m.attributes);
  pbuf = putBytes(pbuf, m.senderName, sizeof m.senderName);
  pbuf = putBytes(pbuf, m.recipientName, sizeof m.recipientName);
  pbuf = putBytes(pbuf, m.subjectLine, sizeof m.subjectLine);
  pbuf = putAddress(pbuf, m.originAddr);
  pbuf = putAddress(pbuf, m.destAddr);
  pbuf = putLe16(pbuf, m.writtenStamp.dosDate);
  pbuf = putLe16(pbuf, m.writtenStamp.dosTime);
  pbuf = putLe16(pbuf, m.arrivedStamp.dosDate);
  pbuf = putLe16(pbuf, m.arrivedStamp.dosTime);
  // The cast keeps the bit pattern: -1 goes out as 0xFFFF and the decoder's cast restores -1.
  pbuf = putLe16(pbuf, static_cast<uint16_t>(m.spareWord));
  pbuf = putLe32(pbuf, m.answersUid);
  // The last slot, answerUids[9], doubles as the message's own uid when ATTR_UID_IN_REPLIES is
  // set; frameRecordUid reads it there.
  for (size_t i = 0; i < 10; ++i) pbuf = putLe32(pbuf, m.answerUids[i]);
  pbuf = putBytes(pbuf, m.dateText, sizeof m.dateText);
  assert(pbuf - buf == XMSG_SIZE);
}

void decodeMessageHeader(const uint8_t in[XMSG_SIZE], XMSG* m) {
  const uint8_t* buf = in;
  const uint8_t* pbuf = buf;
  m->attributes = takeLe32(pbuf);
  takeBytes(pbuf, m->senderName, sizeof m->senderName);
  takeBytes(pbuf, m->recipientName, sizeof m->recipientName);
  takeBytes(pbuf, m->subjectLine, sizeof m->subjectLine);
  m->originAddr = takeAddress(pbuf);
  m->destAddr = takeAddress(pbuf);
  m->writtenStamp.dosDate = takeLe16(pbuf);
  m->writtenStamp.dosTime = takeLe16(pbuf);
  m->arrivedStamp.dosDate = takeLe16(pbuf);
  m->arrivedStamp.dosTime = takeLe16(pbuf);
  m->spareWord = static_cast<int16_t>(takeLe16(pbuf));
  m->answersUid = takeLe32(pbuf);
  // XMSG is packed: fields are assigned by value, never bound by reference.
  for (size_t i = 0; i < 10; ++i) m->answerUids[i] = takeLe32(pbuf);
  takeBytes(pbuf, m->dateText, sizeof m->dateText);
  assert(pbuf - buf == XMSG_SIZE);
}

void encodeIndexEntry(const SquishIndexEntry& e, uint8_t out[SQUISH_INDEX_ENTRY_SIZE]) {
  uint8_t* p = out;
  p = putLe32(p, e.frameOffset);
  p = putLe32(p, e.uid);
  putLe32(p, e.nameHash);
}

// A filler entry decodes like any other, so callers must recognise FILLER_UID themselves.
void decodeIndexEntry(const uint8_t in[SQUISH_INDEX_ENTRY_SIZE], SquishIndexEntry* e) {
  const uint8_t* p = in;
  e->frameOffset = takeLe32(p);
  e->uid = takeLe32(p);
  e->nameHash = takeLe32(p);
}

SquishBaseHeader newBaseHeader() {
  SquishBaseHeader h;
  // Zero equals NULL_FRAME, so this also leaves the message chain and the free chain empty.
  std::memset(&h, 0, sizeof h);
  h.headerLength = SQUISH_BASE_HEADER_SIZE;
  h.uidNext = 1;
  // Data ends right behind the header, so frameOffsetInData rejects every offset and
  // frameWalkLimit gives 0 until a frame is added.
  h.endOfData = SQUISH_BASE_HEADER_SIZE;
  // Must not stay 0: checkFrameBounds refuses every frame when this is below 28.
  h.frameHeaderLength = SQUISH_FRAME_HEADER_SIZE;
  return h;
}
