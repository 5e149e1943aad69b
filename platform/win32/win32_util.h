// Helpers shared by the Win32 files of the platform layer.
#pragma once

#include <windows.h>

#include <cstdint>

// MAX_PATH for the plain Win32 calls; longer paths fail with ENAMETOOLONG.
constexpr int WIN32_PATH_MAX = MAX_PATH;

// `path` with every "/" turned into "\" (the form FindFirstFileA and the
// long-path rules expect). 0, or -1 with errno set.
int win32Path(const char* path, char* out, int outSize);

// Sets errno from GetLastError (read first, before any other call).
void errnoFromLastError();
// Sets errno from a given Win32 error code.
void errnoFromWin32(DWORD error);

// The Win32 handle behind a descriptor, or INVALID_HANDLE_VALUE (errno
// EBADF).
HANDLE handleOf(int fd);
