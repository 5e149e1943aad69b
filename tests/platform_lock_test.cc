// Byte-range locks between processes. Each child open()s the file itself (an
// inherited descriptor would share the parent's lock) and reports through its
// exit code: one bit per failed check.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace {

using Clock = std::chrono::steady_clock;

// A one-byte message each way between parent and child.
struct Channel {
  int toChild[2] = {-1, -1};
  int toParent[2] = {-1, -1};
  bool open() { return pipe(toChild) == 0 && pipe(toParent) == 0; }
  static void drop(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  void childSide() {
    drop(toChild[1]);
    drop(toParent[0]);
  }
  void parentSide() {
    drop(toChild[0]);
    drop(toParent[1]);
  }
  // A child still waiting for the parent sees the end of the pipe and quits.
  void closeAll() {
    for (int* fd : {&toChild[0], &toChild[1], &toParent[0], &toParent[1]}) drop(*fd);
  }
  // False when the other side went away instead of answering.
  static bool wait(int fd) {
    char c;
    ssize_t n;
    do {
      n = read(fd, &c, 1);
    } while (n == -1 && errno == EINTR);
    return n == 1;
  }
  static void tell(int fd) {
    char c = 1;
    ssize_t n;
    do {
      n = write(fd, &c, 1);
    } while (n == -1 && errno == EINTR);
  }
};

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

// Waits for the child and returns its exit status, or -1 if it did not exit.
int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CrossProcessLock : public ::testing::Test {
 protected:
  void SetUp() override {
    path = tmp.file("base.sqd");
    writeFileBytes(path, std::vector<uint8_t>(64, 'x'));
    fd = fileOpen(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(channel.open());
  }
  void TearDown() override {
    fileClose(fd);
    channel.closeAll();
  }
  TempDir tmp;
  std::string path;
  int fd = -1;
  Channel channel;
};

// The child's side of HolderRefusesTheOtherProcessUntilItUnlocks.
int refusedChild(const std::string& path, Channel& ch) {
  ch.childSide();
  int bad = 0;
  int c = fileOpen(path.c_str(), O_RDWR);
  if (c < 0) return 0x80;
  int err;
  // While the parent holds byte 0.
  errno = 0;
  if (tryLockRegion(c, 0, 1) != -1 || errno != EACCES) bad |= 0x01;
  if (readByte(c, 0, &err) != -1 || err != EACCES) bad |= 0x02;
  if (writeByte(c, 0, &err) != -1 || err != EACCES) bad |= 0x02;
  if (readByte(c, 1, &err) != 1) bad |= 0x04;  // the byte beside it is free
  fileSeek(c, 3, SEEK_SET);
  auto start = Clock::now();
  int retried = lockRegionRetry(c, 0, 1, 5);
  double waited = std::chrono::duration<double>(Clock::now() - start).count();
  if (retried != -1 || waited < 4.5 || waited > 8.0) bad |= 0x08;
  if (fileTell(c) != 3) bad |= 0x08;
  Channel::tell(ch.toParent[1]);

  // After the parent's unlock: free for reading, writing and locking.
  if (!Channel::wait(ch.toChild[0])) return bad | 0x80;
  if (readByte(c, 0, &err) != 1 || writeByte(c, 0, &err) != 1) bad |= 0x10;
  if (tryLockRegion(c, 0, 1) != 0) bad |= 0x20;
  Channel::tell(ch.toParent[1]);
  if (!Channel::wait(ch.toChild[0])) return bad | 0x80;  // parent has tested our lock
  if (unlockRegion(c, 0, 1) != 0) bad |= 0x40;
  fileClose(c);
  return bad;
}

TEST_F(CrossProcessLock, HolderRefusesTheOtherProcessUntilItUnlocks) {
  ASSERT_EQ(fileSeek(fd, 5, SEEK_SET), 5);
  ASSERT_EQ(tryLockRegion(fd, 0, 1), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(refusedChild(path, channel));
  channel.parentSide();

  ASSERT_TRUE(Channel::wait(channel.toParent[0])) << "child status " << reap(pid);
  int err;
  EXPECT_EQ(readByte(fd, 0, &err), 1);  // the holder itself is never refused
  EXPECT_EQ(writeByte(fd, 0, &err), 1);
  fileSeek(fd, 5, SEEK_SET);
  ASSERT_EQ(unlockRegion(fd, 0, 1), 0);
  EXPECT_EQ(fileTell(fd), 5);
  Channel::tell(channel.toChild[1]);

  // Now the child holds byte 0 and we are the other process.
  ASSERT_TRUE(Channel::wait(channel.toParent[0])) << "child status " << reap(pid);
  EXPECT_EQ(tryLockRegion(fd, 0, 1), -1);
  EXPECT_EQ(readByte(fd, 0, &err), -1);
  EXPECT_EQ(err, EACCES);
  Channel::tell(channel.toChild[1]);

  int status = reap(pid);
  EXPECT_EQ(status, 0) << "0x01 lock not refused, 0x02 read/write not refused with EACCES, "
                          "0x04 free byte refused, 0x08 retry did not give up after ~5 s or "
                          "moved the position, 0x10 read/write refused after unlock, "
                          "0x20 lock refused after unlock, 0x40 unlock failed, 0x80 aborted";
  EXPECT_EQ(readByte(fd, 0, &err), 1);
  EXPECT_EQ(tryLockRegion(fd, 0, 1), 0);
}

// The child's side of RetryWaitsForTheHolderToLetGo.
int holdingChild(const std::string& path, Channel& ch) {
  ch.childSide();
  int c = fileOpen(path.c_str(), O_RDWR);
  if (c < 0 || tryLockRegion(c, 0, 1) != 0) return 1;
  Channel::tell(ch.toParent[1]);
  sleepMs(300);
  if (unlockRegion(c, 0, 1) != 0) return 2;
  // Keep the descriptor open until the parent is done, so that only the
  // unlock can have let it in.
  Channel::wait(ch.toChild[0]);
  fileClose(c);
  return 0;
}

TEST_F(CrossProcessLock, RetryWaitsForTheHolderToLetGo) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(holdingChild(path, channel));
  channel.parentSide();

  ASSERT_TRUE(Channel::wait(channel.toParent[0])) << "child status " << reap(pid);
  EXPECT_EQ(tryLockRegion(fd, 0, 1), -1);
  ASSERT_EQ(fileSeek(fd, 9, SEEK_SET), 9);
  EXPECT_EQ(lockRegionRetry(fd, 0, 1, 0), 0);  // no limit: waits as long as it takes
  EXPECT_EQ(fileTell(fd), 9);
  Channel::tell(channel.toChild[1]);
  EXPECT_EQ(reap(pid), 0);
}

}  // namespace
