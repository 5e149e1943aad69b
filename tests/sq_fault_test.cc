// Every write, set-length, lock and unlock of a post, a kill, a batch of
// kills (in the record and in a journal), a post that purges, a replacement
// (into a free frame and into a new one) and a header rewrite in place made
// to fail in turn, with each kind of failure, with and
// without areaLock: the failure is reported (or the operation is complete),
// the next writer's post succeeds, the base's files agree with one another
// and no committed message is lost.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/test_hooks.h"
#include "src/squish/internal.h"
#include "tests/support/squish_testutil.h"

using namespace sqtest;

namespace {

constexpr unsigned OPS = FAULT_WRITE | FAULT_SET_LENGTH | FAULT_LOCK | FAULT_UNLOCK;
constexpr int INITIAL = 6;

enum class Op { post, kill, batch, batchJournal, purge, replace, replaceGrown, mark };

const char* opName(Op op) {
  switch (op) {
    case Op::post: return "post";
    case Op::kill: return "kill";
    case Op::batch: return "batch of kills";
    case Op::batchJournal: return "batch of kills with a journal";
    case Op::purge: return "purging post";
    case Op::replace: return "replacement into a free frame";
    case Op::replaceGrown: return "replacement into a new frame";
    case Op::mark: return "header rewrite";
  }
  return "";
}

bool replacing(Op op) { return op == Op::replace || op == Op::replaceGrown; }

// The messages the operation removes; a replacement puts "faulted" in the
// place of its one.
std::set<std::string> removes(Op op) {
  if (op == Op::kill || replacing(op)) return {"i2"};
  if (op == Op::purge) return {"i0"};
  if (op == Op::batch) return {"i1", "i2", "i4"};
  if (op == Op::batchJournal) return {"i2", "i5"};  // and the twelve "j" messages
  return {};
}

bool batching(Op op) { return op == Op::batch || op == Op::batchJournal; }

// Kills messages 2, 3 and 5 in one batch, or message 3, message 6 and the
// twelve messages behind the model's in one with a journal.
bool killBatch(AreaHandle* area, Op op) {
  std::vector<uint32_t> numbers = {2, 3, 5};
  if (op == Op::batchJournal) {
    numbers = {3, 6};
    for (uint32_t n = INITIAL + 1; n <= area->messageCount; ++n) numbers.push_back(n);
  }
  std::vector<uint32_t> uids;
  for (uint32_t n : numbers) uids.push_back(area->opTable->numberToUid(area, n));
  return apiKillMessages(area, uids.data(), static_cast<uint32_t>(uids.size()), nullptr) == 0;
}

// Replaces message 3 (a body larger than any free frame for replaceGrown).
bool replaceThird(AreaHandle* area, Op op) {
  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_CREATE, 3);
  if (m == nullptr) return false;
  XMSG x = makeHeader("me", "Fault", "replaced");
  std::string text = op == Op::replaceGrown ? "faulted" + std::string(2000, ' ') : "faulted";
  bool ok = area->opTable->msgWrite(m, 0, &x, text.data(), static_cast<uint32_t>(text.size()),
                                    static_cast<uint32_t>(text.size()), 0, nullptr) == 0;
  return area->opTable->msgClose(m) == 0 && ok;
}

// Marks message 3 received with a header-only rewrite.
bool markThird(AreaHandle* area) {
  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_READWRITE, 3);
  if (m == nullptr) return false;
  XMSG x;
  bool ok = area->opTable->msgRead(m, &x, 0, 0, nullptr, 0, nullptr) == 0;
  x.attributes |= ATTR_RECEIVED;
  ok = ok && area->opTable->msgWrite(m, 0, &x, nullptr, 0, 0, 0, nullptr) == 0;
  return area->opTable->msgClose(m) == 0 && ok;
}

// A base of INITIAL messages with two free frames; for the purge, limited
// to INITIAL messages.
void makeModel(const std::string& model, Op op) {
  AreaHandle* area = openBase(model);
  ASSERT_NE(area, nullptr);
  for (int i = 0; i < INITIAL + 2; ++i) {
    ASSERT_NE(postMessage(area, "Fault", "i" + std::to_string(i)), 0u);
  }
  ASSERT_API_OK(area->opTable->msgKill(area, INITIAL + 2));
  ASSERT_API_OK(area->opTable->msgKill(area, INITIAL + 1));
  for (int j = 0; op == Op::batchJournal && j < 12; ++j) {
    ASSERT_NE(postMessage(area, "Fault", "j" + std::to_string(j)), 0u);
  }
  if (op == Op::purge) {
    ASSERT_API_OK(setAreaLimits(area, INITIAL, 0, 0xFFFFFFFFu));
  }
  ASSERT_EQ(area->opTable->areaClose(area), 0);
}

// One operation with the fault armed; 1 when it reported success.
int actUnderFault(const std::string& base, Op op, bool lock, uint32_t nth, FaultKind kind,
                  uint32_t* calls) {
  AreaHandle* area = openBase(base, AREA_MUST_EXIST);
  if (area == nullptr) return -1;
  faultArm(OPS, nth, kind);
  bool locked = lock && area->opTable->areaLock(area) == 0;
  bool ok = op == Op::kill     ? area->opTable->msgKill(area, 3) == 0
            : batching(op)     ? killBatch(area, op)
            : replacing(op)    ? replaceThird(area, op)
            : op == Op::mark   ? markThird(area)
                               : postMessage(area, "Fault", "faulted") != 0;
  if (locked) area->opTable->areaUnlock(area);
  area->opTable->areaClose(area);
  if (calls != nullptr) *calls = faultCallCount();
  faultDisarm();
  return ok ? 1 : 0;
}

