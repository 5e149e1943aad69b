// A Squish base written by an independent writer: read through the API and
// compared with its manifest, then changed and checked byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/squish_testutil.h"

using namespace sqtest;
using nlohmann::json;

namespace {

// Each test works on its own copy of the three base files, so it may write to them freely. The
// area handle shows what the API reports, while rawHeader, rawIndex and rawFrame take the base
// path and give the values stored in the files. The manifest supplies the expected values for both
// views.
class SquishFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(fixturesDir() + "/squish/general.json");
    ASSERT_TRUE(in.good());
    manifest = json::parse(in);
    base = dir.file("general");
    for (const char* ext : {".sqd", ".sqi", ".sql"}) copyFixture(std::string("squish/general") + ext, base + ext);
    area = openBase(base, AREA_MUST_EXIST);
    ASSERT_NE(area, nullptr) << apiErrorName(apiError);
  }
  // TearDown also runs after a fatal failure in SetUp, when no area was opened, hence the null
  // check.
  void TearDown() override {
    if (area != nullptr) {
      EXPECT_EQ(area->opTable->areaClose(area), 0);
    }
  }

  static std::string hex(const json& j) {
    std::vector<uint8_t> b = hexBytes(j.get<std::string>());
    return std::string(b.begin(), b.end());
  }
  // The manifest writes some values as hex strings and others as plain numbers. Strings are parsed
  // in base 16, so "10" would give 16.
  static uint32_t num(const json& j) {
    return j.is_string() ? static_cast<uint32_t>(std::stoul(j.get<std::string>(), nullptr, 16))
                         : j.get<uint32_t>();
  }

  // Every field of message `m` (a manifest entry) as the API hands it out.
  void expectMessage(const json& m) {
    uint32_t n = m["number"].get<uint32_t>();
    SCOPED_TRACE("message " + std::to_string(n));
    ReadBack rb = readMessage(area, n);
    // A failed ASSERT leaves only this helper. The calling loop goes on with the next message, and
    // the trace above tells which one failed.
    ASSERT_TRUE(rb.opened) << apiErrorName(rb.error);
    ASSERT_EQ(rb.error, 0) << apiErrorName(rb.error);
    const XMSG& x = rb.header;
    // The bit is masked on the API side only, so the manifest's attributes must not contain it.
    EXPECT_EQ(x.attributes & ~ATTR_UID_IN_REPLIES, num(m["attributes"]));
    EXPECT_EQ(std::string(x.senderName), m["senderName"].get<std::string>());
    EXPECT_EQ(std::string(x.recipientName), m["recipientName"].get<std::string>());
    EXPECT_EQ(std::string(x.subjectLine), m["subjectLine"].get<std::string>());
    EXPECT_EQ(std::string(x.dateText), m["dateText"].get<std::string>());
    std::vector<uint32_t> orig{x.originAddr.zone, x.originAddr.net, x.originAddr.node, x.originAddr.point};
    std::vector<uint32_t> dest{x.destAddr.zone, x.destAddr.net, x.destAddr.node, x.destAddr.point};
    EXPECT_EQ(orig, m["originAddr"].get<std::vector<uint32_t>>());
    EXPECT_EQ(dest, m["destAddr"].get<std::vector<uint32_t>>());
    std::vector<uint32_t> written{x.writtenStamp.dosDate, x.writtenStamp.dosTime};
    std::vector<uint32_t> arrived{x.arrivedStamp.dosDate, x.arrivedStamp.dosTime};
    EXPECT_EQ(written, m["writtenStamp"].get<std::vector<uint32_t>>());
    EXPECT_EQ(arrived, m["arrivedStamp"].get<std::vector<uint32_t>>());
    EXPECT_EQ(rb.control, hex(m["controlHex"]));
    EXPECT_EQ(rb.text, hex(m["textHex"]));
    uint32_t uid = m["uid"].get<uint32_t>();
    EXPECT_EQ(area->opTable->numberToUid(area, n), uid);
    EXPECT_EQ(area->opTable->uidToNumber(area, uid, MATCH_EXACT), n);
    EXPECT_EQ(area->opTable->msgHash(area, n), num(m["nameHash"]));
    // Message numbers start at 1 and index entries at 0, so message 4 is entry 3.
    SquishIndexEntry e = rawIndex(base)[n - 1];
    EXPECT_EQ(e.frameOffset, m["frameOffset"].get<uint32_t>());
    EXPECT_EQ(rawFrame(base, e.frameOffset).frameLength, m["frameLength"].get<uint32_t>());
  }

  TempDir dir;
  std::string base;
  json manifest;
  AreaHandle* area = nullptr;
};

