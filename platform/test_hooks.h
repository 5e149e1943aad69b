// Test seams of the platform layer: failure injection and named test points.
//
// Compiled in only when ZAMP_TEST_HOOKS is defined (the test build, see
// CMakeLists.txt); in every other build the functions below do nothing, no
// call is counted and no environment variable is read, so production
// programs behave exactly as without them.
//
// Failure injection. Every file write, set-length, lock attempt, unlock,
// creating open, removal and rename of the platform layer asks faultCheck
// first. Once armed, the calls of the chosen operations are counted from 1,
// and the nth one fails as the kind says:
//   FAULT_ENOSPC, FAULT_EIO  nothing is moved or changed; -1 with that errno
//   FAULT_SHORT              a write moves only its first half (a write of
//                            one byte moves nothing) and reports the bytes it
//                            moved; other operations fail with EIO
// Calls after the failing one succeed and are still counted, so arming with
// nth 0 only counts: a test learns how many calls an operation makes and
// then fails each one in turn.
//
// Child processes (the zamp and zampmsg programs under test) are armed through
// the environment, read at the first call:
//   ZAMP_FAULT="ops:nth:kind"   e.g. "write+setlength:7:enospc"
//     ops: any of write, setlength, lock, unlock, create, remove, rename, all,
//     joined with "+"; kind: enospc, eio or short.
//   ZAMP_FAULT_COUNT_FILE=path  at exit, the number of counted calls is
//     written to that file (so a parent can size its loop).
//
// Test points. Library code marks places where another program's action or a
// crash must be tried with testPoint("area.step"). A test installs a callback
// that runs at each point (for example: let a second process act, then go
// on). In a child process:
//   ZAMP_CRASH_AT="name"      the process kills itself (SIGKILL, or
//   ZAMP_CRASH_AT="name@k"    TerminateProcess) the first / k-th time the
//                             point is reached;
//   ZAMP_TEST_POINT_LOG=path  every point reached is appended to the file,
//                             one name per line.
#pragma once

#include <cstdint>

// Operations that can be failed (bit masks, combined with |).
constexpr unsigned FAULT_WRITE = 1u << 0;       // fileWrite and positioned writes
constexpr unsigned FAULT_SET_LENGTH = 1u << 1;  // fileSetLength
constexpr unsigned FAULT_LOCK = 1u << 2;        // each lock attempt
constexpr unsigned FAULT_UNLOCK = 1u << 3;      // unlockRegion
constexpr unsigned FAULT_CREATE = 1u << 4;      // fileOpen with O_CREAT, makeDir
constexpr unsigned FAULT_REMOVE = 1u << 5;      // unlinkFile, removeDir
constexpr unsigned FAULT_RENAME = 1u << 6;      // renames and links
constexpr unsigned FAULT_ALL = 0x7Fu;

enum FaultKind { FAULT_ENOSPC = 1, FAULT_EIO = 2, FAULT_SHORT = 3 };

#ifdef ZAMP_TEST_HOOKS

// True in a build with the hooks compiled in.
bool testHooksEnabled();

// Arms failure injection (see above) and resets the count; nth 0 counts only.
void faultArm(unsigned ops, uint32_t nth, FaultKind kind);
// Stops counting and failing.
void faultDisarm();
// Calls of the armed operations counted since faultArm.
uint32_t faultCallCount();
// True once the armed call has failed.
bool faultFired();

// For the platform layer: counts a call of `op` and says whether it must
// fail: 0 to go on, otherwise the FaultKind (errno is then already set for
// ENOSPC and EIO; a FAULT_SHORT write moves half its bytes itself).
int faultCheck(unsigned op);

// Runs the installed callback, then the environment's crash and log
// requests. Null name is ignored.
void testPoint(const char* name);
using TestPointCallback = void (*)(const char* name, void* context);
// Installs (or, with null, removes) the callback; one at a time.
void setTestPointCallback(TestPointCallback callback, void* context);

#else  // Without the hooks every call compiles to nothing.

inline bool testHooksEnabled() { return false; }
inline void faultArm(unsigned, uint32_t, FaultKind) {}
inline void faultDisarm() {}
inline uint32_t faultCallCount() { return 0; }
inline bool faultFired() { return false; }
inline int faultCheck(unsigned) { return 0; }
inline void testPoint(const char*) {}
using TestPointCallback = void (*)(const char* name, void* context);
inline void setTestPointCallback(TestPointCallback, void*) {}

#endif  // ZAMP_TEST_HOOKS
