// Squish message open and read: numbering, relative numbers, frame types,
// partial reads, uid lookups, the high-water mark and unwritten creations.
#include <gtest/gtest.h>

#include <string>

#include "src/squish/internal.h"
#include "tests/support/squish_testutil.h"

using namespace sqtest;

namespace {

// Several tests patch the base's files directly while `area` stays open, then call through the
// same handle, so they pass only if the call reads the patched bytes from disk.
class SquishRead : public SquishAreaTest {
 protected:
  void addThree() {
    // The explicit length 8 keeps the trailing NUL as part of the control data. The third
    // message's control has none, so the two show that control bytes are stored exactly as given,
    // terminated or not.
    ASSERT_API_OK(addMessage(area, "Ann", "text one\r", std::string("\001PID: a\0", 8)));
    ASSERT_API_OK(addMessage(area, "Bob", "text two\r"));
    ASSERT_API_OK(addMessage(area, "Cid", "text three\r", "\001MSGID: 1:2/3 4"));
  }
  // Returns 0 when the open fails, which cannot be mistaken for a message since numbers start at
  // 1; the error is left for the caller to check. The handle is closed at once, but the position
  // stays in the area, so successive calls with relative numbers walk the base.
  uint32_t openNumber(uint32_t number) {
    MsgHandle* m = area->opTable->msgOpen(area, ACCESS_READ, number);
    if (m == nullptr) return 0;
    // Taken before msgClose, because the handle may not be used after it.
    uint32_t n = static_cast<squish::SquishMsgHandle*>(m)->msgNumber;
    area->opTable->msgClose(m);
    return n;
  }
};

TEST_F(SquishRead, MessagesReadBackWithTheirNumbersAndUids) {
  addThree();
  EXPECT_EQ(area->messageCount, 3u);
  EXPECT_EQ(area->opTable->nextUid(area), 4u);
  ReadBack one = readMessage(area, 1);
  ASSERT_TRUE(one.opened) << apiErrorName(one.error);
  EXPECT_STREQ(one.header.recipientName, "Ann");
  EXPECT_EQ(one.control, std::string("\001PID: a\0", 8));
  EXPECT_EQ(one.text, "text one\r");
  // The writer stores the uid in the header of every message.
  EXPECT_TRUE(one.header.attributes & ATTR_UID_IN_REPLIES);
  // Slot nine is compared as an unsigned 32-bit value, the type uids have everywhere else.
  EXPECT_EQ(static_cast<uint32_t>(one.header.answerUids[9]), 1u);
  ReadBack three = readMessage(area, 3);
  EXPECT_EQ(three.control, "\001MSGID: 1:2/3 4");
  EXPECT_EQ(three.text, "text three\r");
  // Number and uid agree only because nothing has been killed in this base; after a kill the
  // numbers close up while the uids stay.
  for (uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(area->opTable->numberToUid(area, n), n);
  EXPECT_EQ(area->opTable->numberToUid(area, 4), 0u);
  EXPECT_API_ERROR(AERR_NO_ENTRY);
  EXPECT_EQ(checkBase(base), "");
}

TEST_F(SquishRead, RelativeNumbersFollowAndRewindThePosition) {
  addThree();
  // Opening 0 fails and rewinds: the next message is then message 1.
  EXPECT_EQ(area->opTable->msgOpen(area, ACCESS_READ, 0), nullptr);
  EXPECT_API_ERROR(AERR_NO_ENTRY);
  EXPECT_EQ(openNumber(REL_NEXT), 1u);
  EXPECT_EQ(openNumber(REL_NEXT), 2u);
  EXPECT_EQ(openNumber(REL_NEXT), 3u);
  EXPECT_EQ(openNumber(REL_NEXT), 0u);  // past the last: position stays
  EXPECT_API_ERROR(AERR_NO_ENTRY);
  EXPECT_EQ(area->currentMessage, 3u);
  // Counts from 3, where the failed step past the end left the position.
  EXPECT_EQ(openNumber(REL_PREVIOUS), 2u);
  EXPECT_EQ(openNumber(REL_CURRENT), 2u);
  EXPECT_EQ(openNumber(REL_PREVIOUS), 1u);
  // Previous of 1 is 0: fails and rewinds; previous of 0 is 0xFFFFFFFF: fails.
  EXPECT_EQ(openNumber(REL_PREVIOUS), 0u);
  EXPECT_EQ(area->currentMessage, 0u);
  EXPECT_EQ(openNumber(REL_PREVIOUS), 0u);
  EXPECT_API_ERROR(AERR_NO_ENTRY);
  // The wrapped number failed without moving the position from 0, so next is 0 + 1.
  EXPECT_EQ(openNumber(REL_NEXT), 1u);
}

TEST_F(SquishRead, AWalkDoesNotFollowALinkTheIndexContradicts) {
  addThree();
  ASSERT_API_OK(addMessage(area, "Dan", "text four\r"));
  std::vector<SquishIndexEntry> ix = rawIndex(base);
  // Message 2 links forward to message 4, skipping 3.
  patchLe32(base + ".sqd", ix[1].frameOffset + FRAME_NEXT, ix[3].frameOffset);
  // Makes message 2 current, so that its wrong forward link is the one at hand for the next step.
  EXPECT_EQ(openNumber(2), 2u);
  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_READ, REL_NEXT);
  ASSERT_NE(m, nullptr) << apiErrorName(apiError);
  EXPECT_EQ(area->currentMessage, 3u);
  // The number alone would not prove it: the frame must also be the one the index gives for
  // message 3 (entry 2, counting from 0), not message 4's frame that the link names.
  EXPECT_EQ(static_cast<squish::SquishMsgHandle*>(m)->foRead, ix[2].frameOffset);
  area->opTable->msgClose(m);
  EXPECT_EQ(openNumber(REL_NEXT), 4u);
}

TEST_F(SquishRead, FrameTypeDecidesWhetherAMessageOpens) {
  addThree();
  uint32_t fo = rawIndex(base)[1].frameOffset;
  // A free frame and one being rewritten have errors of their own; a type that is none of the
  // known ones, small or large, counts as damage to the file.
  struct Case {
    uint16_t type;
    uint16_t error;
  } cases[] = {{FRAME_TYPE_FREE, AERR_BAD_MESSAGE}, {FRAME_TYPE_REWRITING, AERR_SHARE},
               {2, AERR_BAD_FILE}, {0xFFFF, AERR_BAD_FILE}};
  for (const Case& c : cases) {
    // The area stays open across the patches, so each open has to take the type from the file
    // again.
    patchLe16(base + ".sqd", fo + FRAME_TYPE, c.type);
    ReadBack rb = readMessage(area, 2);
    EXPECT_FALSE(rb.opened) << c.type;
    EXPECT_EQ(rb.error, c.error) << c.type << " gave " << apiErrorName(rb.error);
  }
  // The message opens again once its type is restored, so the refused opens left nothing behind
  // that blocks it.
  patchLe16(base + ".sqd", fo + FRAME_TYPE, FRAME_TYPE_MESSAGE);
  EXPECT_TRUE(readMessage(area, 2).opened);
}

TEST_F(SquishRead, PartialReadsAndPositions) {
  ASSERT_API_OK(addMessage(area, "Ann", "0123456789", std::string("\001AB\0", 4)));
  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_READ, 1);
  ASSERT_NE(m, nullptr);
  char text[16] = {};
  // Filled with 'x' so that a stray terminator would show: after reading 2 of the 4 stored bytes,
  // the third must still be 'x'.
  char control[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  // Fewer control bytes than stored: just those, no terminator added.
  EXPECT_EQ(area->opTable->msgRead(m, nullptr, 4, 3, text, 2, control), 3);
  EXPECT_EQ(std::string(control, 3), "\001Ax");
  EXPECT_EQ(std::string(text, 3), "456");
  // Offset 4 plus the 3 bytes read gives 7.
  EXPECT_EQ(area->opTable->msgTell(m), 7u);
  // An offset beyond the text reads nothing and leaves the position at its end.
  EXPECT_EQ(area->opTable->msgRead(m, nullptr, 50, 5, text, 0, nullptr), 0);
  EXPECT_EQ(area->opTable->msgTell(m), 10u);
  ASSERT_API_OK(area->opTable->msgSeek(m, 99));
  // Unlike the offset of a read, a seek is not cut to the text length: 99 is kept although the
  // text ends at 10.
  EXPECT_EQ(area->opTable->msgTell(m), 99u);
  EXPECT_EQ(area->opTable->msgTextLength(m), 10u);
  EXPECT_EQ(area->opTable->msgControlLength(m), 4u);
  ASSERT_API_OK(area->opTable->msgClose(m));

  // Handles that may not read.
  for (uint16_t mode : {ACCESS_WRITE, ACCESS_CREATE}) {
    // A creation is opened with number 0, while ACCESS_WRITE needs an existing message, here
    // number 1.
    m = area->opTable->msgOpen(area, mode, mode == ACCESS_CREATE ? 0 : 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(area->opTable->msgTextLength(m), 0xFFFFFFFFu);
    EXPECT_API_ERROR(AERR_ACCESS);
    EXPECT_EQ(area->opTable->msgRead(m, nullptr, 0, 5, text, 0, nullptr), -1);
    EXPECT_API_ERROR(AERR_ACCESS);
    ASSERT_API_OK(area->opTable->msgClose(m));
  }
  // The creation opened above was closed without a write, so it added no message.
  EXPECT_EQ(area->messageCount, 1u);
}

TEST_F(SquishRead, ReadingTheHeaderTakesTheUidFromSlotNine) {
  addThree();
  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_READWRITE, 2);
  ASSERT_NE(m, nullptr);
  auto* sm = static_cast<squish::SquishMsgHandle*>(m);
  EXPECT_EQ(sm->msgUid, 2u);  // the handle remembers the uid its index entry gave
  // Cleared so that the 2 expected below can come only from the header that msgRead reads, not
  // from the open.
  sm->msgUid = 0;
  XMSG x;
  ASSERT_EQ(area->opTable->msgRead(m, &x, 0, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(sm->msgUid, 2u);
  area->opTable->msgClose(m);

  // Without the attribute the uid stays as it was.
  uint32_t fo = rawIndex(base)[2].frameOffset;
  patchLe32(base + ".sqd", fo + 28, 0);
  m = area->opTable->msgOpen(area, ACCESS_READWRITE, 3);
  ASSERT_NE(m, nullptr);
  // Slot nine still holds uid 3, as only the word at fo + 28 was changed; a uid that stays 0 shows
  // that the slot is ignored without ATTR_UID_IN_REPLIES.
  static_cast<squish::SquishMsgHandle*>(m)->msgUid = 0;
  ASSERT_EQ(area->opTable->msgRead(m, &x, 0, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(static_cast<squish::SquishMsgHandle*>(m)->msgUid, 0u);
  area->opTable->msgClose(m);
}

TEST_F(SquishRead, UidToNumberModes) {
  for (uint16_t mode : {MATCH_EXACT, MATCH_ABOVE, MATCH_BELOW})
    EXPECT_EQ(area->opTable->uidToNumber(area, 5, mode), 0u) << "empty area, mode " << mode;
  addThree();
  // Index entries are 12 bytes with the uid at offset 4, so messages 1, 2 and 3 get uids 10, 20
  // and 30. The gaps keep uids and numbers apart and leave room to ask for uids in between.
  for (uint32_t k = 0; k < 3; ++k) patchLe32(base + ".sqi", k * 12 + 4, (k + 1) * 10);
  // An exact hit wins in every mode. Otherwise 25 lies between 20 and 30: below gives message 2,
  // above gives 3, exact gives 0. The ends differ: above 35 there is nothing, yet MATCH_ABOVE
  // falls back to the last message, while MATCH_BELOW with 5 gives 0. Uid 0 matches nothing, even
  // with MATCH_ABOVE.
  struct Case {
    uint32_t uid;
    uint16_t mode;
    uint32_t number;
  } cases[] = {
      {25, MATCH_BELOW, 2}, {25, MATCH_ABOVE, 3}, {25, MATCH_EXACT, 0}, {35, MATCH_ABOVE, 3},
      {35, MATCH_BELOW, 3}, {5, MATCH_BELOW, 0},  {5, MATCH_ABOVE, 1},  {20, MATCH_EXACT, 2},
      {20, MATCH_ABOVE, 2}, {20, MATCH_BELOW, 2}, {10, MATCH_BELOW, 1}, {30, MATCH_ABOVE, 3},
      {0, MATCH_ABOVE, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(area->opTable->uidToNumber(area, c.uid, c.mode), c.number)
        << "uid " << c.uid << " mode " << c.mode;
  }
  // Under the area lock the loaded index answers the same.
  ASSERT_API_OK(area->opTable->areaLock(area));
  EXPECT_EQ(area->opTable->uidToNumber(area, 25, MATCH_BELOW), 2u);
  ASSERT_API_OK(area->opTable->areaUnlock(area));
}

TEST_F(SquishRead, HighWaterIsKeptAsAUid) {
  addThree();
  EXPECT_EQ(area->opTable->highWaterGet(area), 0u);
  // The argument is a message number; its uid is what goes into the area and the header on disk,
  // and highWaterGet turns that back into a number. Here both are 2.
  ASSERT_API_OK(area->opTable->highWaterSet(area, 2));
  EXPECT_EQ(area->highWater, 2u);
  EXPECT_EQ(rawHeader(base).highWater, 2u);
  EXPECT_EQ(area->opTable->highWaterGet(area), 2u);
  EXPECT_EQ(area->opTable->highWaterSet(area, 4), -1);
  EXPECT_API_ERROR(AERR_NO_ENTRY);
  // Number 0 names no message but is accepted, unlike 4: it clears the mark.
  ASSERT_API_OK(area->opTable->highWaterSet(area, 0));
  EXPECT_EQ(rawHeader(base).highWater, 0u);
  EXPECT_EQ(area->opTable->highWaterGet(area), 0u);
}

TEST_F(SquishRead, UnwrittenCreationLeavesNothing) {
  // A new message takes its number, uid and frame at its first write: one
  // closed unwritten leaves the base as it was, uid included.
  ASSERT_API_OK(addMessage(area, "Ann", "first\r"));
  std::vector<uint8_t> sqd = readFileBytes(base + ".sqd");
  std::vector<uint8_t> sqi = readFileBytes(base + ".sqi");
  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_CREATE, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(area->messageCount, 1u);
  ASSERT_API_OK(area->opTable->msgClose(m));
  // Comparing whole files also covers the header's counters and next uid, not just the message
  // count.
  EXPECT_EQ(readFileBytes(base + ".sqd"), sqd);
  EXPECT_EQ(readFileBytes(base + ".sqi"), sqi);

  // Another message written while one is open unwritten comes first.
  MsgHandle* first = area->opTable->msgOpen(area, ACCESS_CREATE, 0);
  ASSERT_NE(first, nullptr);
  // This message gets number 2 and uid 2, since the open creation has reserved neither.
  ASSERT_API_OK(addMessage(area, "Bob", "later\r"));
  ASSERT_API_OK(area->opTable->msgClose(first));
  EXPECT_EQ(area->messageCount, 2u);
  EXPECT_EQ(area->opTable->numberToUid(area, 2), 2u);
  EXPECT_EQ(readMessage(area, 2).text, "later\r");
  EXPECT_EQ(checkBase(base), "");
}

TEST_F(SquishRead, FrameLengthsBeyondTheFileAreRefused) {
  // endOfData and the frame's lengths agree with each other but not with the
  // file: a reader would size a buffer of about 2 GiB from them.
  ASSERT_API_OK(addMessage(area, "Ann", "short"));
  // Closed before patching so that the reopened area takes the changed endOfData from the file
  // rather than keeping the value it knew.
  area->opTable->areaClose(area);
  uint32_t fo = rawIndex(base)[0].frameOffset;
  patchLe32(base + ".sqd", HEADER_END_OF_DATA, 0x7FFF0000u);
  // The frame's end stays below the patched endOfData, which is 0x10000 higher, so only a
  // comparison with the real file size can expose the lengths.
  patchLe32(base + ".sqd", fo + FRAME_LENGTH, 0x7FFE0000u);
  patchLe32(base + ".sqd", fo + FRAME_MESSAGE_LENGTH, 0x7FFE0000u);
  area = openBase(base, AREA_MUST_EXIST);
  // Opening the area still succeeds; the lengths are refused when the message is opened.
  ASSERT_NE(area, nullptr);
  ReadBack rb = readMessage(area, 1);
  EXPECT_FALSE(rb.opened);
  EXPECT_EQ(rb.error, AERR_BAD_FILE);
}

TEST_F(SquishRead, BadHandlesAreRefused) {
  // The functions are reached through the valid area's table, and only the argument is null. Each
  // fails with the value its return type sets aside: nullptr, -1, 0xFFFFFFFF or 0. For
  // highWaterGet 0 would not do, as it means that no mark is set.
  EXPECT_EQ(area->opTable->msgOpen(nullptr, ACCESS_READ, 1), nullptr);
  EXPECT_API_ERROR(AERR_BAD_HANDLE);
  EXPECT_EQ(area->opTable->msgClose(nullptr), -1);
  EXPECT_EQ(area->opTable->msgTell(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(area->opTable->highWaterGet(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(area->opTable->nextUid(nullptr), 0u);
  EXPECT_API_ERROR(AERR_BAD_HANDLE);
}

}  // namespace
