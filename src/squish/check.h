// Checks the Squish message code makes on frames read from disk before it
// trusts them. A damaged base must end in AERR_BAD_FILE (or the frame-type
// errors), never in a wild seek, a huge allocation or an endless walk.
//
// Each routine returns 1 when the frame passes and 0 with apiError set.
#pragma once

#include <cstdint>

#include "src/squish/internal.h"

namespace squish {

// A frame offset taken from the index or from a link: at least 256 and below
// endOfData.
bool frameOffsetInData(const SquishAreaData* sd, uint32_t fo);

// frameHeaderLength holds a whole frame header, the frame's data ends at or
// before endOfData, and both links are NULL_FRAME or a frame offset in the
// data other than the frame itself.
int checkFrameBounds(AreaHandle* area, uint32_t fo, const SquishFrameHeader& f);

// The lengths of a message frame agree: 238 <= messageLength <= frameLength
// and controlLength <= messageLength - 238.
int checkMessageLengths(const SquishFrameHeader& f);

// fetchFrameHeader for an offset read from disk (an offset below 256 is a
// damaged base here, not a caller's mistake), followed by checkFrameBounds.
int fetchFrameChecked(AreaHandle* area, uint32_t fo, SquishFrameHeader* f);

// The frame at `fo` sits where its links say in the message chain: its
// neighbours point back at it, and a missing neighbour makes it foFirst or
// foLast. Checked before a frame is unlinked or replaced.
int checkChainNeighbours(AreaHandle* area, uint32_t fo, const SquishFrameHeader& f);

// The message chain can take a new last frame: foFirst and foLast are both
// null, or foLast is a frame that ends the chain.
int checkChainTail(AreaHandle* area);

// Most frames that fit below endOfData: a bound for every walk over frames.
uint32_t frameWalkLimit(const SquishAreaData* sd);

// The uid a frame's own header record carries (answerUids slot 9, present
// when ATTR_UID_IN_REPLIES is set): `hasUid` false when it carries none.
// 1, or 0 with AERR_BAD_FILE when the record cannot be read.
int frameRecordUid(AreaHandle* area, uint32_t fo, bool* hasUid, uint32_t* uid);
// The header record a frame holds; 1, or 0 with AERR_BAD_FILE.
int readFrameRecord(AreaHandle* area, uint32_t fo, XMSG* x);

// Seek-if-needed file access for the bodies of messages. `pos` remembers the
// descriptor's position between calls of one operation (-1: unknown).
int readAt(int fd, int64_t* pos, uint32_t offset, void* buf, uint32_t count);
int writeAt(int fd, int64_t* pos, uint32_t offset, const void* buf, uint32_t count);

}  // namespace squish
