// Every write, set-length, lock and unlock of a post made to fail in turn,
// with each kind of failure, with and without areaLock: the failure is
// reported (or the post is complete), the next writer's post succeeds, the
// base's files agree with one another and no committed message is lost.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "platform/test_hooks.h"
#include "tests/support/other_program.h"
#include "tests/support/squish_testutil.h"

using namespace sqtest;

namespace {

constexpr unsigned OPS = FAULT_WRITE | FAULT_SET_LENGTH | FAULT_LOCK | FAULT_UNLOCK;
constexpr int INITIAL = 5;

// One post under the armed fault; its outcome: 1 written, 0 refused.
int postUnderFault(const std::string& base, bool lock, uint32_t nth, FaultKind kind) {
  AreaHandle* area = openBase(base, AREA_MUST_EXIST);
  if (area == nullptr) return -1;
  faultArm(OPS, nth, kind);
  bool locked = lock && area->opTable->areaLock(area) == 0;
  uint32_t uid = postMessage(area, "Fault", "faulted");
  if (locked) area->opTable->areaUnlock(area);
  area->opTable->areaClose(area);
  faultDisarm();
  return uid != 0 ? 1 : 0;
}

void faultEveryCall(bool lock) {
  if (!testHooksEnabled()) GTEST_SKIP() << "built without the test hooks";
  TempDir dir;
  std::string model = dir.file("model");
  AreaHandle* area = openBase(model);
  ASSERT_NE(area, nullptr);
  for (int i = 0; i < INITIAL; ++i) ASSERT_NE(postMessage(area, "Fault", "i" + std::to_string(i)), 0u);
  ASSERT_EQ(area->opTable->areaClose(area), 0);
  // How many calls one post makes.
  std::string base = dir.file("count");
  for (const char* ext : {".sqd", ".sqi"}) std::filesystem::copy_file(model + ext, base + ext);
  uint32_t calls = 0;
  {
    AreaHandle* a = openBase(base, AREA_MUST_EXIST);
    ASSERT_NE(a, nullptr);
    faultArm(OPS, 0, FAULT_EIO);
    bool locked = lock && a->opTable->areaLock(a) == 0;
    ASSERT_NE(postMessage(a, "Fault", "counted"), 0u);
    if (locked) a->opTable->areaUnlock(a);
    a->opTable->areaClose(a);
    calls = faultCallCount();
    faultDisarm();
  }
  ASSERT_GT(calls, 3u);
  int failedSites = 0;
  for (uint32_t nth = 1; nth <= calls; ++nth) {
    for (FaultKind kind : {FAULT_ENOSPC, FAULT_EIO, FAULT_SHORT}) {
      SCOPED_TRACE("call " + std::to_string(nth) + " kind " + std::to_string(kind));
      TempDir trial;
      std::string b = trial.file("fault");
      for (const char* ext : {".sqd", ".sqi"}) std::filesystem::copy_file(model + ext, b + ext);
      int written = postUnderFault(b, lock, nth, kind);
      ASSERT_GE(written, 0);
      ++failedSites;
      AreaHandle* next = openBase(b, AREA_MUST_EXIST);
      ASSERT_NE(next, nullptr) << apiErrorName(apiError);
      EXPECT_NE(postMessage(next, "Next", "next"), 0u) << apiErrorName(apiError);
      std::map<std::string, int> present;
      for (uint32_t n = 1; n <= next->messageCount; ++n) present[readMessage(next, n).text]++;
      EXPECT_EQ(next->opTable->areaClose(next), 0);
      EXPECT_EQ(checkBase(b), "");
      for (int i = 0; i < INITIAL; ++i) EXPECT_EQ(present["i" + std::to_string(i)], 1);
      EXPECT_EQ(present["next"], 1);
      // A post reported written is there once; a refused one at most once
      // (a failure after the commit, as of the unlock, leaves it written).
      if (written == 1) {
        EXPECT_EQ(present["faulted"], 1);
      } else {
        EXPECT_LE(present["faulted"], 1);
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf("post %s areaLock: %u calls, %d failures injected (ENOSPC, EIO, short write)\n",
              lock ? "under" : "without", calls, failedSites);
}

TEST(SquishFault, EveryCallOfAPostFailsInTurn) { faultEveryCall(false); }
TEST(SquishFault, EveryCallOfAPostUnderAreaLockFailsInTurn) { faultEveryCall(true); }

}  // namespace