TEST_F(SquishFixture, ReadsEveryMessageAsTheManifestSays) {
  const json& h = manifest["header"];
  EXPECT_EQ(area->messageCount, h["messageCount"].get<uint32_t>());
  EXPECT_EQ(area->highWater, h["highWater"].get<uint32_t>());
  EXPECT_EQ(area->opTable->nextUid(area), h["uidNext"].get<uint32_t>());
  // The header keeps the high-water mark as a uid, while highWaterGet turns it into a message
  // number. Messages 1 to 5 carry uids 10, 11, 12, 14 and 40, so uid 11 gives 2.
  EXPECT_EQ(area->opTable->highWaterGet(area), 2u);  // uid 11
  for (const json& m : manifest["messages"]) expectMessage(m);
  // Uids 13 and 15..39 are gone.
  EXPECT_EQ(area->opTable->uidToNumber(area, 13, MATCH_EXACT), 0u);
  // Uid 13 lies in a gap: the nearest below is uid 12 (message 3), the nearest above uid 14
  // (message 4).
  EXPECT_EQ(area->opTable->uidToNumber(area, 13, MATCH_BELOW), 3u);
  EXPECT_EQ(area->opTable->uidToNumber(area, 13, MATCH_ABOVE), 4u);
  // No uid reaches 41, yet MATCH_ABOVE still gives the last message. MATCH_BELOW under the first
  // uid gives 0 instead.
  EXPECT_EQ(area->opTable->uidToNumber(area, 41, MATCH_ABOVE), 5u);
  EXPECT_EQ(area->opTable->uidToNumber(area, 9, MATCH_BELOW), 0u);
  // Walking the chain in both directions meets the same messages.
  EXPECT_EQ(area->opTable->msgOpen(area, ACCESS_READ, 0), nullptr);  // rewinds
  for (uint32_t n = 1; n <= 5; ++n) {
    MsgHandle* m = area->opTable->msgOpen(area, ACCESS_READ, REL_NEXT);
    ASSERT_NE(m, nullptr) << n;
    EXPECT_EQ(area->currentMessage, n);
    area->opTable->msgClose(m);
  }
  // The forward walk ended on message 5, so the first step back opens 4. The unsigned counter
  // reaches 0 and ends the loop before it could wrap.
  for (uint32_t n = 4; n >= 1; --n) {
    MsgHandle* m = area->opTable->msgOpen(area, ACCESS_READ, REL_PREVIOUS);
    ASSERT_NE(m, nullptr) << n;
    EXPECT_EQ(area->currentMessage, n);
    area->opTable->msgClose(m);
  }
  std::vector<uint32_t> chain;
  SquishBaseHeader raw = rawHeader(base);
  // Follows the free frames through the file itself; a next offset of 0 ends the chain.
  for (uint32_t fo = raw.firstFreeOffset; fo != 0; fo = rawFrame(base, fo).nextFrame) chain.push_back(fo);
  EXPECT_EQ(chain, manifest["freeChainOffsets"].get<std::vector<uint32_t>>());
  EXPECT_EQ(checkBase(base), "");
}

