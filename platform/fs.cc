#include "platform/platform.h"
#include "platform/test_hooks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// stat() of the path in its native form; false (errno set) when it fails.
bool statPath(const char* path, struct stat* st) {
  char native[PATH_MAX];
  if (nativePath(path, native, sizeof native) != 0) return false;
  return stat(native, st) == 0;
}

bool isDir(const char* native) {
  struct stat st;
  return stat(native, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int fileExists(const char* path) {
  struct stat st;
  return statPath(path, &st) && S_ISREG(st.st_mode) ? 1 : 0;
}

int dirExists(const char* path) {
  struct stat st;
  return statPath(path, &st) && S_ISDIR(st.st_mode) ? 1 : 0;
}

// Walks the path one level at a time, cutting the copy at each separator and
// creating the prefix when it is missing. The scan starts at the second
// character, so the root of an absolute path is kept, never created.
int makeDirPath(const char* path) {
  char dir[PATH_MAX + 1];  // one more for the separator appended below
  if (nativePath(path, dir, PATH_MAX) != 0) return 1;
  size_t length = strlen(dir);
  if (length == 0 || dir[length - 1] != '/') {
    dir[length++] = '/';
    dir[length] = '\0';
  }
  for (size_t i = 1; i < length; ++i) {
    if (dir[i] != '/') continue;
    dir[i] = '\0';
    if (!isDir(dir)) {
      struct stat st;
      if (stat(dir, &st) == 0) return 1;  // the level exists as something else
      // Another program may create the same level meanwhile; that is success.
      if (faultCheck(FAULT_CREATE) != 0) return 1;
      if (mkdir(dir, 0777) != 0 && !(errno == EEXIST && isDir(dir))) return 1;
    }
    dir[i] = '/';
  }
  return 0;
}

int makeDir(const char* path) {
  char native[PATH_MAX];
  if (nativePath(path, native, sizeof native) != 0) return -1;
  if (faultCheck(FAULT_CREATE) != 0) return -1;
  return mkdir(native, 0777) == 0 ? 0 : -1;
}

int removeDir(const char* path) {
  char native[PATH_MAX];
  if (nativePath(path, native, sizeof native) != 0) return -1;
  if (faultCheck(FAULT_REMOVE) != 0) return -1;
  return rmdir(native) == 0 ? 0 : -1;
}

int unlinkFile(const char* path) {
  char native[PATH_MAX];
  if (nativePath(path, native, sizeof native) != 0) return -1;
  if (faultCheck(FAULT_REMOVE) != 0) return -1;
  return unlink(native) == 0 ? 0 : -1;
}
