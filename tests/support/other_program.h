// "Another program" for the message base tests: an action run by a second
// process through the library and its lock protocol, while this process is
// at an exact point of its own operation (between two calls, or at a named
// test point of the library).
//
// The second process is this test program started again in a role (see
// process.h), so the action is registered under a name at namespace scope:
//   const OtherAction kKillFirst("kill-first", [](AreaHandle* a) {...});
// The child opens the base itself (it inherits no descriptor, so its locks
// are its own and conflict with ours), runs the action, closes what it
// opened and exits; its exit status says whether all of that succeeded.
#pragma once

#include <functional>
#include <string>

#include "src/api.h"
#include "tests/support/process.h"
#include "tests/support/squish_testutil.h"
#include "tests/support/testutil.h"

namespace sqtest {

// A named action of another program on an open base; true when it did what
// it had to.
struct OtherAction {
  OtherAction(const char* name, bool (*run)(AreaHandle*));
  const char* name;
  bool (*run)(AreaHandle*);
};

// Runs `action` on `base` (opened AREA_MUST_EXIST as `type`) in another
// process and waits for it. True when the child opened the base, the action
// returned true and the close succeeded.
bool otherProgram(const std::string& base, const OtherAction& action,
                  uint16_t type = AREA_TYPE_SQUISH);

// Another program that does `first`, then waits until resume() before
// `second` and the close: caught in the middle of its own work (for example
// holding areaLock). start() returns once `first` is done.
class PausedProgram {
 public:
  PausedProgram(const std::string& base, const OtherAction& first, const OtherAction& second,
                uint16_t type = AREA_TYPE_SQUISH);
  ~PausedProgram();
  bool start();   // true when the child got through `first`
  bool resume();  // true when the child finished `second` and closed the base

 private:
  std::string base_;
  const OtherAction& first_;
  const OtherAction& second_;
  uint16_t type_;
  TempDir signals_;
  ChildProcess child_;
  bool resumed_ = false;
};

// Runs `callback` at the named test point of the library, once per pass,
// while the object lives.
class AtTestPoint {
 public:
  AtTestPoint(const char* name, std::function<void()> callback);
  ~AtTestPoint();
  int hits() const { return hits_; }

 private:
  static void dispatch(const char* name, void* self);
  std::string name_;
  std::function<void()> callback_;
  int hits_ = 0;
};

}  // namespace sqtest
