// Helpers for the tests of the zamp tool: text files, a configuration built
// from lines, and running the real program.
#pragma once

#include <string>
#include <vector>

#include "app/config.h"

// Writes `text` to `path` as is (no translation).
void writeTextFile(const std::string& path, const std::string& text);
std::string readTextFile(const std::string& path);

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

// Runs ZAMP_BINARY_DIR "/zamp" with `args` in directory `cwd`.
RunResult runZamp(const std::string& cwd, const std::vector<std::string>& args);
