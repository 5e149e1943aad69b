// The 190-byte *.MSG header: exact bytes, and its conversion to and from XMSG.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "src/le.h"
#include "src/msgdir/format.h"
#include "tests/support/msg_testutil.h"

namespace {

// Reads the little-endian word at a byte offset of an encoded header; offset + 2 must not exceed
// the 190 bytes.
uint16_t at16(const uint8_t* buf, size_t offset) { return getLe16(buf + offset); }

// Each word gets two bytes that occur in no other word, so swapped fields or swapped bytes cannot
// pass unnoticed.
TEST(MsgHeaderCodec, FieldsLandAtTheirOffsets) {
  MsgFileHeader h = msgHeader("Alice", "Bob", "Subj");
  h.timesRead = 0x0102;
  h.destNode = 0x0304;
  h.origNode = 0x0506;
  h.cost = 0x0708;
  h.origNet = 0x090A;
  h.destNet = 0x0B0C;
  h.writtenStamp = {0x1112, 0x1314};
  h.arrivedStamp = {0x1516, 0x1718};
  h.answersUid = 0x191A;
  h.attribute = 0x1B1C;
  h.nextReply = 0x1D1E;
  uint8_t buf[MSG_HEADER_SIZE];
  encodeMsgHeader(h, buf);

  EXPECT_STREQ(reinterpret_cast<char*>(buf + 0), "Alice");
  EXPECT_STREQ(reinterpret_cast<char*>(buf + 36), "Bob");
  EXPECT_STREQ(reinterpret_cast<char*>(buf + 72), "Subj");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 144), 20),
            std::string("01 Jan 03  12:34:56\0", 20));
  // The order on disk is uneven: the destination node (166) comes before the origin node (168),
  // but the origin net (172) before the destination net (174). A stamp is its date word, then its
  // time word.
  const struct {
    size_t offset;
    uint16_t value;
  } words[] = {{164, 0x0102}, {166, 0x0304}, {168, 0x0506}, {170, 0x0708}, {172, 0x090A},
               {174, 0x0B0C}, {176, 0x1112}, {178, 0x1314}, {180, 0x1516}, {182, 0x1718},
               {184, 0x191A}, {186, 0x1B1C}, {188, 0x1D1E}};
  for (const auto& w : words) EXPECT_EQ(at16(buf, w.offset), w.value) << "offset " << w.offset;
  EXPECT_EQ(buf[164], 0x02);  // little-endian

  MsgFileHeader back;
  decodeMsgHeader(buf, &back);
  uint8_t again[MSG_HEADER_SIZE];
  encodeMsgHeader(back, again);
  EXPECT_EQ(std::memcmp(buf, again, sizeof buf), 0);
}

TEST(MsgHeaderCodec, XmsgToHeaderStoresWhatTheFileCanHold) {
  XMSG m;
  std::memset(&m, 0, sizeof m);
  // The conversion has to cut the name itself: 35 characters and a NUL fill the 36-byte field.
  std::memset(m.senderName, 'S', sizeof m.senderName);  // no NUL at all
  std::strcpy(m.recipientName, "To");
  std::strcpy(m.subjectLine, "Subject");
  m.originAddr = {2, 250, 2, 7};
  m.destAddr = {3, 251, 1, 4};
  // The file has 16 bits for this value, so the upper half is lost and 0x0103 is stored. The uids
  // below are cut the same way, 0x12345 to 0x2345.
  m.attributes = 0x00020103;
  m.answersUid = 0x12345;
  m.answerUids[0] = 0x10009;
  // Elements 6 and 7 carry cost and times read. They reach the header only when the origin point
  // is 0, as the second conversion below shows; with a point, the point pair takes both words.
  m.answerUids[6] = 11;
  m.answerUids[7] = 12;
  m.writtenStamp = {0x2E21, 0x6000};  // 1 Jan 2003 12:00:00
  MsgFileHeader h;
  xmsgToHeader(m, &h);

  EXPECT_EQ(std::string(h.fromUserName), std::string(35, 'S'));
  EXPECT_STREQ(h.toUserName, "To");
  EXPECT_EQ(h.origNet, 250);
  EXPECT_EQ(h.origNode, 2);
  EXPECT_EQ(h.destNet, 251);
  EXPECT_EQ(h.destNode, 1);
  EXPECT_EQ(h.attribute, 0x0103);
  EXPECT_EQ(h.answersUid, 0x2345);
  EXPECT_EQ(h.nextReply, 0x0009);
  // The origin point travels as the point pair instead of cost/times read.
  EXPECT_EQ(h.timesRead, 7);
  // The second half of the pair is the 16-bit complement of the first: ~7 is 0xFFF8.
  EXPECT_EQ(h.cost, 0xFFF8);
  EXPECT_STREQ(h.dateTime, "01 Jan 03  12:00:00");

  m.originAddr.point = 0;
  xmsgToHeader(m, &h);
  EXPECT_EQ(h.timesRead, 12);
  EXPECT_EQ(h.cost, 11);
}

