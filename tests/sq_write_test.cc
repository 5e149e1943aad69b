// Squish message writing: frame placement and first-fit reuse, text bounds,
// in-place rewrites and the index entry, replacement of a message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "src/squish/internal.h"
#include "tests/support/squish_testutil.h"

using namespace sqtest;

namespace {

// These tests write messages through the operation table of an open area and then check the result
// by reading the .sqd and .sqi files directly, so a wrong byte on disk shows even when the
// handle's own view looks right. The fixture supplies `base` and the open `area`; the helpers here
// build bodies of a known size and find a message's frame. Most tests end with checkBase, which
// returns an empty string when it finds nothing to report. Offsets follow from three sizes: a
// 256-byte base header, a 28-byte frame header and a 238-byte message header before control and
// text.
class SquishWrite : public SquishAreaTest {
 protected:
  // A message whose body (238 + text) is exactly `bodySize` bytes.
  void addSized(const char* to, uint32_t bodySize) {
    // `bodySize` must be at least XMSG_SIZE, or the unsigned subtraction wraps to a huge length.
    // For 1000 the text is 762 characters.
    ASSERT_API_OK(addMessage(area, to, std::string(bodySize - XMSG_SIZE, 'x')));
  }
  // Reads the index file afresh on every call, so the answer follows kills and replacements.
  // Messages count from 1 and entries from 0; `n` must name an existing entry, since nothing
  // checks the bound.
  uint32_t frameOf(uint32_t n) { return rawIndex(base)[n - 1].frameOffset; }
};

TEST_F(SquishWrite, FirstMessageGoesAtTheEndOfAnEmptyBase) {
  ASSERT_API_OK(addMessage(area, "Ann", "0123456789"));
  SquishBaseHeader h = rawHeader(base);
  EXPECT_EQ(h.firstFrameOffset, 256u);
  EXPECT_EQ(h.lastFrameOffset, 256u);
  // Base header, frame header, then the 238-byte message header with 10 bytes of text: 532, which
  // is also the file size checked below.
  EXPECT_EQ(h.endOfData, 256u + 28u + 248u);
  EXPECT_EQ(h.messageCount, 1u);
  EXPECT_EQ(h.uidNext, 2u);
  std::vector<SquishIndexEntry> ix = rawIndex(base);
  // Only a lower bound: the index file may hold filler entries behind the last message.
  ASSERT_GE(ix.size(), 1u);
  EXPECT_EQ(ix[0].frameOffset, 256u);
  EXPECT_EQ(ix[0].uid, 1u);
  EXPECT_EQ(ix[0].nameHash, hashName("Ann"));
  SquishFrameHeader f = rawFrame(base, 256);
  EXPECT_EQ(f.frameLength, 248u);
  EXPECT_EQ(f.messageLength, 248u);
  EXPECT_EQ(f.frameType, FRAME_TYPE_MESSAGE);
  EXPECT_EQ(readFileBytes(base + ".sqd").size(), 532u);
  EXPECT_EQ(checkBase(base), "");
}

// Each case builds the same free chain in a base of its own, because a reused frame would change
// the chain for the next case. The two "keep" messages stay alive, one between the freed frames
// and one behind them, so the free frames are neither neighbours nor last in the file.
TEST_F(SquishWrite, FreeFramesAreReusedFirstFit) {
  // Free chain: a 300-byte frame, then a 900-byte one.
  struct Case {
    // Body size of the new message, message header included. 300 is an exact fit and must still
    // take the first frame; 500 passes over it to the second; 1000 fits neither.
    uint32_t need;
    int frame;  // 0: the 300 frame, 1: the 900 frame, -1: a new frame
  } cases[] = {{250, 0}, {300, 0}, {500, 1}, {1000, -1}};
  for (const Case& c : cases) {
    TempDir d;
    std::string b = d.file("fit");
    AreaHandle* a = openBase(b);
    ASSERT_NE(a, nullptr);
    ASSERT_API_OK(addMessage(a, "A", std::string(300 - XMSG_SIZE, 'a')));
    ASSERT_API_OK(addMessage(a, "keep", "1"));
    ASSERT_API_OK(addMessage(a, "C", std::string(900 - XMSG_SIZE, 'c')));
    ASSERT_API_OK(addMessage(a, "keep", "2"));
    // Both offsets are taken before the kills, which renumber the messages and shift the index
    // entries.
    uint32_t fo300 = rawIndex(b)[0].frameOffset;
    uint32_t fo900 = rawIndex(b)[2].frameOffset;
    ASSERT_API_OK(a->opTable->msgKill(a, 1));
    // Number 2 is the 900-byte message here: killing message 1 moved it down from 3.
    ASSERT_API_OK(a->opTable->msgKill(a, 2));
    ASSERT_EQ(rawHeader(b).firstFreeOffset, fo300);
    ASSERT_EQ(rawHeader(b).lastFreeOffset, fo900);
    uint32_t end = rawHeader(b).endOfData;

    ASSERT_API_OK(addMessage(a, "new", std::string(c.need - XMSG_SIZE, 'n')));
    // Two messages survived the kills, so the new one is number 3, at entry 2.
    uint32_t got = rawIndex(b)[2].frameOffset;
    uint32_t want = c.frame == 0 ? fo300 : c.frame == 1 ? fo900 : end;
    EXPECT_EQ(got, want) << "need " << c.need;
    if (c.frame < 0) {
      // A new frame adds its own header as well as the body: for 1000 bytes the end moves by 1028.
      // A reused frame leaves the end where it was.
      EXPECT_EQ(rawHeader(b).endOfData, end + 28 + c.need);
    } else {
      EXPECT_EQ(rawHeader(b).endOfData, end);
    }
    EXPECT_EQ(checkBase(b), "") << "need " << c.need;
    EXPECT_EQ(readMessage(a, 3).text, std::string(c.need - XMSG_SIZE, 'n'));
    ASSERT_EQ(a->opTable->areaClose(a), 0);
  }
}

// A frame's length and its message's length are separate: reuse keeps the frame at 1000 while the
// message in it is 600, so the full room is still on record for a later reuse.
TEST_F(SquishWrite, AReusedFrameKeepsItsLengthAndSlack) {
  addSized("big", 1000);
  addSized("keep", 250);
  uint32_t fo = frameOf(1);
  ASSERT_API_OK(area->opTable->msgKill(area, 1));
  // Taken after the kill, so that the comparison below covers the write alone and not the freeing
  // of the frame.
  std::vector<uint8_t> before = readFileBytes(base + ".sqd");
  addSized("small", 600);
  // "keep" became message 1 when "big" was killed, so the small message is number 2.
  EXPECT_EQ(frameOf(2), fo);
  SquishFrameHeader f = rawFrame(base, fo);
  EXPECT_EQ(f.frameLength, 1000u);
  EXPECT_EQ(f.messageLength, 600u);
  std::vector<uint8_t> after = readFileBytes(base + ".sqd");
  ASSERT_EQ(after.size(), before.size());
  // First byte behind the new body. With the frame at 256 the slack runs from 884 up to 1284, 400
  // bytes that must keep their old content.
  size_t slack = fo + 28 + 600;
  EXPECT_TRUE(std::equal(after.begin() + slack, after.begin() + fo + 28 + 1000,
                         before.begin() + slack));
  EXPECT_EQ(checkBase(base), "");
}

TEST_F(SquishWrite, TextAndControlStayWithinTheDeclaredSize) {
  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_CREATE, 0);
  ASSERT_NE(m, nullptr);
  XMSG x = makeHeader("me", "you", "s");
  std::string text(100, 'a');
  // Declared: 150 text bytes, 4 control bytes.
  ASSERT_API_OK(area->opTable->msgWrite(m, 0, &x, text.data(), 100, 150, 4, "\001AB"));
  // Control again is ignored; appended text lands at 100 and is cut at 150.
  std::string more(80, 'b');
  // An appending call passes no header and a total of 0; the bound remains the 150 declared by the
  // first write. The 80 new bytes would end at 180, so 50 of them are kept.
  ASSERT_API_OK(area->opTable->msgWrite(m, 1, nullptr, more.data(), 80, 0, 4, "\001ZZ"));
  ASSERT_API_OK(area->opTable->msgClose(m));
  ReadBack rb = readMessage(area, 1);
  // Four bytes, because the declared control length counts the terminating NUL of the literal.
  EXPECT_EQ(rb.control, std::string("\001AB", 4));
  EXPECT_EQ(rb.text, std::string(100, 'a') + std::string(50, 'b'));

