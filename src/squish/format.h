// Squish on-disk records.
//
// A Squish area is a set of files sharing one base path:
//   base.sqd  data file: SquishBaseHeader at 0, then frames
//   base.sqi  index: one SquishIndexEntry per message, in number order
//   base.sql  last-read file: first 4 bytes are the last-read uid (LE u32)
//   base.lck  lock file name (only ever deleted)
// Every integer is little-endian; records are encoded field by field into a
// buffer of their exact size and moved with one read or write. The sizes and
// offsets below are shared with other mail programs: never change them.
//
// SquishBaseHeader, 256 bytes at offset 0 of the .sqd:
//     0 u16 headerLength      (256 <= x < 1024)     4 u32 messageCount
//     2 u16 reservedWord                            8 u32 highMessage (= messageCount)
//    12 u32 skipCount        16 u32 highWater (uid) 20 u32 uidNext
//    24 80  labelField      104 u32 firstFrameOffset 108 u32 lastFrameOffset
//   112 u32 firstFreeOffset 116 u32 lastFreeOffset   120 u32 endOfData
//   124 u32 maxMessages     128 u16 retentionParam   130 u16 frameHeaderLength (28)
//   132 124 reservedTail
// A new base is exactly: headerLength 256, uidNext 1, endOfData 256,
// frameHeaderLength 28, every other byte 0.
//
// SquishFrameHeader, 28 bytes at each frame offset (frames start at >= 256):
//     0 u32 frameId (FRAME_SIGNATURE, bytes 53 44 AE AF)
//     4 u32 nextFrame   8 u32 prevFrame   12 u32 frameLength (data area size)
//    16 u32 messageLength (238 + control + text; 0 when free)
//    20 u32 controlLength  24 u16 frameType  26 u16 reservedWord
// The data area (frameLength bytes) follows at offset + frameHeaderLength:
// the 238-byte XMSG, controlLength bytes of control information, the text.
//
// SquishIndexEntry, 12 bytes; entry k (from 0) describes message k+1:
//     0 u32 frameOffset  4 u32 uid  8 u32 nameHash (bit 31: received)
// Filler entry: {0, 0xFFFFFFFF, 0xFFFFFFFF}.
//
// Worked example: a base with one message of 10 text bytes and no control
// information has endOfData = 256 + 28 + 248 = 532, firstFrameOffset =
// lastFrameOffset = 256, and one index entry {256, 1, hashName(to)}.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/api.h"
#include "src/name_hash.h"

constexpr size_t SQUISH_BASE_HEADER_SIZE = 256;
constexpr size_t SQUISH_FRAME_HEADER_SIZE = 28;
constexpr size_t SQUISH_INDEX_ENTRY_SIZE = 12;

constexpr uint32_t NULL_FRAME = 0;
constexpr uint32_t FRAME_SIGNATURE = 0xAFAE4453;
constexpr uint16_t FRAME_TYPE_MESSAGE = 0;
constexpr uint16_t FRAME_TYPE_FREE = 1;
constexpr uint16_t FRAME_TYPE_REWRITING = 3;
constexpr uint32_t FILLER_UID = 0xFFFFFFFFu;
constexpr uint32_t FILLER_HASH = 0xFFFFFFFFu;

struct SquishBaseHeader {
  uint16_t headerLength;
  uint16_t reservedWord;
  uint32_t messageCount;
  uint32_t highMessage;
  uint32_t skipCount;
  uint32_t highWater;
  uint32_t uidNext;
  uint8_t labelField[80];
  uint32_t firstFrameOffset;
  uint32_t lastFrameOffset;
  uint32_t firstFreeOffset;
  uint32_t lastFreeOffset;
  uint32_t endOfData;
  uint32_t maxMessages;
  uint16_t retentionParam;
  uint16_t frameHeaderLength;
  uint8_t reservedTail[124];
};

struct SquishFrameHeader {
  uint32_t frameId;
  uint32_t nextFrame;
  uint32_t prevFrame;
  uint32_t frameLength;
  uint32_t messageLength;
  uint32_t controlLength;
  uint16_t frameType;
  uint16_t reservedWord;
};

struct SquishIndexEntry {
  uint32_t frameOffset;
  uint32_t uid;
  uint32_t nameHash;
};

// Buffer codecs: encode writes exactly the record's size into `out`; decode
// reads exactly that many bytes from `in`.
void encodeBaseHeader(const SquishBaseHeader& h, uint8_t out[SQUISH_BASE_HEADER_SIZE]);
void decodeBaseHeader(const uint8_t in[SQUISH_BASE_HEADER_SIZE], SquishBaseHeader* h);
void encodeFrameHeader(const SquishFrameHeader& f, uint8_t out[SQUISH_FRAME_HEADER_SIZE]);
void decodeFrameHeader(const uint8_t in[SQUISH_FRAME_HEADER_SIZE], SquishFrameHeader* f);
void encodeMessageHeader(const XMSG& m, uint8_t out[XMSG_SIZE]);
void decodeMessageHeader(const uint8_t in[XMSG_SIZE], XMSG* m);
void encodeIndexEntry(const SquishIndexEntry& e, uint8_t out[SQUISH_INDEX_ENTRY_SIZE]);
void decodeIndexEntry(const uint8_t in[SQUISH_INDEX_ENTRY_SIZE], SquishIndexEntry* e);

// The header of a freshly created base.
SquishBaseHeader newBaseHeader();
