/*
 * Counts the calls of chosen platform operations, makes the nth one fail, and runs a callback, a
 * log and a forced crash at named points. Both paths, faultCheck and testPoint, first load the
 * environment settings once, then work on the same file-wide state. Arming by hand before that
 * first call skips the environment altogether, the log and crash settings included.
 */
#include "platform/test_hooks.h"

#ifdef ZAMP_TEST_HOOKS

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace {

struct FaultState {
  unsigned ops = 0;
  uint32_t nth = 0;
  FaultKind kind = FAULT_EIO;
  uint32_t calls = 0;
  bool fired = false;
};

FaultState fault;
bool environmentRead = false;
const char* countFile = nullptr;
const char* crashAt = nullptr;
uint32_t crashHit = 1;
const char* pointLog = nullptr;
TestPointCallback pointCallback = nullptr;
void* pointContext = nullptr;

void writeCountFile() {
  if (countFile == nullptr) return;
  if (FILE* f = std::fopen(countFile, "w")) {
    std::fprintf(f, "%u\n", fault.calls);
    std::fclose(f);
  }
}

unsigned opBit(const char* word, size_t length) {
  static const struct {
    const char* name;
    unsigned bit;
  } names[] = {{"write", FAULT_WRITE},   {"setlength", FAULT_SET_LENGTH},
               {"lock", FAULT_LOCK},     {"unlock", FAULT_UNLOCK},
               {"create", FAULT_CREATE}, {"remove", FAULT_REMOVE},
               {"rename", FAULT_RENAME}, {"all", FAULT_ALL}};
  for (const auto& n : names) {
    // The word is not null-terminated, so the lengths must agree first; strncmp alone would take
    // "w" for "write".
    if (std::strlen(n.name) == length && std::strncmp(n.name, word, length) == 0) return n.bit;
  }
  return 0;
}

// "ops:nth:kind"; anything malformed arms nothing.
void parseFaultSetting(const char* setting) {
  const char* colon = std::strchr(setting, ':');
  if (colon == nullptr) return;
  unsigned ops = 0;
  for (const char* p = setting; p < colon;) {
    const char* end = p;
    while (end < colon && *end != '+') ++end;
    ops |= opBit(p, static_cast<size_t>(end - p));
    p = end < colon ? end + 1 : end;
  }
  char* rest = nullptr;
  unsigned long nth = std::strtoul(colon + 1, &rest, 10);
  // strtoul stops at the first character it cannot use, which must be the second colon. An empty
  // number, as in "write::eio", reads as 0 and so counts without failing.
  if (rest == nullptr || *rest != ':' || ops == 0) return;
  const char* kindWord = rest + 1;
  FaultKind kind = FAULT_EIO;
  if (std::strcmp(kindWord, "enospc") == 0) {
    kind = FAULT_ENOSPC;
  } else if (std::strcmp(kindWord, "short") == 0) {
    kind = FAULT_SHORT;
  } else if (std::strcmp(kindWord, "eio") != 0) {
    return;
  }
  faultArm(ops, static_cast<uint32_t>(nth), kind);
}

void readEnvironment() {
  if (environmentRead) return;
  environmentRead = true;
  if (const char* setting = std::getenv("ZAMP_FAULT")) parseFaultSetting(setting);
  countFile = std::getenv("ZAMP_FAULT_COUNT_FILE");
  if (countFile != nullptr) std::atexit(writeCountFile);
  pointLog = std::getenv("ZAMP_TEST_POINT_LOG");
  if (const char* at = std::getenv("ZAMP_CRASH_AT")) {
    // Static because crashAt keeps pointing into it, and a copy because the "@" is overwritten:
    // "area.step@3" leaves "area.step" with crashHit 3.
    static char name[128];
    std::snprintf(name, sizeof name, "%s", at);
    if (char* hit = std::strchr(name, '@')) {
      *hit = 0;
      crashHit = static_cast<uint32_t>(std::strtoul(hit + 1, nullptr, 10));
      // Zero would wrap around at the decrement in testPoint instead of reaching 0.
      if (crashHit == 0) crashHit = 1;
    }
    crashAt = name;
  }
}

[[noreturn]] void dieNow() {
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), 137);
  for (;;) {
  }
#else
  // SIGKILL cannot be caught and runs no atexit handlers, so a crashed process leaves no count
  // file.
  kill(getpid(), SIGKILL);
  for (;;) pause();
#endif
}

}  // namespace

bool testHooksEnabled() { return true; }

void faultArm(unsigned ops, uint32_t nth, FaultKind kind) {
  environmentRead = true;  // an explicit arm wins over the environment
  fault = FaultState{};
  fault.ops = ops;
  fault.nth = nth;
  fault.kind = kind;
}

// Clears the count and the fired flag too, so read them before disarming.
void faultDisarm() { fault = FaultState{}; }

uint32_t faultCallCount() { return fault.calls; }

bool faultFired() { return fault.fired; }

int faultCheck(unsigned op) {
  readEnvironment();
  if ((fault.ops & op) == 0) return 0;
  ++fault.calls;
  if (fault.nth == 0 || fault.calls != fault.nth) return 0;
  fault.fired = true;
  // errno stays untouched here, since fileWrite goes on with half its bytes.
  if (fault.kind == FAULT_SHORT && op == FAULT_WRITE) return FAULT_SHORT;
  errno = fault.kind == FAULT_ENOSPC ? ENOSPC : EIO;
  return fault.kind == FAULT_ENOSPC ? FAULT_ENOSPC : FAULT_EIO;
}

void testPoint(const char* name) {
  if (name == nullptr) return;
  readEnvironment();
  if (pointCallback != nullptr) pointCallback(name, pointContext);
  if (pointLog != nullptr) {
    // Closing the file for each name gets it written out before dieNow can end the process.
    if (FILE* f = std::fopen(pointLog, "a")) {
      std::fprintf(f, "%s\n", name);
      std::fclose(f);
    }
  }
  // The name is compared first, so other points do not use up crashHit.
  if (crashAt != nullptr && std::strcmp(crashAt, name) == 0 && --crashHit == 0) dieNow();
}

void setTestPointCallback(TestPointCallback callback, void* context) {
  pointCallback = callback;
  pointContext = context;
}

#endif  // ZAMP_TEST_HOOKS