  // Text longer than the total is cut; the call still succeeds.
  ASSERT_API_OK(addMessage(area, "you", std::string(20, 'c'), "", 0, 10));
  EXPECT_EQ(readMessage(area, 2).text, std::string(10, 'c'));
  EXPECT_EQ(checkBase(base), "");
}

// A number past the end is not an error and leaves no gap: asked for 7 in a base of one message,
// the write stores message 2. The number is settled at the first write, not at the open.
TEST_F(SquishWrite, CreatingBeyondTheCountMakesANewMessage) {
  ASSERT_API_OK(addMessage(area, "Ann", "one"));
  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_CREATE, 7);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(area->messageCount, 1u);  // nothing is taken before the first write
  XMSG x = makeHeader("me", "Bob", "s");
  ASSERT_API_OK(area->opTable->msgWrite(m, 0, &x, "two", 3, 3, 0, nullptr));
  EXPECT_EQ(static_cast<squish::SquishMsgHandle*>(m)->msgNumber, 2u);
  EXPECT_EQ(area->messageCount, 2u);
  ASSERT_API_OK(area->opTable->msgClose(m));
  EXPECT_EQ(area->opTable->numberToUid(area, 2), 2u);
  EXPECT_EQ(readMessage(area, 2).text, "two");
  EXPECT_EQ(checkBase(base), "");
}

