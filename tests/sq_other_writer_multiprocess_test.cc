// A Squish base shared with another program that writes it between our
// calls or at an exact point inside one: each case is a way the base used to
// end wrong, checked from the files afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/squish/internal.h"
#include "tests/support/other_program.h"
#include "tests/support/squish_testutil.h"

using namespace sqtest;

namespace {

class OtherWriter : public SquishAreaTest {
 protected:
  void addMessages(uint32_t count) {
    for (uint32_t i = 1; i <= count; ++i) {
      ASSERT_API_OK(addMessage(area, "To", "message " + std::to_string(area->messageCount + 1)));
    }
  }
  // The uid a message's own header record carries.
  uint32_t headerUid(uint32_t n) {
    ReadBack rb = readMessage(area, n);
    return rb.opened ? static_cast<uint32_t>(rb.header.answerUids[9]) : 0;
  }
  std::vector<uint32_t> uids() {
    std::vector<uint32_t> out;
    for (const SquishIndexEntry& e : rawIndex(base)) {
      if (out.size() < rawHeader(base).messageCount) out.push_back(e.uid);
    }
    return out;
  }
};

bool killMessage(AreaHandle* a, uint32_t n) { return a->opTable->msgKill(a, n) == 0; }

// What the other program does, by name (it runs in another process).
const OtherAction kPostTheirs("post-theirs", [](AreaHandle* a) {
  return postMessage(a, "X", "theirs") != 0;
});
const OtherAction kPostThree("post-three", [](AreaHandle* a) {
  return postMessage(a, "X", "three") != 0;
});
const OtherAction kKillFirst("kill-first", [](AreaHandle* a) { return killMessage(a, 1); });
const OtherAction kLockAndKillFirst("lock-and-kill-first", [](AreaHandle* a) {
  return a->opTable->areaLock(a) == 0 && killMessage(a, 1);
});
const OtherAction kUnlock("unlock", [](AreaHandle* a) { return a->opTable->areaUnlock(a) == 0; });
// Message 3 is killed and a new message takes its frame and its number.
const OtherAction kReuseFrameOfThird("reuse-frame-of-third", [](AreaHandle* a) {
  return killMessage(a, 3) && postMessage(a, "New", "message 4") != 0;
});
const OtherAction kPostFourKillThird("post-four-kill-third", [](AreaHandle* a) {
  return postMessage(a, "X", "four") != 0 && killMessage(a, 3);
});

TEST_F(OtherWriter, AnAppendBetweenCreateAndFirstWriteKeepsChainAndIndexInStep) {
  addMessages(2);
  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_CREATE, 0);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(otherProgram(base, kPostTheirs));
  XMSG x = makeHeader("me", "Bob", "mine");
  ASSERT_API_OK(area->opTable->msgWrite(m, 0, &x, "mine", 4, 4, 0, nullptr));
  ASSERT_API_OK(area->opTable->msgClose(m));
  EXPECT_EQ(checkBase(base), "");
  EXPECT_EQ(uids(), (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(readMessage(area, 4).text, "mine");
  // Stepping back from the last message gives the one the index has before it.
  MsgHandle* last = area->opTable->msgOpen(area, ACCESS_READ, 4);
  ASSERT_NE(last, nullptr);
  area->opTable->msgClose(last);
  MsgHandle* prev = area->opTable->msgOpen(area, ACCESS_READ, REL_PREVIOUS);
  ASSERT_NE(prev, nullptr);
  XMSG h;
  ASSERT_EQ(area->opTable->msgRead(prev, &h, 0, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(static_cast<uint32_t>(h.answerUids[9]), 3u);
  area->opTable->msgClose(prev);
  // Killing the last message and writing on still works.
  ASSERT_API_OK(area->opTable->msgKill(area, 4));
  ASSERT_API_OK(addMessage(area, "Cid", "after"));
  EXPECT_EQ(checkBase(base), "");
}

TEST_F(OtherWriter, TheLastMessageReadsWhileAnotherWriterAppends) {
  addMessages(3);
  // A second handle posts; between its link from our last frame and its
  // commit (the base header locked meanwhile), the last message is read.
  AreaHandle* other = openBase(base, AREA_MUST_EXIST);
  ASSERT_NE(other, nullptr);
  std::string text;
  {
    AtTestPoint at("sq.create.afterLink", [&] { text = readMessage(area, 3).text; });
    ASSERT_NE(postMessage(other, "X", "theirs"), 0u);
    EXPECT_EQ(at.hits(), 1);
  }
  ASSERT_EQ(other->opTable->areaClose(other), 0);
  EXPECT_EQ(text, "message 3");
}

TEST_F(OtherWriter, AKillBetweenCreateAndFirstWriteLeavesNoFramelessEntry) {
  addMessages(3);
  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_CREATE, 0);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(otherProgram(base, kKillFirst));
  XMSG x = makeHeader("me", "Bob", "mine");
  ASSERT_API_OK(area->opTable->msgWrite(m, 0, &x, "mine", 4, 4, 0, nullptr));
  ASSERT_API_OK(area->opTable->msgClose(m));
  EXPECT_EQ(checkBase(base), "");
  EXPECT_EQ(uids(), (std::vector<uint32_t>{2, 3, 4}));
  EXPECT_EQ(readMessage(area, 3).text, "mine");
}

TEST_F(OtherWriter, AnotherWritersIndexWriteBackKeepsOurEntry) {
  addMessages(3);
  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_CREATE, 0);
  ASSERT_NE(m, nullptr);
  // Right after our write's update, another writer takes areaLock, kills a
  // message in its loaded index and writes the index back at its unlock.
  PausedProgram other(base, kLockAndKillFirst, kUnlock);
  bool started = false;
  {
    AtTestPoint at("sq.write.afterUpdate", [&] { started = other.start(); });
    XMSG x = makeHeader("me", "Bob", "mine");
    ASSERT_API_OK(area->opTable->msgWrite(m, 0, &x, "mine", 4, 4, 0, nullptr));
    EXPECT_EQ(at.hits(), 1);
  }
  ASSERT_TRUE(started);
  ASSERT_TRUE(other.resume());
  ASSERT_API_OK(area->opTable->msgClose(m));
  EXPECT_EQ(checkBase(base), "");
  EXPECT_EQ(uids(), (std::vector<uint32_t>{2, 3, 4}));
  EXPECT_EQ(readMessage(area, 3).text, "mine");
}

TEST_F(OtherWriter, AFrameReusedByAnotherProgramIsNeitherRewrittenNorKilled) {
  addMessages(3);
  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_READWRITE, 3);
  ASSERT_NE(m, nullptr);
  XMSG x;
  ASSERT_EQ(area->opTable->msgRead(m, &x, 0, 0, nullptr, 0, nullptr), 0);
  uint32_t frame = rawIndex(base)[2].frameOffset;
  ASSERT_TRUE(otherProgram(base, kReuseFrameOfThird));
  ASSERT_EQ(rawIndex(base)[2].frameOffset, frame);
  ASSERT_EQ(rawIndex(base)[2].uid, 4u);
  std::vector<uint8_t> sqd = readFileBytes(base + ".sqd");
  x.attributes |= ATTR_RECEIVED;
  EXPECT_EQ(area->opTable->msgWrite(m, 0, &x, nullptr, 0, 0, 0, nullptr), -1);
  EXPECT_API_ERROR(AERR_SHARE);
  ASSERT_API_OK(area->opTable->msgClose(m));
  EXPECT_EQ(area->opTable->msgKill(area, 3), -1);
  EXPECT_API_ERROR(AERR_SHARE);
  EXPECT_EQ(readFileBytes(base + ".sqd"), sqd);
  EXPECT_EQ(uids(), (std::vector<uint32_t>{1, 2, 4}));
  EXPECT_EQ(headerUid(3), 4u);
  EXPECT_EQ(checkBase(base), "");
}

// A batch names its messages by uid: after another program killed one of
// them and gave its frame and number to a new message, and killed another
// ahead of them (renumbering the rest), the batch kills exactly the others
// it named, with or without areaLock.
TEST_F(OtherWriter, ABatchKillsOnlyTheMessagesItNamed) {
  for (bool lock : {false, true}) {
    SCOPED_TRACE(lock ? "under areaLock" : "without areaLock");
    TempDir d;
    base = d.file("batch");
    ASSERT_EQ(area->opTable->areaClose(area), 0);
    area = openBase(base);
    ASSERT_NE(area, nullptr);
    addMessages(6);
    const uint32_t named[] = {2, 3, 5, 6};
    uint32_t frameOfThird = rawIndex(base)[2].frameOffset;
    ASSERT_TRUE(otherProgram(base, kReuseFrameOfThird));  // uid 3 gone, uid 7 in its frame
    ASSERT_TRUE(otherProgram(base, kKillFirst));          // uid 1 gone
    ASSERT_EQ(rawIndex(base)[4].frameOffset, frameOfThird);
    ASSERT_EQ(rawIndex(base)[4].uid, 7u);
    if (lock) ASSERT_API_OK(area->opTable->areaLock(area));
    uint8_t killed[4];
    EXPECT_EQ(apiKillMessages(area, named, 4, killed), -1);
    EXPECT_API_ERROR(AERR_NO_ENTRY);
    if (lock) ASSERT_API_OK(area->opTable->areaUnlock(area));
    EXPECT_EQ(std::vector<uint8_t>(killed, killed + 4), (std::vector<uint8_t>{1, 0, 1, 1}));
    EXPECT_EQ(uids(), (std::vector<uint32_t>{4, 7}));
    EXPECT_EQ(headerUid(2), 7u);
    EXPECT_EQ(checkBase(base), "");
  }
}

TEST_F(OtherWriter, ThePositionIsNotServedFromStaleLinks) {
  addMessages(4);
  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_READ, 3);
  ASSERT_NE(m, nullptr);
  area->opTable->msgClose(m);
  ASSERT_TRUE(otherProgram(base, kKillFirst));
  // Number 2 is now uid 3, whatever the cached neighbour of message 3 says.
  EXPECT_EQ(headerUid(2), 3u);
  EXPECT_EQ(area->opTable->numberToUid(area, 2), 3u);
}

TEST_F(OtherWriter, MessagesAppendedAfterTheOpenCanBeOpened) {
  addMessages(2);
  // Our last message now links to a frame at the end of the data we knew.
  ASSERT_TRUE(otherProgram(base, kPostThree));
  EXPECT_TRUE(readMessage(area, 2).opened) << apiErrorName(readMessage(area, 2).error);
  // And beyond it: message 3 is killed, so message 2 links to message 4,
  // past the end we knew; the header is read again before it is refused.
  ASSERT_TRUE(otherProgram(base, kPostFourKillThird));
  ReadBack rb = readMessage(area, 2);
  EXPECT_TRUE(rb.opened) << apiErrorName(rb.error);
  EXPECT_EQ(rb.text, "message 2");
}

}  // namespace
