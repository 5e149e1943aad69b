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
//  28 u32 frameLength  32 u32 checksum (FNV-1a over header bytes 0..131 and
//  tail bytes 0..31); the rest zero.
#include <cstring>

#include "src/le.h"
#include "src/sq_internal.h"

namespace squish {
namespace {

constexpr uint32_t PENDING_MAGIC = 0x4843505A;  // "ZPCH"
constexpr size_t RECORD_BYTES = 32;
constexpr size_t HEADER_FIELDS = SQUISH_BASE_HEADER_SIZE - sizeof(SquishBaseHeader::reservedTail);

uint32_t checksum(const SquishBaseHeader& h) {
  uint8_t bytes[SQUISH_BASE_HEADER_SIZE];
  encodeBaseHeader(h, bytes);
  uint32_t sum = 2166136261u;
  for (size_t i = 0; i < HEADER_FIELDS + RECORD_BYTES; ++i) {
    sum = (sum ^ bytes[i]) * 16777619u;
  }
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
  putLe32(p, checksum(*h));
}

int takePendingChange(const SquishBaseHeader& h, PendingChange* c) {
  const uint8_t* p = h.reservedTail;
  if (getLe32(p) != PENDING_MAGIC || getLe32(p + RECORD_BYTES) != checksum(h)) return 0;
  c->kind = getLe16(p + 4);
  c->number = getLe32(p + 8);
  c->frame = getLe32(p + 12);
  c->uid = getLe32(p + 16);
  c->prev = getLe32(p + 20);
  c->next = getLe32(p + 24);
  c->frameLength = getLe32(p + 28);
  return 1;
}

}  // namespace squish