TEST_F(SquishWrite, ModeAndArgumentErrors) {
  ASSERT_API_OK(addMessage(area, "Ann", "hello"));
  XMSG x = makeHeader("me", "you", "s");
  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_READ, 1);
  ASSERT_NE(m, nullptr);
  // The arguments are valid here, so the read-only mode of the handle is what refuses the write.
  EXPECT_EQ(area->opTable->msgWrite(m, 0, &x, "a", 1, 1, 0, nullptr), -1);
  EXPECT_API_ERROR(AERR_ACCESS);
  area->opTable->msgClose(m);
  m = area->opTable->msgOpen(area, ACCESS_CREATE, 0);
  ASSERT_NE(m, nullptr);
  // The first write of a new message needs a header; without one nothing is stored, and the count
  // below is still 1 after the close.
  EXPECT_EQ(area->opTable->msgWrite(m, 0, nullptr, "a", 1, 1, 0, nullptr), -1);
  EXPECT_API_ERROR(AERR_BAD_ARGUMENT);
  area->opTable->msgClose(m);
  EXPECT_EQ(area->messageCount, 1u);
  EXPECT_EQ(area->opTable->msgWrite(nullptr, 0, &x, "a", 1, 1, 0, nullptr), -1);
  EXPECT_API_ERROR(AERR_BAD_HANDLE);
}

