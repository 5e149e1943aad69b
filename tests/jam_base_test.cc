// The JAM backend on bases it writes and on the independent writer's bases:
// CRC and record bytes, round trips of every subfield kind, header rewrites,
// kills, numbering, creation and damage.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/test_hooks.h"
#include "src/jam/check.h"
#include "src/le.h"
#include "tests/support/jam_testutil.h"

using namespace jamtest;

namespace {

// jamCrcString folds ASCII case, so "John Doe" and "JOHN DOE" give one value, while the bytes 0xF6
// and 0xD6 in the last two rows are not folded and give two. An empty string gives 0xFFFFFFFF.
TEST(JamFormat, CrcAndRecordBytes) {
  struct {
    const char* input;
    uint32_t crc;
  } const cases[] = {{"123456789", 0x340BC6D9}, {"", 0xFFFFFFFF},       {"John Doe", 0x54FCCA8F},
                     {"JOHN DOE", 0x54FCCA8F},  {"All", 0xC4E78E22},    {"Sysop", 0x754FADB6},
                     {"J\xF6rg M\xFCller", 0x5F8553C9}, {"J\xD6RG M\xDCLLER", 0xD1197F1D}};
  for (const auto& c : cases) EXPECT_EQ(jamCrcString(c.input), c.crc) << c.input;

  uint8_t record[JAM_INDEX_RECORD_SIZE];
  // Numbers are stored low byte first whatever the machine's own order: 1024 is 0x400 and comes
  // out as 00 04 00 00.
  encodeJamIndexRecord(JamIndexRecord{0x54FCCA8F, 1024}, record);
  EXPECT_EQ(std::vector<uint8_t>(record, record + 8),
            std::vector<uint8_t>({0x8F, 0xCA, 0xFC, 0x54, 0x00, 0x04, 0x00, 0x00}));
  uint8_t sub[16];
  // An eight-byte head with id 3 and length 8 is followed by the eight name bytes without a NUL,
  // so the returned pointer stands 16 bytes on, where a next subfield would go.
  EXPECT_EQ(putJamSubfield(sub, JAM_SF_RECEIVERNAME, "John Doe", 8), sub + 16);
  EXPECT_EQ(std::vector<uint8_t>(sub, sub + 16),
            hexBytes("03000000080000004a6f686e20446f65"));
  uint8_t lr[JAM_LASTREAD_SIZE];
  encodeJamLastRead(JamLastRead{0x54FCCA8F, 1, 22, 23}, lr);
  EXPECT_EQ(std::vector<uint8_t>(lr, lr + 16), hexBytes("8fcafc54010000001600000017000000"));
  // A subfield whose length runs past the buffer is damage, not a read past it.
  uint32_t pos = 0;
  JamSubfield sf;
  EXPECT_EQ(nextJamSubfield(sub, 15, &pos, &sf), -1);
  // The position is both input and output, so it is set back to 0. Five bytes are too few even for
  // the eight-byte head, so the length must not be read from it.
  pos = 0;
  EXPECT_EQ(nextJamSubfield(sub, 5, &pos, &sf), -1);
}

// Gives each test a new base in its own temporary directory. TearDown runs before the members are
// destroyed, so the area is closed before dir goes away.
class JamBase : public ::testing::Test {
 protected:
  void SetUp() override {
    base = dir.file("area");
    area = openJam(base);
    ASSERT_NE(area, nullptr) << apiErrorName(apiError);
  }
  void TearDown() override {
    // gtest runs TearDown even after a fatal failure in SetUp, and a failed reopen leaves null as
    // well, so there may be nothing to close.
    if (area != nullptr) {
      EXPECT_EQ(area->opTable->areaClose(area), 0);
    }
  }
  // Closing and opening again makes later reads come from the files and not from state kept in the
  // old handle. AREA_MUST_EXIST keeps a lost base from being replaced by a new, empty one.
  void reopen() {
    ASSERT_EQ(area->opTable->areaClose(area), 0);
    area = openJam(base, AREA_MUST_EXIST);
    ASSERT_NE(area, nullptr) << apiErrorName(apiError);
  }
  TempDir dir;
  std::string base;
  AreaHandle* area = nullptr;
};

TEST_F(JamBase, NewBaseIsTheFormatsEmptyBase) {
  EXPECT_EQ(readFileBytes(base + ".jhr").size(), JAM_BASE_HEADER_SIZE);
  for (const char* ext : {".jdt", ".jdx", ".jlr"}) EXPECT_EQ(readFileBytes(base + ext).size(), 0u) << ext;
  JamBaseHeader h = rawBaseHeader(base);
  EXPECT_EQ(h.baseMsgNum, 1u);
  EXPECT_EQ(h.passwordCrc, JAM_NO_CRC);
  EXPECT_EQ(area->messageCount, 0u);
  EXPECT_EQ(area->opTable->nextUid(area), 1u);
  EXPECT_TRUE(checkFindings(base).empty());
  EXPECT_EQ(apiAreaExists(AREA_TYPE_JAM, base.c_str()), 1);
}

// Every subfield kind the API can carry goes in through msgWrite and comes
// back out of msgRead unchanged.
TEST_F(JamBase, EverySubfieldKindRoundTrips) {
  XMSG x = makeHeader("Alice Smith", "John Doe", "Round trip", ATTR_PRIVATE | ATTR_LOCAL);
  x.originAddr = FidoAddress{2, 250, 2, 7};
  x.destAddr = FidoAddress{2, 250, 1, 0};
  x.writtenStamp = DosStamp{0x5B81, 0x52AF};  // 2025-12-01 10:21:30
  // The text has second 31, while the stamp counts in steps of two seconds and holds 30. Both are
  // expected back unchanged, so the odd second must not be lost in storage.
  std::strcpy(x.dateText, "01 Dec 25  10:21:31");
  x.answersUid = 5;
  const std::string control =
      "\1MSGID: 2:250/2.7 12345678\1REPLY: 2:250/1 87654321\1PID: Writer 1.0"
      "\1" "FLAGS DIR IMM\1TZUTC: 0100\1" "CHRS: LATIN-1 2\1" "AREA: FIDO.GENERAL";
  const std::string text =
      "Hi John,\r\rsee you.\r--- Writer\r * Origin: Alice (2:250/2.7)\r"
      "SEEN-BY: 250/1 2 3\rSEEN-BY: 250/4\r\1PATH: 250/2\r\1PATH: 250/1\r";
  ASSERT_API_OK(addMessage(area, x, text, control + "\1INTL 2:250/1 2:250/2\1" "FMPT 7"));
  reopen();
  ReadBack rb = readMessage(area, 1);
  ASSERT_TRUE(rb.opened) << apiErrorName(rb.error);
  EXPECT_EQ(rb.control, control) << "INTL and FMPT live in the addresses";
  EXPECT_EQ(rb.text, text);
  EXPECT_EQ(std::string(rb.header.senderName), "Alice Smith");
  EXPECT_EQ(std::string(rb.header.recipientName), "John Doe");
  EXPECT_EQ(std::string(rb.header.dateText), "01 Dec 25  10:21:31");
  uint32_t attributes = rb.header.attributes, answers = rb.header.answersUid;
  EXPECT_EQ(attributes, ATTR_PRIVATE | ATTR_LOCAL);
  EXPECT_EQ(answers, 5u);
  FidoAddress o = rb.header.originAddr, d = rb.header.destAddr;
  EXPECT_EQ(std::vector<int>({o.zone, o.net, o.node, o.point}), std::vector<int>({2, 250, 2, 7}));
  EXPECT_EQ(std::vector<int>({d.zone, d.net, d.node, d.point}), std::vector<int>({2, 250, 1, 0}));
  DosStamp w = rb.header.writtenStamp;
  EXPECT_EQ(w.dosDate, 0x5B81);
  EXPECT_EQ(w.dosTime, 0x52AF);

  // On disk: the subfields in the tosser's order, SEEN-BY and PATH off the text.
  std::vector<JamIndexRecord> index = rawIndex(base);
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].toCrc, jamCrcString("John Doe"));
  JamMsgHeader h = rawMsgHeader(base, index[0].headerOffset);
  EXPECT_EQ(h.messageNumber, 1u);
  EXPECT_EQ(h.attribute, JAM_ATTR_PRIVATE | JAM_ATTR_LOCAL);
  EXPECT_EQ(h.msgIdCrc, jamCrcString("2:250/2.7 12345678"));
  // The stored text stops where the first SEEN-BY line begins. The SEEN-BY and PATH lines go into
  // subfields, and reading has to put them back behind the text for the comparison above to hold.
  EXPECT_EQ(h.textLength, text.find("SEEN-BY"));
  std::vector<uint8_t> jhr = readFileBytes(base + ".jhr");
  std::vector<uint16_t> ids;
  uint32_t pos = 0;
  JamSubfield sf;
  // The walk starts behind the fixed header and is bounded by subfieldLen. A result of -1 for
  // damage ends the loop just as the normal end does, so a walk cut short shows up as missing ids
  // below.
  while (nextJamSubfield(jhr.data() + index[0].headerOffset + JAM_MSG_HEADER_SIZE, h.subfieldLen,
                         &pos, &sf) == 1) {
    ids.push_back(sf.loId);
  }
  EXPECT_EQ(ids, std::vector<uint16_t>({2, 3, 6, 0, 1, 4, 5, 7, 2003, 2004, 2000, 2000, 2001, 2001,
                                        2002, 2002}));
  EXPECT_TRUE(checkFindings(base).empty());
}

