// Helpers shared by the Win32 files of the platform layer.
#pragma once

#include <windows.h>

#include <cstdint>

// The longest path the wide Win32 calls take in the long form ("\\?\..."),
// in UTF-16 units without the NUL.
constexpr size_t WIN32_LONG_PATH_MAX = 32767;

// A path as the wide Win32 calls take it: converted from the ANSI code page
// (the narrow paths of the callers), with every "/" turned into "\". A path
// short enough for the plain form (shorter than MAX_PATH less the 12
// characters CreateDirectory keeps for a file name) stays as it is,
// relative or not. A longer one is made absolute and normalized
// (GetFullPathNameW: ".", ".." and doubled separators resolved, which the
// long form does not do) and written in the long form, "\\?\C:\..." or
// "\\?\UNC\server\share\...", which reaches about 32767 characters.
class WidePath {
 public:
  // `spare` characters of room are left after the NUL-terminated path.
  explicit WidePath(const char* path, size_t spare = 0);
  ~WidePath();
  WidePath(const WidePath&) = delete;
  WidePath& operator=(const WidePath&) = delete;
  // False when the path could not be converted (errno set: ENAMETOOLONG,
  // ENOMEM, EINVAL for a null path or bytes the code page does not have).
  bool ok() const { return path_ != nullptr; }
  wchar_t* get() const { return path_; }

 private:
  wchar_t* path_ = nullptr;
};

// Length of the root at the start of a path in the form above, which a
// directory walk keeps: "C:\" or "\\?\C:\" (a drive), "\\server\share\"
// or "\\?\UNC\server\share\" (a share), "\" (the current drive's root);
// 0 for a relative path.
size_t win32RootLength(const wchar_t* path);

// Sets errno from GetLastError (read first, before any other call).
void errnoFromLastError();
// Sets errno from a given Win32 error code.
void errnoFromWin32(DWORD error);

// The Win32 handle behind a descriptor, or INVALID_HANDLE_VALUE (errno
// EBADF).
HANDLE handleOf(int fd);