TEST_F(SquishWrite, InPlaceRewriteThatNeedsMoreRoomIsRefused) {
  ASSERT_API_OK(addMessage(area, "Ann", "hello", "\001X"));
  std::vector<uint8_t> sqd = readFileBytes(base + ".sqd");
  std::vector<uint8_t> sqi = readFileBytes(base + ".sqi");
  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_READWRITE, 1);
  ASSERT_NE(m, nullptr);
  XMSG x;
  ASSERT_EQ(area->opTable->msgRead(m, &x, 0, 0, nullptr, 0, nullptr), 0);
  // The stored text has five bytes and this one six. An in-place rewrite does not move the message
  // to a larger frame; it fails before changing either file, as the byte comparisons show.
  EXPECT_EQ(area->opTable->msgWrite(m, 0, &x, "hello!", 6, 6, 2, "\001X"), -1);
  EXPECT_API_ERROR(AERR_TOO_BIG);
  area->opTable->msgClose(m);
  EXPECT_EQ(readFileBytes(base + ".sqd"), sqd);
  EXPECT_EQ(readFileBytes(base + ".sqi"), sqi);
}

TEST_F(SquishWrite, HeaderOnlyRewriteMarksTheIndexReceived) {
  ASSERT_API_OK(addMessage(area, "John Doe", "body\r", "\001PID: x"));
  ASSERT_API_OK(addMessage(area, "Other", "second\r"));
  SquishIndexEntry before = rawIndex(base)[0];
  std::vector<uint8_t> sqd = readFileBytes(base + ".sqd");

  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_READWRITE, 1);
  ASSERT_NE(m, nullptr);
  XMSG x;
  ASSERT_EQ(area->opTable->msgRead(m, &x, 0, 0, nullptr, 0, nullptr), 0);
  // The caller's record is spoiled on purpose: the uid flag is cleared here and the uid slot on
  // the next line, to show that the write restores both.
  x.attributes = (x.attributes | ATTR_RECEIVED) & ~ATTR_UID_IN_REPLIES;
  x.answerUids[9] = 0;
  // No text and zero sizes make this a header-only rewrite: the stored control and body stay as
  // they are.
  ASSERT_API_OK(area->opTable->msgWrite(m, 0, &x, nullptr, 0, 0, 0, nullptr));
  // The writer puts the uid back into the caller's record.
  EXPECT_TRUE(x.attributes & ATTR_UID_IN_REPLIES);
  EXPECT_EQ(static_cast<uint32_t>(x.answerUids[9]), 1u);
  ASSERT_API_OK(area->opTable->msgClose(m));

  SquishIndexEntry after = rawIndex(base)[0];
  EXPECT_EQ(after.frameOffset, before.frameOffset);
  EXPECT_EQ(after.uid, before.uid);
  // The received mark shares the index word with the name hash, so it is added by OR and the hash
  // bits stay the same.
  EXPECT_EQ(after.nameHash, before.nameHash | HASH_RECEIVED_BIT);
  EXPECT_EQ(area->opTable->msgHash(area, 1), hashName("John Doe") | HASH_RECEIVED_BIT);
  // Only the attribute word of the stored header changed.
  std::vector<uint8_t> now = readFileBytes(base + ".sqd");
  ASSERT_EQ(now.size(), sqd.size());
  // The message header follows the 28-byte frame header and begins with the attribute word. For a
  // frame at 256 the four bytes left out of the comparison are 284 to 287; the rest of the file,
  // base header included, must be identical.
  uint32_t at = before.frameOffset + 28;
  for (size_t i = 0; i < now.size(); ++i) {
    if (i >= at && i < at + 4) continue;
    ASSERT_EQ(now[i], sqd[i]) << "byte " << i;
  }
  ReadBack rb = readMessage(area, 1);
  EXPECT_TRUE(rb.header.attributes & ATTR_RECEIVED);
  EXPECT_EQ(rb.text, "body\r");
  EXPECT_EQ(checkBase(base), "");
}