// Texts arrive in pieces (note, then source text); the message exists once
// the declared length is complete, without the NUL other formats end with.
TEST_F(JamBase, TextInPiecesAndTrailingNul) {
  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_CREATE, 0);
  ASSERT_NE(m, nullptr);
  XMSG x = makeHeader("A", "B", "S");
  // The length is passed because the constructor would otherwise stop before the NUL, which is the
  // sixth byte.
  std::string second("body\r\0", 6);
  // The first call carries the header and the declared total of 11 bytes, of which 5 arrive now.
  // The appending call further down brings 6 with the NUL, and 5 + 6 = 11 completes the message.
  ASSERT_API_OK(area->opTable->msgWrite(m, 0, &x, "note\r", 5, 11, 0, nullptr));
  EXPECT_EQ(rawIndex(base).size(), 0u) << "nothing stored before the text is complete";
  ASSERT_API_OK(area->opTable->msgWrite(m, 1, nullptr, second.data(), 6, 0, 0, nullptr));
  EXPECT_EQ(rawIndex(base).size(), 1u);
  // The total has been reached, so one more byte is refused instead of being added to a message
  // already stored.
  EXPECT_EQ(area->opTable->msgWrite(m, 1, nullptr, "x", 1, 0, 0, nullptr), -1);
  EXPECT_API_ERROR(AERR_TOO_BIG);
  ASSERT_API_OK(area->opTable->msgClose(m));
  EXPECT_EQ(readMessage(area, 1).text, "note\rbody\r");
  // A message closed before its declared length is stored with what it got.
  m = area->opTable->msgOpen(area, ACCESS_CREATE, 0);
  ASSERT_API_OK(area->opTable->msgWrite(m, 0, &x, "part", 4, 100, 0, nullptr));
  ASSERT_API_OK(area->opTable->msgClose(m));
  EXPECT_EQ(readMessage(area, 2).text, "part");
  EXPECT_EQ(area->messageCount, 2u);
}

