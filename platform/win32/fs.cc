#include "platform/win32/win32_util.h"

#include <cerrno>
#include <cstring>
#include <cwchar>

#include "platform/platform.h"
#include "platform/test_hooks.h"

namespace {

// The attributes of the path, or INVALID_FILE_ATTRIBUTES.
DWORD attributesOf(const char* path) {
  WidePath native(path);
  if (!native.ok()) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesW(native.get());
}

bool isDir(const wchar_t* native) {
  DWORD a = GetFileAttributesW(native);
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
// walk starts after the root ("C:\", "\\?\C:\", a share, "\"), or at the
// second character of a relative path, so a root is kept, never created.
int makeDirPath(const char* path) {
  WidePath native(path, 1);  // room for the separator appended below
  if (!native.ok()) return 1;
  wchar_t* dir = native.get();
  size_t length = wcslen(dir);
  if (length == 0 || dir[length - 1] != L'\\') {
    dir[length++] = L'\\';
    dir[length] = L'\0';
  }
  size_t start = win32RootLength(dir);
  if (start == 0) start = 1;
  for (size_t i = start; i < length; ++i) {
    if (dir[i] != L'\\') continue;
    dir[i] = L'\0';
    if (!isDir(dir)) {
      if (GetFileAttributesW(dir) != INVALID_FILE_ATTRIBUTES) return 1;  // exists as a file
      if (faultCheck(FAULT_CREATE) != 0) return 1;
      // Another program may create the same level meanwhile; that is success.
      if (!CreateDirectoryW(dir, nullptr) && !isDir(dir)) return 1;
    }
    dir[i] = L'\\';
  }
  return 0;
}

int makeDir(const char* path) {
  WidePath native(path);
  if (!native.ok()) return -1;
  if (faultCheck(FAULT_CREATE) != 0) return -1;
  if (CreateDirectoryW(native.get(), nullptr)) return 0;
  errnoFromLastError();
  return -1;
}

int removeDir(const char* path) {
  WidePath native(path);
  if (!native.ok()) return -1;
  if (faultCheck(FAULT_REMOVE) != 0) return -1;
  if (RemoveDirectoryW(native.get())) return 0;
  errnoFromLastError();
  return -1;
}

int unlinkFile(const char* path) {
  WidePath native(path);
  if (!native.ok()) return -1;
  if (faultCheck(FAULT_REMOVE) != 0) return -1;
  if (DeleteFileW(native.get())) return 0;
  errnoFromLastError();
  return -1;
}

// MoveFileEx without MOVEFILE_REPLACE_EXISTING refuses an existing name and
// renames in one step within a directory.
int renameNoReplace(const char* from, const char* to) {
  WidePath nativeFrom(from);
  WidePath nativeTo(to);
  if (!nativeFrom.ok() || !nativeTo.ok()) return -1;
  if (faultCheck(FAULT_RENAME) != 0) return -1;
  if (MoveFileExW(nativeFrom.get(), nativeTo.get(), 0)) return 0;
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    errno = EEXIST;
  } else {
    errnoFromLastError();
  }
  return -1;
}

// MoveFileEx with MOVEFILE_REPLACE_EXISTING replaces the target in one step
// within a directory.
int renameReplace(const char* from, const char* to) {
  WidePath nativeFrom(from);
  WidePath nativeTo(to);
  if (!nativeFrom.ok() || !nativeTo.ok()) return -1;
  if (faultCheck(FAULT_RENAME) != 0) return -1;
  if (MoveFileExW(nativeFrom.get(), nativeTo.get(), MOVEFILE_REPLACE_EXISTING)) return 0;
  errnoFromLastError();
  return -1;
}

namespace {

// 100-nanosecond ticks since 1601 as nanoseconds since 1970.
int64_t unixNanoseconds(uint64_t ticks) {
  constexpr uint64_t TICKS_1601_TO_1970 = 116444736000000000ull;
  return (static_cast<int64_t>(ticks) - static_cast<int64_t>(TICKS_1601_TO_1970)) * 100;
}

int identityOf(HANDLE h, FileIdentity* out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return -1;
  out->device = info.dwVolumeSerialNumber;
  out->file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return 0;
}

}  // namespace

int pathIdentity(const char* path, FileIdentity* out) {
  WidePath native(path);
  if (!native.ok()) return -1;
  // Backup semantics open directories too; no access is asked for.
  HANDLE h = CreateFileW(native.get(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errnoFromLastError();
    return -1;
  }
  int rc = identityOf(h, out);
  CloseHandle(h);
  return rc;
}

int fileIdentity(int fd, FileIdentity* out) { return identityOf(handleOf(fd), out); }

int fileStamp(int fd, FileStamp* out) {
  HANDLE h = handleOf(fd);
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return -1;
  out->identity.device = info.dwVolumeSerialNumber;
  out->identity.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out->length = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  out->modified = unixNanoseconds((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                  info.ftLastWriteTime.dwLowDateTime);
  out->changed = out->modified;
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) && basic.ChangeTime.QuadPart != 0) {
    out->changed = unixNanoseconds(static_cast<uint64_t>(basic.ChangeTime.QuadPart));
  }
  return 0;
}