TEST_F(SquishWrite, RewriteFollowsItsUidWhenAnotherWriterRenumbered) {
  for (const char* to : {"Ann", "Bob", "Cid"}) ASSERT_API_OK(addMessage(area, to, "text\r"));
  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_READWRITE, 3);
  ASSERT_NE(m, nullptr);
  XMSG x;
  ASSERT_EQ(area->opTable->msgRead(m, &x, 0, 0, nullptr, 0, nullptr), 0);
  // A second handle on the same base plays the other writer, so `area` and the open message still
  // hold the old numbering when the kill happens.
  AreaHandle* other = openBase(base, AREA_MUST_EXIST);
  ASSERT_NE(other, nullptr);
  ASSERT_API_OK(other->opTable->msgKill(other, 1));
  // Entry 3 is now the filler behind message 2: the write finds uid 3 again
  // under the lock, now as message 2, and marks that message only.
  x.attributes |= ATTR_RECEIVED;
  ASSERT_API_OK(area->opTable->msgWrite(m, 0, &x, nullptr, 0, 0, 0, nullptr));
  area->opTable->msgClose(m);
  std::vector<SquishIndexEntry> ix = rawIndex(base);
  EXPECT_EQ(ix[0].uid, 2u);
  // Message 2 must stay unmarked: a write that trusted a shifted position could have marked the
  // wrong entry.
  EXPECT_EQ(ix[0].nameHash & HASH_RECEIVED_BIT, 0u);
  EXPECT_EQ(ix[1].uid, 3u);
  EXPECT_NE(ix[1].nameHash & HASH_RECEIVED_BIT, 0u);
  EXPECT_EQ(checkBase(base), "");
  EXPECT_EQ(other->opTable->areaClose(other), 0);
}

TEST_F(SquishWrite, ReplacementKeepsNumberAndUid) {
  ASSERT_API_OK(addMessage(area, "Ann", "one\r"));
  ASSERT_API_OK(addMessage(area, "Bob", "two\r"));
  ASSERT_API_OK(addMessage(area, "Cid", "three\r"));
  // Needed later to recognise the freed frame, since the index will point elsewhere once the
  // replacement is written.
  uint32_t oldFrame = frameOf(2);
  std::vector<uint8_t> sqd = readFileBytes(base + ".sqd");

  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_CREATE, 2);
  ASSERT_NE(m, nullptr);
  // Until its first write the old message is untouched and readable.
  EXPECT_EQ(readFileBytes(base + ".sqd"), sqd);
  EXPECT_EQ(rawIndex(base)[1].frameOffset, oldFrame);
  EXPECT_EQ(readMessage(area, 2).text, "two\r");

  XMSG x = makeHeader("me", "Bea", "new");
  std::string body(600, 'z');  // larger than the old frame: a new frame at the end
  ASSERT_API_OK(area->opTable->msgWrite(m, 0, &x, body.data(), 600, 600, 0, nullptr));
  ASSERT_API_OK(area->opTable->msgClose(m));
  EXPECT_EQ(area->messageCount, 3u);
  EXPECT_EQ(rawIndex(base)[1].uid, 2u);
  EXPECT_EQ(rawIndex(base)[1].nameHash, hashName("Bea"));
  EXPECT_NE(frameOf(2), oldFrame);
  // The old frame, 242 bytes long for "two\r", joins the free chain once the message has moved.
  EXPECT_EQ(rawHeader(base).firstFreeOffset, oldFrame);
  ReadBack rb = readMessage(area, 2);
  EXPECT_STREQ(rb.header.recipientName, "Bea");
  EXPECT_EQ(rb.text, body);
  EXPECT_EQ(readMessage(area, 3).text, "three\r");
  EXPECT_EQ(checkBase(base), "");

  // First fit from the head of the free chain: the frame message 2 left.
  uint32_t frame = frameOf(3);
  m = area->opTable->msgOpen(area, ACCESS_CREATE, 3);
  ASSERT_NE(m, nullptr);
  // This body takes 239 bytes and so fits the 242-byte frame at the head of the chain. Message 3
  // moves there and its own former frame becomes the new head.
  ASSERT_API_OK(area->opTable->msgWrite(m, 0, &x, "3", 1, 1, 0, nullptr));
  ASSERT_API_OK(area->opTable->msgClose(m));
  EXPECT_EQ(frameOf(3), oldFrame);
  EXPECT_EQ(rawHeader(base).firstFreeOffset, frame);
  EXPECT_EQ(rawIndex(base)[2].uid, 3u);
  EXPECT_EQ(checkBase(base), "");
}

