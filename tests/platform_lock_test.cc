// Byte-range locks between processes. Each child is this test program
// started again in a role; it opens the file itself and reports through its
// exit code: one bit per failed check. Parent and child take turns through
// signal files in the test's directory.
#include "platform/platform.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/testutil.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads (or writes) one byte at `offset`; the call's result, errno in *err.
int32_t readByte(int fd, int64_t offset, int* err) {
  char c;
  fileSeek(fd, offset, SEEK_SET);
  errno = 0;
  int32_t n = fileRead(fd, &c, 1);
  *err = errno;
  return n;
}

int32_t writeByte(int fd, int64_t offset, int* err) {
  char c = 'w';
  fileSeek(fd, offset, SEEK_SET);
  errno = 0;
  int32_t n = fileWrite(fd, &c, 1);
  *err = errno;
  return n;
}

class CrossProcessLock : public ::testing::Test {
 protected:
  void SetUp() override {
    path = tmp.file("base.sqd");
    writeFileBytes(path, std::vector<uint8_t>(64, 'x'));
    fd = fileOpen(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override { fileClose(fd); }
  // A turn of the exchange with the child: "child-1", "parent-1", ...
  Signal turn(const std::string& name) const { return Signal(tmp.file(name)); }
  bool startChild(const char* role) { return startRole(child, role, {path, tmp.path()}); }
  TempDir tmp;
  std::string path;
  int fd = -1;
  ChildProcess child;
};

// The child's side of HolderRefusesTheOtherProcessUntilItUnlocks; args: the
// file and the directory of the turns.
int refusedChild(const std::vector<std::string>& args) {
  if (args.size() != 2) return 0x80;
  auto turn = [&](const char* name) { return Signal(args[1] + "/" + name); };
  int bad = 0;
  int c = fileOpen(args[0].c_str(), O_RDWR);
  if (c < 0) return 0x80;
  int err;
  // While the parent holds byte 0.
  errno = 0;
  if (tryLockRegion(c, 0, 1) != -1 || errno != EACCES) bad |= 0x01;
  if (readByte(c, 1, &err) != 1) bad |= 0x04;  // the byte beside it is free
  fileSeek(c, 3, SEEK_SET);
  auto start = Clock::now();
  int retried = lockRegionRetry(c, 0, 1, 5);
  double waited = std::chrono::duration<double>(Clock::now() - start).count();
  if (retried != -1 || waited < 4.5 || waited > 8.0) bad |= 0x08;
  if (fileTell(c) != 3) bad |= 0x08;
  turn("child-1").raise();

  // After the parent's unlock: free for reading, writing and locking.
  if (!turn("parent-1").await()) return bad | 0x80;
  if (readByte(c, 0, &err) != 1 || writeByte(c, 0, &err) != 1) bad |= 0x10;
  if (tryLockRegion(c, 0, 1) != 0) bad |= 0x20;
  turn("child-2").raise();
  if (!turn("parent-2").await()) return bad | 0x80;  // parent has tested our lock
  if (unlockRegion(c, 0, 1) != 0) bad |= 0x40;
  fileClose(c);
  return bad;
}
const TestRole kRefusedChild("lock-refused", refusedChild);

TEST_F(CrossProcessLock, HolderRefusesTheOtherProcessUntilItUnlocks) {
  ASSERT_EQ(fileSeek(fd, 5, SEEK_SET), 5);
  ASSERT_EQ(tryLockRegion(fd, 0, 1), 0);
  ASSERT_TRUE(startChild("lock-refused"));

  ASSERT_TRUE(turn("child-1").await(&child)) << "child status " << child.wait();
  int err;
  EXPECT_EQ(readByte(fd, 0, &err), 1);  // the holder itself is never refused
  EXPECT_EQ(writeByte(fd, 0, &err), 1);
  fileSeek(fd, 5, SEEK_SET);
  ASSERT_EQ(unlockRegion(fd, 0, 1), 0);
  EXPECT_EQ(fileTell(fd), 5);
  turn("parent-1").raise();

  // Now the child holds byte 0 and we are the other process.
  ASSERT_TRUE(turn("child-2").await(&child)) << "child status " << child.wait();
  EXPECT_EQ(tryLockRegion(fd, 0, 1), -1);
  turn("parent-2").raise();

  int status = child.wait();
  EXPECT_EQ(status, 0) << "0x01 lock not refused with EACCES, 0x04 free byte refused, "
                          "0x08 retry did not give up after ~5 s or moved the position, "
                          "0x10 read/write refused after unlock, 0x20 lock refused after "
                          "unlock, 0x40 unlock failed, 0x80 aborted";
  EXPECT_EQ(readByte(fd, 0, &err), 1);
  EXPECT_EQ(tryLockRegion(fd, 0, 1), 0);
}

// The child's side of LockedRangeRefusesOtherReadsAndWrites.
int ioRefusedChild(const std::vector<std::string>& args) {
  if (args.size() != 2) return 0x80;
  int c = fileOpen(args[0].c_str(), O_RDWR);
  if (c < 0) return 0x80;
  int bad = 0, err;
  if (readByte(c, 0, &err) != -1 || err != EACCES) bad |= 0x01;
  if (writeByte(c, 0, &err) != -1 || err != EACCES) bad |= 0x02;
  if (readByte(c, 1, &err) != 1 || writeByte(c, 1, &err) != 1) bad |= 0x04;
  fileClose(c);
  return bad;
}
const TestRole kIoRefusedChild("io-refused", ioRefusedChild);

TEST_F(CrossProcessLock, LockedRangeRefusesOtherReadsAndWrites) {
  SKIP_UNLESS_LOCKS_REFUSE_IO();
  ASSERT_EQ(tryLockRegion(fd, 0, 1), 0);
  ASSERT_TRUE(startChild("io-refused"));
  EXPECT_EQ(child.wait(), 0) << "0x01 read not refused with EACCES, 0x02 write not refused "
                                "with EACCES, 0x04 the free byte beside it refused";
  std::vector<uint8_t> bytes = readFileBytes(path);
  ASSERT_EQ(bytes.size(), 64u);
  EXPECT_EQ(bytes[0], 'x');  // the refused write moved nothing
  EXPECT_EQ(bytes[1], 'w');
}

// The child's side of RetryWaitsForTheHolderToLetGo.
int holdingChild(const std::vector<std::string>& args) {
  if (args.size() != 2) return 1;
  int c = fileOpen(args[0].c_str(), O_RDWR);
  if (c < 0 || tryLockRegion(c, 0, 1) != 0) return 1;
  Signal(args[1] + "/child-1").raise();
  sleepMs(300);
  if (unlockRegion(c, 0, 1) != 0) return 2;
  // Keep the descriptor open until the parent is done, so that only the
  // unlock can have let it in.
  Signal(args[1] + "/parent-1").await();
  fileClose(c);
  return 0;
}
const TestRole kHoldingChild("lock-holding", holdingChild);

TEST_F(CrossProcessLock, RetryWaitsForTheHolderToLetGo) {
  ASSERT_TRUE(startChild("lock-holding"));
  ASSERT_TRUE(turn("child-1").await(&child)) << "child status " << child.wait();
  EXPECT_EQ(tryLockRegion(fd, 0, 1), -1);
  ASSERT_EQ(fileSeek(fd, 9, SEEK_SET), 9);
  EXPECT_EQ(lockRegionRetry(fd, 0, 1, 0), 0);  // no limit: waits as long as it takes
  EXPECT_EQ(fileTell(fd), 9);
  turn("parent-1").raise();
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
