// *.MSG areas: the directory scan, numbering, kills, the high-water message,
// open modes, existence and removal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "src/le.h"
#include "src/msgdir/format.h"
#include "src/squish/format.h"
#include "tests/support/msg_testutil.h"
#include "tests/support/testutil.h"

namespace fs = std::filesystem;

namespace {

// The name fills both the sender and the recipient field of a high-water message. Each \xFF escape
// ends by itself because 'S' and '|' are not hex digits; a letter from A to F there would be read
// as part of it.
const std::string HIGH_WATER_NAME("-=|\xFFSquishMail\xFF|=-");

// Writes a high-water message holding `markUid` as "<dir>/<name>".
void putHighWater(const std::string& dir, const std::string& name, uint16_t markUid) {
  MsgFileHeader h = msgHeader(HIGH_WATER_NAME, HIGH_WATER_NAME, "High wadda' mark");
  // The mark travels in answersUid, the word at offset 184 that markInFile reads back. It is a
  // uid, the number in a file name, not a message number.
  h.answersUid = markUid;
  h.attribute = 0x10D;
  // The explicit length keeps the final NUL: six letters, CR and NUL make 8 bytes. Built from the
  // bare literal, the string would end before the NUL.
  writeFileBytes(dir + "/" + name, msgFileBytes(h, std::string("NOECHO\r\0", 8)));
}

// Takes the little-endian word at offset 184. A file shorter than the 190-byte header gives
// 0xFFFF, which no test here expects, so a cut file fails the comparison instead of being read
// past its end.
uint16_t markInFile(const std::string& path) {
  std::vector<uint8_t> bytes = readFileBytes(path);
  return bytes.size() >= MSG_HEADER_SIZE ? getLe16(bytes.data() + 184) : 0xFFFF;
}

// Gives each test its own directory and keeps one open area in area_. Files that the scan should
// find are put into dir_ before open(). area_ stays set until close() succeeds, and TearDown
// closes what is left.
class MsgAreaTest : public ::testing::Test {
 protected:
  void SetUp() override { apiFallbackZone = 0; }
  // Runs before dir_ is destroyed, so the area can still write its files while closing. A message
  // left open makes areaClose return -1, which shows up here as a failure.
  void TearDown() override {
    if (area_ != nullptr) {
      EXPECT_EQ(area_->opTable->areaClose(area_), 0);
    }
  }
  // The example area: 1.msg, 3.msg, 10.msg, and 7.msg of 100 bytes.
  void makeExample() {
    putMessage(dir_.path(), "1.msg", "One");
    putMessage(dir_.path(), "3.msg", "Three");
    putMessage(dir_.path(), "10.msg", "Ten");
    putFiller(dir_.file("7.msg"), 100);
  }
  // Overwrites area_, so an area that is already open has to be closed first. gtest's fatal ASSERT
  // macros need a function returning void, hence EXPECT here and an ASSERT_NE around the call in
  // the tests.
  AreaHandle* open(uint16_t type = AREA_TYPE_MSGDIR) {
    area_ = openMsgArea(dir_.path(), AREA_MUST_EXIST, type);
    EXPECT_NE(area_, nullptr) << apiErrorName(apiError);
    return area_;
  }
  int16_t close() {
    int16_t rc = area_->opTable->areaClose(area_);
    if (rc == 0) area_ = nullptr;
    return rc;
  }
  const ApiTable& api() { return *area_->opTable; }