// The received mark changes the Read bit and dateReceived in place and
// nothing else: subfields the API cannot carry stay as stored.
TEST(JamFixtureWrite, ReceivedMarkAndKillKeepEverythingElse) {
  TempDir dir;
  std::string base = copyJamFixture("general", dir);
  AreaHandle* area = openJam(base, AREA_MUST_EXIST);
  ASSERT_NE(area, nullptr);
  ApiTable* ops = area->opTable;
  std::vector<uint8_t> before = readFileBytes(base + ".jhr");
  // Uids here run 20 ahead of the numbers: seven messages hold 21 to 27, so 23 is number 3 and the
  // one added near the end gets 28.
  uint32_t n = ops->uidToNumber(area, 23, MATCH_EXACT);  // the message with id 9999
  MsgHandle* m = ops->msgOpen(area, ACCESS_READWRITE, n);
  ASSERT_NE(m, nullptr);
  XMSG x;
  // msgWrite takes a whole XMSG, so the header is read first and one bit changed in it. Null text
  // with zero lengths then makes the write a header-only one.
  ASSERT_GE(ops->msgRead(m, &x, 0, 0, nullptr, 0, nullptr), 0);
  x.attributes |= ATTR_RECEIVED;
  ASSERT_API_OK(ops->msgWrite(m, 0, &x, nullptr, 0, 0, 0, nullptr));
  ASSERT_API_OK(ops->msgClose(m));
  std::vector<uint8_t> after = readFileBytes(base + ".jhr");
  // Equal size shows that the header was rewritten where it stands and not appended as a new copy.
  // The byte comparison below also needs both buffers equally long.
  ASSERT_EQ(after.size(), before.size());
  const uint32_t at = 1487;  // 23's header
  std::vector<size_t> changed;
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i] != before[i]) changed.push_back(i);
  }
  for (size_t i : changed) {
    // Bytes 8 to 11 of the file are the base's change counter; the other two ranges are
    // dateReceived and the attribute in 23's header. A change outside these three is a failure.
    bool modCounter = i >= 8 && i < 12;
    bool received = i >= at + 40 && i < at + 44;
    bool attribute = i >= at + MSG_ATTRIBUTE && i < at + MSG_ATTRIBUTE + 4;
    EXPECT_TRUE(modCounter || received || attribute) << "byte " << i;
  }
  JamMsgHeader h = rawMsgHeader(base, at);
  EXPECT_EQ(h.attribute, 0x1000010u | JAM_ATTR_READ);
  EXPECT_NE(h.dateReceived, 0u);
  EXPECT_EQ(rawBaseHeader(base).modCounter, 32u);
  EXPECT_EQ(ops->msgHash(area, n) & 0x80000000u, 0x80000000u);

  // The kill: Deleted bit, index CRC cleared, offset kept, activeMsgs down.
  ASSERT_API_OK(ops->msgKill(area, n));
  EXPECT_EQ(rawMsgHeader(base, at).attribute, 0x1000010u | JAM_ATTR_READ | JAM_ATTR_DELETED);
  // Message numbers start at 1 and the records at 0. The record of a killed message keeps its
  // place, so the numbers after it do not shift.
  JamIndexRecord r = rawIndex(base)[n - 1];
  EXPECT_EQ(r.toCrc, JAM_NO_CRC);
  EXPECT_EQ(r.headerOffset, at);
  EXPECT_EQ(rawBaseHeader(base).activeMsgs, 5u);
  EXPECT_EQ(ops->uidToNumber(area, 23, MATCH_EXACT), 0u);
  EXPECT_EQ(readMessage(area, n).error, AERR_NO_ENTRY);
  EXPECT_EQ(ops->msgKill(area, n), -1);
  EXPECT_API_ERROR(AERR_NO_ENTRY);
  // Numbers stay: the next message is still number n + 1, and new ones go on.
  EXPECT_EQ(ops->numberToUid(area, n + 1), 24u);
  ASSERT_API_OK(addMessage(area, "Sysop"));
  EXPECT_EQ(ops->numberToUid(area, area->messageCount), 28u);
  EXPECT_EQ(ops->areaClose(area), 0);
  EXPECT_TRUE(checkFindings(base).empty());
}

