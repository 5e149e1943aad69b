// The platform layer: the only place with operating-system calls.
//
// The message bases need a handful of services: existence tests, directory
// creation, a directory search, file access shared with other programs,
// byte-range locks that refuse access through every other descriptor, and a
// millisecond sleep. This header is the contract; platform/*.cc implement it
// for POSIX (Linux), platform/win32/*.cc for Windows (a file there takes the
// place of the POSIX file of the same name; the others serve both).
//
// Paths: every path argument accepts both "/" and "\" as separators; a
// backslash is taken as a separator, never as part of a name. New paths built
// by callers use PATH_SEPARATOR.
//
// Results follow the C run-time conventions the callers expect: -1 (or null)
// on failure with errno set, captured right after the failing call.
#pragma once

#include <cstdint>

constexpr char PATH_SEPARATOR = '/';

// True for "/" and "\".
inline bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

// Copies `path` into `out` (capacity `outSize`, NUL included) with every "\"
// turned into "/". Returns 0, or -1 when it does not fit (errno ENAMETOOLONG).
int nativePath(const char* path, char* out, int outSize);

// ---------------------------------------------------------------------------
// Existence tests and directories.

// Nonzero when the path exists and is a regular file / a directory.
int fileExists(const char* path);
int dirExists(const char* path);

// Creates every missing directory level of `path`, the last one included.
// 0 when every level exists afterwards; 1 on failure (a level exists as a
// file, or cannot be created). Absolute paths keep their root.
int makeDirPath(const char* path);

int makeDir(const char* path);     // one level; 0 or -1
int removeDir(const char* path);   // empty directory; 0 or -1
int unlinkFile(const char* path);  // 0 or -1

// Gives the file `from` the name `to` in one step, unless `to` exists: then
// nothing changes and the result is -1 with errno EEXIST. No program ever
// sees `to` naming a partly written file, and an existing `to` (in whatever
// state) is never replaced. Both names lie in the same directory. 0 or -1.
// Where the file system can neither rename without replacing nor link, `to`
// is first created empty and exclusively and then replaced by `from`; a crash
// between the two leaves an empty `to`.
int renameNoReplace(const char* from, const char* to);
// Gives the file `from` the name `to` in one step, replacing a file `to`:
// every program sees either the old `to` or the new one, never a mix. Both
// names lie in the same directory. 0 or -1.
int renameReplace(const char* from, const char* to);

// What a path names, independent of its spelling: two paths name the same
// file or directory exactly when their identities are equal (the device or
// volume, and the file's number on it).
struct FileIdentity {
  uint64_t device;
  uint64_t file;
};
inline bool sameIdentity(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.file == b.file;
}
// The identity of the file or directory `path` names (links followed) / of
// an open file. 0, or -1 when it does not exist or cannot be examined.
int pathIdentity(const char* path, FileIdentity* out);
int fileIdentity(int fd, FileIdentity* out);

// What an open file is and when its contents last changed. Times are in
// nanoseconds since 1970 at the file system's resolution. `changed` is the
// time of the last change to the file or its times (POSIX: the status change
// time, which no program can set back; Windows: the change time, or the
// modification time where the file system keeps none). Two stamps of a file
// differ after any write to it, unless the write fell within the same tick
// of the file system's clock as the one before.
struct FileStamp {
  FileIdentity identity;
  int64_t length;
  int64_t modified;
  int64_t changed;
};
// 0, or -1 when the file cannot be examined.
int fileStamp(int fd, FileStamp* out);

// ---------------------------------------------------------------------------
// Directory search.

// windows.h defines the same name, with the same value, as a macro.
#ifndef FILE_ATTRIBUTE_DIRECTORY
constexpr uint8_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
#endif

struct DirSearchState;  // private to the platform layer

// A running search. Callers read `name`, `size` and `attributes` of the
// current match; the rest belongs to the helpers.
struct DirSearch {
  uint8_t attributes;  // FILE_ATTRIBUTE_DIRECTORY for a directory, else 0
  char name[256];      // file name without directory part; at most 255 chars
  uint32_t size;       // low 32 bits of the size
  uint8_t wantedAttributes;
  DirSearchState* state;
};