TEST_F(SquishWrite, ReplacementNeverWritesIntoTheCommittedFrame) {
  // Even when the new body would fit the old frame: the old message stays
  // whole until the base header commits the new one, and its frame is free
  // only after that.
  ASSERT_API_OK(addMessage(area, "Ann", "one\r"));
  ASSERT_API_OK(addMessage(area, "Bob", "two\r"));
  uint32_t frame = frameOf(1);
  std::vector<uint8_t> before = readFileBytes(base + ".sqd");
  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_CREATE, 1);
  ASSERT_NE(m, nullptr);
  XMSG x = makeHeader("me", "Ann", "again");
  // The new body needs 239 bytes and the old frame has 242, yet the write goes to another frame,
  // so a write that breaks off leaves the old message intact.
  ASSERT_API_OK(area->opTable->msgWrite(m, 0, &x, "1", 1, 1, 0, nullptr));
  ASSERT_API_OK(area->opTable->msgClose(m));
  EXPECT_NE(frameOf(1), frame);
  SquishBaseHeader h = rawHeader(base);
  EXPECT_EQ(h.firstFreeOffset, frame);
  // First and last free offset are equal: the old frame is the whole free chain.
  EXPECT_EQ(h.lastFreeOffset, frame);
  // The frame chain follows message order, not file position. Message 1 keeps its place at the
  // head although its new frame lies behind that of message 2.
  EXPECT_EQ(h.firstFrameOffset, frameOf(1));
  // The old body is still there, below its freed frame header.
  std::vector<uint8_t> now = readFileBytes(base + ".sqd");
  // The comparison starts behind the frame header, which changes when the frame is freed. 242 is
  // the message header plus the four bytes of "one\r".
  for (uint32_t i = frame + SQUISH_FRAME_HEADER_SIZE; i < frame + SQUISH_FRAME_HEADER_SIZE + 242; ++i) {
    ASSERT_EQ(now[i], before[i]) << "byte " << i;
  }
  EXPECT_EQ(readMessage(area, 1).text, "1");
  EXPECT_EQ(readMessage(area, 2).text, "two\r");
  EXPECT_EQ(checkBase(base), "");
}

TEST_F(SquishWrite, ReplacementClosedUnwrittenChangesNothing) {
  ASSERT_API_OK(addMessage(area, "Ann", "one\r"));
  // Stored as received, so that a mark lost or altered by opening and closing would show in the
  // file comparison.
  ASSERT_API_OK(addMessage(area, "Bob", "two\r", "", ATTR_RECEIVED));
  std::vector<uint8_t> sqd = readFileBytes(base + ".sqd");
  std::vector<uint8_t> sqi = readFileBytes(base + ".sqi");
  for (uint32_t n : {1u, 2u}) {
    MsgHandle* m = area->opTable->msgOpen(area, ACCESS_CREATE, n);
    ASSERT_NE(m, nullptr);
    ASSERT_API_OK(area->opTable->msgClose(m));
    EXPECT_EQ(readFileBytes(base + ".sqd"), sqd) << "message " << n;
    EXPECT_EQ(readFileBytes(base + ".sqi"), sqi) << "message " << n;
  }
  EXPECT_EQ(area->messageCount, 2u);
}

