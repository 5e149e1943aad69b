#include "tests/support/other_program.h"

#include <sys/wait.h>
#include <unistd.h>

#include "platform/test_hooks.h"
#include "src/sq_internal.h"
#include "tests/support/squish_testutil.h"

namespace sqtest {

namespace {

bool runIn(AreaHandle* area, const std::function<bool(AreaHandle*)>& action) {
  return !action || action(area);
}

}  // namespace

bool otherProgram(const std::string& base, const std::function<bool(AreaHandle*)>& action) {
  pid_t pid = fork();
  if (pid == 0) {
    // The parent's test point callback must not run in the child.
    setTestPointCallback(nullptr, nullptr);
    AreaHandle* area = openBase(base, AREA_MUST_EXIST);
    bool ok = area != nullptr && runIn(area, action);
    if (area != nullptr && area->opTable->areaClose(area) != 0) ok = false;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

PausedProgram::PausedProgram(const std::string& base, std::function<bool(AreaHandle*)> first,
                             std::function<bool(AreaHandle*)> second)
    : base_(base), first_(std::move(first)), second_(std::move(second)) {}

PausedProgram::~PausedProgram() {
  if (pid_ > 0) resume();
}

bool PausedProgram::start() {
  int ready[2], go[2];
  if (pipe(ready) != 0 || pipe(go) != 0) return false;
  pid_ = fork();
  if (pid_ == 0) {
    setTestPointCallback(nullptr, nullptr);
    close(ready[0]);
    close(go[1]);
    AreaHandle* area = openBase(base_, AREA_MUST_EXIST);
    char ok = area != nullptr && runIn(area, first_) ? 'Y' : 'N';
    (void)!write(ready[1], &ok, 1);
    char c;
    (void)!read(go[0], &c, 1);
    bool done = ok == 'Y' && runIn(area, second_);
    if (area != nullptr && area->opTable->areaClose(area) != 0) done = false;
    _exit(done ? 0 : 1);
  }
  close(ready[1]);
  close(go[0]);
  ready_ = ready[0];
  go_ = go[1];
  char c = 'N';
  if (read(ready_, &c, 1) != 1) c = 'N';
  return c == 'Y';
}

bool PausedProgram::resume() {
  if (pid_ <= 0) return false;
  close(go_);
  close(ready_);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

AtTestPoint::AtTestPoint(const char* name, std::function<void()> callback)
    : name_(name), callback_(std::move(callback)) {
  setTestPointCallback(&AtTestPoint::dispatch, this);
}

AtTestPoint::~AtTestPoint() { setTestPointCallback(nullptr, nullptr); }

void AtTestPoint::dispatch(const char* name, void* self) {
  auto* me = static_cast<AtTestPoint*>(self);
  if (me->name_ != name) return;
  ++me->hits_;
  me->callback_();
}

}  // namespace sqtest
