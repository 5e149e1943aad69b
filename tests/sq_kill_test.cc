// Squish deletion and numbering: the position after a kill, the high-water
// mark, the message-limit purge and the area limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/test_hooks.h"
#include "src/squish/internal.h"
#include "tests/support/squish_testutil.h"

using namespace sqtest;

namespace {

class SquishKill : public SquishAreaTest {
 protected:
  void addMessages(uint32_t count) {
    for (uint32_t i = 1; i <= count; ++i) {
      ASSERT_API_OK(addMessage(area, "To", "message " + std::to_string(area->messageCount + 1)));
    }
  }
  void openRead(uint32_t n) {
    MsgHandle* m = area->opTable->msgOpen(area, ACCESS_READ, n);
    ASSERT_NE(m, nullptr) << apiErrorName(apiError);
    area->opTable->msgClose(m);
  }
  // Uid of the message that REL_NEXT / REL_PREVIOUS / REL_CURRENT opens, 0 if none.
  uint32_t uidAt(uint32_t rel) {
    MsgHandle* m = area->opTable->msgOpen(area, ACCESS_READ, rel);
    if (m == nullptr) return 0;
    uint32_t uid = area->opTable->numberToUid(area, static_cast<squish::SquishMsgHandle*>(m)->msgNumber);
    area->opTable->msgClose(m);
    return uid;
  }
  // The cached frames of the position name the messages around it.
  void expectCacheMatches(const std::string& what) {
    squish::SquishAreaData* sd = squish::areaData(area);
    std::vector<SquishIndexEntry> ix = rawIndex(base);
    uint32_t cur = area->currentMessage;
    uint32_t count = area->messageCount;
    auto frame = [&](uint32_t n) { return n >= 1 && n <= count ? ix[n - 1].frameOffset : 0u; };
    EXPECT_EQ(sd->foCurrentMsg, frame(cur)) << what;
    EXPECT_EQ(sd->foPrevMsg, frame(cur - 1)) << what;
    EXPECT_EQ(sd->foNextMsg, frame(cur + 1)) << what;
  }
  uint32_t numberToUidOrZero(uint32_t n) {
    return n == 0 ? 0 : area->opTable->numberToUid(area, n);
  }
  std::vector<uint32_t> uids() {
    std::vector<uint32_t> out;
    for (uint32_t n = 1; n <= area->messageCount; ++n) out.push_back(area->opTable->numberToUid(area, n));
    return out;
  }
};

TEST_F(SquishKill, KillKeepsThePositionOnTheSameMessages) {
  struct Case {
    uint32_t current;  // opened before the kill
    uint32_t kill;
    uint32_t currentAfter;
    uint32_t prevUid, curUid, nextUid;  // what REL_* open afterwards (0: none)
  } cases[] = {
      {3, 3, 2, 1, 2, 4},  // the current message: the one before becomes current
      {1, 1, 0, 0, 0, 2},  // message 1 while current: rewound, next is the new 1
      {3, 1, 2, 2, 3, 4},  // below the current one
      {2, 3, 2, 1, 2, 4},  // right after the current one
      {3, 2, 2, 1, 3, 4},  // right before the current one
      {2, 4, 2, 1, 2, 3},  // the last one
  };
  for (const Case& c : cases) {
    TempDir d;
    base = d.file("k");
    area->opTable->areaClose(area);
    area = openBase(base);
    ASSERT_NE(area, nullptr);
    addMessages(4);
    openRead(c.current);
    ASSERT_API_OK(area->opTable->msgKill(area, c.kill));
    EXPECT_EQ(area->messageCount, 3u);
    EXPECT_EQ(area->currentMessage, c.currentAfter) << "kill " << c.kill;
    EXPECT_EQ(checkBase(base), "") << "kill " << c.kill;
    expectCacheMatches("kill " + std::to_string(c.kill));
    // The three cached neighbours must name the right frames.
    if (c.currentAfter != 0) {
      EXPECT_EQ(uidAt(REL_CURRENT), c.curUid) << "kill " << c.kill;
      EXPECT_EQ(uidAt(REL_PREVIOUS), c.prevUid) << "kill " << c.kill;
      openRead(c.currentAfter);
    }
    EXPECT_EQ(uidAt(REL_NEXT), c.nextUid) << "kill " << c.kill;
    area->opTable->areaClose(area);
    base = dir.file("area");
    area = openBase(base);
    ASSERT_NE(area, nullptr);
  }
}

TEST_F(SquishKill, KillFollowsTheMessageWhenAnotherWriterRenumbered) {
  addMessages(4);
  openRead(3);  // this handle's view: message 3 is uid 3
  AreaHandle* other = openBase(base, AREA_MUST_EXIST);
  ASSERT_NE(other, nullptr);
  ASSERT_API_OK(other->opTable->msgKill(other, 2));
  // Number 3 is now uid 4: the kill finds uid 3, the message this view
  // knew as number 3, under the lock and kills it, not uid 4.
  ASSERT_API_OK(area->opTable->msgKill(area, 3));
  EXPECT_EQ(area->messageCount, 2u);
  EXPECT_EQ(uids(), (std::vector<uint32_t>{1, 4}));
  EXPECT_EQ(checkBase(base), "");
  // A message that is gone altogether is refused.
  openRead(2);
  ASSERT_API_OK(other->opTable->msgKill(other, 2));
  EXPECT_EQ(area->opTable->msgKill(area, 2), -1);
  EXPECT_API_ERROR(AERR_SHARE);
  EXPECT_EQ(uids(), (std::vector<uint32_t>{1}));
  EXPECT_EQ(checkBase(base), "");
  EXPECT_EQ(other->opTable->areaClose(other), 0);
}

TEST_F(SquishKill, KillingTheOnlyMessageFreesItsFrame) {
  addMessages(1);
  ASSERT_API_OK(area->opTable->msgKill(area, 1));
  SquishBaseHeader h = rawHeader(base);
  EXPECT_EQ(h.messageCount, 0u);
  EXPECT_EQ(h.firstFrameOffset, 0u);
  EXPECT_EQ(h.lastFrameOffset, 0u);
  EXPECT_EQ(h.firstFreeOffset, 256u);
  EXPECT_EQ(h.lastFreeOffset, 256u);
  EXPECT_EQ(rawFrame(base, 256).frameType, FRAME_TYPE_FREE);
  EXPECT_EQ(rawFrame(base, 256).messageLength, 0u);
  EXPECT_EQ(checkBase(base), "");
  EXPECT_EQ(area->opTable->msgKill(area, 1), -1);
  EXPECT_API_ERROR(AERR_NO_ENTRY);
  EXPECT_EQ(area->opTable->msgKill(area, 0), -1);
  EXPECT_API_ERROR(AERR_NO_ENTRY);
}

TEST_F(SquishKill, HighWaterStaysAUid) {
  addMessages(6);
  ASSERT_API_OK(area->opTable->highWaterSet(area, 5));
  ASSERT_API_OK(area->opTable->msgKill(area, 3));
  EXPECT_EQ(area->highWater, 5u);
  EXPECT_EQ(area->opTable->highWaterGet(area), 4u);
  ASSERT_API_OK(area->opTable->msgKill(area, 4));  // uid 5 itself
  EXPECT_EQ(area->opTable->highWaterGet(area), 3u);
  EXPECT_EQ(rawHeader(base).highWater, 5u);
}

TEST_F(SquishKill, PurgeMakesRoomUnderTheLimit) {
  struct Case {
    uint32_t maxMessages, skipCount, count;
    std::vector<uint32_t> uidsAfter;  // after one more message is created
  } cases[] = {
      {3, 0, 3, {2, 3, 4}},
      {3, 1, 5, {1, 5, 6}},
      {1, 0, 1, {2}},
      {2, 5, 3, {1, 2, 3, 4}},  // skipCount covers every message: nothing goes
      {0, 0, 3, {1, 2, 3, 4}},  // no limit
  };
  for (const Case& c : cases) {
    TempDir d;
    std::string b = d.file("p");
    area->opTable->areaClose(area);
    area = openBase(b);
    ASSERT_NE(area, nullptr);
    addMessages(c.count);
    ASSERT_API_OK(setAreaLimits(area, c.maxMessages, c.skipCount, 0xFFFFFFFFu));
    ASSERT_API_OK(addMessage(area, "To", "new"));
    EXPECT_EQ(uids(), c.uidsAfter) << "max " << c.maxMessages << " skip " << c.skipCount;
    EXPECT_EQ(checkBase(b), "") << "max " << c.maxMessages << " skip " << c.skipCount;
    EXPECT_EQ(readMessage(area, area->messageCount).text, "new");
    area->opTable->areaClose(area);
    area = openBase(base);
    ASSERT_NE(area, nullptr);
  }
}

TEST_F(SquishKill, PurgeRenumbersThePosition) {
  addMessages(5);
  ASSERT_API_OK(setAreaLimits(area, 3, 1, 0xFFFFFFFFu));
  // Current message 5 (uid 5) survives the run 2..4 and becomes number 2.
  openRead(5);
  ASSERT_API_OK(addMessage(area, "To", "new"));
  EXPECT_EQ(area->currentMessage, 2u);
  expectCacheMatches("current survives");
  EXPECT_EQ(uidAt(REL_PREVIOUS), 1u);
  openRead(2);
  EXPECT_EQ(uidAt(REL_NEXT), 6u);

  // The current message goes with the run: the position moves to message skipCount.
  ASSERT_API_OK(setAreaLimits(area, 3, 1, 0xFFFFFFFFu));
  openRead(2);
  ASSERT_API_OK(addMessage(area, "To", "newer"));
  EXPECT_EQ(uids(), (std::vector<uint32_t>{1, 6, 7}));
  EXPECT_EQ(area->currentMessage, 1u);
  expectCacheMatches("current purged");
  EXPECT_EQ(uidAt(REL_NEXT), 6u);
  EXPECT_EQ(checkBase(base), "");
}

// A batch of kills is one update: one lock (none under areaLock), one
// commit. The messages around each run
// are linked to each other, the frames join the free chain's end in message
// order, and the position stays on the same messages.
TEST_F(SquishKill, BatchKillsInOneUpdate) {
  struct Case {
    std::vector<uint32_t> uids;  // of messages 1..14 (uid n is message n)
    uint32_t current;            // opened before the batch
    uint32_t currentUid;         // the current message's uid after it (0: rewound)
  } cases[] = {
      {{2, 3, 5}, 4, 4},                  // two runs, the current one between them
      {{1, 2}, 2, 0},                     // the head, current among them: rewound
      {{13, 14}, 14, 12},                 // the tail: the last survivor becomes current
      {{6}, 9, 9},                        // one
      {{2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13}, 5, 5},  // more than a record holds: a journal
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 3, 0},  // every message
  };
  for (bool lock : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(lock ? "locked, " : "") + "batch of " + std::to_string(c.uids.size()));
      TempDir d;
      base = d.file("b");
      area->opTable->areaClose(area);
      area = openBase(base);
      ASSERT_NE(area, nullptr);
      addMessages(15);
      ASSERT_API_OK(area->opTable->msgKill(area, 15));  // a free chain to hang the frames on
      uint32_t oldTail = rawHeader(base).lastFreeOffset;
      std::vector<SquishIndexEntry> before = rawIndex(base);
      openRead(c.current);
      if (lock) ASSERT_API_OK(area->opTable->areaLock(area));
      faultArm(FAULT_LOCK, 0, FAULT_EIO);
      std::vector<uint8_t> killed(c.uids.size(), 9);
      ASSERT_API_OK(apiKillMessages(area, c.uids.data(), static_cast<uint32_t>(c.uids.size()),
                                    killed.data()));
      EXPECT_EQ(faultCallCount(), lock ? 0u : 1u);
      faultDisarm();
      if (lock) ASSERT_API_OK(area->opTable->areaUnlock(area));
      EXPECT_EQ(killed, std::vector<uint8_t>(c.uids.size(), 1));
      std::vector<uint32_t> left;
      for (uint32_t uid = 1; uid <= 14; ++uid) {
        if (std::find(c.uids.begin(), c.uids.end(), uid) == c.uids.end()) left.push_back(uid);
      }
      EXPECT_EQ(uids(), left);
      EXPECT_EQ(checkBase(base), "");
      // The free chain: the old tail, then the frames in message order.
      SquishBaseHeader h = rawHeader(base);
      uint32_t fo = oldTail;
      for (uint32_t uid : c.uids) {
        fo = rawFrame(base, fo).nextFrame;
        EXPECT_EQ(fo, before[uid - 1].frameOffset) << "uid " << uid;
      }
      EXPECT_EQ(h.lastFreeOffset, fo);
      EXPECT_EQ(numberToUidOrZero(area->currentMessage), c.currentUid);
      expectCacheMatches("after the batch");
    }
  }
}

