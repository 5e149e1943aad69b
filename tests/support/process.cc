/*
 * Starts child processes for the tests on Windows and POSIX behind one interface, and lets the
 * test program start itself again in a named role. TestRole objects fill a table before main,
 * startRole passes the role's name as the first argument, and runRoleIfAsked in the child finds
 * the body and runs it. Signal lets processes wait for each other through the existence of a file.
 * In ChildProcess, start() must succeed before wait() has anything to collect; wait() then
 * releases the process and keeps its status, with -1 standing for a child that was killed.
 */
#include "tests/support/process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace {

const char kRoleOption[] = "--zamp-test-role=";

std::map<std::string, RoleBody>& roles() {
  // Built on first use, because TestRole objects in other source files may register before this
  // file's globals exist.
  static std::map<std::string, RoleBody> table;
  return table;
}

}  // namespace

std::string builtProgram(const std::string& name) {
#ifdef _WIN32
  return std::string(ZAMP_BINARY_DIR) + "/" + name + ".exe";
#else
  return std::string(ZAMP_BINARY_DIR) + "/" + name;
#endif
}

std::string consoleText(std::string text) {
#ifndef _WIN32
  return text;
#else
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped: "a\r\nb\rc" becomes "a\nb\rc".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
#endif
}

ChildProcess::~ChildProcess() {
  // This blocks until the child ends, so a child that waits for something must be released or
  // killed before its object goes away.
  if (started()) wait();
}

TestRole::TestRole(const char* name, RoleBody body) { roles()[name] = body; }

bool startRole(ChildProcess& child, const std::string& name, const std::vector<std::string>& args,
               const std::vector<std::string>& env) {
  std::vector<std::string> all{kRoleOption + name};
  all.insert(all.end(), args.begin(), args.end());
  // The empty directory leaves the child in the current one. The role option has to stay the first
  // argument, since runRoleIfAsked looks only at argv[1].
  return child.start(thisProgram(), all, "", env);
}

bool runRoleIfAsked(int argc, char** argv, int* status) {
  // sizeof counts the closing NUL, so one is subtracted to compare just the prefix. False means a
  // normal test run and leaves *status untouched.
  if (argc < 2 || std::strncmp(argv[1], kRoleOption, sizeof kRoleOption - 1) != 0) return false;
  // Skips the prefix, so "--zamp-test-role=other-program" looks up "other-program".
  auto role = roles().find(argv[1] + sizeof kRoleOption - 1);
  if (role == roles().end()) {
    std::fprintf(stderr, "no test role %s\n", argv[1]);
    *status = 125;
    return true;
  }
  *status = role->second(std::vector<std::string>(argv + 2, argv + argc));
  return true;
}

void Signal::raise() const {
  // Written under another name and renamed, so that await() never sees a
  // half-made file (the name's existence is the signal).
  std::string part = path_ + ".part";
  // The temporary stream is closed at the end of this statement, so the byte is written out before
  // the rename.
  std::ofstream(part, std::ios::binary).put('1');
  std::error_code ec;
  std::filesystem::rename(part, path_, ec);
}

