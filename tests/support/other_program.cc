/*
 * Runs named actions on a message base in a second process, started from this same test program.
 * OtherAction objects fill a table during static initialisation in parent and child alike, so only
 * the action's name has to cross the command line. otherProgram runs one action to its end, while
 * PausedProgram holds the child between two actions by means of signal files. AtTestPoint is
 * separate and runs a callback inside this process.
 */
#include "tests/support/other_program.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/test_hooks.h"

namespace sqtest {

namespace {

std::map<std::string, bool (*)(AreaHandle*)>& actions() {
  // Created on first use, so an OtherAction in another source file can register before this file's
  // own globals are initialised.
  static std::map<std::string, bool (*)(AreaHandle*)> table;
  return table;
}

bool runAction(const std::string& name, AreaHandle* area) {
  auto action = actions().find(name);
  if (action != actions().end()) return action->second(area);
  std::fprintf(stderr, "no action %s for another program\n", name.c_str());
  return false;
}

// The other program: args are the area type, the base, the first action
// and, for a paused one, the second action and the directory of the
// signals that pause it.
int otherProgramRole(const std::vector<std::string>& args) {
  // Three arguments mean a single action and five a paused pair; the order must match what
  // otherProgram and PausedProgram::start pass.
  if (args.size() != 3 && args.size() != 5) return 125;
  ApiInitInfo info{0, 0, 0, 0, 0};
  apiInit(&info);
  uint16_t type = static_cast<uint16_t>(std::atoi(args[0].c_str()));
  AreaHandle* area = apiOpenArea(args[1].c_str(), AREA_MUST_EXIST, type);
  bool ok = area != nullptr && runAction(args[2], area);
  if (args.size() == 5) {
    // The parent sees the child end instead of "ready" when `first` failed.
    if (!ok) return 1;
    Signal(args[4] + "/ready").raise();
    // If the resume signal does not come within 600 seconds, the second action is skipped, but the
    // area is still closed and the exit status is 1.
    if (!Signal(args[4] + "/resume").await(nullptr, 600)) ok = false;
    ok = ok && runAction(args[3], area);
  }
  if (area != nullptr && area->opTable->areaClose(area) != 0) ok = false;
  return ok ? 0 : 1;
}

const TestRole kOtherProgram("other-program", otherProgramRole);

}  // namespace

OtherAction::OtherAction(const char* n, bool (*r)(AreaHandle*)) : name(n), run(r) {
  actions()[name] = run;
}

bool otherProgram(const std::string& base, const OtherAction& action, uint16_t type) {
  ChildProcess child;
  return startRole(child, "other-program", {std::to_string(type), base, action.name}) &&
         child.wait() == 0;
}

// The actions are held by reference and must outlive this object, which namespace-scope actions
// do.
PausedProgram::PausedProgram(const std::string& base, const OtherAction& first,
                             const OtherAction& second, uint16_t type)
    : base_(base), first_(first), second_(second), type_(type) {}

PausedProgram::~PausedProgram() {
  // Without this, the destructor of child_ would wait for a child that is itself still waiting for
  // the resume signal.
  if (child_.started() && !resumed_) resume();
}

bool PausedProgram::start() {
  return startRole(child_, "other-program",
                   {std::to_string(type_), base_, first_.name, second_.name, signals_.path()}) &&
         Signal(signals_.file("ready")).await(&child_);
}

bool PausedProgram::resume() {
  if (!child_.started() || resumed_) return false;
  // Set before the wait, so a second call returns false and the destructor does not resume again.
  resumed_ = true;
  Signal(signals_.file("resume")).raise();
  return child_.wait() == 0;
}

AtTestPoint::AtTestPoint(const char* name, std::function<void()> callback)
    : name_(name), callback_(std::move(callback)) {
  setTestPointCallback(&AtTestPoint::dispatch, this);
}

AtTestPoint::~AtTestPoint() { setTestPointCallback(nullptr, nullptr); }

void AtTestPoint::dispatch(const char* name, void* self) {
  auto* me = static_cast<AtTestPoint*>(self);
  // The callback is told about test points by name, so others are filtered out here. The hit is
  // counted before the callback runs, so hits() already includes the current pass.
  if (me->name_ != name) return;
  ++me->hits_;
  me->callback_();
}

}  // namespace sqtest
