// *.MSG messages: reading another writer's files, round trips through the
// API, the bytes written, new message numbers, and damaged files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/test_hooks.h"
#include "src/le.h"
#include "src/msgdir/format.h"
#include "tests/support/msg_testutil.h"
#include "tests/support/testutil.h"

namespace fs = std::filesystem;

namespace {

// Gives two lower-case digits per byte, the high half first, so 0xE9 becomes "e9". The loop
// variable is unsigned because a negative char would shift to an index before the digit table.
std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The manifest's strings are UTF-8; the files hold single bytes.
std::string latin1(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      // Joins a two-byte sequence into one character and steps over its second byte: C3 A9 gives
      // (3 << 6) | 0x29 = 0xE9. A lead byte at the very end has no partner and is copied as it is.
      out += static_cast<char>(((c & 0x1F) << 6) | (utf8[++i] & 0x3F));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string bytesOf(const std::string& path) {
  std::vector<uint8_t> v = readFileBytes(path);
  return std::string(v.begin(), v.end());
}

// A vector compares with == and prints its elements when a check fails. The address is taken by
// value.
std::vector<uint16_t> parts(FidoAddress a) { return {a.zone, a.net, a.node, a.point}; }

// Holds one area in a directory of its own, like the fixture for area tests, and adds create() for
// tests that need a whole message in one step. Files meant for the scan go into dir_ before
// open(), and a test that reopens must close() first.
class MsgMessageTest : public ::testing::Test {
 protected:
  void SetUp() override { apiFallbackZone = 0; }
  void TearDown() override {
    if (area_ != nullptr) {
      EXPECT_EQ(area_->opTable->areaClose(area_), 0);
    }
  }
  AreaHandle* open(uint16_t type = AREA_TYPE_MSGDIR) {
    area_ = openMsgArea(dir_.path(), AREA_MUST_EXIST, type);
    EXPECT_NE(area_, nullptr) << apiErrorName(apiError);
    return area_;
  }
  // ASSERT_EQ returns from this function only, not from the test. After a failed close area_
  // therefore stays set, the test goes on, and TearDown tries the close again.
  void close() {
    ASSERT_EQ(area_->opTable->areaClose(area_), 0);
    area_ = nullptr;
  }
  const ApiTable& api() { return *area_->opTable; }
  // Creates a message with one msgWrite; returns its number (0 on failure).
  uint32_t create(XMSG* header, const std::string& text, const std::string& control) {
    MsgHandle* msg = api().msgOpen(area_, ACCESS_CREATE, 0);
    if (msg == nullptr) return 0;
    // The number is read before the close and is provisional until then: if another program takes
    // the file name meanwhile, the message moves on to a later number, as
    // NewMessagesAppearOnlyComplete shows.
    uint32_t number = area_->currentMessage;
    int16_t rc = api().msgWrite(msg, 0, header, text.data(), static_cast<uint32_t>(text.size()),
                                static_cast<uint32_t>(text.size()),
                                static_cast<uint32_t>(control.size()), control.c_str());
    EXPECT_EQ(api().msgClose(msg), 0);
    return rc == 0 ? number : 0;
  }

  TempDir dir_;
  AreaHandle* area_ = nullptr;
};

// Both addresses have a zone and a point, and the zones differ, so a netmail area has to write all
// three address kludges. The date text and the written stamp name the same minute.
XMSG sampleHeader() {
  XMSG m;
  std::memset(&m, 0, sizeof m);
  m.attributes = ATTR_PRIVATE | ATTR_LOCAL;
  std::strcpy(m.senderName, "Alice Smith");
  std::strcpy(m.recipientName, "John Doe");
  std::strcpy(m.subjectLine, "Round trip");
  m.originAddr = {2, 250, 2, 7};
  m.destAddr = {3, 251, 1, 4};
  m.writtenStamp = {0x2E21, 0x6440};
  m.arrivedStamp = {0x2E22, 0x6000};
  std::strcpy(m.dateText, "01 Jan 03  12:34:00");
  m.answersUid = 12;
  m.answerUids[0] = 14;
  return m;
}

TEST_F(MsgMessageTest, FixtureReadsAsTheManifestSays) {
  std::ifstream in(fixturesDir() + "/msg/netmail.json");
  ASSERT_TRUE(in) << "fixtures missing at " << fixturesDir();
  nlohmann::json manifest = nlohmann::json::parse(in);
  for (const auto& e : fs::directory_iterator(fixturesDir() + "/msg/netmail")) {
    copyFixture("msg/netmail/" + e.path().filename().string(),
                dir_.file(e.path().filename().string()));
  }
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(uidsOf(area_), (std::vector<uint32_t>{1, 2, 5, 9}));  // 7.msg is too short
  EXPECT_EQ(area_->highMessage, 9u);
  EXPECT_EQ(api().highWaterGet(area_), 3u);  // mark: uid 5
  EXPECT_EQ(area_->highWater, 5u);

  for (const auto& want : manifest["messages"]) {
    uint32_t number = want["number"];
    SCOPED_TRACE(want["file"].get<std::string>());
    EXPECT_EQ(api().numberToUid(area_, number), want["uid"].get<uint32_t>());
    ReadMessage r = readMessage(area_, number);
    ASSERT_TRUE(r.ok) << apiErrorName(apiError);
    EXPECT_EQ(std::string(r.header.senderName), latin1(want["senderName"]));
    EXPECT_EQ(std::string(r.header.recipientName), latin1(want["recipientName"]));
    EXPECT_EQ(std::string(r.header.subjectLine), latin1(want["subjectLine"]));
    EXPECT_EQ(+r.header.attributes, std::stoul(want["attributes"].get<std::string>(), nullptr, 16));
    EXPECT_EQ(parts(r.header.originAddr), want["originAddr"].get<std::vector<uint16_t>>());
    EXPECT_EQ(parts(r.header.destAddr), want["destAddr"].get<std::vector<uint16_t>>());
    EXPECT_EQ(+r.header.writtenStamp.dosDate, want["writtenStamp"][0].get<uint16_t>());
    EXPECT_EQ(+r.header.writtenStamp.dosTime, want["writtenStamp"][1].get<uint16_t>());
    EXPECT_EQ(std::string(r.header.dateText), want["dateText"].get<std::string>());
    EXPECT_EQ(hexOf(r.control), want["controlHex"].get<std::string>());
    EXPECT_EQ(hexOf(r.text), want["bodyHex"].get<std::string>());
    // What remains after the 190-byte header is kludge lines and text. Taking off the text length
    // gives the bytes that the control information used up in the file.
    uint32_t fileText = static_cast<uint32_t>(fs::file_size(dir_.file(want["file"])) - 190);
    EXPECT_EQ(fileText - r.textLength, want["consumedBytes"].get<uint32_t>());
  }
}

TEST_F(MsgMessageTest, RoundTripWithZonesPointsAndKludges) {
  ASSERT_NE(open(), nullptr);
  XMSG written = sampleHeader();
  // In the API's form a kludge starts with SOH and ends where the next one starts. The CR after
  // each line exists only in the file.
  const std::string control = std::string("\1MSGID: 2:250/2.7 1234\1AREA:FOO\1PID: t");
  const std::string text("Hello\rWorld\r\0", 13);
  uint32_t number = create(&written, text, control);
  ASSERT_EQ(number, 1u);

  // The file: the header, the address kludges, the caller's kludges ("AREA:"
  // without its SOH), then the text with its NUL.
  std::string bytes = bytesOf(dir_.file("1.msg"));
  ASSERT_GE(bytes.size(), 190u);
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_STREQ(bytes.c_str() + 0, "Alice Smith");
  EXPECT_STREQ(bytes.c_str() + 36, "John Doe");
  EXPECT_STREQ(bytes.c_str() + 72, "Round trip");
  EXPECT_STREQ(bytes.c_str() + 144, "01 Jan 03  12:34:00");
  // Origin point 7 fills offsets 164 and 170 as the point pair, 7 and 0xFFF8. The destination
  // point has no word in the header and survives only as TOPT.
  const struct {
    size_t offset;
    uint16_t value;
  } words[] = {{164, 7},      {166, 1},      {168, 2},      {170, 0xFFF8}, {172, 250},
               {174, 251},    {176, 0x2E21}, {178, 0x6440}, {180, 0x2E22}, {182, 0x6000},
               {184, 12},     {186, 0x0101}, {188, 14}};
  for (const auto& w : words) EXPECT_EQ(getLe16(raw + w.offset), w.value) << "offset " << w.offset;
  // INTL names the destination first, then the origin, each without its point; the points follow
  // as FMPT for the origin and TOPT for the destination.
  EXPECT_EQ(showBytes(bytes.substr(190)),
            showBytes("\1INTL 3:251/1 2:250/2\r\1FMPT 7\r\1TOPT 4\r"
                      "\1MSGID: 2:250/2.7 1234\rAREA:FOO\r\1PID: t\r" + text));

  ReadMessage r = readMessage(area_, number);
  ASSERT_TRUE(r.ok);
  EXPECT_STREQ(r.header.senderName, written.senderName);
  EXPECT_STREQ(r.header.recipientName, written.recipientName);
  EXPECT_STREQ(r.header.subjectLine, written.subjectLine);
  EXPECT_STREQ(r.header.dateText, written.dateText);
  EXPECT_EQ(parts(r.header.originAddr), parts(written.originAddr));
  EXPECT_EQ(parts(r.header.destAddr), parts(written.destAddr));
  EXPECT_EQ(+r.header.attributes, +written.attributes);
  EXPECT_EQ(+r.header.writtenStamp.dosDate, 0x2E21);
  EXPECT_EQ(+r.header.writtenStamp.dosTime, 0x6440);
  EXPECT_EQ(+r.header.arrivedStamp.dosDate, 0x2E22);
  EXPECT_EQ(+r.header.answersUid, 12u);
  EXPECT_EQ(+r.header.answerUids[0], 14u);
  // Reading undoes the file's form: the CRs are gone and the AREA line has its SOH again. The
  // generated address lines stay in front of the caller's.
  EXPECT_EQ(showBytes(r.control),
            showBytes("\1INTL 3:251/1 2:250/2\1FMPT 7\1TOPT 4" + control));
  EXPECT_EQ(showBytes(r.text), showBytes(text));
  EXPECT_EQ(r.textLength, text.size());

  // Control information that carries its own address lines reads back
  // unchanged: nothing is doubled.
  const std::string full = "\1INTL 3:251/1 2:250/2\1FMPT 7\1TOPT 4\1MSGID: x";
  number = create(&written, text, full);
  ASSERT_EQ(number, 2u);
  r = readMessage(area_, number);
  EXPECT_EQ(showBytes(r.control), showBytes(full));
  EXPECT_EQ(parts(r.header.originAddr), parts(written.originAddr));
  EXPECT_EQ(parts(r.header.destAddr), parts(written.destAddr));
}

TEST_F(MsgMessageTest, EchoAreasGetNoAddressKludges) {
  ASSERT_NE(open(AREA_TYPE_MSGDIR | AREA_TYPE_ECHO), nullptr);
  XMSG written = sampleHeader();
  uint32_t number = create(&written, std::string("Text\0", 5), "\1AREA:FOO");
  ASSERT_EQ(number, 1u);
  // Message numbers count from 1, but the first uid of an echo area is 2, because 1.msg is kept
  // for the high-water message.
  EXPECT_EQ(api().numberToUid(area_, 1), 2u);
  EXPECT_EQ(showBytes(bytesOf(dir_.file("2.msg")).substr(190)),
            showBytes(std::string("AREA:FOO\rText\0", 14)));
}

TEST_F(MsgMessageTest, AppendAndRewrite) {
  ASSERT_NE(open(), nullptr);
  XMSG written = sampleHeader();
  written.originAddr = {0, 250, 2, 0};
  written.destAddr = {0, 250, 1, 0};
  MsgHandle* msg = api().msgOpen(area_, ACCESS_CREATE, 0);
  ASSERT_NE(msg, nullptr);
  // The message is written in two calls. 20 announces the total text, though only 5 + 6 bytes
  // come, and the file holds just what was written: 3 bytes of kludge line and 11 of text. The 3
  // for the control information counts its NUL.
  ASSERT_API_OK(api().msgWrite(msg, 0, &written, "Note\r", 5, 20, 3, "\1N"));
  ASSERT_API_OK(api().msgWrite(msg, 1, nullptr, "Body\r", 6, 20, 0, nullptr));
  ASSERT_API_OK(api().msgClose(msg));
  EXPECT_EQ(showBytes(bytesOf(dir_.file("1.msg")).substr(190)),
            showBytes(std::string("\1N\rNote\rBody\r\0", 14)));

  // ACCESS_CREATE with a number replaces that message; the table stays.
  msg = api().msgOpen(area_, ACCESS_CREATE, 1);
  ASSERT_NE(msg, nullptr);
  // The second argument 0 starts the message anew, so the old kludge and both old lines vanish;
  // the 1 used above appends.
  ASSERT_API_OK(api().msgWrite(msg, 0, &written, "New", 3, 3, 0, nullptr));
  ASSERT_API_OK(api().msgClose(msg));
  EXPECT_EQ(bytesOf(dir_.file("1.msg")).substr(190), "New");
  EXPECT_EQ(uidsOf(area_), (std::vector<uint32_t>{1}));
}

TEST_F(MsgMessageTest, HeaderRewriteLeavesTheTextAlone) {
  copyFixture("msg/netmail/5.msg", dir_.file("5.msg"));
  std::string before = bytesOf(dir_.file("5.msg"));
  ASSERT_NE(open(), nullptr);
  for (uint16_t mode : {ACCESS_READWRITE, ACCESS_WRITE}) {
    MsgHandle* msg = api().msgOpen(area_, mode, 1);
    ASSERT_NE(msg, nullptr);
    XMSG header;
    // A second handle reads the message while the first has it open for writing; a header must be
    // read before it can be changed.
    MsgHandle* reader = api().msgOpen(area_, ACCESS_READ, 1);
    ASSERT_EQ(api().msgRead(reader, &header, 0, 0, nullptr, 0, nullptr), 0);
    api().msgClose(reader);
    header.attributes = header.attributes | ATTR_RECEIVED;
    ASSERT_API_OK(api().msgWrite(msg, 0, &header, nullptr, 0, 0, 0, nullptr));
    ASSERT_API_OK(api().msgClose(msg));
  }
  // Only the attribute changes, and the stamps, which now hold the dates the
  // reader took from the date string.
  std::string after = bytesOf(dir_.file("5.msg"));
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(getLe16(reinterpret_cast<const uint8_t*>(after.data()) + 186), ATTR_RECEIVED);
  EXPECT_EQ(getLe16(reinterpret_cast<const uint8_t*>(after.data()) + 176), 23940);
  // The comparison leaves out bytes 176 to 183, the two stamps, and 186 and 187, the attribute.
  // All other bytes, the reply words at 184 and 188 among them, must be the same after both
  // rewrites.
  EXPECT_EQ(after.substr(0, 176), before.substr(0, 176));
  EXPECT_EQ(after.substr(184, 2), before.substr(184, 2));
  EXPECT_EQ(after.substr(188, 2), before.substr(188, 2));
  EXPECT_EQ(showBytes(after.substr(190)), showBytes(before.substr(190)));
}

TEST_F(MsgMessageTest, KludgeLinesAndTextLengths) {
  putMessage(dir_.path(), "1.msg", "A", std::string("\1MSGID: 1:2/3 1\rHi\0", 19));
  putMessage(dir_.path(), "2.msg", "B", "");  // exactly 190 bytes
  putMessage(dir_.path(), "3.msg", "C", "\1MSGID: x");  // kludge without end or NUL
  putMessage(dir_.path(), "4.msg", "D", "Hello");       // text without NUL
  ASSERT_NE(open(), nullptr);
  // A control length counts a closing NUL: the 15 bytes of the first kludge give 16. A message of
  // text alone therefore has length 1 with empty control information, while a file that ends with
  // its header gives 0 for both. The text length counts a NUL only if the file has one.
  struct Want {
    uint32_t controlLength, textLength;
    std::string control, text;
  } wants[] = {
      {16, 3, "\1MSGID: 1:2/3 1", std::string("Hi\0", 3)},
      {0, 0, "", ""},
      {10, 0, "\1MSGID: x", ""},
      {1, 5, "", "Hello"},
  };
  for (uint32_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    ReadMessage r = readMessage(area_, n);
    ASSERT_TRUE(r.ok) << apiErrorName(apiError);
    EXPECT_EQ(r.controlLength, wants[n - 1].controlLength);
    EXPECT_EQ(r.textLength, wants[n - 1].textLength);
    EXPECT_EQ(showBytes(r.control), showBytes(wants[n - 1].control));
    EXPECT_EQ(showBytes(r.text), showBytes(wants[n - 1].text));
  }

  // Reads from an offset, cut to the bytes wanted, NUL after them.
  MsgHandle* msg = api().msgOpen(area_, ACCESS_READ, 4);
  // Three bytes are asked for and a NUL is put after them, so the buffer needs one byte more than
  // the count. The 'x' filling shows whether that NUL was really written.
  char buf[4];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(api().msgRead(msg, nullptr, 1, 3, buf, 0, nullptr), 3);
  EXPECT_STREQ(buf, "ell");
  EXPECT_EQ(api().msgTell(msg), 4u);
  EXPECT_EQ(api().msgRead(msg, nullptr, 4, 3, buf, 0, nullptr), 1);
  EXPECT_STREQ(buf, "o");
  ASSERT_API_OK(api().msgSeek(msg, 2));
  EXPECT_EQ(api().msgTell(msg), 2u);
  api().msgClose(msg);
}

TEST_F(MsgMessageTest, LongMessagesReadWholeWhicheverComesFirst) {
  // File sizes around the size of a first read, counted from the header and
  // from the text, and one far beyond it. Each message is either nearly all
  // kludge lines (the control information must be complete) or a kludge and
  // a long body.
  struct Want {
    size_t fileSize;
    std::string control, text;
  };
  std::vector<Want> wants;
  // Each size comes just below, at and just above 8192, once for the whole file and once, with 190
  // added, for the text alone.
  for (size_t size : {8191, 8192, 8193, 8191 + 190, 8192 + 190, 8193 + 190, 100000}) {
    for (bool kludgeHeavy : {true, false}) {
      Want w{size, "", ""};
      std::string file;
      size_t room = size - 190;
      if (kludgeHeavy) {
        w.text = "Body\r";
        room -= w.text.size();
        for (unsigned line = 0; room > 0; ++line) {
          // The last line takes all that is left, 40 to 79 bytes, so no remainder is too small for
          // a label. At 8191 bytes, 7996 are left for kludges: 198 lines of 40 make 7920, and the
          // last has 76.
          size_t len = room >= 80 ? 40 : room;  // SOH, the line, CR
          std::string kludge = "K" + std::to_string(line) + ":";
          // Pads the label with a letter that changes per line; 2 bytes are left for SOH and CR.
          kludge.resize(len - 2, static_cast<char>('a' + line % 26));
          file += "\1" + kludge + "\r";
          w.control += "\1" + kludge;
          room -= len;
        }
      } else {
        file = "\1MSGID: 1:2/3 1\r";
        w.control = "\1MSGID: 1:2/3 1";
        // Fills the room after the single kludge line. Steps of 7 run through all 26 letters
        // before repeating, so a piece read from a slightly wrong offset does not match.
        for (size_t i = 0; w.text.size() < room - file.size(); ++i) {
          w.text += static_cast<char>('a' + (i * 7) % 26);
        }
      }
      putMessage(dir_.path(), std::to_string(wants.size() + 1) + ".msg", "Reader", file + w.text);
      wants.push_back(w);
    }
  }
  ASSERT_NE(open(), nullptr);
  for (uint32_t n = 1; n <= wants.size(); ++n) {
    const Want& w = wants[n - 1];
    SCOPED_TRACE(std::to_string(w.fileSize) + (w.text == "Body\r" ? " kludges" : " body"));
    ASSERT_EQ(fs::file_size(dir_.file(std::to_string(n) + ".msg")), w.fileSize);
    // Control length first: the text is loaded on its own.
    ReadMessage r = readMessage(area_, n);
    ASSERT_TRUE(r.ok) << apiErrorName(r.error);
    EXPECT_EQ(r.controlLength, w.control.size() + 1);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, up to 100000 bytes,
    // when they differ.
    EXPECT_TRUE(r.control == w.control);
    EXPECT_EQ(r.textLength, w.text.size());
    EXPECT_TRUE(r.text == w.text);
    // Header first: the header and the text come in one read.
    MsgHandle* msg = api().msgOpen(area_, ACCESS_READ, n);
    ASSERT_NE(msg, nullptr);
    XMSG header;
    // One byte more than is asked for, since msgRead puts a NUL after the bytes it delivers.
    std::vector<char> text(w.text.size() + 1);
    std::vector<char> control(w.control.size() + 1);
    EXPECT_EQ(api().msgRead(msg, &header, 0, static_cast<uint32_t>(w.text.size()), text.data(),
                            static_cast<uint32_t>(w.control.size()), control.data()),
              static_cast<int32_t>(w.text.size()));
    EXPECT_STREQ(header.recipientName, "Reader");
    EXPECT_TRUE(std::string(control.data()) == w.control);
    EXPECT_TRUE(std::string(text.data(), w.text.size()) == w.text);
    EXPECT_EQ(api().msgControlLength(msg), w.control.size() + 1);
    EXPECT_EQ(api().msgTextLength(msg), w.text.size());
    EXPECT_EQ(api().msgClose(msg), 0);
  }
}

TEST_F(MsgMessageTest, AddressesFromKludgesAndThePointPair) {
  // The header words decide net and node; kludges add zone and point. INTL counts only if it
  // agrees with those words: for destination node 9, an INTL naming 250/1 is ignored and both
  // zones fall back to 6. FMPT wins over the point pair, 3 over 5, and times read 5 with cost 0 is
  // no pair.
  struct Case {
    const char* name;
    uint16_t origNet, origNode, destNet, destNode, timesRead, cost;
    std::string text;
    std::vector<uint16_t> orig, dest;
  } cases[] = {
      {"INTL matching", 250, 2, 250, 1, 0, 0, "\1INTL 2:250/1 2:250/2\rx", {2, 250, 2, 0}, {2, 250, 1, 0}},
      {"INTL other node", 250, 2, 250, 9, 0, 0, "\1INTL 2:250/1 2:250/2\rx", {6, 250, 2, 0}, {6, 250, 9, 0}},
      {"no INTL", 250, 2, 250, 1, 0, 0, "x", {6, 250, 2, 0}, {6, 250, 1, 0}},
      {"FMPT TOPT", 250, 2, 250, 1, 0, 0, "\1FMPT 3\r\1TOPT 4\rx", {6, 250, 2, 3}, {6, 250, 1, 4}},
      {"point pair", 250, 2, 250, 1, 5, 0xFFFA, "x", {6, 250, 2, 5}, {6, 250, 1, 0}},
      {"pair and FMPT", 250, 2, 250, 1, 5, 0xFFFA, "\1FMPT 3\rx", {6, 250, 2, 3}, {6, 250, 1, 0}},
      {"no pair", 250, 2, 250, 1, 5, 0, "x", {6, 250, 2, 0}, {6, 250, 1, 0}},
  };
  // An unusual zone, so an expected 6 can come only from the fallback and not from a kludge.
  apiFallbackZone = 6;
  int i = 0;
  for (const Case& c : cases) {
    MsgFileHeader h = msgHeader("a", "b", c.name);
    h.origNet = c.origNet;
    h.origNode = c.origNode;
    h.destNet = c.destNet;
    h.destNode = c.destNode;
    h.timesRead = c.timesRead;
    h.cost = c.cost;
    writeFileBytes(dir_.file(std::to_string(++i) + ".msg"), msgFileBytes(h, c.text));
  }
  ASSERT_NE(open(), nullptr);
  i = 0;
  for (const Case& c : cases) {
    ReadMessage r = readMessage(area_, ++i);
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(parts(r.header.originAddr), c.orig) << c.name;
    EXPECT_EQ(parts(r.header.destAddr), c.dest) << c.name;
  }
}

TEST_F(MsgMessageTest, NewMessagesNeverTakeAFileAnotherProgramWrote) {
  putMessage(dir_.path(), "1.msg", "One");
  putMessage(dir_.path(), "2.msg", "Two");
  ASSERT_NE(open(), nullptr);
  // Meanwhile another program writes 3.MSG and is still writing 4.msg.
  putMessage(dir_.path(), "3.MSG", "Three");
  putFiller(dir_.file("4.msg"), 10);
  std::string three = bytesOf(dir_.file("3.MSG"));
  XMSG header = sampleHeader();
  // The table was built before the two files appeared, so the new message has to look at the
  // directory again. Uid 3 is now a whole message and joins the table; 4.msg is too short to be
  // one, but its name is taken. That leaves uid 5, as message number 4.
  uint32_t number = create(&header, std::string("Mine\0", 5), "");
  ASSERT_EQ(number, 4u);
  EXPECT_EQ(uidsOf(area_), (std::vector<uint32_t>{1, 2, 3, 5}));
  EXPECT_EQ(area_->highMessage, 5u);
  EXPECT_EQ(area_->currentMessage, 4u);
  EXPECT_EQ(bytesOf(dir_.file("3.MSG")), three);
  EXPECT_EQ(fs::file_size(dir_.file("4.msg")), 10u);
  EXPECT_STREQ(readMessage(area_, 4).header.recipientName, "John Doe");

  // The same table as a scan of the directory finds.
  close();
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(uidsOf(area_), (std::vector<uint32_t>{1, 2, 3, 5}));
}

// The names in the directory, sorted.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A new message is written under a name that is no message file and gets its
// number only when it is closed complete: while it is written nothing
// partial is visible; a number another program takes meanwhile is passed
// over; a message whose write failed never appears.
TEST_F(MsgMessageTest, NewMessagesAppearOnlyComplete) {
  putMessage(dir_.path(), "1.msg", "One");
  ASSERT_NE(open(), nullptr);
  XMSG header = sampleHeader();
  MsgHandle* msg = api().msgOpen(area_, ACCESS_CREATE, 0);
  ASSERT_NE(msg, nullptr);
  // Only a forecast: 2.msg does not exist yet, and after the close this same field says 3.
  EXPECT_EQ(area_->currentMessage, 2u);
  ASSERT_API_OK(api().msgWrite(msg, 0, &header, "Part one\r", 9, 18, 0, nullptr));
  std::vector<std::string> during = namesIn(dir_.path());
  // Fatal, because the next lines index both names. The temporary file sorts after 1.msg.
  ASSERT_EQ(during.size(), 2u);
  EXPECT_EQ(during[0], "1.msg");
  EXPECT_EQ(during[1].substr(during[1].size() - 4), ".tmp");
  // A second scan while the message is half written must count 1.msg alone, since the temporary
  // name is no message name.
  AreaHandle* other = openMsgArea(dir_.path());
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->messageCount, 1u);
  ASSERT_API_OK(other->opTable->areaClose(other));
  putMessage(dir_.path(), "2.msg", "Another program");  // takes the number meanwhile
  // The 9 includes the literal's NUL, so both parts together make the 18 bytes announced with the
  // first call.
  ASSERT_API_OK(api().msgWrite(msg, 1, nullptr, "Part two", 9, 18, 0, nullptr));
  ASSERT_API_OK(api().msgClose(msg));
  EXPECT_EQ(namesIn(dir_.path()), (std::vector<std::string>{"1.msg", "2.msg", "3.msg"}));
  EXPECT_EQ(uidsOf(area_), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(area_->currentMessage, 3u);
  EXPECT_EQ(area_->highMessage, 3u);
  EXPECT_STREQ(readMessage(area_, 2).header.recipientName, "Another program");
  EXPECT_EQ(readMessage(area_, 3).text, std::string("Part one\rPart two\0", 18));

  // A failed write: the close reports it and nothing is left behind.
  if (!testHooksEnabled()) return;
  msg = api().msgOpen(area_, ACCESS_CREATE, 0);
  ASSERT_NE(msg, nullptr);
  faultArm(FAULT_WRITE, 2, FAULT_ENOSPC);
  EXPECT_EQ(api().msgWrite(msg, 0, &header, "Lost", 5, 5, 0, nullptr), -1);
  faultDisarm();
  // The fault is already disarmed, so this append succeeds by itself. The message must still
  // remember the earlier failure: publishing it now would show a text with a hole, so the close
  // returns -1 with the first error.
  ASSERT_API_OK(api().msgWrite(msg, 1, nullptr, "More", 5, 5, 0, nullptr));
  EXPECT_EQ(api().msgClose(msg), -1);
  EXPECT_API_ERROR(AERR_NO_DISK_SPACE);
  EXPECT_EQ(namesIn(dir_.path()), (std::vector<std::string>{"1.msg", "2.msg", "3.msg"}));
  EXPECT_EQ(uidsOf(area_), (std::vector<uint32_t>{1, 2, 3}));

  // The publication itself fails: the same.
  msg = api().msgOpen(area_, ACCESS_CREATE, 0);
  ASSERT_NE(msg, nullptr);
  ASSERT_API_OK(api().msgWrite(msg, 0, &header, "Lost", 5, 5, 0, nullptr));
  // Armed after the write has succeeded, so the close is the step that fails. The temporary file
  // must go and the table must stay at three messages.
  faultArm(FAULT_RENAME, 1, FAULT_EIO);
  EXPECT_EQ(api().msgClose(msg), -1);
  EXPECT_API_ERROR(AERR_BAD_FILE);
  faultDisarm();
  EXPECT_EQ(namesIn(dir_.path()), (std::vector<std::string>{"1.msg", "2.msg", "3.msg"}));
  EXPECT_EQ(uidsOf(area_), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(MsgMessageTest, FirstMessageOfAnEmptyEchoAreaLeavesNumberOneFree) {
  ASSERT_NE(open(AREA_TYPE_MSGDIR | AREA_TYPE_ECHO), nullptr);
  XMSG header = sampleHeader();
  // create() returns the message number, 1, while the file becomes 2.msg. Number and uid differ
  // from the first message on, because the area keeps 1.msg for its mark.
  ASSERT_EQ(create(&header, std::string("First\0", 6), ""), 1u);
  EXPECT_EQ(uidsOf(area_), (std::vector<uint32_t>{2}));
  EXPECT_EQ(area_->highMessage, 2u);
  EXPECT_FALSE(fs::exists(dir_.file("1.msg")));
  // Message 1 is uid 2, and that uid is what the close writes into a new 1.msg. After reopening,
  // the same message is number 2.
  ASSERT_API_OK(api().highWaterSet(area_, 1));
  close();

  ASSERT_NE(open(AREA_TYPE_MSGDIR | AREA_TYPE_ECHO), nullptr);
  EXPECT_EQ(uidsOf(area_), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(api().highWaterGet(area_), 2u);
  EXPECT_EQ(readMessage(area_, 2).text, std::string("First\0", 6));
}

TEST_F(MsgMessageTest, NumbersBeyondSixteenBitsAreNotCreated) {
  putMessage(dir_.path(), "65535.msg");
  ASSERT_NE(open(), nullptr);
  // The next uid would be 65536, one more than 16 bits hold. The refusal comes at the open, before
  // a caller has written anything.
  EXPECT_EQ(api().msgOpen(area_, ACCESS_CREATE, 0), nullptr);
  EXPECT_API_ERROR(AERR_BAD_FILE);
  EXPECT_FALSE(fs::exists(dir_.file("65536.msg")));
  EXPECT_EQ(area_->messageCount, 1u);
}

TEST_F(MsgMessageTest, OpenNumbersAndRelativeMoves) {
  for (const char* name : {"1.msg", "4.msg", "6.msg"}) putMessage(dir_.path(), name);
  ASSERT_NE(open(), nullptr);
  // The area has three messages. A relative move starts from the current number, so from 2 the
  // next is 3 and the previous 1; from 1 or 3 a step over the edge is refused and does not wrap
  // around. An absolute number ignores the current one.
  struct Case {
    uint32_t current, number;
    bool opens;
    uint32_t resolved;
  } cases[] = {
      {0, 0, false, 0},        {0, 4, false, 0},        {1, REL_PREVIOUS, false, 0},
      {3, REL_NEXT, false, 0}, {2, REL_NEXT, true, 3},  {2, REL_PREVIOUS, true, 1},
      {2, REL_CURRENT, true, 2}, {0, 3, true, 3},
  };
  for (const Case& c : cases) {
    area_->currentMessage = c.current;
    MsgHandle* msg = api().msgOpen(area_, ACCESS_READ, c.number);
    EXPECT_EQ(msg != nullptr, c.opens) << c.current << " " << c.number;
    if (msg == nullptr) {
      EXPECT_API_ERROR(AERR_NO_ENTRY);
      continue;
    }
    EXPECT_EQ(area_->currentMessage, c.resolved);
    api().msgClose(msg);
  }
  // A file that another program removed cannot be opened for reading.
  fs::remove(dir_.file("4.msg"));
  // Message 2 is uid 4. The table still lists it, but the open has to find the file itself.
  EXPECT_EQ(api().msgOpen(area_, ACCESS_READ, 2), nullptr);
  EXPECT_API_ERROR(AERR_NO_ENTRY);
}

TEST_F(MsgMessageTest, WritesReadNothingPastTheGivenLengths) {
  ASSERT_NE(open(), nullptr);
  XMSG header = sampleHeader();
  header.originAddr = {0, 1, 1, 0};
  header.destAddr = {0, 1, 2, 0};
  // Heap buffers that end exactly where the lengths say, without a NUL.
  std::vector<char> control = {'\1', 'A', 'B', '\1', 'C'};
  std::vector<char> text = {'T', 'e', 'x', 't'};
  MsgHandle* msg = api().msgOpen(area_, ACCESS_CREATE, 0);
  ASSERT_NE(msg, nullptr);
  // The lengths 4 and 5 are all that marks the ends. Searching for a NUL would run past the
  // vectors, which a memory checker reports. Each of the two kludges gets its CR.
  ASSERT_API_OK(api().msgWrite(msg, 0, &header, text.data(), 4, 4, 5, control.data()));
  ASSERT_API_OK(api().msgClose(msg));
  EXPECT_EQ(showBytes(bytesOf(dir_.file("1.msg")).substr(190)), showBytes("\1AB\r\1C\rText"));
}

TEST_F(MsgMessageTest, DamagedFilesGiveErrorsOrAreSkipped) {
  // inTable says whether the scan counts 5.msg, which needs a regular file of at least 190 bytes;
  // readable says whether its content can then be read. A file can be in the table and still fail
  // later.
  struct Case {
    const char* name;
    // Spoils 5.msg before the area is opened; null: a good 5.msg, spoiled
    // after the scan as the case's name says.
    std::function<void(const std::string&)> damage;
    bool inTable;
    bool readable;
  } cases[] = {
      {"short file", [](const std::string& p) { putFiller(p, 100); }, false, false},
      {"empty file", [](const std::string& p) { putFiller(p, 0); }, false, false},
      {"directory", [](const std::string& p) { fs::create_directory(p); }, false, false},
      {"no NULs anywhere", [](const std::string& p) { putFiller(p, 400); }, true, true},
      {"cut after the scan", nullptr, true, false},
      {"emptied after the scan", nullptr, true, false},
      {"unreadable", nullptr, true, false},
      // A sparse file beyond the size any message has: refused, not loaded.
      {"beyond the size limit",
       [](const std::string& p) {
         // Starts from a good message and only then grows it to 65 MiB, so that its size is the
         // one reason left to refuse it.
         putMessage(fs::path(p).parent_path().string(), "5.msg");
         fs::resize_file(p, 65 * 1024 * 1024);
       },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only where taking the read permission keeps this process out (root
    // reads anything; Windows has no such bits).
    if (std::string(c.name) == "unreadable" && !permissionBitsRefuseAccess()) continue;
    TempDir dir;
    // A good neighbour in each case: a damaged 5.msg must not spoil message 1.
    putMessage(dir.path(), "1.msg", "Good");
    std::string path = dir.file("5.msg");
    if (c.damage) {
      c.damage(path);
    } else {
      putMessage(dir.path(), "5.msg", "Victim", std::string(300, 'y'));
    }
    AreaHandle* area = openMsgArea(dir.path());
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->messageCount, c.inTable ? 2u : 1u);
    if (std::string(c.name) == "cut after the scan") fs::resize_file(path, 120);
    if (std::string(c.name) == "emptied after the scan") fs::resize_file(path, 0);
    if (std::string(c.name) == "unreadable") fs::permissions(path, fs::perms::none);

    for (uint32_t n = 1; n <= area->messageCount; ++n) {
      ReadMessage r = readMessage(area, n);
      if (n == 1) {
        EXPECT_TRUE(r.ok);
        EXPECT_STREQ(r.header.recipientName, "Good");
        continue;
      }
      EXPECT_EQ(r.ok, c.readable) << apiErrorName(r.error);
      if (r.ok) {
        // With no NUL in the file, each field is cut to its width less one: 35 of 36, 71 of 72, 19
        // of 20. The text is the remaining 400 - 190 = 210 bytes.
        EXPECT_EQ(std::strlen(r.header.senderName), 35u);
        EXPECT_EQ(std::strlen(r.header.subjectLine), 71u);
        EXPECT_EQ(std::strlen(r.header.dateText), 19u);
        EXPECT_EQ(r.text, std::string(210, 'x'));
      } else {
        // Either code will do, as the cases fail in different ways; what counts is that the read
        // reports an error.
        EXPECT_TRUE(r.error == AERR_BAD_FILE || r.error == AERR_NO_ENTRY)
            << apiErrorName(r.error);
      }
      area->opTable->msgHash(area, n);  // must not crash either
    }
    ASSERT_API_OK(area->opTable->areaClose(area));
  }
}

TEST_F(MsgMessageTest, BadMessageHandlesAreRefused) {
  putMessage(dir_.path(), "1.msg");
  ASSERT_NE(open(), nullptr);
  MsgHandle* closed = api().msgOpen(area_, ACCESS_READ, 1);
  ASSERT_NE(closed, nullptr);
  // Copied while the handle is still open, because the original must not be touched after
  // msgClose. Clearing the magic below makes the copy look like a closed handle.
  MsgHandle copy = *closed;  // what a stale pointer would still show
  ASSERT_API_OK(api().msgClose(closed));
  copy.magic = 0;
  char buf[8];
  for (MsgHandle* bad : {static_cast<MsgHandle*>(nullptr), &copy}) {
    apiError = AERR_NONE;
    EXPECT_EQ(api().msgClose(bad), -1);
    EXPECT_EQ(api().msgRead(bad, nullptr, 0, 4, buf, 0, nullptr), -1);
    EXPECT_EQ(api().msgWrite(bad, 0, nullptr, "x", 1, 1, 0, nullptr), -1);
    EXPECT_EQ(api().msgSeek(bad, 1), -1);
    // Position 0 is a valid answer, so msgTell fails with all ones. The two length calls return 0,
    // which only the error code tells from an empty message.
    EXPECT_EQ(api().msgTell(bad), 0xFFFFFFFFu);
    EXPECT_EQ(api().msgTextLength(bad), 0u);
    EXPECT_EQ(api().msgControlLength(bad), 0u);
    EXPECT_API_ERROR(AERR_BAD_HANDLE);
  }
}

}  // namespace
