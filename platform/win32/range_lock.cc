#include "platform/win32/win32_util.h"

#include <cerrno>

#include "platform/platform.h"
#include "platform/test_hooks.h"

// LockFile locks are owned by the handle that took them and are enforced by
// Windows on every other handle, in this and other processes: their reads and
// writes of the range fail. LockFile never moves the file position. Unlike
// POSIX locks, a handle cannot lock a range overlapping one it already
// holds, and an unlock must name exactly a range that was locked.

namespace {

bool validRange(int64_t offset, int64_t length) {
  if (offset < 0 || length <= 0) {
    errno = EINVAL;
    return false;
  }
  return true;
}

DWORD low(int64_t v) { return static_cast<DWORD>(static_cast<uint64_t>(v)); }
DWORD high(int64_t v) { return static_cast<DWORD>(static_cast<uint64_t>(v) >> 32); }

}  // namespace

int tryLockRegion(int fd, int64_t offset, int64_t length) {
  if (!validRange(offset, length)) return -1;
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return -1;
  if (faultCheck(FAULT_LOCK) != 0) return -1;
  if (LockFile(h, low(offset), high(offset), low(length), high(length))) return 0;
  errnoFromLastError();  // a held range is ERROR_LOCK_VIOLATION: EACCES
  return -1;
}

int unlockRegion(int fd, int64_t offset, int64_t length) {
  if (!validRange(offset, length)) return -1;
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return -1;
  if (faultCheck(FAULT_UNLOCK) != 0) return -1;
  if (UnlockFile(h, low(offset), high(offset), low(length), high(length))) return 0;
  errnoFromLastError();
  return -1;
}

int lockRegionRetry(int fd, int64_t offset, int64_t length, int seconds) {
  const bool unlimited = seconds == 0;
  long retries = seconds > 0 ? static_cast<long>(seconds) * 10 : 0;
  for (;;) {
    if (tryLockRegion(fd, offset, length) == 0) return 0;
    // Only a range held by someone else is worth waiting for.
    if (errno != EACCES) return -1;
    if (!unlimited) {
      if (retries == 0) return -1;
      --retries;
    }
    sleepMs(100);
  }
}

// Every byte a file can have, so the lock covers the file however far it
// grows.
int tryLockWholeFile(int fd) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return -1;
  if (faultCheck(FAULT_LOCK) != 0) return -1;
  if (LockFile(h, 0, 0, MAXDWORD, MAXDWORD)) return 0;
  errnoFromLastError();
  return -1;
}