bool Signal::await(ChildProcess* waitedFor, double seconds) const {
  // The steady clock keeps the limit right even if the system time is changed during the wait.
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    std::error_code ec;
    if (std::filesystem::exists(path_, ec)) return true;
    // The child may have raised the signal and exited after the check just above, so the file is
    // looked for once more before giving up. Stopping here also saves waiting out the full time
    // for a child that has died.
    if (waitedFor != nullptr && !waitedFor->running()) return std::filesystem::exists(path_, ec);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

#ifdef _WIN32

namespace {

// One argument quoted the way the C run-time's command-line parser splits
// it again: backslashes double only before a quote or the closing quote.
std::string quoteArgument(const std::string& arg) {
  // An empty argument still needs quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote becomes 1 * 2 + 1 = 3: two stand for the backslash and the
    // third escapes the quote. Backslashes before any other character are written unchanged.
    if (c == '"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

// This process's environment with `extra` set on top, as a block of
// NUL-ended "NAME=value" strings ending in an empty one.
std::string environmentBlock(const std::vector<std::string>& extra) {
  // The map also keeps the block sorted by name, and a later entry replaces an earlier one of the
  // same name, which is how `extra` wins.
  std::map<std::string, std::string> vars;  // by upper-case name, as Windows compares
  auto add = [&](const std::string& entry) {
    size_t eq = entry.find('=', 1);  // "=C:=C:\..." entries start with '='
    std::string name = entry.substr(0, eq);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    vars[name] = entry;
  };
  char* current = GetEnvironmentStringsA();
  for (const char* p = current; p != nullptr && *p != '\0'; p += std::strlen(p) + 1) add(p);
  if (current != nullptr) FreeEnvironmentStringsA(current);
  for (const std::string& entry : extra) add(entry);
  std::string block;
  for (const auto& var : vars) block += var.second + '\0';
  block += '\0';
  return block;
}

HANDLE inheritableFile(const std::string& path, bool write) {
  // No path means no redirection: start() then hands the child this process's own output handle.
  if (path.empty()) return INVALID_HANDLE_VALUE;
  // The TRUE makes the handle inheritable; without it the child could not use the file as a
  // standard stream.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::string thisProgram() {
  char name[MAX_PATH * 2];
  DWORD n = GetModuleFileNameA(nullptr, name, sizeof name);
  return std::string(name, n);
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, const std::vector<std::string>& env,
                         const ProcessIo& io) {
  char full[MAX_PATH * 2];
  DWORD n = GetFullPathNameA(program.c_str(), sizeof full, full, nullptr);
  // GetFullPathNameA returns 0 on failure and the needed size when the buffer is too small; in
  // both cases the path is used as given.
  std::string path = n > 0 && n < sizeof full ? std::string(full, n) : program;
  std::string commandLine = quoteArgument(path);
  for (const std::string& a : args) commandLine += " " + quoteArgument(a);
  std::string block = environmentBlock(env);

  HANDLE in = inheritableFile(io.in.empty() ? "NUL" : io.in, false);
  HANDLE out = inheritableFile(io.out, true);
  HANDLE err = inheritableFile(io.err, true);
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out != INVALID_HANDLE_VALUE ? out : GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = err != INVALID_HANDLE_VALUE ? err : GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info;
  std::fflush(nullptr);
  // Under load wine now and then fails a start that succeeds a moment later;
  // what the tests check is the started program, not its start.
  BOOL ok = FALSE;
  for (int attempt = 1; attempt <= 3 && !ok; ++attempt) {
    if (attempt > 1) Sleep(200);
    ok = CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, block.data(),
                        cwd.empty() ? nullptr : cwd.c_str(), &startup, &info);
    if (!ok) {
      std::fprintf(stderr, "cannot start %s (attempt %d): error %lu\n", path.c_str(), attempt,
                   GetLastError());
    }
  }
  // The child has its own inherited copies, so these are closed whether or not the start
  // succeeded.
  for (HANDLE h : {in, out, err}) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  if (!ok) return false;
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  ended_ = false;
  return true;
}

bool ChildProcess::started() const { return process_ != nullptr; }

bool ChildProcess::running() {
  return started() && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

int ChildProcess::wait() {
  if (!started()) return status_;
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  // Closing the handle and clearing process_ makes started() false, so a further wait() just
  // returns the stored status.
  CloseHandle(process_);
  process_ = nullptr;
  // Exception codes (0xC0000005 ...) and the code kill() ends with stand
  // for a death by signal on POSIX.
  status_ = (code >= 0xC0000000u || code == 137u) ? -1 : static_cast<int>(code);
  return status_;
}

void ChildProcess::kill() {
  // This only asks for the end; wait() must still collect the process, and it turns code 137 into
  // -1.
  if (started()) TerminateProcess(process_, 137);
}

#else

std::string thisProgram() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, const std::vector<std::string>& env,
                         const ProcessIo& io) {
  std::vector<std::string> argvStrings{program};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argvStrings, which must not be changed or destroyed before execv.
  for (std::string& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  // putenv keeps the pointer it is given instead of copying, so the child needs writable strings
  // that live until execv.
  std::vector<std::string> envCopies(env);
  std::fflush(nullptr);  // the child must not print this process's pending output
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The directory changes first, so a relative program or stream path is resolved against `cwd`.
    // Failures from here on happen in the child: start() has already returned true, and the parent
    // sees 126 or 127 as the exit status. _exit skips the exit handlers and buffers copied from
    // the parent.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    for (std::string& variable : envCopies) putenv(variable.data());
    auto redirect = [](const std::string& path, int target, int flags) {
      if (path.empty()) return true;
      int fd = open(path.c_str(), flags, 0600);
      return fd >= 0 && dup2(fd, target) == target && close(fd) == 0;
    };
    if (!redirect(io.in.empty() ? "/dev/null" : io.in, 0, O_RDONLY) ||
        !redirect(io.out, 1, O_WRONLY | O_CREAT | O_TRUNC) ||
        !redirect(io.err, 2, O_WRONLY | O_CREAT | O_TRUNC)) {
      _exit(126);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  pid_ = pid;
  ended_ = false;
  return true;
}

bool ChildProcess::started() const { return pid_ > 0; }

bool ChildProcess::running() {
  if (!started() || ended_) return false;
  int status = 0;
  // WNOHANG returns 0 while the child still runs. Any other result is final: a child can be
  // collected only once, so its status is stored here for wait() to use.
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  ended_ = true;
  status_ = r == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return false;
}

int ChildProcess::wait() {
  if (!started()) return status_;
  // running() may already have collected the child; a second waitpid would fail and lose the
  // stored status.
  if (!ended_) {
    int status = 0;
    pid_t r;
    do {
      r = waitpid(pid_, &status, 0);
    } while (r == -1 && errno == EINTR);
    status_ = r == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_ = -1;
  ended_ = false;
  return status_;
}

void ChildProcess::kill() {
  // Once the child has been collected its pid may belong to another process, so no signal is sent
  // after that. wait() is still needed to collect the killed child.
  if (started() && !ended_) ::kill(pid_, SIGKILL);
}

#endif