void faultEveryCall(Op op, bool lock) {
  if (!testHooksEnabled()) GTEST_SKIP() << "built without the test hooks";
  TempDir dir;
  std::string model = dir.file("model");
  makeModel(model, op);
  auto copyModel = [&](const std::string& to) {
    for (const char* ext : {".sqd", ".sqi"}) std::filesystem::copy_file(model + ext, to + ext);
  };
  uint32_t calls = 0;
  copyModel(dir.file("count"));
  ASSERT_EQ(actUnderFault(dir.file("count"), op, lock, 0, FAULT_EIO, &calls), 1);
  ASSERT_GT(calls, 3u);
  int failures = 0;
  for (uint32_t nth = 1; nth <= calls; ++nth) {
    for (FaultKind kind : {FAULT_ENOSPC, FAULT_EIO, FAULT_SHORT}) {
      SCOPED_TRACE(std::string(opName(op)) + " call " + std::to_string(nth) + " kind " +
                   std::to_string(kind));
      TempDir trial;
      std::string b = trial.file("fault");
      copyModel(b);
      int done = actUnderFault(b, op, lock, nth, kind, nullptr);
      ASSERT_GE(done, 0);
      ++failures;
      AreaHandle* next = openBase(b, AREA_MUST_EXIST);
      ASSERT_NE(next, nullptr) << apiErrorName(apiError);
      // The next post purges nothing more.
      EXPECT_EQ(setAreaLimits(next, 0, 0, 0xFFFFFFFFu), 0) << apiErrorName(apiError);
      EXPECT_NE(postMessage(next, "Next", "next"), 0u) << apiErrorName(apiError);
      std::map<std::string, int> present;
      bool marked = false;
      for (uint32_t n = 1; n <= next->messageCount; ++n) {
        ReadBack rb = readMessage(next, n);
        std::string t = rb.text.substr(0, rb.text.find(' '));
        present[t]++;
        if (t == "i2") marked = (rb.header.attributes & ATTR_RECEIVED) != 0;
      }
      EXPECT_EQ(next->opTable->areaClose(next), 0);
      EXPECT_EQ(checkBase(b), "");
      std::set<std::string> removed = removes(op);
      for (int i = 0; i < INITIAL; ++i) {
        std::string t = "i" + std::to_string(i);
        if (!removed.count(t)) {
          EXPECT_EQ(present[t], 1) << t;
        }
      }
      // What the operation reports is what happened; a failure may come
      // after the commit (an unlock), or be finished by the next writer.
      if (op != Op::kill && op != Op::mark && !batching(op)) {
        EXPECT_LE(present["faulted"], done == 1 ? 1 : 1);
        EXPECT_GE(present["faulted"], done == 1 ? 1 : 0);
      }
      // A batch goes whole or not at all.
      int left = 0;
      for (const std::string& t : removed) {
        EXPECT_LE(present[t], done == 1 ? 0 : 1) << t;
        left += present[t];
      }
      for (int j = 0; op == Op::batchJournal && j < 12; ++j) left += present["j" + std::to_string(j)];
      int all = static_cast<int>(removed.size()) + (op == Op::batchJournal ? 12 : 0);
      EXPECT_TRUE(left == 0 || left == all) << left << " of the batch's " << all << " left";
      // A replacement leaves the old message or the new one, never both or
      // neither; a reported rewrite is on disk.
      if (replacing(op)) {
        EXPECT_EQ(present["i2"] + present["faulted"], 1);
      }
      if (op == Op::mark && done == 1) {
        EXPECT_TRUE(marked);
      }
      EXPECT_EQ(present["next"], 1);
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf("%s %s areaLock: %u calls, %d failures injected (ENOSPC, EIO, short write)\n",
              opName(op), lock ? "under" : "without", calls, failures);
}

TEST(SquishFault, EveryCallOfAPostFailsInTurn) {
  faultEveryCall(Op::post, false);
  faultEveryCall(Op::post, true);
}
TEST(SquishFault, EveryCallOfAKillFailsInTurn) {
  faultEveryCall(Op::kill, false);
  faultEveryCall(Op::kill, true);
}
TEST(SquishFault, EveryCallOfABatchOfKillsFailsInTurn) {
  for (Op op : {Op::batch, Op::batchJournal}) {
    faultEveryCall(op, false);
    faultEveryCall(op, true);
  }
}
TEST(SquishFault, EveryCallOfAPurgeFailsInTurn) {
  faultEveryCall(Op::purge, false);
  faultEveryCall(Op::purge, true);
}
TEST(SquishFault, EveryCallOfAReplacementFailsInTurn) {
  for (Op op : {Op::replace, Op::replaceGrown}) {
    faultEveryCall(op, false);
    faultEveryCall(op, true);
  }
}
TEST(SquishFault, EveryCallOfAHeaderRewriteFailsInTurn) {
  faultEveryCall(Op::mark, false);
  faultEveryCall(Op::mark, true);
}

}  // namespace
