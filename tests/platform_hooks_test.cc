// Failure injection and test points of the platform layer.
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "tests/support/process.h"
#include "tests/support/testutil.h"

namespace {

// Armed faults and the test point callback are set through free functions and outlast a test body,
// so the fixture clears both after each test.
class HooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testHooksEnabled()) GTEST_SKIP() << "built without ZAMP_TEST_HOOKS";
  }
  void TearDown() override {
    // TearDown also runs after a failed ASSERT, which leaves the body early; a fault still armed
    // would then hit the next test's file calls.
    faultDisarm();
    setTestPointCallback(nullptr, nullptr);
  }
  TempDir dir;
};

TEST_F(HooksTest, NthArmedCallFailsAndTheRestAreCounted) {
  int fd = fileOpen(dir.file("f").c_str(), O_RDWR | O_CREAT);
  ASSERT_GE(fd, 0);
  // One counter covers both armed kinds: the first write is call 1, the length change is call 2
  // and fails, and the last write is call 3. The fault is spent once it fires, and the lock call
  // does not count.
  faultArm(FAULT_WRITE | FAULT_SET_LENGTH, 2, FAULT_ENOSPC);
  EXPECT_EQ(fileWrite(fd, "abcd", 4), 4);
  // Cleared so that a stale ENOSPC cannot satisfy the check below.
  errno = 0;
  EXPECT_EQ(fileSetLength(fd, 0), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(faultFired());
  EXPECT_EQ(fileLength(fd), 4) << "the failed call changed nothing";
  EXPECT_EQ(tryLockRegion(fd, 0, 1), 0) << "locks are not armed";
  EXPECT_EQ(fileWrite(fd, "ef", 2), 2);
  EXPECT_EQ(faultCallCount(), 3u);
  fileClose(fd);
}

TEST_F(HooksTest, ShortWriteMovesHalfAndOtherKindsMoveNothing) {
  struct Case {
    FaultKind kind;
    int32_t result;
    int64_t length;
  } cases[] = {{FAULT_SHORT, 5, 5}, {FAULT_EIO, -1, 0}, {FAULT_ENOSPC, -1, 0}};
  for (const Case& c : cases) {
    // The open does not truncate, so each kind needs its own file to start from length 0.
    std::string path = dir.file("w" + std::to_string(c.kind));
    int fd = fileOpen(path.c_str(), O_RDWR | O_CREAT);
    ASSERT_GE(fd, 0);
    faultArm(FAULT_WRITE, 1, c.kind);
    EXPECT_EQ(fileWrite(fd, "0123456789", 10), c.result) << "kind " << c.kind;
    EXPECT_EQ(fileLength(fd), c.length) << "kind " << c.kind;
    fileClose(fd);
  }
}

TEST_F(HooksTest, LockUnlockCreateRenameAndRemoveCanFail) {
  std::string path = dir.file("g");
  faultArm(FAULT_CREATE, 1, FAULT_EIO);
  EXPECT_EQ(fileOpen(path.c_str(), O_RDWR | O_CREAT), -1);
  EXPECT_FALSE(fileExists(path.c_str()));
  int fd = fileOpen(path.c_str(), O_RDWR | O_CREAT);
  ASSERT_GE(fd, 0);
  // Either kind could take this fault; the lock comes first and does. The second attempt must
  // succeed so that a lock is held for the unlock checks.
  faultArm(FAULT_LOCK | FAULT_UNLOCK, 1, FAULT_EIO);
  EXPECT_EQ(tryLockRegion(fd, 0, 1), -1);
  EXPECT_EQ(tryLockRegion(fd, 0, 1), 0);
  // Arming again starts a new count, so the very next unlock is call 1.
  faultArm(FAULT_UNLOCK, 1, FAULT_EIO);
  EXPECT_EQ(unlockRegion(fd, 0, 1), -1);
  EXPECT_EQ(unlockRegion(fd, 0, 1), 0);
  fileClose(fd);
  faultArm(FAULT_RENAME, 1, FAULT_EIO);
  EXPECT_EQ(renameNoReplace(path.c_str(), dir.file("h").c_str()), -1);
  EXPECT_FALSE(fileExists(dir.file("h").c_str()));
  // The refused rename left the file under its old name, which gives this step something to
  // remove.
  faultArm(FAULT_REMOVE, 1, FAULT_EIO);
  EXPECT_EQ(unlinkFile(path.c_str()), -1);
  EXPECT_TRUE(fileExists(path.c_str()));
}

TEST_F(HooksTest, TestPointRunsTheCallback) {
  std::vector<std::string> seen;
  // A lambda without captures converts to a plain function pointer, so the vector travels through
  // the context argument.
  setTestPointCallback(
      [](const char* name, void* context) {
        static_cast<std::vector<std::string>*>(context)->push_back(name);
      },
      &seen);
  testPoint("a.one");
  // A null name must not reach the callback, which would build a string from it.
  testPoint(nullptr);
  testPoint("a.two");
  EXPECT_EQ(seen, (std::vector<std::string>{"a.one", "a.two"}));
}

// A child armed through the environment: its second pass through the point
// kills it, and the log names every point it reached.
TEST_F(HooksTest, EnvironmentCrashesAChildAtTheKthPoint) {
  std::string log = dir.file("points");
  ChildProcess child;
  ASSERT_TRUE(child.start(thisProgram(),
                          {"--gtest_filter=HooksChild.*Point*", "--gtest_also_run_disabled_tests"},
                          "", {"ZAMP_CRASH_AT=b.step@2", "ZAMP_TEST_POINT_LOG=" + log}));
  EXPECT_EQ(child.wait(), -1) << "the child was not killed";
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The second b.step is logged before the kill takes effect; the third one and b.end are never
  // reached.
  EXPECT_EQ(lines, (std::vector<std::string>{"b.begin", "b.step", "b.step"}));
}

// A child armed through ZAMP_FAULT fails its second write and says how many
// it counted.
TEST_F(HooksTest, EnvironmentArmsAChildAndCountsItsCalls) {
  std::string count = dir.file("count");
  ChildProcess child;
  ASSERT_TRUE(child.start(thisProgram(),
                          {"--gtest_filter=HooksChild.*Writes*", "--gtest_also_run_disabled_tests"},
                          "", {"ZAMP_FAULT=setlength+write:2:enospc",
                               "ZAMP_FAULT_COUNT_FILE=" + count, "HOOKS_CHILD_DIR=" + dir.path()}));
  // Waiting first ensures that the child has finished before its count is read.
  EXPECT_EQ(child.wait(), 0) << "the child's expectations failed";
  std::ifstream in(count);
  unsigned calls = 0;
  in >> calls;
  // The failed write counts too: one success, one failure, one success.
  EXPECT_EQ(calls, 3u);
}

// Disabled because a normal run lacks HOOKS_CHILD_DIR, and getenv would return null.
TEST(HooksChild, DISABLED_WritesThreeTimes) {
  int fd = fileOpen((std::string(getenv("HOOKS_CHILD_DIR")) + "/c").c_str(), O_RDWR | O_CREAT);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fileWrite(fd, "a", 1), 1);
  EXPECT_EQ(fileWrite(fd, "b", 1), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(fileWrite(fd, "c", 1), 1);
  fileClose(fd);
}

// Run only as the child of the test above.
TEST(HooksChild, DISABLED_PassesThePointThreeTimes) {
  testPoint("b.begin");
  for (int i = 0; i < 3; ++i) testPoint("b.step");
  testPoint("b.end");
}

}  // namespace