// A header-only write that changes a name moves the header when the
// subfields change size: new copy, index pointed at it, old copy Deleted
// with text length 0. ACCESS_CREATE with a number replaces the message.
TEST_F(JamBase, RenameMovesTheHeaderAndReplaceKeepsTheNumber) {
  ASSERT_API_OK(addMessage(area, "Bob", "Text one.\r"));
  ASSERT_API_OK(addMessage(area, "Carol", "Text two.\r"));
  uint32_t oldOffset = rawIndex(base)[0].headerOffset;
  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_READWRITE, 1);
  ASSERT_NE(m, nullptr);
  XMSG x;
  ASSERT_GE(area->opTable->msgRead(m, &x, 0, 0, nullptr, 0, nullptr), 0);
  // The name grows from 3 to 17 characters, so the receiver subfield changes size and the header
  // can no longer be rewritten in place.
  std::strcpy(x.recipientName, "Robert Longername");
  ASSERT_API_OK(area->opTable->msgWrite(m, 0, &x, nullptr, 0, 0, 0, nullptr));
  ASSERT_API_OK(area->opTable->msgClose(m));
  JamIndexRecord r = rawIndex(base)[0];
  EXPECT_NE(r.headerOffset, oldOffset);
  EXPECT_EQ(r.toCrc, jamCrcString("Robert Longername"));
  JamMsgHeader old = rawMsgHeader(base, oldOffset);
  EXPECT_EQ(old.attribute & JAM_ATTR_DELETED, JAM_ATTR_DELETED);
  // Length 0 takes the text away from the old header, so the two copies do not both claim the same
  // bytes of the .jdt. The text itself is still read through the new header.
  EXPECT_EQ(old.textLength, 0u);
  ReadBack rb = readMessage(area, 1);
  EXPECT_EQ(std::string(rb.header.recipientName), "Robert Longername");
  EXPECT_EQ(rb.text, "Text one.\r");

  m = area->opTable->msgOpen(area, ACCESS_CREATE, 2);
  ASSERT_NE(m, nullptr);
  XMSG y = makeHeader("Dave", "Erin", "New subject");
  ASSERT_API_OK(area->opTable->msgWrite(m, 0, &y, "Replaced.\r", 10, 10, 0, nullptr));
  ASSERT_API_OK(area->opTable->msgClose(m));
  // A replacement keeps the number, the uid and the message count; activeMsgs stays at 2, since
  // one message goes and one comes.
  EXPECT_EQ(area->messageCount, 2u);
  rb = readMessage(area, 2);
  EXPECT_EQ(std::string(rb.header.recipientName), "Erin");
  EXPECT_EQ(rb.text, "Replaced.\r");
  EXPECT_EQ(area->opTable->numberToUid(area, 2), 2u);
  EXPECT_EQ(rawBaseHeader(base).activeMsgs, 2u);
  EXPECT_TRUE(checkFindings(base).empty());
}

