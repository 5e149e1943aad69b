#include "tests/support/app_testutil.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "tests/support/testutil.h"

void writeTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string readTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ParsedConfig::ParsedConfig(const std::vector<std::string>& lines, bool reportUnknown) {
  for (const std::string& line : lines) parse(line, reportUnknown);
}

void ParsedConfig::parse(const std::string& line, bool reportUnknown) {
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back('\0');
  parseConfigLine(cfg, buf.data(), reportUnknown);
}

std::vector<std::string> ParsedConfig::areaList() const {
  std::vector<std::string> out;
  for (const ScanArea* a = cfg.areas; a != nullptr; a = a->next) {
    out.push_back(std::string(a->tag) + ":" + a->path + ":" + std::to_string(a->type) + ":" +
                  std::to_string(a->flags));
  }
  return out;
}

std::vector<std::string> ParsedConfig::names() const {
  std::vector<std::string> out;
  for (const UserName* u = cfg.userNames; u != nullptr; u = u->next) out.push_back(u->name);
  return out;
}

RunResult runZamp(const std::string& cwd, const std::vector<std::string>& args) {
  RunResult result;
  // The captured streams live outside `cwd`, so that a test can check that
  // nothing else in the tree changed.
  static int runs = 0;
  std::string stem = std::string(P_tmpdir) + "/zamp-run-" + std::to_string(getpid()) + "-" +
                     std::to_string(++runs);
  std::string outFile = stem + ".out";
  std::string errFile = stem + ".err";
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return result;
  }
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::freopen(outFile.c_str(), "w", stdout);
    std::freopen(errFile.c_str(), "w", stderr);
    std::vector<char*> argv;
    std::string program = std::string(ZAMP_BINARY_DIR) + "/zamp";
    argv.push_back(program.data());
    std::vector<std::string> copies(args);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else {
    ADD_FAILURE() << "zamp ended by signal " << WTERMSIG(status);
  }
  result.out = readTextFile(outFile);
  result.err = readTextFile(errFile);
  std::remove(outFile.c_str());
  std::remove(errFile.c_str());
  return result;
}
