#include "platform/platform.h"
#include "platform/test_hooks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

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

// The two names of a rename in the system's spelling (each PATH_MAX
// long), and the test build's injected rename failure.
static int renamePaths(const char* from, const char* to, char* nativeFrom, char* nativeTo) {
  if (nativePath(from, nativeFrom, PATH_MAX) != 0 || nativePath(to, nativeTo, PATH_MAX) != 0) {
    return -1;
  }
  return faultCheck(FAULT_RENAME) != 0 ? -1 : 0;
}

// renameat2 with RENAME_NOREPLACE is the one-step form. File systems without
// it (EINVAL) get a hard link, which refuses an existing name just as well,
// followed by the removal of the old name. Without hard links either, the
// new name is taken by an exclusive create and then replaced by the file:
// only an empty file of ours can be replaced that way.
int renameNoReplace(const char* from, const char* to) {
  char nativeFrom[PATH_MAX];
  char nativeTo[PATH_MAX];
  if (renamePaths(from, to, nativeFrom, nativeTo) != 0) return -1;
  if (renameat2(AT_FDCWD, nativeFrom, AT_FDCWD, nativeTo, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (link(nativeFrom, nativeTo) == 0) {
    // The file is complete under its new name; a failed removal of the old
    // one only leaves a second name behind.
    unlink(nativeFrom);
    return 0;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return -1;
  int fd = open(nativeTo, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  close(fd);
  if (rename(nativeFrom, nativeTo) == 0) return 0;
  int err = errno;
  unlink(nativeTo);
  errno = err;
  return -1;
}

int renameReplace(const char* from, const char* to) {
  char nativeFrom[PATH_MAX];
  char nativeTo[PATH_MAX];
  if (renamePaths(from, to, nativeFrom, nativeTo) != 0) return -1;
  return rename(nativeFrom, nativeTo) == 0 ? 0 : -1;
}

int pathIdentity(const char* path, FileIdentity* out) {
  struct stat st;
  if (!statPath(path, &st)) return -1;
  out->device = static_cast<uint64_t>(st.st_dev);
  out->file = static_cast<uint64_t>(st.st_ino);
  return 0;
}

int fileIdentity(int fd, FileIdentity* out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  out->device = static_cast<uint64_t>(st.st_dev);
  out->file = static_cast<uint64_t>(st.st_ino);
  return 0;
}

int fileStamp(int fd, FileStamp* out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  out->identity.device = static_cast<uint64_t>(st.st_dev);
  out->identity.file = static_cast<uint64_t>(st.st_ino);
  out->length = static_cast<int64_t>(st.st_size);
  out->modified = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  out->changed = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  return 0;
}
