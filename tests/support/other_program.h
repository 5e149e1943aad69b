// "Another program" for the Squish tests: an action run by a second process
// through the library and its lock protocol, while this process is at an
// exact point of its own operation (between two calls, or at a named test
// point of the library).
//
// The child is forked and opens the base itself (an inherited descriptor
// would share this process's open file descriptions and so its locks); it
// ends with _exit, so that nothing this process left open is closed or
// written back by it.
#pragma once

#include <functional>
#include <string>

#include "src/api.h"
#include "tests/support/squish_testutil.h"

namespace sqtest {

// Runs `action` on `base` (opened AREA_MUST_EXIST) in a child process and
// waits for it. True when the child opened the base, `action` returned true
// and the close succeeded.
bool otherProgram(const std::string& base, const std::function<bool(AreaHandle*)>& action);

// A child that does `first`, then waits until resume() before `second` and
// the close: another program caught in the middle of its own work (for
// example holding areaLock). start() returns once `first` is done.
class PausedProgram {
 public:
  PausedProgram(const std::string& base, std::function<bool(AreaHandle*)> first,
                std::function<bool(AreaHandle*)> second);
  ~PausedProgram();
  bool start();   // true when the child got through `first`
  bool resume();  // true when the child finished `second` and closed the base

 private:
  std::string base_;
  std::function<bool(AreaHandle*)> first_, second_;
  int pid_ = -1;
  int ready_ = -1;
  int go_ = -1;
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
