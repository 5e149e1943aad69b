#include "platform/win32/win32_util.h"

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/test_hooks.h"

namespace {

// The attributes of the path, or INVALID_FILE_ATTRIBUTES.
DWORD attributesOf(const char* path) {
  char native[WIN32_PATH_MAX];
  if (win32Path(path, native, sizeof native) != 0) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesA(native);
}

bool isDir(const char* native) {
  DWORD a = GetFileAttributesA(native);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

int fileExists(const char* path) {
  DWORD a = attributesOf(path);
  // A regular file: anything but a directory or a device name.
  return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
             ? 1
             : 0;
}

int dirExists(const char* path) {
  DWORD a = attributesOf(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

// Walks the path one level at a time, creating each missing prefix. The
// scan starts at the second character, or at the fourth after a drive
// letter ("C:\"), so a root is kept, never created.
int makeDirPath(const char* path) {
  char dir[WIN32_PATH_MAX + 1];  // one more for the separator appended below
  if (win32Path(path, dir, WIN32_PATH_MAX) != 0) return 1;
  size_t length = strlen(dir);
  if (length == 0 || dir[length - 1] != '\\') {
    dir[length++] = '\\';
    dir[length] = '\0';
  }
  size_t start = length > 2 && dir[1] == ':' ? 3 : 1;
  for (size_t i = start; i < length; ++i) {
    if (dir[i] != '\\') continue;
    dir[i] = '\0';
    if (!isDir(dir)) {
      if (GetFileAttributesA(dir) != INVALID_FILE_ATTRIBUTES) return 1;  // exists as a file
      if (faultCheck(FAULT_CREATE) != 0) return 1;
      // Another program may create the same level meanwhile; that is success.
      if (!CreateDirectoryA(dir, nullptr) && !isDir(dir)) return 1;
    }
    dir[i] = '\\';
  }
  return 0;
}

int makeDir(const char* path) {
  char native[WIN32_PATH_MAX];
  if (win32Path(path, native, sizeof native) != 0) return -1;
  if (faultCheck(FAULT_CREATE) != 0) return -1;
  if (CreateDirectoryA(native, nullptr)) return 0;
  errnoFromLastError();
  return -1;
}

int removeDir(const char* path) {
  char native[WIN32_PATH_MAX];
  if (win32Path(path, native, sizeof native) != 0) return -1;
  if (faultCheck(FAULT_REMOVE) != 0) return -1;
  if (RemoveDirectoryA(native)) return 0;
  errnoFromLastError();
  return -1;
}

int unlinkFile(const char* path) {
  char native[WIN32_PATH_MAX];
  if (win32Path(path, native, sizeof native) != 0) return -1;
  if (faultCheck(FAULT_REMOVE) != 0) return -1;
  if (DeleteFileA(native)) return 0;
  errnoFromLastError();
  return -1;
}
