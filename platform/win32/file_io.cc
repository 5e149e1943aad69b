#include "platform/win32/win32_util.h"
// (windows.h before platform.h: FILE_ATTRIBUTE_DIRECTORY is its macro here)

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/platform.h"
#include "platform/test_hooks.h"

// Files are opened with CreateFileW and handed to the C run-time as
// descriptors, so the callers keep their int descriptors. Byte-range locks
// are enforced by Windows itself: a ReadFile or WriteFile of a range another
// handle has locked fails with ERROR_LOCK_VIOLATION, which reads as EACCES.
// So, unlike the POSIX layer, nothing is probed before a read or write.

namespace {

// Opens with the given share mode; the rest as fileOpen.
int openShared(const char* path, int flags, DWORD share) {
  WidePath native(path);
  if (!native.ok()) return -1;
  if ((flags & O_CREAT) && faultCheck(FAULT_CREATE) != 0) return -1;

  DWORD access;
  switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
    case O_WRONLY:
      access = GENERIC_WRITE;
      break;
    case O_RDWR:
      access = GENERIC_READ | GENERIC_WRITE;
      break;
    default:
      access = GENERIC_READ;
      break;
  }
  // Append: every write goes to the end of the file as it is then, even
  // when another program wrote meanwhile (writing without FILE_WRITE_DATA).
  if ((flags & O_APPEND) && (access & GENERIC_WRITE)) {
    access = (access & ~GENERIC_WRITE) | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES |
             FILE_WRITE_EA | SYNCHRONIZE | READ_CONTROL;
  }
  DWORD disposition;
  if ((flags & O_CREAT) && (flags & O_EXCL)) {
    disposition = CREATE_NEW;
  } else if ((flags & O_CREAT) && (flags & O_TRUNC)) {
    disposition = CREATE_ALWAYS;
  } else if (flags & O_CREAT) {
    disposition = OPEN_ALWAYS;
  } else if (flags & O_TRUNC) {
    disposition = TRUNCATE_EXISTING;
  } else {
    disposition = OPEN_EXISTING;
  }
  // The handle is not inherited by child processes (close-on-exec).
  HANDLE h = CreateFileW(native.get(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errnoFromLastError();
    return -1;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), (flags & O_APPEND) | O_BINARY);
  if (fd == -1) {
    CloseHandle(h);
    errno = EMFILE;
    return -1;
  }
  return fd;
}

// Repeats `step` until `count` bytes moved or one call moved nothing (the
// end of the file); a failure after some bytes reports those bytes.
template <typename Step>
int32_t transferAll(uint32_t count, Step step) {
  uint32_t done = 0;
  while (done < count) {
    DWORD n = 0;
    if (!step(done, &n)) {
      DWORD error = GetLastError();
      if (done == 0) {
        if (error == ERROR_HANDLE_EOF) return 0;
        errnoFromWin32(error);
        return -1;
      }
      break;
    }
    if (n == 0) break;
    done += n;
  }
  return static_cast<int32_t>(done);
}

int64_t seekHandle(HANDLE h, int64_t offset, DWORD method) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(h, distance, &position, method)) {
    errnoFromLastError();
    return -1;
  }
  return position.QuadPart;
}

}  // namespace

int fileOpen(const char* path, int flags) {
  // Deny-none: other programs may read and write the file meanwhile.
  return openShared(path, flags, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

int fileOpenSingleWriter(const char* path, int flags) {
  // Others may read, no one else may open it for writing while it is open.
  int fd = openShared(path, flags, FILE_SHARE_READ);
  if (fd < 0 && GetLastError() == ERROR_SHARING_VIOLATION) errno = EBUSY;
  return fd;
}

// CREATE_NEW fails on any existing name, a symbolic link or junction
// included, so nothing is ever opened through one.
int fileCreateExclusive(const char* path, int flags) {
  return openShared(path, (flags & (O_WRONLY | O_RDWR | O_APPEND)) | O_CREAT | O_EXCL,
                    FILE_SHARE_READ | FILE_SHARE_WRITE);
}

int32_t fileRead(int fd, void* buf, uint32_t count) {
  if (count > INT32_MAX) {
    errno = EINVAL;
    return -1;
  }
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return -1;
  char* out = static_cast<char*>(buf);
  return transferAll(count, [&](uint32_t done, DWORD* n) {
    return ReadFile(h, out + done, count - done, n, nullptr) != 0;
  });
}

// A positioned ReadFile moves the position of a synchronous handle, so the
// position is put back afterwards.
int32_t fileReadAt(int fd, void* buf, uint32_t count, int64_t offset) {
  if (count > INT32_MAX || offset < 0) {
    errno = EINVAL;
    return -1;
  }
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return -1;
  int64_t position = seekHandle(h, 0, FILE_CURRENT);
  if (position < 0) return -1;
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD n = 0;
  int32_t result;
  if (ReadFile(h, buf, count, &n, &at)) {
    result = static_cast<int32_t>(n);
  } else {
    DWORD error = GetLastError();
    result = error == ERROR_HANDLE_EOF ? 0 : -1;
    if (result < 0) errnoFromWin32(error);
  }
  int saved = errno;
  seekHandle(h, position, FILE_BEGIN);
  errno = saved;
  return result;
}

int32_t fileWrite(int fd, const void* buf, uint32_t count) {
  if (count > INT32_MAX) {
    errno = EINVAL;
    return -1;
  }
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return -1;
  const char* in = static_cast<const char*>(buf);
  switch (faultCheck(FAULT_WRITE)) {
    case 0:
      break;
    case FAULT_SHORT:
      count /= 2;
      if (count == 0) return 0;
      break;
    default:
      return -1;
  }
  return transferAll(count, [&](uint32_t done, DWORD* n) {
    return WriteFile(h, in + done, count - done, n, nullptr) != 0;
  });
}

int64_t fileSeek(int fd, int64_t offset, int whence) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return -1;
  DWORD method;
  switch (whence) {
    case SEEK_SET:
      method = FILE_BEGIN;
      break;
    case SEEK_CUR:
      method = FILE_CURRENT;
      break;
    case SEEK_END:
      method = FILE_END;
      break;
    default:
      errno = EINVAL;
      return -1;
  }
  return seekHandle(h, offset, method);
}

int64_t fileTell(int fd) { return fileSeek(fd, 0, SEEK_CUR); }

int64_t fileLength(int fd) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return -1;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) {
    errnoFromLastError();
    return -1;
  }
  return size.QuadPart;
}

// SetEndOfFile works at the file position: move there, set, and move back,
// so the position is unchanged as with ftruncate.
int fileSetLength(int fd, int64_t length) {
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  if (faultCheck(FAULT_SET_LENGTH) != 0) return -1;
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return -1;
  int64_t position = seekHandle(h, 0, FILE_CURRENT);
  if (position < 0 || seekHandle(h, length, FILE_BEGIN) < 0) return -1;
  int rc = 0;
  if (!SetEndOfFile(h)) {
    errnoFromLastError();
    rc = -1;
  }
  int saved = errno;
  seekHandle(h, position, FILE_BEGIN);
  errno = saved;
  return rc;
}

int fileClose(int fd) { return _close(fd) == 0 ? 0 : -1; }
