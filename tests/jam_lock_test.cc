// The JAM base's byte-0 lock against another program's lock on the same
// byte: the other program is this test program started again in a role. On
// POSIX it takes a classic fcntl record lock (as a widely used tosser does),
// on Windows a LockFile lock.
#include <fcntl.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/jam_testutil.h"
#include "tests/support/process.h"

using namespace jamtest;

namespace {

using Clock = std::chrono::steady_clock;

// Opens `path` and tries to lock its byte 0 the way the other program does:
// the descriptor, or -1 when the open failed; *locked says whether it holds.
int otherProgramLock(const std::string& path, bool* locked) {
#ifdef _WIN32
  int fd = fileOpen(path.c_str(), O_RDWR);
  *locked = fd >= 0 && tryLockRegion(fd, 0, 1) == 0;
#else
  int fd = open(path.c_str(), O_RDWR);
  struct flock l = {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  l.l_start = 0;
  l.l_len = 1;
  *locked = fd >= 0 && fcntl(fd, F_SETLK, &l) == 0;
#endif
  return fd;
}

// args: the file, milliseconds to hold byte 0, the signal file that says it
// is held. Exits 1 when it could not lock.
int holdByteZero(const std::vector<std::string>& args) {
  if (args.size() != 3) return 2;
  bool locked = false;
  otherProgramLock(args[0], &locked);
  if (!locked) return 1;
  Signal(args[2]).raise();
  sleepMs(static_cast<uint32_t>(std::stoul(args[1])));
  return 0;  // the lock ends with the process
}
const TestRole kHoldByteZero("jam-hold-byte-zero", holdByteZero);

// args: the file. Exits 0 when its lock of byte 0 is refused.
const TestRole kLockRefused("jam-lock-refused", [](const std::vector<std::string>& args) {
  bool locked = true;
  int fd = args.size() == 1 ? otherProgramLock(args[0], &locked) : -1;
  return fd >= 0 && !locked ? 0 : 1;
});

// Starts the holder and returns once byte 0 is held.
bool holdFor(ChildProcess& holder, const std::string& path, int ms, const TempDir& dir) {
  std::string held = dir.file("held-" + std::to_string(ms));
  return startRole(holder, "jam-hold-byte-zero", {path, std::to_string(ms), held}) &&
         Signal(held).await(&holder);
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(JamLock, LockOfAnotherProgramOnByteZero) {
  TempDir dir;
  std::string base = copyJamFixture("general", dir);
  AreaHandle* area = openJam(base, AREA_MUST_EXIST);
  ASSERT_NE(area, nullptr);
  // The other program holds byte 0: we wait for it, then lock and write.
  {
    ChildProcess holder;
    ASSERT_TRUE(holdFor(holder, base + ".jhr", 1200, dir)) << "status " << holder.wait();
    Clock::time_point start = Clock::now();
    ASSERT_API_OK(area->opTable->areaLock(area));
    EXPECT_GE(secondsSince(start), 0.8);
    ASSERT_API_OK(addMessage(area, "John Doe"));
    EXPECT_EQ(holder.wait(), 0);
  }
  // We hold byte 0: the other program's lock attempt is refused.
  {
    ChildProcess other;
    ASSERT_TRUE(startRole(other, "jam-lock-refused", {base + ".jhr"}));
    EXPECT_EQ(other.wait(), 0);
  }
  ASSERT_API_OK(area->opTable->areaUnlock(area));
  EXPECT_EQ(area->opTable->areaClose(area), 0);
  // Opening waits for the base header that a held lock keeps unreadable
  // (where the system refuses reads of a locked range).
  {
    ChildProcess holder;
    ASSERT_TRUE(holdFor(holder, base + ".jhr", 800, dir)) << "status " << holder.wait();
    area = openJam(base, AREA_MUST_EXIST);
    ASSERT_NE(area, nullptr) << apiErrorName(apiError);
    EXPECT_EQ(area->messageCount, 8u);
    EXPECT_EQ(area->opTable->areaClose(area), 0);
    EXPECT_EQ(holder.wait(), 0);
  }
  EXPECT_TRUE(checkFindings(base).empty());
}

}  // namespace