TEST(JamArea, UpperCaseNamesUnfinishedCreateAndDelete) {
  initApi();
  TempDir dir;
  std::string src = copyJamFixture("general", dir);
  std::string base = dir.file("upper");
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    std::string upper = ext;
    // The extension is changed to upper case while the base name stays as it is. The cast is
    // needed because toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    writeFileBytes(base + upper, readFileBytes(src + ext));
  }
  AreaHandle* area = openJam(base, AREA_MUST_EXIST);
  ASSERT_NE(area, nullptr) << apiErrorName(apiError);
  EXPECT_EQ(area->messageCount, 7u);
  EXPECT_EQ(area->opTable->areaClose(area), 0);
  EXPECT_EQ(apiDeleteArea(base.c_str(), AREA_TYPE_JAM), 1);
  EXPECT_EQ(apiAreaExists(AREA_TYPE_JAM, base.c_str()), 0);

  // A .jhr left empty by a creation that never finished: not there for a
  // reader, finished by the next creator.
  std::string torn = dir.file("torn");
  writeFileBytes(torn + ".jhr", {});
  EXPECT_EQ(openJam(torn, AREA_MUST_EXIST), nullptr);
  EXPECT_API_ERROR(AERR_NO_ENTRY);
  area = openJam(torn, AREA_OPEN_OR_MAKE);
  ASSERT_NE(area, nullptr) << apiErrorName(apiError);
  EXPECT_EQ(area->opTable->areaClose(area), 0);
  EXPECT_TRUE(checkFindings(torn).empty());

  // Something that is no JAM base is never made into one.
  std::string other = dir.file("other");
  // This .jhr is not empty, so unlike the torn one it cannot pass for an unfinished creation. The
  // open has to fail even with AREA_OPEN_OR_MAKE, and without writing to the file.
  writeFileBytes(other + ".jhr", std::vector<uint8_t>(2000, 'x'));
  writeFileBytes(other + ".jdx", std::vector<uint8_t>(8, 1));
  EXPECT_EQ(openJam(other, AREA_OPEN_OR_MAKE), nullptr);
  EXPECT_API_ERROR(AERR_BAD_FILE);
  EXPECT_EQ(readFileBytes(other + ".jhr"), std::vector<uint8_t>(2000, 'x'));
}

