// Squish records byte for byte, and the name hash.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>

#include "src/le.h"
#include "src/squish/format.h"
#include "tests/support/testutil.h"

// putLe16 returns the position after its two bytes, so the nested call puts the 32-bit value at
// buf + 2, directly behind the first with no padding.
TEST(LittleEndian, ExactBytes) {
  uint8_t buf[6];
  putLe32(putLe16(buf, 0x1234), 0xAFAE4453);
  const uint8_t want[6] = {0x34, 0x12, 0x53, 0x44, 0xAE, 0xAF};
  EXPECT_EQ(std::memcmp(buf, want, 6), 0);
  EXPECT_EQ(getLe16(buf), 0x1234);
  EXPECT_EQ(getLe32(buf + 2), FRAME_SIGNATURE);
}

// The short names can be worked by hand: shift the sum left four bits and add the lower-cased
// character. For "abc" that is 0x61, then 0x610 + 0x62 = 0x672, then 0x6720 + 0x63 = 0x6783.
TEST(HashName, KnownValues) {
  struct Case {
    const char* name;
    uint32_t hash;
  } cases[] = {
      {"", 0},
      {"abc", 0x6783},
      {"ABC", 0x6783},
      {"abcdefghij", 0x1ABEFEFA},  // top nibble copied down and kept
      {"John Doe", 0x15F07055},    // as stored by another writer (fixture)
      {"All", 0x0000682C},
  };
  for (const Case& c : cases) EXPECT_EQ(hashName(c.name), c.hash) << c.name;
  // The received flag takes the top bit of the stored hash and leaves the name's bits as they are.
  EXPECT_EQ(hashName("abc") | HASH_RECEIVED_BIT, 0x80006783u);
  // Bytes above 127 are hashed as unsigned values and not folded.
  EXPECT_EQ(hashName("\xC4"), 0xC4u);
  // In Latin-1 these two bytes are the upper and lower case of one letter, so equal hashes would
  // mean that folding went beyond ASCII.
  EXPECT_NE(hashName("\xC4"), hashName("\xE4"));
}

TEST(SquishRecords, NewBaseHeaderBytes) {
  uint8_t buf[SQUISH_BASE_HEADER_SIZE];
  encodeBaseHeader(newBaseHeader(), buf);
  // Starts from all zeros, so the comparison also checks that every byte outside the four fields
  // set below is written as zero.
  uint8_t want[SQUISH_BASE_HEADER_SIZE] = {};
  putLe16(want + 0, 256);
  putLe32(want + 20, 1);
  putLe32(want + 120, 256);
  putLe16(want + 130, 28);
  EXPECT_EQ(std::memcmp(buf, want, sizeof buf), 0);
}