// `pattern` is a directory path and a file-name mask, for example
// "mail/net/*.msg". The mask understands "*" and "?" and matches without
// regard to letter case. Only files are returned unless `mask` has
// FILE_ATTRIBUTE_DIRECTORY; "." and ".." are never returned; names of 256
// characters or more are skipped. Returns a search positioned on the first
// acceptable match, or null when there is none.
DirSearch* dirSearchOpen(const char* pattern, uint8_t mask);
// 0 when the record now holds the next match; -1 at the end (every further
// call too) or for a null search.
int dirSearchNext(DirSearch* search);
// Null is allowed.
void dirSearchClose(DirSearch* search);

// ---------------------------------------------------------------------------
// Files shared with other programs.
//
// Files are opened deny-none (any program may read and write them meanwhile),
// binary, close-on-exec. The read and write calls honour byte-range locks:
// before moving any byte they test the range for a conflicting lock held
// through another open file description (in this or another process) and
// fail with errno EACCES if there is one. The holder's own locks never
// conflict. The Squish code moves bytes of its data file only through them.

// `flags` are the POSIX O_* access and creation flags (O_RDONLY, O_RDWR,
// O_CREAT, O_TRUNC, O_EXCL, O_APPEND, ...). New files get read and write
// permission (0666 less the umask). Returns a descriptor or -1.
int fileOpen(const char* path, int flags);
// Opens like fileOpen, but keeps every other writer out while the file is
// open: others may still read it, but an open for writing by another program
// (or a second call of this) fails. For files that must have one writer
// only (the log). POSIX: fileOpen and tryLockWholeFile; Windows: a share
// mode that allows reading only. -1 with EBUSY when another writer has it.
int fileOpenSingleWriter(const char* path, int flags);
// Creates a new file and opens it (`flags`: O_WRONLY or O_RDWR, with
// O_APPEND if wanted): exclusively, so that an existing file is never
// opened, truncated or replaced, and never through a symbolic link planted
// under the name (POSIX: O_CREAT | O_EXCL | O_NOFOLLOW; Windows:
// CREATE_NEW). For the files the programs make beside message bases and
// state (backups, temporary files). -1 with EEXIST when the name is taken,
// by whatever kind of file or link.
int fileCreateExclusive(const char* path, int flags);
// Bytes read (0 at end of file) or -1 (EACCES when the range is locked
// through another descriptor).
int32_t fileRead(int fd, void* buf, uint32_t count);
// Reads up to `count` bytes at `offset` without moving the file position and
// without the lock test of fileRead: for files that carry no byte-range locks
// (the *.MSG message files), where the test would cost two calls per read.
// One positioned read: bytes read (fewer only at the end of a regular file),
// or -1.
int32_t fileReadAt(int fd, void* buf, uint32_t count, int64_t offset);
// Bytes written or -1 (EACCES when the range is locked through another
// descriptor).
int32_t fileWrite(int fd, const void* buf, uint32_t count);
// New position, or -1. `whence` is SEEK_SET, SEEK_CUR or SEEK_END.
int64_t fileSeek(int fd, int64_t offset, int whence);
int64_t fileTell(int fd);
// Length of the open file, or -1.
int64_t fileLength(int fd);
// Cuts or extends the open file to `length` bytes; 0 or -1.
int fileSetLength(int fd, int64_t length);
int fileClose(int fd);

// ---------------------------------------------------------------------------
// Byte-range locks.
//
// A lock belongs to the open file description that took it (not to the
// process): closing another descriptor of the same file does not drop it,
// and a second descriptor of the same file in the same process is refused
// like another process. Locks also conflict with other programs' classic
// fcntl locks. The file position is the same after every call as before.

// One attempt, does not wait: 0 when [offset, offset+length) is now locked
// exclusively by this descriptor; -1 otherwise.
int tryLockRegion(int fd, int64_t offset, int64_t length);
// 0 on success; -1 otherwise.
int unlockRegion(int fd, int64_t offset, int64_t length);
// Tries once, then after each failure sleeps 100 ms and tries again, with
// seconds*10 retries (51 attempts for 5 seconds); seconds 0 retries without
// limit. 0 when locked; -1 when the budget ran out.
int lockRegionRetry(int fd, int64_t offset, int64_t length, int seconds);
// Exclusive lock of the whole file, one attempt: 0 or -1. Used to keep a
// second writer out of a file that must have only one (the log).
int tryLockWholeFile(int fd);

// ---------------------------------------------------------------------------
void sleepMs(uint32_t milliseconds);
