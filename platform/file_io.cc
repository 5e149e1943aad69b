#include "platform/platform.h"
#include "platform/test_hooks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

// Byte-range locks on Linux are advisory: a read of a locked range succeeds
// unless someone asks first. So every read and write asks F_OFD_GETLK whether
// another open file description holds a conflicting lock on the bytes it is
// about to move, and refuses with EACCES if so, as the message bases expect of
// a locked range. The probe never takes a lock itself (that would merge with
// or downgrade the caller's own lock), and the caller's own locks never show
// up in it, so the holder reads and writes freely.

namespace {

// 1 when [start, start+count) conflicts with a lock of `type` held through
// another description, 0 when it is free, -1 when the test itself failed.
int lockedElsewhere(int fd, short type, off_t start, uint32_t count) {
  struct flock probe = {};
  probe.l_type = type;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = static_cast<off_t>(count);
  probe.l_pid = 0;
  if (fcntl(fd, F_OFD_GETLK, &probe) == -1) return -1;
  return probe.l_type == F_UNLCK ? 0 : 1;
}

// Where the next `count` bytes will be moved: the current position, or the
// end of the file for a descriptor opened to append.
int checkRange(int fd, short type, uint32_t count) {
  // A zero length would mean "to the end of the file" to the probe; no byte
  // moves, so there is nothing to test.
  if (count == 0) return 0;
  off_t start = lseek(fd, 0, SEEK_CUR);
  if (start == -1) return -1;
  if (type == F_WRLCK) {
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1) return -1;
    if (flags & O_APPEND) {
      struct stat st;
      if (fstat(fd, &st) != 0) return -1;
      start = st.st_size;
    }
  }
  int locked = lockedElsewhere(fd, type, start, count);
  if (locked == 1) {
    errno = EACCES;
    return -1;
  }
  return locked;
}

// Repeats `step` (one read or write from byte `done` on) until `count`
// bytes moved or one moved nothing (the end of the file). Interrupted calls
// are repeated; a failure after some bytes reports those bytes.
template <typename Step>
int32_t transferAll(uint32_t count, Step step) {
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = step(done);
    if (n == -1) {
      if (errno == EINTR) continue;
      if (done == 0) return -1;
      break;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

}  // namespace

int fileOpen(const char* path, int flags) {
  char native[PATH_MAX];
  if (nativePath(path, native, sizeof native) != 0) return -1;
  if ((flags & O_CREAT) && faultCheck(FAULT_CREATE) != 0) return -1;
  int fd;
  do {
    fd = open(native, flags | O_CLOEXEC, 0666);
  } while (fd == -1 && errno == EINTR);
  return fd;
}

// No share modes on POSIX: an exclusive lock of the whole file keeps a
// second writer out (the readers of a log do not test locks).
int fileOpenSingleWriter(const char* path, int flags) {
  int fd = fileOpen(path, flags);
  if (fd < 0) return -1;
  if (tryLockWholeFile(fd) != 0) {
    fileClose(fd);
    errno = EBUSY;
    return -1;
  }
  return fd;
}

// O_EXCL with O_CREAT already refuses a name that is a symbolic link, even
// a dangling one; O_NOFOLLOW says so once more.
int fileCreateExclusive(const char* path, int flags) {
  return fileOpen(path, (flags & (O_WRONLY | O_RDWR | O_APPEND)) | O_CREAT | O_EXCL | O_NOFOLLOW);
}

// Reads until `count` bytes or the end of the file: a regular file gives
// fewer bytes only at its end or when a signal interrupts the call.
int32_t fileRead(int fd, void* buf, uint32_t count) {
  if (count > INT32_MAX) {
    errno = EINVAL;
    return -1;
  }
  if (checkRange(fd, F_RDLCK, count) != 0) return -1;
  char* out = static_cast<char*>(buf);
  return transferAll(count, [&](uint32_t done) { return read(fd, out + done, count - done); });
}

int32_t fileReadAt(int fd, void* buf, uint32_t count, int64_t offset) {
  if (count > INT32_MAX || offset < 0) {
    errno = EINVAL;
    return -1;
  }
  // One call: a positioned read of a regular file comes back short only at
  // the end of the file, so asking again would only confirm the end (a call
  // per message file on a directory scan).
  ssize_t n;
  do {
    n = pread(fd, buf, count, static_cast<off_t>(offset));
  } while (n == -1 && errno == EINTR);
  return static_cast<int32_t>(n);
}

int32_t fileWrite(int fd, const void* buf, uint32_t count) {
  if (count > INT32_MAX) {
    errno = EINVAL;
    return -1;
  }
  if (checkRange(fd, F_WRLCK, count) != 0) return -1;
  const char* in = static_cast<const char*>(buf);
  switch (faultCheck(FAULT_WRITE)) {
    case 0:
      break;
    case FAULT_SHORT:
      count /= 2;
      if (count == 0) return 0;
      return transferAll(count, [&](uint32_t done) { return write(fd, in + done, count - done); });
    default:
      return -1;
  }
  return transferAll(count, [&](uint32_t done) { return write(fd, in + done, count - done); });
}

int64_t fileSeek(int fd, int64_t offset, int whence) {
  return lseek(fd, static_cast<off_t>(offset), whence);
}

int64_t fileTell(int fd) { return lseek(fd, 0, SEEK_CUR); }

int64_t fileLength(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

int fileSetLength(int fd, int64_t length) {
  if (faultCheck(FAULT_SET_LENGTH) != 0) return -1;
  int rc;
  do {
    rc = ftruncate(fd, static_cast<off_t>(length));
  } while (rc == -1 && errno == EINTR);
  return rc == 0 ? 0 : -1;
}

// Not retried on EINTR: on Linux the descriptor is released even then, and a
// second close could hit a descriptor another part of the program just got.
int fileClose(int fd) { return close(fd) == 0 ? 0 : -1; }