// Messages that are not there are left out of the batch, and the rest is
// killed all the same.
TEST_F(SquishKill, BatchLeavesOutMessagesThatAreGone) {
  addMessages(6);
  AreaHandle* other = openBase(base, AREA_MUST_EXIST);
  ASSERT_NE(other, nullptr);
  ASSERT_API_OK(other->opTable->msgKill(other, 3));
  const uint32_t wanted[] = {2, 3, 5, 99, 0};
  uint8_t killed[5];
  EXPECT_EQ(apiKillMessages(area, wanted, 5, killed), -1);
  EXPECT_API_ERROR(AERR_NO_ENTRY);
  EXPECT_EQ(std::vector<uint8_t>(killed, killed + 5), (std::vector<uint8_t>{1, 0, 1, 0, 0}));
  EXPECT_EQ(uids(), (std::vector<uint32_t>{1, 4, 6}));
  EXPECT_EQ(checkBase(base), "");
  EXPECT_EQ(other->opTable->areaClose(other), 0);
  EXPECT_EQ(apiKillMessages(area, wanted, 0, nullptr), 0);
  EXPECT_EQ(apiKillMessages(nullptr, wanted, 1, nullptr), -1);
  EXPECT_API_ERROR(AERR_BAD_HANDLE);
}

TEST_F(SquishKill, AreaLimits) {
  uint32_t maxMessages = 1, skip = 1, retention = 1;
  ASSERT_API_OK(getAreaLimits(area, &maxMessages, &skip, &retention));
  EXPECT_EQ(maxMessages, 0u);
  EXPECT_EQ(skip, 0u);
  EXPECT_EQ(retention, 0u);
  ASSERT_API_OK(setAreaLimits(area, 100, 70000, 30));
  ASSERT_API_OK(setAreaLimits(area, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu));
  ASSERT_API_OK(getAreaLimits(area, &maxMessages, &skip, nullptr));
  EXPECT_EQ(maxMessages, 100u);
  EXPECT_EQ(skip, 4464u);  // kept in 16 bits
  SquishBaseHeader h = rawHeader(base);
  EXPECT_EQ(h.maxMessages, 100u);
  EXPECT_EQ(h.skipCount, 4464u);
  EXPECT_EQ(h.retentionParam, 30u);
  EXPECT_EQ(setAreaLimits(nullptr, 1, 1, 1), -1);
  EXPECT_API_ERROR(AERR_BAD_HANDLE);
}

}  // namespace