// Damage in one header costs that message, never the base, a crash or a
// change to what was fine.
TEST(JamDamage, OneDamagedHeaderCostsOnlyItsMessage) {
  // A row patches one 32-bit value, in message 22's header or in its index record: .jdx records
  // are eight bytes long, so the second starts at 8 and has its header offset at 12. The huge
  // lengths would wrap in a 32-bit sum: 1240 + 0xFFFFFF91 gives 1129, which looks like a place
  // inside the file.
  struct Case {
    const char* what;
    uint32_t fileOffsetInHeader;  // relative to message 22's header, or absolute with `absolute`
    uint32_t value;
    const char* file;
    bool absolute;
    uint16_t openError;  // of message 22 (0: opens)
  } const cases[] = {
      {"subfieldLen past the .jhr", MSG_SUBFIELD_LEN, 0xFFFFFF91u, ".jhr", false, AERR_BAD_FILE},
      {"subfieldLen cuts a subfield", MSG_SUBFIELD_LEN, 10, ".jhr", false, AERR_BAD_FILE},
      {"textLength past the .jdt", MSG_TEXT_LENGTH, 0xFFFFFFF2u, ".jhr", false, AERR_BAD_FILE},
      {"textOffset past the .jdt", MSG_TEXT_OFFSET, 0x7FFFFFF0u, ".jhr", false, AERR_BAD_FILE},
      {"signature", 0, 0x12345678u, ".jhr", false, AERR_BAD_FILE},
      {"header offset in the base header", 12, 16, ".jdx", true, AERR_BAD_FILE},
      {"header offset past the .jhr", 12, 0x7FFFFFF0u, ".jdx", true, AERR_BAD_FILE},
      {"deleted with nonsense lengths", MSG_ATTRIBUTE, 0x81000010u, ".jhr", false, AERR_NO_ENTRY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string base = copyJamFixture("general", dir);
    const uint32_t header22 = 1240;
    patchLe32(base + c.file, c.absolute ? c.fileOffsetInHeader : header22 + c.fileOffsetInHeader,
              c.value);
    // This row needs a second patch, and a Case holds one. With both in place, AERR_NO_ENTRY is
    // expected, so the Deleted bit has to decide before the bad length is looked at.
    if (std::string(c.what) == "deleted with nonsense lengths") {
      patchLe32(base + ".jhr", header22 + MSG_SUBFIELD_LEN, 0xFFFFFF91u);
    }
    // Taken after the patches, so the comparison at the end also demands that the damaged bytes
    // themselves are left as they are.
    std::vector<uint8_t> jhr = readFileBytes(base + ".jhr");
    AreaHandle* area = openJam(base, AREA_MUST_EXIST);
    ASSERT_NE(area, nullptr) << apiErrorName(apiError);
    ReadBack rb = readMessage(area, 2);
    EXPECT_FALSE(rb.opened);
    EXPECT_EQ(rb.error, c.openError) << apiErrorName(rb.error);
    for (uint32_t n : {1u, 3u, 5u, 6u, 7u}) EXPECT_TRUE(readMessage(area, n).opened) << n;
    ASSERT_API_OK(addMessage(area, "Someone"));
    EXPECT_TRUE(readMessage(area, 8).opened);
    EXPECT_EQ(area->opTable->areaClose(area), 0);
    std::vector<uint8_t> after = readFileBytes(base + ".jhr");
    // The added message made the file longer, so it is cut back to the old size. Bytes 8 to 15 are
    // copied over because adding a message rightly changes both counters there.
    after.resize(jhr.size());
    for (size_t i = 8; i < 16; ++i) after[i] = jhr[i];  // modCounter, activeMsgs
    EXPECT_EQ(after, jhr) << "nothing that was there changed";
  }
  // Damage to the base itself refuses the base.
  for (uint32_t offset : {0u, 20u}) {
    TempDir dir;
    std::string base = copyJamFixture("general", dir);
    // Offset 0 holds the signature and offset 20 baseMsgNum, on which the numbering of the whole
    // base rests.
    patchLe32(base + ".jhr", offset, 0);
    EXPECT_EQ(openJam(base, AREA_MUST_EXIST), nullptr);
    EXPECT_API_ERROR(AERR_BAD_FILE);
  }
}

}  // namespace