TEST(MsgHeaderCodec, DateStringFromStampWhenDateTextIsEmpty) {
  // A DOS date is year since 1980, month and day in 7, 4 and 5 bits; a time is hour, minute and
  // half seconds in 5, 6 and 5. So 0xBF7D is 23, 59 and 29, which prints as 23:59:58. A text that
  // is already there wins over the stamp.
  struct Case {
    DosStamp stamp;
    const char* dateText;
    const char* want;
  } cases[] = {
      {{0x2E21, 0x6000}, "", "01 Jan 03  12:00:00"},
      {{0x2E21, 0x6000}, "given text", "given text"},
      // Day 0 is written as 01; months 0 and 13-15 as January.
      {{static_cast<uint16_t>((23 << 9) | (0 << 5) | 0), 0}, "", "01 Jan 03  00:00:00"},
      {{static_cast<uint16_t>((23 << 9) | (13 << 5) | 5), 0}, "", "05 Jan 03  00:00:00"},
      {{static_cast<uint16_t>((19 << 9) | (12 << 5) | 31), 0xBF7D}, "", "31 Dec 99  23:59:58"},
  };
  for (const Case& c : cases) {
    XMSG m;
    std::memset(&m, 0, sizeof m);
    m.writtenStamp = c.stamp;
    std::strcpy(m.dateText, c.dateText);
    MsgFileHeader h;
    xmsgToHeader(m, &h);
    EXPECT_STREQ(h.dateTime, c.want);
  }
}

TEST(MsgHeaderCodec, HeaderToXmsgTerminatesFieldsAndTakesThePointPair) {
  MsgFileHeader h = msgHeader("", "", "");
  std::memset(h.fromUserName, 'F', sizeof h.fromUserName);
  std::memset(h.toUserName, 'T', sizeof h.toUserName);
  std::memset(h.subjectLine, 'J', sizeof h.subjectLine);
  h.origNet = 250;
  h.origNode = 2;
  h.destNet = 251;
  h.destNode = 1;
  h.timesRead = 5;
  h.cost = 0xFFFA;
  h.attribute = 0x0101;
  h.answersUid = 3;
  h.nextReply = 4;
  h.writtenStamp = {0x2E21, 0x6000};
  h.arrivedStamp = {0x2E22, 0x6000};
  XMSG m;
  // The header words hold no zone, so the caller's 9 goes into both addresses.
  headerToXmsg(&h, &m, 9);

  EXPECT_EQ(std::string(m.senderName), std::string(35, 'F'));
  EXPECT_EQ(std::string(m.recipientName), std::string(35, 'T'));
  EXPECT_EQ(std::string(m.subjectLine), std::string(71, 'J'));
  FidoAddress orig = m.originAddr;
  FidoAddress dest = m.destAddr;
  EXPECT_EQ(orig.zone, 9);
  EXPECT_EQ(orig.net, 250);
  EXPECT_EQ(orig.node, 2);
  EXPECT_EQ(orig.point, 5);
  EXPECT_EQ(dest.zone, 9);
  EXPECT_EQ(dest.point, 0);
  // The unary plus makes a temporary value, so the macro binds its reference to that and not to
  // the field inside the struct.
  EXPECT_EQ(+m.attributes, 0x0101u);
  EXPECT_EQ(+m.answersUid, 3u);
  EXPECT_EQ(+m.answerUids[0], 4u);
  EXPECT_EQ(+m.answerUids[6], 0xFFFAu);
  EXPECT_EQ(+m.answerUids[7], 5u);
  EXPECT_EQ(+m.writtenStamp.dosDate, 0x2E21);
  EXPECT_EQ(+m.arrivedStamp.dosDate, 0x2E22);
  EXPECT_STREQ(m.dateText, "01 Jan 03  12:34:56");

  // Times read without its complement is no point.
  h.cost = 0xFFF0;
  // 0xFFF0 is the complement of 15, not of the 5 in timesRead, so the two words are no pair.
  headerToXmsg(&h, &m, 0);
  EXPECT_EQ(+m.originAddr.point, 0);
}

TEST(MsgHeaderCodec, DateStringReplacesImplausibleStamps) {
  MsgFileHeader h = msgHeader("a", "b", "c");
  std::memcpy(h.dateTime, "Thu 01 Jan 03 12:34", 20);
  XMSG m;
  headerToXmsg(&h, &m, 0);
  // The time is 12 << 11 (0x6000) plus 34 << 5 (0x0440); the text names no seconds.
  DosStamp want = {0x2E21, 0x6440};  // 1 Jan 2003 12:34:00
  EXPECT_EQ(+m.writtenStamp.dosDate, want.dosDate);
  EXPECT_EQ(+m.writtenStamp.dosTime, want.dosTime);
  EXPECT_EQ(+m.arrivedStamp.dosDate, want.dosDate);
  EXPECT_EQ(+m.arrivedStamp.dosTime, want.dosTime);

  // No date at all: the string gets the current time, the written stamp is
  // the default, the arrived stamp the parsed current time.
  MsgFileHeader e = msgHeader("a", "b", "c");
  std::memset(e.dateTime, 0, sizeof e.dateTime);
  headerToXmsg(&e, &m, 0);
  EXPECT_EQ(std::strlen(m.dateText), 19u);
  // 0x0021 is year 0, month 1, day 1, the earliest date a stamp can express. The next check wants
  // a year after 2020.
  EXPECT_EQ(+m.writtenStamp.dosDate, 0x0021);
  EXPECT_GT(+m.arrivedStamp.dosDate >> 9, 40);
}

}  // namespace