// Both opens succeed, since opening for replacement claims nothing. The first write moves the
// message to a new frame; the second handle then finds its message gone from the frame it
// remembers and is refused with AERR_SHARE, so the first replacement is not silently overwritten.
TEST_F(SquishWrite, OfTwoReplacementsOfOneMessageTheSecondIsRefusedAtItsWrite) {
  ASSERT_API_OK(addMessage(area, "Ann", "one\r"));
  ASSERT_API_OK(addMessage(area, "Bob", "two\r"));
  MsgHandle* first = area->opTable->msgOpen(area, ACCESS_CREATE, 1);
  MsgHandle* second = area->opTable->msgOpen(area, ACCESS_CREATE, 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  XMSG x = makeHeader("me", "Ann", "first");
  ASSERT_API_OK(area->opTable->msgWrite(first, 0, &x, "first", 5, 5, 0, nullptr));
  std::vector<uint8_t> sqd = readFileBytes(base + ".sqd");
  std::vector<uint8_t> sqi = readFileBytes(base + ".sqi");
  // The message the second handle opened is no longer in its frame.
  x = makeHeader("me", "Ann", "second");
  EXPECT_EQ(area->opTable->msgWrite(second, 0, &x, "second", 6, 6, 0, nullptr), -1);
  EXPECT_API_ERROR(AERR_SHARE);
  EXPECT_EQ(readFileBytes(base + ".sqd"), sqd);
  EXPECT_EQ(readFileBytes(base + ".sqi"), sqi);
  ASSERT_API_OK(area->opTable->msgClose(first));
  // A refused write leaves the handle open: it still has to be closed, and that close succeeds
  // without storing anything.
  ASSERT_API_OK(area->opTable->msgClose(second));
  EXPECT_EQ(readMessage(area, 1).text, "first");
  EXPECT_EQ(checkBase(base), "");
}

}  // namespace

// Builds a base that claims to be nearly or exactly full without writing a million messages: a
// base header with the right counts and an index file of matching length. One message is then
// added, which must succeed at 999,999 and fail at 1,000,000.
TEST(SquishCreate, ABaseAtTheMessageLimitTakesNoMore) {
  sqtest::initApi();
  // Message 1,000,000 is the last an open accepts. The index is not read on
  // this path, so a sparse one of the right length stands in for it.
  for (uint32_t count : {999999u, 1000000u}) {
    SCOPED_TRACE(count);
    TempDir dir;
    std::string base = dir.file("full");
    SquishBaseHeader h = newBaseHeader();
    h.messageCount = h.highMessage = count;
    // Uids start at 1 and grow by one per message, so the next one is the count plus one.
    h.uidNext = count + 1;
    std::vector<uint8_t> header(SQUISH_BASE_HEADER_SIZE);
    encodeBaseHeader(h, header.data());
    writeFileBytes(base + ".sqd", header);
    writeFileBytes(base + ".sqi", {});
    truncateFile(base + ".sqi", uint64_t{count} * SQUISH_INDEX_ENTRY_SIZE);

    AreaHandle* area = openBase(base, AREA_MUST_EXIST);
    ASSERT_NE(area, nullptr) << apiErrorName(apiError);
    MsgHandle* msg = area->opTable->msgOpen(area, ACCESS_CREATE, 0);
    // Even a full base grants the open, because nothing is taken before the first write; the limit
    // shows in msgWrite.
    ASSERT_NE(msg, nullptr) << apiErrorName(apiError);
    XMSG x = makeHeader("me", "you", "s");
    int16_t written = area->opTable->msgWrite(msg, 0, &x, "t", 1, 1, 0, nullptr);
    // The error code is saved across the close and put back, so that the checks below see what the
    // write reported and not what a later call may have left.
    uint16_t err = apiError;
    ASSERT_API_OK(area->opTable->msgClose(msg));
    apiError = err;
    if (count < 1000000u) {
      ASSERT_API_OK(written);
      EXPECT_EQ(area->messageCount, 1000000u);
    } else {
      EXPECT_EQ(written, -1);
      EXPECT_API_ERROR(AERR_NO_DISK_SPACE);
      EXPECT_EQ(area->messageCount, count);
      // The refused write must leave no trace: .sqd is still the bare base header, and the index
      // has not grown by an entry.
      EXPECT_EQ(readFileBytes(base + ".sqd"), header);
      EXPECT_EQ(std::filesystem::file_size(base + ".sqi"), uint64_t{count} * SQUISH_INDEX_ENTRY_SIZE);
    }
    ASSERT_API_OK(area->opTable->areaClose(area));
  }
}
