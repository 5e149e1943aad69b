// Helpers for the tests of the zamp tool: text files, a configuration built
// from lines, and running the real program.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/config.h"
#include "src/api.h"
#include "tests/support/testutil.h"

// A test with the message API started and a fresh directory for its node.
class NodeTest : public testing::Test {
 protected:
  void SetUp() override;
  std::string path(const std::string& name) const { return dir.file(name); }
  TempDir dir;
};

// Makes the directory `path` (its parent must exist); true when it is new.
bool makeDirectory(const std::string& path);

// Writes `text` to `path` as is (no translation).
void writeTextFile(const std::string& path, const std::string& text);
std::string readTextFile(const std::string& path);
// The run log as text with LF line ends: the Windows program ends its log
// lines in CR LF (every line it wrote must), the POSIX one in LF.
std::string readLogText(const std::string& path);

// A ZampConfig filled by parseConfigLine from each line, released at the end.
struct ParsedConfig {
  ZampConfig cfg;
  ParsedConfig() = default;
  explicit ParsedConfig(const std::vector<std::string>& lines, bool reportUnknown = true);
  ~ParsedConfig() { releaseConfig(cfg); }
  ParsedConfig(const ParsedConfig&) = delete;
  ParsedConfig& operator=(const ParsedConfig&) = delete;
  void parse(const std::string& line, bool reportUnknown = true);
  // Tags of the area list, in order, each with its flags and type:
  // "TAG:path:type:flags".
  std::vector<std::string> areaList() const;
  std::vector<std::string> names() const;
};

// Result of one run of the zamp program.
struct RunResult {
  int exitStatus = -1;
  std::string out;
  std::string err;
};

// Runs ZAMP_BINARY_DIR "/zamp" with `args` in directory `cwd`, with the
// variables of `env` ("NAME=value") added to its environment. A run killed
// by a signal gives exitStatus -1 (a test failure unless `killable`).
RunResult runZamp(const std::string& cwd, const std::vector<std::string>& args,
                  const std::vector<std::string>& env = {}, bool killable = false);
// The same for another program of the build ("zampmsg").
RunResult runProgramIn(const std::string& program, const std::string& cwd,
                       const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}, bool killable = false);

// A message to store in a test area.
struct TestMessage {
  std::string from = "Sender Name";
  std::string to;
  std::string subject = "Subject";
  std::string text = "Hello there.\r";
  std::string control;  // "" for none
  uint32_t attributes = 0;
  uint32_t answersUid = 0;
  uint32_t firstAnswer = 0;
};

// Appends the messages to the area (created when missing). False on failure.
bool addMessages(const std::string& path, uint16_t type, const std::vector<TestMessage>& messages);

// A message as read back through the API.
struct StoredMessage {
  uint32_t uid = 0;
  uint32_t attributes = 0;
  std::string from, to, subject;
  std::string text;     // trailing NULs removed
  std::string control;  // up to its NUL
  uint32_t answersUid = 0;
  uint32_t answerUids[10] = {};
  DosStamp written = {0, 0};
  DosStamp arrived = {0, 0};
};

// Every message of the area, in number order (deleted JAM messages left
// out); empty when it cannot be opened.
std::vector<StoredMessage> readMessages(const std::string& path, uint16_t type);

// Contents of every file below `root` (path relative to root -> bytes).
std::map<std::string, std::string> snapshotTree(const std::string& root);
