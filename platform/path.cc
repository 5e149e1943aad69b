#include "platform/platform.h"

#include <cerrno>
#include <cstring>

// A backslash is always a separator here, never part of a name, so the
// conversion is a plain character swap. The length is checked before a byte is
// copied: a path that does not fit fails instead of being cut short, since a
// shortened path names a different file.
int nativePath(const char* path, char* out, int outSize) {
  if (out == nullptr || outSize <= 0) {
    errno = EINVAL;
    return -1;
  }
  out[0] = '\0';
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  size_t length = strlen(path);
  if (length >= static_cast<size_t>(outSize)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  for (size_t i = 0; i < length; ++i) out[i] = path[i] == '\\' ? '/' : path[i];
  out[length] = '\0';
  return 0;
}