  TempDir dir_;
  AreaHandle* area_ = nullptr;
};

TEST_F(MsgAreaTest, ScanBuildsTheSortedUidTable) {
  makeExample();
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(uidsOf(area_), (std::vector<uint32_t>{1, 3, 10}));
  EXPECT_EQ(area_->messageCount, 3u);
  EXPECT_EQ(area_->highMessage, 10u);
  // All ones means that the mark has not been loaded; opening alone does not read it. After
  // highWaterGet the field holds a uid, or 0 without a mark.
  EXPECT_EQ(area_->highWater, 0xFFFFFFFFu);
  EXPECT_EQ(area_->headerSize, XMSG_SIZE);
  EXPECT_EQ(area_->areaType, 0);
  EXPECT_EQ(area_->echoFlag, 0);
  EXPECT_EQ(api().numberToUid(area_, 0), 0u);
  EXPECT_EQ(api().numberToUid(area_, 4), 0xFFFFFFFFu);
}

// Four of the ten names become messages. The extension matches in any case, leading zeros drop
// out, and numbers are cut to 16 bits: 70000 - 65536 = 4464. Zero, negative and non-numeric names,
// other extensions and directories are left out.
TEST_F(MsgAreaTest, FileNamesInAnyCaseWithZerosAndBeyondSixteenBits) {
  putMessage(dir_.path(), "2.MSG", "Upper");
  putMessage(dir_.path(), "0012.msg", "Zeros");
  putMessage(dir_.path(), "70000.msg", "Wide");  // 70000 cut to 16 bits: 4464
  putMessage(dir_.path(), "5.Msg", "Mixed");
  putMessage(dir_.path(), "0.msg");
  putMessage(dir_.path(), "abc.msg");
  putMessage(dir_.path(), "-4.msg");
  putMessage(dir_.path(), "8.txt");
  putMessage(dir_.path(), "9.msg.bak");
  fs::create_directory(dir_.file("6.msg"));
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(uidsOf(area_), (std::vector<uint32_t>{2, 5, 12, 4464}));
  EXPECT_EQ(area_->highMessage, 4464u);

  // The names stand in uid order, not in the order of writing. Message 4 has to open 70000.msg
  // although its uid is 4464, so a path rebuilt from the uid would miss the file.
  const char* names[] = {"Upper", "Mixed", "Zeros", "Wide"};
  for (uint32_t n = 1; n <= 4; ++n) {
    ReadMessage r = readMessage(area_, n);
    ASSERT_TRUE(r.ok) << "message " << n << " " << apiErrorName(apiError);
    EXPECT_STREQ(r.header.recipientName, names[n - 1]);
  }
  // Killing removes the file under its own name.
  ASSERT_API_OK(api().msgKill(area_, 1));
  EXPECT_FALSE(fs::exists(dir_.file("2.MSG")));
}

TEST_F(MsgAreaTest, AFileSeenTwiceIsOneMessage) {
  putMessage(dir_.path(), "3.msg", "Lower");
  putMessage(dir_.path(), "0003.msg", "Zeros");
  putMessage(dir_.path(), "4.msg", "Four");
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(uidsOf(area_), (std::vector<uint32_t>{3, 4}));
  EXPECT_STREQ(readMessage(area_, 1).header.recipientName, "Lower");
}

TEST_F(MsgAreaTest, UidToNumberInEveryMode) {
  makeExample();
  ASSERT_NE(open(), nullptr);
  // Each row holds a uid and the number expected in each mode, for uids 1, 3 and 10. Uid 2 falls
  // in a gap: no exact match, message 1 below, message 2 above. Uid 11 lies past the end, where
  // MATCH_ABOVE falls back to the last message, 3.
  struct Case {
    uint32_t uid;
    uint32_t exact, below, above;
  } cases[] = {
      {0, 0, 0, 0},   {1, 1, 1, 1},   {2, 0, 1, 2},   {3, 2, 2, 2},
      {5, 0, 2, 3},   {10, 3, 3, 3},  {11, 0, 3, 3},  {0xFFFFFFFF, 0, 3, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(api().uidToNumber(area_, c.uid, MATCH_EXACT), c.exact) << "uid " << c.uid;
    EXPECT_EQ(api().uidToNumber(area_, c.uid, MATCH_BELOW), c.below) << "uid " << c.uid;
    EXPECT_EQ(api().uidToNumber(area_, c.uid, MATCH_ABOVE), c.above) << "uid " << c.uid;
  }
}

TEST_F(MsgAreaTest, EmptyAreaNumbering) {
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(area_->messageCount, 0u);
  EXPECT_EQ(api().uidToNumber(area_, 5, MATCH_ABOVE), 0u);
  EXPECT_EQ(api().uidToNumber(area_, 5, MATCH_BELOW), 0u);
  EXPECT_EQ(api().highWaterGet(area_), 0u);
  EXPECT_EQ(api().nextUid(area_), 0u);
  EXPECT_API_ERROR(AERR_NO_LOCK);
  EXPECT_EQ(api().areaLock(area_), 0);
  EXPECT_EQ(api().areaUnlock(area_), 0);
}

TEST_F(MsgAreaTest, KillRemovesTheFileAndClosesUpTheNumbers) {
  makeExample();
  ASSERT_NE(open(), nullptr);
  // Message 3 is uid 10. Killing message 2 shifts it down, so the current number must drop to 2 to
  // stay on the same message.
  area_->currentMessage = 3;
  ASSERT_API_OK(api().msgKill(area_, 2));
  EXPECT_FALSE(fs::exists(dir_.file("3.msg")));
  EXPECT_EQ(uidsOf(area_), (std::vector<uint32_t>{1, 10}));
  EXPECT_EQ(area_->highMessage, 10u);
  EXPECT_EQ(area_->currentMessage, 2u);
  ASSERT_API_OK(api().msgKill(area_, 2));
  EXPECT_EQ(area_->highMessage, 1u);

  EXPECT_EQ(api().msgKill(area_, 0), -1);
  EXPECT_API_ERROR(AERR_NO_ENTRY);
  EXPECT_EQ(api().msgKill(area_, 2), -1);
  EXPECT_API_ERROR(AERR_NO_ENTRY);

  // A file another program removed already: the table stays as it was.
  fs::remove(dir_.file("1.msg"));
  EXPECT_EQ(api().msgKill(area_, 1), -1);
  EXPECT_API_ERROR(AERR_NO_ENTRY);
  EXPECT_EQ(uidsOf(area_), (std::vector<uint32_t>{1}));
}

TEST_F(MsgAreaTest, HighWaterIsReadFromMessageOneAndWrittenAtClose) {
  putHighWater(dir_.path(), "1.msg", 3);
  putMessage(dir_.path(), "2.msg");
  putMessage(dir_.path(), "3.msg");
  putMessage(dir_.path(), "5.msg");
  apiFallbackZone = 2;
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(api().highWaterGet(area_), 3u);  // uid 3 is message 3
  EXPECT_EQ(area_->highWater, 3u);
  EXPECT_EQ(area_->currentMessage, 0u);  // loading the mark opens nothing for the caller
  ASSERT_API_OK(api().highWaterSet(area_, 2));
  // The argument is a message number, not a uid. The area holds four messages, so 5 is refused
  // even though uid 5 exists.
  EXPECT_EQ(api().highWaterSet(area_, 5), -1);
  EXPECT_API_ERROR(AERR_NO_ENTRY);
  ASSERT_API_OK(close());

  // A fresh high-water message, laid out as other programs write it.
  std::vector<uint8_t> bytes = readFileBytes(dir_.file("1.msg"));
  std::vector<uint8_t> reference = readFileBytes(fixturesDir() + "/msg/netmail/1.msg");
  ASSERT_EQ(bytes.size(), reference.size());
  // The text after the header must match byte for byte. Bytes 144 to 189 are left out, since the
  // date string, the stamps and the mark need not agree with the reference; some of them are
  // checked below.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 190, bytes.end()),
            std::vector<uint8_t>(reference.begin() + 190, reference.end()));
  EXPECT_EQ(std::memcmp(bytes.data(), reference.data(), 144), 0);  // names and subject
  EXPECT_EQ(getLe16(bytes.data() + 184), 2);                        // the mark
  EXPECT_EQ(getLe16(bytes.data() + 186), 0x10D);
  // A stamp stores its date word first, so the time starts two bytes in. Shifting by 11 leaves the
  // hour, on which both stamps must agree; minutes and seconds are not compared.
  EXPECT_EQ(getLe16(bytes.data() + 176 + 2) >> 11, getLe16(bytes.data() + 180 + 2) >> 11);

  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(api().highWaterGet(area_), 2u);
  // Closing without a change writes nothing.
  fs::remove(dir_.file("1.msg"));
  ASSERT_API_OK(close());
  EXPECT_FALSE(fs::exists(dir_.file("1.msg")));
}

// Here 1.msg is mail, not a high-water message, so there is no mark to load and no place to store
// one. Setting a mark still succeeds, but the close leaves the file as it was, in netmail and echo
// areas alike.
TEST_F(MsgAreaTest, AnOrdinaryFirstMessageIsNeverOverwritten) {
  putMessage(dir_.path(), "1.msg", "Ordinary");
  putMessage(dir_.path(), "2.msg");
  std::vector<uint8_t> before = readFileBytes(dir_.file("1.msg"));
  // The cast is needed because | promotes its operands to int, and the elements of this braced
  // list must share one type.
  for (uint16_t type : {AREA_TYPE_MSGDIR, static_cast<uint16_t>(AREA_TYPE_MSGDIR | AREA_TYPE_ECHO)}) {
    ASSERT_NE(open(type), nullptr);
    EXPECT_EQ(api().highWaterGet(area_), 0u);
    EXPECT_EQ(area_->highWater, 0u);
    ASSERT_API_OK(api().highWaterSet(area_, 2));
    ASSERT_API_OK(close());
    EXPECT_EQ(readFileBytes(dir_.file("1.msg")), before);
  }
}

TEST_F(MsgAreaTest, EchoAreaWithoutMessageOneGetsAFreshHighWaterMessage) {
  putMessage(dir_.path(), "2.msg", "Two");
  putMessage(dir_.path(), "3.msg", "Three");
  ASSERT_NE(open(), nullptr);  // netmail: no high-water message is made up
  ASSERT_API_OK(api().highWaterSet(area_, 2));
  ASSERT_API_OK(close());
  EXPECT_FALSE(fs::exists(dir_.file("1.msg")));

  ASSERT_NE(open(AREA_TYPE_MSGDIR | AREA_TYPE_ECHO), nullptr);
  ASSERT_API_OK(api().highWaterSet(area_, 2));
  ASSERT_API_OK(close());
  // Message 2 was set, but the file holds its uid: with 2.msg and 3.msg, message 2 is uid 3.
  EXPECT_EQ(markInFile(dir_.file("1.msg")), 3);
  ASSERT_NE(open(AREA_TYPE_MSGDIR | AREA_TYPE_ECHO), nullptr);
  // The new 1.msg counts as a message and pushes the others up by one, so uid 3, message 2 before,
  // is now message 3.
  EXPECT_EQ(uidsOf(area_), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(api().highWaterGet(area_), 3u);
  EXPECT_STREQ(readMessage(area_, 2).header.recipientName, "Two");
}

// The mark is a uid: it stays on its message while others are killed and
// moves to the message before it only when its own message goes.
TEST_F(MsgAreaTest, KillMovesTheMarkOnlyWithItsMessage) {
  putHighWater(dir_.path(), "1.msg", 5);
  for (const char* name : {"2.msg", "3.msg", "5.msg", "6.msg"}) putMessage(dir_.path(), name);
  ASSERT_NE(open(), nullptr);
  ASSERT_API_OK(api().msgKill(area_, 5));  // above the mark
  EXPECT_EQ(api().highWaterGet(area_), 4u);
  EXPECT_EQ(area_->highMessage, 5u);
  ASSERT_API_OK(api().msgKill(area_, 3));  // below the mark: uid 5 is now message 3
  EXPECT_EQ(area_->highWater, 5u);
  EXPECT_EQ(api().highWaterGet(area_), 3u);
  ASSERT_API_OK(close());
  EXPECT_EQ(markInFile(dir_.file("1.msg")), 5);  // unchanged, so not rewritten

  ASSERT_NE(open(), nullptr);
  // No highWaterGet has run since this reopening, so the kill itself must load the mark; otherwise
  // it could not move from uid 5 to uid 2.
  ASSERT_API_OK(api().msgKill(area_, 3));  // the marked message itself
  EXPECT_EQ(area_->highWater, 2u);
  EXPECT_EQ(api().highWaterGet(area_), 2u);
  ASSERT_API_OK(close());
  EXPECT_EQ(markInFile(dir_.file("1.msg")), 2);
}

// Once 1.msg is gone, uid 2 is message 1. The mark belongs in the file 1.msg, not in whichever
// message comes first, so the close must leave 2.msg alone and, in a netmail area, make no new
// 1.msg.
TEST_F(MsgAreaTest, KillingTheHighWaterMessageKeepsOrdinaryMessagesSafe) {
  putHighWater(dir_.path(), "1.msg", 3);
  putMessage(dir_.path(), "2.msg", "Two");
  putMessage(dir_.path(), "3.msg", "Three");
  std::vector<uint8_t> two = readFileBytes(dir_.file("2.msg"));
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(api().highWaterGet(area_), 3u);
  ASSERT_API_OK(api().msgKill(area_, 1));
  EXPECT_EQ(area_->highWater, 3u);  // still on uid 3, now message 2
  EXPECT_EQ(api().highWaterGet(area_), 2u);
  ASSERT_API_OK(close());
  EXPECT_EQ(readFileBytes(dir_.file("2.msg")), two);
  EXPECT_FALSE(fs::exists(dir_.file("1.msg")));
}

TEST_F(MsgAreaTest, CloseRefusesWhileMessagesAreOpen) {
  makeExample();
  ASSERT_NE(open(), nullptr);
  MsgHandle* msg = api().msgOpen(area_, ACCESS_READ, 2);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(api().areaClose(area_), -1);
  EXPECT_API_ERROR(AERR_OPEN_MESSAGES);
  EXPECT_EQ(area_->magic, AREA_MAGIC);
  ASSERT_API_OK(api().msgClose(msg));
  ASSERT_API_OK(close());
}

TEST_F(MsgAreaTest, MsgHashIsTheRecipientHashWithTheReceivedBit) {
  MsgFileHeader h = msgHeader("Someone", "John Doe", "Hi");
  writeFileBytes(dir_.file("1.msg"), msgFileBytes(h, std::string("x\0", 2)));
  h.attribute = static_cast<uint16_t>(ATTR_RECEIVED);
  writeFileBytes(dir_.file("2.msg"), msgFileBytes(h, std::string("x\0", 2)));
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(api().msgHash(area_, 1), hashName("John Doe"));
  EXPECT_EQ(api().msgHash(area_, 2), hashName("John Doe") | HASH_RECEIVED_BIT);
  EXPECT_EQ(api().msgHash(area_, 3), 0u);
  EXPECT_EQ(area_->currentMessage, 0u);
}

TEST_F(MsgAreaTest, BadHandlesAreRefused) {
  makeExample();
  ASSERT_NE(open(), nullptr);
  const ApiTable table = api();
  AreaHandle fake;
  std::memset(&fake, 0, sizeof fake);
  for (AreaHandle* bad : {static_cast<AreaHandle*>(nullptr), &fake}) {
    apiError = AERR_NONE;
    EXPECT_EQ(table.areaClose(bad), -1);
    EXPECT_API_ERROR(AERR_BAD_HANDLE);
    EXPECT_EQ(table.msgOpen(bad, ACCESS_READ, 1), nullptr);
    EXPECT_EQ(table.msgKill(bad, 1), -1);
    // The numbering calls, for which 0 is an ordinary answer, fail with all ones; nextUid and
    // msgHash fail with 0.
    EXPECT_EQ(table.numberToUid(bad, 1), 0xFFFFFFFFu);
    EXPECT_EQ(table.uidToNumber(bad, 1, MATCH_EXACT), 0xFFFFFFFFu);
    EXPECT_EQ(table.highWaterGet(bad), 0xFFFFFFFFu);
    EXPECT_EQ(table.highWaterSet(bad, 1), -1);
    EXPECT_EQ(table.nextUid(bad), 0u);
    EXPECT_EQ(table.msgHash(bad, 1), 0u);
    EXPECT_API_ERROR(AERR_BAD_HANDLE);
  }
  EXPECT_EQ(area_->messageCount, 3u);
}

TEST(MsgAreaOpen, ModesAndLongPaths) {
  TempDir dir;
  std::string missing = dir.file("a/b/c");
  EXPECT_EQ(openMsgArea(missing, AREA_MUST_EXIST), nullptr);
  EXPECT_API_ERROR(AERR_NO_ENTRY);
  EXPECT_EQ(openMsgArea("", AREA_MAKE_NEW), nullptr);
  EXPECT_API_ERROR(AERR_NO_ENTRY);
  putFiller(dir.file("file"), 10);
  EXPECT_EQ(openMsgArea(dir.file("file/sub"), AREA_MAKE_NEW), nullptr);
  EXPECT_API_ERROR(AERR_NO_ENTRY);

  // Every missing level is made; names far beyond 80 characters work.
  std::string deep = dir.path();
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(40, static_cast<char>('a' + i));
  // The order matters: the first mode makes the directories, the other two find them there. Each
  // round adds one message, and as an echo area leaves number 1 free, the files are 2.msg, 3.msg
  // and 4.msg.
  for (uint16_t mode : {AREA_MAKE_NEW, AREA_OPEN_OR_MAKE, AREA_MUST_EXIST}) {
    AreaHandle* area = openMsgArea(deep, mode, AREA_TYPE_MSGDIR | AREA_TYPE_ECHO);
    ASSERT_NE(area, nullptr) << mode << " " << apiErrorName(apiError);
    EXPECT_EQ(area->echoFlag, 1);
    MsgHandle* msg = area->opTable->msgOpen(area, ACCESS_CREATE, 0);
    ASSERT_NE(msg, nullptr);
    ASSERT_API_OK(area->opTable->msgClose(msg));
    ASSERT_API_OK(area->opTable->areaClose(area));
  }
  EXPECT_TRUE(fs::exists(deep + "/2.msg"));
  EXPECT_TRUE(fs::exists(deep + "/3.msg"));
  EXPECT_TRUE(fs::exists(deep + "/4.msg"));

  // Directories whose message paths end on either side of 256 bytes: every
  // message operation finds the same file.
  for (size_t pathBytes = 250; pathBytes <= 262; ++pathBytes) {
    std::string base = dir.path() + "/";
    // The 6 covers the slash and the five characters of 1.msg. With a base of 20 bytes and a path
    // of 250, 224 letters are added: 20 + 224 + 1 + 5 = 250. The unsigned subtraction needs a base
    // of at most 244 bytes.
    std::string area = base + std::string(pathBytes - base.size() - 6, 'p') + "/";  // + "1.msg"
    AreaHandle* a = openMsgArea(area, AREA_MAKE_NEW);
    ASSERT_NE(a, nullptr) << pathBytes;
    MsgHandle* msg = a->opTable->msgOpen(a, ACCESS_CREATE, 0);
    ASSERT_NE(msg, nullptr) << pathBytes;
    ASSERT_API_OK(a->opTable->msgClose(msg));
    ASSERT_EQ(area.size() + 5, pathBytes);
    EXPECT_TRUE(fs::exists(area + "1.msg")) << pathBytes;
    msg = a->opTable->msgOpen(a, ACCESS_READ, 1);
    ASSERT_NE(msg, nullptr) << pathBytes;
    ASSERT_API_OK(a->opTable->msgClose(msg));
    ASSERT_API_OK(a->opTable->msgKill(a, 1));
    EXPECT_FALSE(fs::exists(area + "1.msg")) << pathBytes;
    ASSERT_API_OK(a->opTable->areaClose(a));
    fs::remove_all(area);
  }
}

TEST(MsgAreaOpen, TrailingSeparatorIsNotDoubled) {
  TempDir dir;
  for (const std::string& name : {dir.path() + "/", dir.path() + "\\", dir.path()}) {
    AreaHandle* area = openMsgArea(name, AREA_MUST_EXIST);
    ASSERT_NE(area, nullptr) << name;
    MsgHandle* msg = area->opTable->msgOpen(area, ACCESS_CREATE, 0);
    ASSERT_NE(msg, nullptr) << name << " " << apiErrorName(apiError);
    ASSERT_API_OK(area->opTable->msgClose(msg));
    ASSERT_API_OK(area->opTable->areaClose(area));
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1.msg", "2.msg", "3.msg"}));
}

TEST(MsgAreaDirectory, ExistsAndRemove) {
  TempDir dir;
  std::string area = dir.file("area");
  EXPECT_EQ(apiAreaExists(AREA_TYPE_MSGDIR, area.c_str()), 0);
  fs::create_directory(area);
  EXPECT_EQ(apiAreaExists(AREA_TYPE_MSGDIR, area.c_str()), 1);
  EXPECT_API_ERROR(AERR_NONE);
  putFiller(dir.file("plain"), 10);
  EXPECT_EQ(apiAreaExists(AREA_TYPE_MSGDIR, dir.file("plain").c_str()), 0);

  putMessage(area, "1.msg");
  putMessage(area, "2.MSG");
  putFiller(area + "/3.msg", 10);
  putMessage(dir.path(), "area5.msg");  // beside the area, not in it
  // The path comes first and the type second, the reverse of apiAreaExists. The call must also
  // take 2.MSG and the 10-byte 3.msg, which is too short for a message, or the directory could not
  // be removed.
  EXPECT_EQ(apiDeleteArea(area.c_str(), AREA_TYPE_MSGDIR), 1);
  EXPECT_FALSE(fs::exists(area));
  EXPECT_TRUE(fs::exists(dir.file("area5.msg")));

  // Other files keep the directory; the messages go all the same.
  fs::create_directory(area);
  putMessage(area, "1.msg");
  putFiller(area + "/lastread", 4);
  // The result is 1 although the directory stays for the sake of lastread. A trailing slash in the
  // path is accepted.
  EXPECT_EQ(apiDeleteArea((area + "/").c_str(), AREA_TYPE_MSGDIR), 1);
  EXPECT_TRUE(fs::exists(area + "/lastread"));
  EXPECT_FALSE(fs::exists(area + "/1.msg"));
}

}  // namespace
