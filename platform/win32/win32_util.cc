#include "platform/win32/win32_util.h"

#include <io.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

int win32Path(const char* path, char* out, int outSize) {
  if (nativePath(path, out, outSize) != 0) return -1;
  for (char* p = out; *p != '\0'; ++p) {
    if (*p == '/') *p = '\\';
  }
  return 0;
}

// The codes the message bases test are ENOENT and EACCES; a lock or share
// conflict must read as EACCES, as the C run-time reports it.
void errnoFromWin32(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED:
      errno = EACCES;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_DIR_NOT_EMPTY:
      errno = ENOTEMPTY;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_INVALID_HANDLE:
      errno = EBADF;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      errno = ENOMEM;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      errno = ENAMETOOLONG;
      break;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
    case ERROR_NOT_LOCKED:
      errno = EINVAL;
      break;
    default:
      errno = EIO;
      break;
  }
}

void errnoFromLastError() { errnoFromWin32(GetLastError()); }

HANDLE handleOf(int fd) {
  intptr_t h = _get_osfhandle(fd);
  if (h == -1 || h == -2) {
    errno = EBADF;
    return INVALID_HANDLE_VALUE;
  }
  return reinterpret_cast<HANDLE>(h);
}