TEST_F(SquishFixture, MarkingReceivedChangesOnlyTheHeaderAndTheHash) {
  // Both files are saved before the change, so that the expected result is the old bytes plus the
  // few patched below.
  std::vector<uint8_t> sqd = readFileBytes(base + ".sqd");
  std::vector<uint8_t> sqi = readFileBytes(base + ".sqi");
  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_READWRITE, 4);
  ASSERT_NE(m, nullptr);
  XMSG x;
  ASSERT_EQ(area->opTable->msgRead(m, &x, 0, 0, nullptr, 0, nullptr), 0);
  x.attributes |= ATTR_RECEIVED;
  // Only a header is passed, with a null text pointer and zero lengths, so the frame keeps its
  // text and control data.
  ASSERT_API_OK(area->opTable->msgWrite(m, 0, &x, nullptr, 0, 0, 0, nullptr));
  ASSERT_API_OK(area->opTable->msgClose(m));

  // Expected data file: the attribute word and slot 9 (the own uid) of
  // message 4's header; nothing else, the base header included.
  const uint32_t at = 2198 + 28;
  std::vector<uint8_t> want = sqd;
  uint32_t attrs = ATTR_RECEIVED | ATTR_UID_IN_REPLIES;
  // Stores the word low byte first. The bytes are replaced rather than combined, so message 4 may
  // have no other attribute bits set.
  for (int i = 0; i < 4; ++i) want[at + i] = static_cast<uint8_t>(attrs >> (8 * i));
  // The slot lies 214 bytes into the message header, at file offset 2226 + 214 = 2440, and
  // receives 0E 00 00 00.
  for (int i = 0; i < 4; ++i) want[at + 214 + i] = static_cast<uint8_t>(14u >> (8 * i));
  EXPECT_EQ(readFileBytes(base + ".sqd"), want);
  std::vector<uint8_t> wantIndex = sqi;
  // Entry 3 starts at byte 36, its hash follows two 4-byte fields at 44, and the hash's top byte
  // is 47. Setting 0x80 there sets HASH_RECEIVED_BIT.
  wantIndex[3 * 12 + 8 + 3] |= 0x80;
  EXPECT_EQ(readFileBytes(base + ".sqi"), wantIndex);
  EXPECT_EQ(checkBase(base), "");
}

TEST_F(SquishFixture, NewAndKilledMessagesKeepTheOthersIntact) {
  SquishBaseHeader before = rawHeader(base);
  uint32_t firstFree = before.firstFreeOffset;
  uint32_t room = rawFrame(base, firstFree).frameLength;
  // Without this check the unsigned subtraction below could wrap and ask for a huge string.
  ASSERT_GT(room, XMSG_SIZE + 10);
  std::string text(room - XMSG_SIZE - 10, 't');
  // The explicit length 8 keeps the trailing NUL in the control data. Header, text and control add
  // up to room - 2 bytes, so the message fits the first free frame.
  ASSERT_API_OK(addMessage(area, "John Doe", text, std::string("\001PID: t\0", 8)));
  EXPECT_EQ(area->messageCount, 6u);
  EXPECT_EQ(rawIndex(base)[5].frameOffset, firstFree);
  EXPECT_EQ(rawIndex(base)[5].uid, 41u);
  // The reused frame already lay inside the data, so the file's end must not move.
  EXPECT_EQ(rawHeader(base).endOfData, before.endOfData);
  // Once the head is taken, the old tail is also the first free frame, which means that the
  // fixture's chain held two frames.
  EXPECT_EQ(rawHeader(base).firstFreeOffset, before.lastFreeOffset);
  EXPECT_EQ(readMessage(area, 6).text, text);
  // The new message is number 6, so the manifest's numbers 1 to 5 still apply.
  for (const json& m : manifest["messages"]) expectMessage(m);
  EXPECT_EQ(checkBase(base), "");

  ASSERT_API_OK(area->opTable->msgKill(area, 3));
  // A killed frame joins the end of the free chain. Array element 2 is message number 3.
  EXPECT_EQ(rawHeader(base).lastFreeOffset, manifest["messages"][2]["frameOffset"].get<uint32_t>());
  // Killing number 3 (uid 12) moves uid 14 from number 4 to 3. The high-water message lies below
  // the gap and keeps its number.
  EXPECT_EQ(area->opTable->uidToNumber(area, 14, MATCH_EXACT), 3u);
  EXPECT_EQ(area->opTable->highWaterGet(area), 2u);
  EXPECT_EQ(checkBase(base), "");
}

}  // namespace
