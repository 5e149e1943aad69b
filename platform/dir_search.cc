#include "platform/platform.h"
#include "platform/name_mask.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

// The search reads the directory one entry at a time and keeps only the
// entries whose names match the mask and whose kind the caller asked for.
// Names are matched without regard to letter case, the way the message bases
// expect of "*.msg" (1.MSG is a message). The order is the directory's own.

struct DirSearchState {
  DIR* dir;  // null once the search is exhausted
  char mask[256];
};

namespace {

// Advances to the next acceptable entry and fills the record; false (and the
// directory closed) at the end.
bool advance(DirSearch* search) {
  DirSearchState* state = search->state;
  if (state->dir == nullptr) return false;
  for (;;) {
    struct dirent* entry = readdir(state->dir);
    if (entry == nullptr) break;
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    // Cannot happen on Linux (NAME_MAX is 255), but the record holds no more.
    size_t length = strlen(name);
    if (length >= sizeof search->name) continue;
    if (!maskMatches(state->mask, name)) continue;
    struct stat st;
    // An entry that vanished since the directory was read (another program
    // removed it) is simply not there.
    if (fstatat(dirfd(state->dir), name, &st, 0) != 0) continue;
    bool isDir = S_ISDIR(st.st_mode);
    if (isDir && !(search->wantedAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    memcpy(search->name, name, length + 1);
    search->size = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size));
    search->attributes = isDir ? FILE_ATTRIBUTE_DIRECTORY : 0;
    return true;
  }
  closedir(state->dir);
  state->dir = nullptr;
  return false;
}

}  // namespace

DirSearch* dirSearchOpen(const char* pattern, uint8_t mask) {
  char native[PATH_MAX];
  if (nativePath(pattern, native, sizeof native) != 0) return nullptr;

  // Split "dir/mask"; a bare mask searches the current directory.
  char* slash = strrchr(native, '/');
  const char* maskPart = slash != nullptr ? slash + 1 : native;
  const char* dirPart = ".";
  if (slash == native) {
    dirPart = "/";
  } else if (slash != nullptr) {
    *slash = '\0';
    dirPart = native;
  }
  if (strlen(maskPart) >= sizeof DirSearchState::mask) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  if (*maskPart == '\0') {  // "dir/" names no file
    errno = ENOENT;
    return nullptr;
  }

  DirSearch* search = new (std::nothrow) DirSearch{};
  DirSearchState* state = new (std::nothrow) DirSearchState{};
  if (search == nullptr || state == nullptr) {
    delete search;
    delete state;
    errno = ENOMEM;
    return nullptr;
  }
  // "*.*" is the everything-mask of the systems these bases come from; it
  // must match names without a dot too.
  strcpy(state->mask, strcmp(maskPart, "*.*") == 0 ? "*" : maskPart);
  search->wantedAttributes = mask;
  search->state = state;

  state->dir = opendir(dirPart);
  int failure = 0;
  if (state->dir == nullptr) {
    failure = errno;
  } else if (!advance(search)) {
    failure = ENOENT;  // the directory holds no acceptable match
  }
  if (failure != 0) {
    dirSearchClose(search);
    errno = failure;
    return nullptr;
  }
  return search;
}

int dirSearchNext(DirSearch* search) {
  if (search == nullptr || search->state == nullptr) return -1;
  return advance(search) ? 0 : -1;
}

void dirSearchClose(DirSearch* search) {
  if (search == nullptr) return;
  if (search->state != nullptr && search->state->dir != nullptr) closedir(search->state->dir);
  delete search->state;
  delete search;
}
