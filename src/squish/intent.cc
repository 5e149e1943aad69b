// The pending change: what a multi-step update of the base is about to do,
// kept in the reserved tail of the base header while the update runs.
//
// A kill changes data that committed readers reach (two neighbour links, the
// index entries behind the message, the free chain) before the base header
// commits it. So that a writer killed in between leaves a state the next
// writer can finish from the files alone, the update first rewrites the
// base header unchanged but for this record (one write, at offset 0 like the
// commit), then makes its changes, then commits with a header whose tail is
// zero again. Other programs ignore the reserved tail on reading and rebuild
// the header from their own state when they write it, which drops the record.
// The checksum covers the header fields in front of it too: a record is only
// acted on while the header is still the one it was written into.
//
// Layout in reservedTail (header offset 132):
//   0 u32 magic "ZPCH"   4 u16 kind   6 u16 0
//   8 u32 number  12 u32 frame  16 u32 uid  20 u32 prev  24 u32 next
//  28 u32 frameLength  32 u32 checksum (FNV-1a over header bytes 0..131,
//  tail bytes 0..31 and, for a replacement or a batch of kills, the tail
//  bytes of its extension)
// and for a replacement only:
//  36 u32 messageLength  40 u32 controlLength  44 u32 nameHash
//  48 u32 newFrame  52 u32 newPrev  56 u32 newNext  60 u32 newFrameLength
// and for a batch of kills only (number: the first message killed):
//  36 u32 count  40 u32 journal checksum (FNV-1a over the journal's bytes)
//  44 up to KILLS_INLINE pairs u32 frame, u32 uid of the messages killed,
//     in message order; a larger batch keeps them in the journal instead:
//     count pairs of the same form in the data file at endOfData, where
//     nothing committed reaches (see kill.cc)
// the rest zero.
#include <cstring>

#include "src/le.h"
#include "src/squish/internal.h"

namespace squish {
namespace {

constexpr uint32_t PENDING_MAGIC = 0x4843505A;  // "ZPCH"
constexpr size_t RECORD_BYTES = 32;
constexpr size_t EXTENSION_AT = RECORD_BYTES + 4;
constexpr size_t EXTENSION_BYTES = 28;
constexpr size_t KILLS_BYTES = sizeof(SquishBaseHeader::reservedTail) - EXTENSION_AT;
static_assert(8 + 8 * KILLS_INLINE <= KILLS_BYTES, "the inline kills fit the tail");
constexpr size_t HEADER_FIELDS = SQUISH_BASE_HEADER_SIZE - sizeof(SquishBaseHeader::reservedTail);

// The extension is sealed only where it is used, so that the records of the
// other kinds keep the checksum they always had.
uint32_t checksum(const SquishBaseHeader& h, uint16_t kind) {
  uint8_t bytes[SQUISH_BASE_HEADER_SIZE];
  encodeBaseHeader(h, bytes);
  uint32_t sum = 2166136261u;
  auto add = [&sum, &bytes](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) sum = (sum ^ bytes[i]) * 16777619u;
  };
  add(0, HEADER_FIELDS + RECORD_BYTES);
  if (kind == CHANGE_REPLACE) {
    add(HEADER_FIELDS + EXTENSION_AT, HEADER_FIELDS + EXTENSION_AT + EXTENSION_BYTES);
  }
  if (kind == CHANGE_KILLS) add(HEADER_FIELDS + EXTENSION_AT, HEADER_FIELDS + EXTENSION_AT + KILLS_BYTES);
  return sum;
}

}  // namespace

void putPendingChange(SquishBaseHeader* h, const PendingChange& c) {
  std::memset(h->reservedTail, 0, sizeof h->reservedTail);
  uint8_t* p = h->reservedTail;
  p = putLe32(p, PENDING_MAGIC);
  p = putLe16(p, c.kind);
  p = putLe16(p, 0);
  p = putLe32(p, c.number);
  p = putLe32(p, c.frame);
  p = putLe32(p, c.uid);
  p = putLe32(p, c.prev);
  p = putLe32(p, c.next);
  p = putLe32(p, c.frameLength);
  if (c.kind == CHANGE_REPLACE) {
    uint8_t* x = h->reservedTail + EXTENSION_AT;
    x = putLe32(x, c.messageLength);
    x = putLe32(x, c.controlLength);
    x = putLe32(x, c.nameHash);
    x = putLe32(x, c.newFrame);
    x = putLe32(x, c.newPrev);
    x = putLe32(x, c.newNext);
    putLe32(x, c.newFrameLength);
  }
  if (c.kind == CHANGE_KILLS) {
    uint8_t* x = h->reservedTail + EXTENSION_AT;
    x = putLe32(x, c.count);
    x = putLe32(x, c.journalSum);
    for (uint32_t i = 0; c.count <= KILLS_INLINE && i < c.count; ++i) {
      x = putLe32(x, c.inlineKills[i].frame);
      x = putLe32(x, c.inlineKills[i].uid);
    }
  }
  putLe32(p, checksum(*h, c.kind));
}

int takePendingChange(const SquishBaseHeader& h, PendingChange* c) {
  const uint8_t* p = h.reservedTail;
  if (getLe32(p) != PENDING_MAGIC || getLe32(p + RECORD_BYTES) != checksum(h, getLe16(p + 4))) {
    return 0;
  }
  *c = PendingChange{};
  c->kind = getLe16(p + 4);
  c->number = getLe32(p + 8);
  c->frame = getLe32(p + 12);
  c->uid = getLe32(p + 16);
  c->prev = getLe32(p + 20);
  c->next = getLe32(p + 24);
  c->frameLength = getLe32(p + 28);
  if (c->kind == CHANGE_REPLACE) {
    const uint8_t* x = p + EXTENSION_AT;
    c->messageLength = getLe32(x);
    c->controlLength = getLe32(x + 4);
    c->nameHash = getLe32(x + 8);
    c->newFrame = getLe32(x + 12);
    c->newPrev = getLe32(x + 16);
    c->newNext = getLe32(x + 20);
    c->newFrameLength = getLe32(x + 24);
  }
  if (c->kind == CHANGE_KILLS) {
    const uint8_t* x = p + EXTENSION_AT;
    c->count = getLe32(x);
    c->journalSum = getLe32(x + 4);
    for (uint32_t i = 0; c->count <= KILLS_INLINE && i < c->count; ++i) {
      c->inlineKills[i].frame = getLe32(x + 8 + 8 * i);
      c->inlineKills[i].uid = getLe32(x + 12 + 8 * i);
    }
  }
  return 1;
}

uint32_t journalChecksum(const uint8_t* bytes, size_t size) {
  uint32_t sum = 2166136261u;
  for (size_t i = 0; i < size; ++i) sum = (sum ^ bytes[i]) * 16777619u;
  return sum;
}

int recordPendingChange(AreaHandle* area, SquishBaseHeader h, const PendingChange& c) {
  putPendingChange(&h, c);
  return storeBaseHeader(area, h);
}

void settleFailedChange(AreaHandle* area) {
  uint16_t err = apiError;
  SquishBaseHeader disk;
  if (fetchBaseHeader(area, &disk)) loadAreaState(area, disk);
  if (!finishPendingChange(area)) areaData(area)->changePending = 1;
  apiError = err;
}

}  // namespace squish
