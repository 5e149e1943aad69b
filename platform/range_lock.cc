#include "platform/platform.h"
#include "platform/test_hooks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

// Locks are Linux open-file-description locks: they belong to the open() that
// took them, not to the process, so closing some other descriptor of the file
// keeps them, and a second open() in the same process is refused like another
// process. They also conflict with other programs' classic fcntl locks. The
// calls are given absolute offsets and never move the file position.

namespace {

int setLock(int fd, short type, int64_t offset, int64_t length) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;  // required for open-file-description locks
  int rc;
  do {
    rc = fcntl(fd, F_OFD_SETLK, &lock);
  } while (rc == -1 && errno == EINTR);
  if (rc == 0) return 0;
  // A held range reads as EACCES, as the message bases expect of a locked
  // range, whichever of the two codes the kernel chose.
  if (errno == EAGAIN) errno = EACCES;
  return -1;
}

// A range of zero length would mean "to the end of the file" to the kernel;
// callers that want that use tryLockWholeFile.
bool validRange(int fd, int64_t offset, int64_t length) {
  if (offset < 0 || length <= 0) {
    errno = EINVAL;
    return false;
  }
  // The position is left alone, but a descriptor whose position cannot be
  // told is not a file the locks are meant for.
  return lseek(fd, 0, SEEK_CUR) != -1;
}

}  // namespace

int tryLockRegion(int fd, int64_t offset, int64_t length) {
  if (!validRange(fd, offset, length)) return -1;
  if (faultCheck(FAULT_LOCK) != 0) return -1;
  return setLock(fd, F_WRLCK, offset, length);
}

int unlockRegion(int fd, int64_t offset, int64_t length) {
  if (!validRange(fd, offset, length)) return -1;
  if (faultCheck(FAULT_UNLOCK) != 0) return -1;
  return setLock(fd, F_UNLCK, offset, length);
}

int lockRegionRetry(int fd, int64_t offset, int64_t length, int seconds) {
  const bool unlimited = seconds == 0;
  long retries = seconds > 0 ? static_cast<long>(seconds) * 10 : 0;
  for (;;) {
    if (tryLockRegion(fd, offset, length) == 0) return 0;
    // Only a range held by someone else is worth waiting for; a bad
    // descriptor or range would fail the same way forever.
    if (errno != EACCES) return -1;
    if (!unlimited) {
      if (retries == 0) return -1;
      --retries;
    }
    sleepMs(100);
  }
}

int tryLockWholeFile(int fd) {
  if (lseek(fd, 0, SEEK_CUR) == -1) return -1;
  if (faultCheck(FAULT_LOCK) != 0) return -1;
  return setLock(fd, F_WRLCK, 0, 0);  // length 0: to the end, however far it grows
}
