#include "platform/win32/win32_util.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/name_mask.h"
#include "platform/platform.h"

// FindFirstFileW / FindNextFileW over the pattern (the wide calls reach
// paths in the long form). Windows matches a mask against the short (8.3)
// name as well, so "*.msg" would also find "notes.msgx" by its short name
// "NOTES~1.MSG"; every long name is therefore matched once more against the
// mask, as the POSIX search does. Names come back in the ANSI code page, as
// the callers' paths are; a name that code page cannot spell is skipped (no
// narrow path could open it).

struct DirSearchState {
  HANDLE handle;  // INVALID_HANDLE_VALUE once the search is exhausted
  WIN32_FIND_DATAW findData;
  char name[256];  // findData's name in the ANSI code page, when it has one
  char mask[256];
};

namespace {

bool acceptable(const DirSearch* search) {
  DirSearchState* state = search->state;
  const WIN32_FIND_DATAW& data = state->findData;
  BOOL lossy = FALSE;
  int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, data.cFileName, -1, state->name,
                                  sizeof state->name, nullptr, &lossy);
  if (bytes == 0 || lossy) return false;  // too long for the record, or not spellable
  const char* name = state->name;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  bool isDir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (isDir && !(search->wantedAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  return maskMatches(state->mask, name);
}

void fill(DirSearch* search) {
  const WIN32_FIND_DATAW& data = search->state->findData;
  strcpy(search->name, search->state->name);
  search->size = data.nFileSizeLow;
  search->attributes = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 0x10 : 0;
}

// Moves on from the current match (when `skipCurrent`) to the next
// acceptable one; false, and the search closed, at the end.
bool advance(DirSearch* search, bool skipCurrent) {
  DirSearchState* state = search->state;
  if (state->handle == INVALID_HANDLE_VALUE) return false;
  if (!skipCurrent && acceptable(search)) return true;
  while (FindNextFileW(state->handle, &state->findData)) {
    if (acceptable(search)) return true;
  }
  FindClose(state->handle);
  state->handle = INVALID_HANDLE_VALUE;
  return false;
}

}  // namespace

DirSearch* dirSearchOpen(const char* pattern, uint8_t mask) {
  WidePath native(pattern);
  if (!native.ok()) return nullptr;
  const char* maskPart = pattern;
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (isPathSeparator(*p)) maskPart = p + 1;
  }
  if (maskPart == pattern && pattern[0] != '\0' && pattern[1] == ':') {
    maskPart = pattern + 2;  // "C:*.msg"
  }
  if (strlen(maskPart) >= sizeof DirSearchState::mask) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  if (*maskPart == '\0') {  // "dir\" names no file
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
  // "*.*" is the everything-mask: it matches names without a dot too.
  strcpy(state->mask, strcmp(maskPart, "*.*") == 0 ? "*" : maskPart);
  search->wantedAttributes = mask;
  search->state = state;

  state->handle = FindFirstFileW(native.get(), &state->findData);
  int failure = 0;
  if (state->handle == INVALID_HANDLE_VALUE) {
    errnoFromLastError();
    failure = errno;
  } else if (!advance(search, false)) {
    failure = ENOENT;  // the directory holds no acceptable match
  }
  if (failure != 0) {
    dirSearchClose(search);
    errno = failure;
    return nullptr;
  }
  fill(search);
  return search;
}

int dirSearchNext(DirSearch* search) {
  if (search == nullptr || search->state == nullptr) return -1;
  if (!advance(search, true)) return -1;
  fill(search);
  return 0;
}

void dirSearchClose(DirSearch* search) {
  if (search == nullptr) return;
  if (search->state != nullptr && search->state->handle != INVALID_HANDLE_VALUE) {
    FindClose(search->state->handle);
  }
  delete search->state;
  delete search;
}