TEST(SquishRecords, FixtureHeaderAndFramesDecode) {
  std::vector<uint8_t> sqd = readFileBytes(fixturesDir() + "/squish/general.sqd");
  std::ifstream manifest(fixturesDir() + "/squish/general.json");
  ASSERT_TRUE(manifest) << "fixtures missing at " << fixturesDir();
  nlohmann::json j = nlohmann::json::parse(manifest);
  // The decoder takes a bare pointer without a length, so the size has to be checked before it
  // reads.
  ASSERT_GE(sqd.size(), SQUISH_BASE_HEADER_SIZE);

  SquishBaseHeader h;
  decodeBaseHeader(sqd.data(), &h);
  const auto& jh = j["header"];
  EXPECT_EQ(h.headerLength, jh["headerLength"]);
  EXPECT_EQ(h.messageCount, jh["messageCount"]);
  EXPECT_EQ(h.highMessage, jh["highMessage"]);
  EXPECT_EQ(h.highWater, jh["highWater"]);
  EXPECT_EQ(h.uidNext, jh["uidNext"]);
  EXPECT_EQ(h.firstFrameOffset, jh["firstFrameOffset"]);
  EXPECT_EQ(h.lastFrameOffset, jh["lastFrameOffset"]);
  EXPECT_EQ(h.firstFreeOffset, jh["firstFreeOffset"]);
  EXPECT_EQ(h.lastFreeOffset, jh["lastFreeOffset"]);
  EXPECT_EQ(h.endOfData, jh["endOfData"]);
  EXPECT_EQ(h.frameHeaderLength, jh["frameHeaderLength"]);

  // Re-encoding gives the bytes back.
  uint8_t again[SQUISH_BASE_HEADER_SIZE];
  encodeBaseHeader(h, again);
  // Comparing the whole header also catches bytes that the decoded struct failed to carry over,
  // which the field checks above would miss.
  EXPECT_EQ(std::memcmp(again, sqd.data(), sizeof again), 0);

  std::vector<uint8_t> sqi = readFileBytes(fixturesDir() + "/squish/general.sqi");
  for (const auto& m : j["messages"]) {
    uint32_t fo = m["frameOffset"];
    // Stops the test before a wrong manifest offset could send the decoders past the end of the
    // buffer.
    ASSERT_LE(fo + SQUISH_FRAME_HEADER_SIZE + XMSG_SIZE, sqd.size());
    SquishFrameHeader f;
    decodeFrameHeader(sqd.data() + fo, &f);
    EXPECT_EQ(f.frameId, FRAME_SIGNATURE);
    EXPECT_EQ(f.frameType, FRAME_TYPE_MESSAGE);
    EXPECT_EQ(f.frameLength, m["frameLength"]);

    XMSG x;
    // The message header follows the frame header, whose length comes from this base's own header.
    decodeMessageHeader(sqd.data() + fo + h.frameHeaderLength, &x);
    EXPECT_STREQ(x.senderName, m["senderName"].get<std::string>().c_str());
    EXPECT_STREQ(x.recipientName, m["recipientName"].get<std::string>().c_str());
    EXPECT_STREQ(x.subjectLine, m["subjectLine"].get<std::string>().c_str());
    EXPECT_STREQ(x.dateText, m["dateText"].get<std::string>().c_str());
    // Manifest addresses are ordered zone, net, node, point, so index 3 is the point and index 2
    // the node.
    EXPECT_EQ(x.originAddr.zone, m["originAddr"][0]);
    EXPECT_EQ(x.originAddr.point, m["originAddr"][3]);
    EXPECT_EQ(x.destAddr.node, m["destAddr"][2]);
    EXPECT_EQ(x.writtenStamp.dosDate, m["writtenStamp"][0]);
    EXPECT_EQ(x.writtenStamp.dosTime, m["writtenStamp"][1]);
    EXPECT_EQ(x.arrivedStamp.dosTime, m["arrivedStamp"][1]);
    EXPECT_EQ(x.attributes, std::stoul(m["attributes"].get<std::string>(), nullptr, 16));

    uint8_t reencoded[XMSG_SIZE];
    encodeMessageHeader(x, reencoded);
    EXPECT_EQ(std::memcmp(reencoded, sqd.data() + fo + h.frameHeaderLength, XMSG_SIZE), 0);

    // Turns the 1-based number into an entry position: message 4 gives k = 3 and byte offset 36.
    size_t k = m["number"].get<size_t>() - 1;
    ASSERT_LE((k + 1) * SQUISH_INDEX_ENTRY_SIZE, sqi.size());
    SquishIndexEntry e;
    decodeIndexEntry(sqi.data() + k * SQUISH_INDEX_ENTRY_SIZE, &e);
    EXPECT_EQ(e.frameOffset, fo);
    EXPECT_EQ(e.uid, m["uid"]);
    EXPECT_EQ(e.nameHash, std::stoul(m["nameHash"].get<std::string>(), nullptr, 16));
    // The stored hash has to follow from the message itself: the recipient's name, plus the top
    // bit if the message is marked received.
    uint32_t expect = hashName(x.recipientName) |
                      ((x.attributes & ATTR_RECEIVED) ? HASH_RECEIVED_BIT : 0);
    EXPECT_EQ(e.nameHash, expect) << x.recipientName;
  }
}