namespace {

// Every write and set-length an operation makes is failed in turn (as an
// error and as a short write): the operation reports the failure or has
// its effect, the other messages are untouched, and the base stays sound
// for the next writer.
TEST(JamFaults, EveryWriteOfEveryUpdateFailedInTurn) {
  if (!testHooksEnabled()) GTEST_SKIP() << "built without ZAMP_TEST_HOOKS";
  // run makes one update and done looks for its effect by reading the message back. The updates
  // touch message 1, 2 or a new 8, which is why the test can demand that 3 to 7 keep their texts.
  struct Op {
    const char* name;
    int (*run)(AreaHandle*);  // 0 on success
    bool (*done)(AreaHandle*);
  };
  // Static, so the lambdas in the table can use it without a capture; a lambda with captures would
  // not convert to the function pointers in Op. The same holds for rewrite.
  static auto header = [](AreaHandle* a, uint32_t n, XMSG* x) {
    MsgHandle* m = a->opTable->msgOpen(a, ACCESS_READWRITE, n);
    if (m == nullptr || a->opTable->msgRead(m, x, 0, 0, nullptr, 0, nullptr) < 0) return (MsgHandle*)nullptr;
    return m;
  };
  static auto rewrite = [](AreaHandle* a, bool rename) {
    XMSG x;
    MsgHandle* m = header(a, 1, &x);
    if (m == nullptr) return -1;
    x.attributes |= ATTR_RECEIVED;
    if (rename) std::strcpy(x.recipientName, "Somebody With A Long Name");
    int r = a->opTable->msgWrite(m, 0, &x, nullptr, 0, 0, 0, nullptr);
    // The message is closed even when the write failed, and a failed close turns a successful
    // write into a failure.
    return a->opTable->msgClose(m) == 0 ? r : -1;
  };
  const Op ops[] = {
      {"add", [](AreaHandle* a) { return int(addMessage(a, makeHeader("F", "John Doe", "added"), "Text.\rSEEN-BY: 1/1\r")); },
       [](AreaHandle* a) { return readMessage(a, 8).opened; }},
      {"mark", [](AreaHandle* a) { return rewrite(a, false); },
       [](AreaHandle* a) { uint32_t at = readMessage(a, 1).header.attributes; return (at & ATTR_RECEIVED) != 0; }},
      {"move", [](AreaHandle* a) { return rewrite(a, true); },
       [](AreaHandle* a) { return std::string(readMessage(a, 1).header.recipientName) != "John Doe"; }},
      {"kill", [](AreaHandle* a) { return int(a->opTable->msgKill(a, 1)); },
       [](AreaHandle* a) { return !readMessage(a, 1).opened; }},
      {"replace", [](AreaHandle* a) {
         MsgHandle* m = a->opTable->msgOpen(a, ACCESS_CREATE, 2);
         XMSG x = makeHeader("R", "Replaced", "new");
         int r = m ? a->opTable->msgWrite(m, 0, &x, "New.\r", 5, 5, 0, nullptr) : -1;
         return m && a->opTable->msgClose(m) == 0 ? r : -1; },
       [](AreaHandle* a) { return readMessage(a, 2).text == "New.\r"; }},
  };
  for (const Op& op : ops) {
    // How many calls the operation makes.
    uint32_t calls;
    {
      TempDir dir;
      AreaHandle* a = openJam(copyJamFixture("general", dir), AREA_MUST_EXIST);
      ASSERT_NE(a, nullptr);
      // Armed with call number 0, no call fails and the calls are just counted. The count is taken
      // before areaClose, so writes made while closing are not part of it.
      faultArm(FAULT_WRITE | FAULT_SET_LENGTH, 0, FAULT_EIO);
      ASSERT_EQ(op.run(a), 0) << op.name;
      calls = faultCallCount();
      faultDisarm();
      EXPECT_EQ(a->opTable->areaClose(a), 0);
    }
    // With a count of 0 the loop below would run no case and the test would pass without having
    // tested anything.
    ASSERT_GT(calls, 0u) << op.name;
    // Calls are numbered from 1, and each is failed in both ways on a new copy of the fixture. An
    // operation that makes 3 calls is therefore run 6 times, and no run sees the damage of
    // another.
    for (uint32_t nth = 1; nth <= calls; ++nth) {
      for (FaultKind kind : {FAULT_EIO, FAULT_SHORT}) {
        SCOPED_TRACE(std::string(op.name) + " call " + std::to_string(nth) +
                     (kind == FAULT_SHORT ? " short" : " eio"));
        TempDir dir;
        std::string base = copyJamFixture("general", dir);
        AreaHandle* a = openJam(base, AREA_MUST_EXIST);
        ASSERT_NE(a, nullptr);
        std::vector<std::string> before;
        for (uint32_t n = 3; n <= 7; ++n) before.push_back(readMessage(a, n).text);
        faultArm(FAULT_WRITE | FAULT_SET_LENGTH, nth, kind);
        int result = op.run(a);
        faultDisarm();
        // A reported failure may leave the effect there or not, so done is checked just for a
        // reported success, which must not hide a lost write.
        if (result == 0) {
          EXPECT_TRUE(op.done(a));
        }
        for (uint32_t n = 3; n <= 7; ++n) EXPECT_EQ(readMessage(a, n).text, before[n - 3]) << n;
        ASSERT_API_OK(addMessage(a, "Next"));
        EXPECT_EQ(a->opTable->areaClose(a), 0);
        for (const std::string& f : checkFindings(base)) {
          // rfind with position 0 tests for a prefix. A finding about activeMsgs is accepted, as
          // the counter may be off after a failed update; another kind of finding fails the test.
          EXPECT_EQ(f.rfind("activeMsgs", 0), 0u) << f;
        }
      }
    }
  }
}

}  // namespace
