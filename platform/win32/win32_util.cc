/*
 * Turns narrow paths into wide ones for Win32 calls and Win32 error codes into errno values. The
 * WidePath constructor ends either with an owned buffer or with path_ null and errno set, so
 * callers test ok() before they use get(). win32RootLength looks for backslashes only, which
 * WidePath has already put in.
 */
#include "platform/win32/win32_util.h"

#include <io.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <new>

#include "platform/platform.h"

namespace {

constexpr size_t kShortPathMax = MAX_PATH - 12;

bool startsWith(const wchar_t* s, const wchar_t* prefix) {
  return wcsncmp(s, prefix, wcslen(prefix)) == 0;
}

// A new buffer of `count` characters, or null with errno ENOMEM.
wchar_t* allocate(size_t count) {
  wchar_t* p = new (std::nothrow) wchar_t[count];
  if (p == nullptr) errno = ENOMEM;
  return p;
}

}  // namespace

WidePath::WidePath(const char* path, size_t spare) {
  if (path == nullptr) {
    errno = EINVAL;
    return;
  }
  size_t bytes = strlen(path);
  // The limit also keeps the later casts of bytes to int in range.
  if (bytes > WIN32_LONG_PATH_MAX) {
    errno = ENAMETOOLONG;
    return;
  }
  // This call only measures. An empty path skips it, since MultiByteToWideChar fails on a zero
  // length, and becomes an empty wide string.
  int units = bytes == 0 ? 0
                         : MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path,
                                               static_cast<int>(bytes), nullptr, 0);
  if (bytes != 0 && units == 0) {
    errno = EINVAL;
    return;
  }
  wchar_t* wide = allocate(units + 1 + spare);
  if (wide == nullptr) return;
  if (units != 0) {
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, static_cast<int>(bytes), wide, units);
  }
  wide[units] = L'\0';
  for (wchar_t* p = wide; *p != L'\0'; ++p) {
    if (*p == L'/') *p = L'\\';
  }
  // Slashes are already turned, so "//?/C:/x" counts as the long form too.
  if (static_cast<size_t>(units) < kShortPathMax || startsWith(wide, L"\\\\?\\")) {
    path_ = wide;
    return;
  }

  // The long form: absolute and normalized first.
  DWORD needed = GetFullPathNameW(wide, 0, nullptr, nullptr);
  if (needed == 0) {
    errnoFromLastError();
    delete[] wide;
    return;
  }
  constexpr size_t kPrefixRoom = 8;  // "\\?\UNC\" in place of "\\"
  wchar_t* full = allocate(needed + kPrefixRoom + spare);
  if (full == nullptr) {
    delete[] wide;
    return;
  }
  // Resolving 8 characters in leaves room for the prefix in the same buffer. A drive path then
  // moves from offset 8 to 4, a share from 10 to 8, so the text never grows into the spare room.
  wchar_t* resolved = full + kPrefixRoom;
  DWORD got = GetFullPathNameW(wide, needed, resolved, nullptr);
  delete[] wide;
  // On success the length comes back without the NUL that needed includes, so a result that fits
  // is below needed.
  if (got == 0 || got >= needed) {
    if (got == 0) errnoFromLastError();
    else errno = ENAMETOOLONG;
    delete[] full;
    return;
  }
  const wchar_t* prefix = L"\\\\?\\";
  const wchar_t* rest = resolved;
  if (startsWith(resolved, L"\\\\")) {  // a share: "\\server\share\..."
    prefix = L"\\\\?\\UNC\\";
    rest = resolved + 2;
  }
  size_t prefixLength = wcslen(prefix);
  size_t restLength = wcslen(rest);
  if (prefixLength + restLength > WIN32_LONG_PATH_MAX) {
    errno = ENAMETOOLONG;
    delete[] full;
    return;
  }
  // The prefix goes in front of what is left; the two may overlap.
  wmemmove(full + prefixLength, rest, restLength + 1);
  wmemcpy(full, prefix, prefixLength);
  path_ = full;
}

WidePath::~WidePath() { delete[] path_; }

size_t win32RootLength(const wchar_t* path) {
  size_t start = 0;
  bool share = false;
  // The longest prefix is tested first, since "\\?\UNC\" also begins with both shorter ones.
  if (startsWith(path, L"\\\\?\\UNC\\")) {
    start = 8;
    share = true;
  } else if (startsWith(path, L"\\\\?\\")) {
    start = 4;
  } else if (startsWith(path, L"\\\\")) {
    start = 2;
    share = true;
  }
  const wchar_t* p = path + start;
  if (share) {
    // Server and share name, each with the separator after it.
    for (int level = 0; level < 2; ++level) {
      const wchar_t* separator = wcschr(p, L'\\');
      // A share with no closing separator is all root.
      if (separator == nullptr) return wcslen(path);
      p = separator + 1;
    }
    return static_cast<size_t>(p - path);
  }
  // "\\?\C:\dir" gives 4 + 3 = 7; "C:dir" has no separator after the colon and gives 2.
  if (p[0] != L'\0' && p[1] == L':') return start + (p[2] == L'\\' ? 3 : 2);
  if (p[0] == L'\\') return start + 1;
  return start;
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
    // lockRegionRetry waits only while errno is EACCES, so without ERROR_LOCK_VIOLATION in this
    // group it would give up at once on a held range.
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
  // The run-time returns -2 for a standard descriptor with no stream behind it.
  if (h == -1 || h == -2) {
    errno = EBADF;
    return INVALID_HANDLE_VALUE;
  }
  return reinterpret_cast<HANDLE>(h);
}
