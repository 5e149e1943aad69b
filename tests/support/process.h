// Starting other programs from the tests, the same way on POSIX (fork and
// exec) and Windows (CreateProcess): the built programs, and this test
// program itself re-run as "another program" in a named role.
#pragma once

#include <string>
#include <vector>

// Where a started program's standard streams go; "" leaves the stream as it
// is in this process (stdin: the null device).
struct ProcessIo {
  std::string in;
  std::string out;
  std::string err;
};

// A started program, waited for by wait() or at destruction.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` with `args` in `cwd` ("" for this process's), with the
  // variables of `env` ("NAME=value") added to this process's environment.
  bool start(const std::string& program, const std::vector<std::string>& args,
             const std::string& cwd = "", const std::vector<std::string>& env = {},
             const ProcessIo& io = {});
  bool started() const;
  // True while the program has not ended.
  bool running();
  // Waits for the end: its exit status, or -1 when it was killed (a signal
  // on POSIX, an exception or a termination on Windows).
  int wait();
  // Ends the program at once, as a crash would.
  void kill();

 private:
#ifdef _WIN32
  void* process_ = nullptr;
#else
  int pid_ = -1;
#endif
  bool ended_ = false;
  int status_ = -1;
};

// Path of a program of the build ("zamp", "zampmsg"), with ".exe" on Windows.
std::string builtProgram(const std::string& name);
// Path of the running test program.
std::string thisProgram();

// Text a program wrote to its standard streams, with CR LF line ends made LF
// on Windows (its C run-time writes "\n" as CR LF on text streams); as it is
// on POSIX.
std::string consoleText(std::string text);

// Another program in a role of this test program: a test program started by
// startRole() runs the function registered under the role's name instead of
// its tests, and exits with its result. Register at namespace scope:
//   const TestRole holder("hold-lock", [](const std::vector<std::string>& args) {...});
using RoleBody = int (*)(const std::vector<std::string>& args);
struct TestRole {
  TestRole(const char* name, RoleBody body);
};
// Starts this program in role `name` with `args`.
bool startRole(ChildProcess& child, const std::string& name, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {});
// Called first by the tests' main: when this process was started in a role,
// runs it and returns true with its exit status in *status.
bool runRoleIfAsked(int argc, char** argv, int* status);

// A one-way signal between two processes through a file in a directory
// both know: raise() creates it, await() waits until it exists.
class Signal {
 public:
  explicit Signal(std::string path) : path_(std::move(path)) {}
  void raise() const;
  // False when `waitedFor` ended, or after `seconds`, before the signal came.
  bool await(ChildProcess* waitedFor = nullptr, double seconds = 60) const;

 private:
  std::string path_;
};
