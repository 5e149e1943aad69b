// The "areas" verb: reads zamp.cfg, squish.cfg and areas.bbs with the tool's
// own code and shows what a run would use, with the problems a sysop should
// fix first. Nothing is written.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/config_keywords.h"
#include "app/console.h"
#include "app/state_path.h"
#include "app/text_line.h"
#include "platform/platform.h"
#include "src/api.h"
#include "src/squish/format.h"
#include "tools/zampmsg/zampmsg.h"

namespace {

// What the file system says about one area.
struct AreaState {
  bool exists = false;     // the base (Squish, JAM) or directory (*.MSG) is there
  bool noBaseYet = false;  // Squish, JAM: the directory is there, the base files not yet
  bool readable = false;
  bool writable = false;
  long messages = -1;  // -1 unknown
  std::string trouble;  // why the area cannot be used as it is, or empty
};

std::string forwardSlashes(std::string p) {
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  return p;
}

// Absolute: from the root, or on Windows from a drive's root ("C:/...").
bool isAbsolute(const std::string& p) {
  if (!p.empty() && p[0] == '/') return true;
#ifdef _WIN32
  return p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
         p[2] == '/';
#else
  return false;
#endif
}

std::string resolved(const char* path) {
  std::string p = forwardSlashes(path);
  if (isAbsolute(p)) return p;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return p;
  return forwardSlashes(cwd) + "/" + p;
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether a missing area could be made: the nearest existing directory
// above it must be writable.
bool creatable(const std::string& path) {
  std::string dir = directoryOf(path);
  while (!dirExists(dir.c_str())) {
    if (fileExists(dir.c_str()) || dir == "/" || dir == ".") return false;  // a file in the way
    dir = directoryOf(dir);
  }
  return access(dir.c_str(), W_OK | X_OK) == 0;
}

// Message count from the base header, read without a lock; -1 when the
// header cannot be read or is not one.
long squishCount(const std::string& sqd) {
  int fd = fileOpen(sqd.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  uint8_t raw[SQUISH_BASE_HEADER_SIZE];
  int32_t got = fileRead(fd, raw, sizeof raw);
  fileClose(fd);
  if (got != static_cast<int32_t>(sizeof raw)) return -1;
  SquishBaseHeader header;
  decodeBaseHeader(raw, &header);
  if (header.headerLength != SQUISH_BASE_HEADER_SIZE) return -1;
  return static_cast<long>(header.messageCount);
}

// What the formats kept in a pair of files share: a missing main file is
// "no base yet" when its directory exists (the tosser makes bases on first
// mail), else the access rights of both files. False when there is no base
// to look into further.
bool inspectFilePair(const std::string& base, const std::string& main, const std::string& index,
                     AreaState* s) {
  if (!fileExists(main.c_str())) {
    if (dirExists(directoryOf(base).c_str())) {
      s->noBaseYet = true;
      s->writable = creatable(base);
    } else {
      s->trouble = "its directory does not exist";
    }
    return false;
  }
  s->exists = true;
  s->readable = access(main.c_str(), R_OK) == 0 && access(index.c_str(), R_OK) == 0;
  s->writable = access(main.c_str(), W_OK) == 0 && access(index.c_str(), W_OK) == 0;
  return true;
}

AreaState inspectSquish(const std::string& base) {
  AreaState s;
  std::string sqd = base + ".sqd", sqi = base + ".sqi";
  if (!inspectFilePair(base, sqd, sqi, &s)) return s;
  if (!fileExists(sqi.c_str())) {
    s.trouble = "the index (.sqi) is missing";
  } else if (!s.readable) {
    s.trouble = "its files cannot be read";
  } else {
    s.messages = squishCount(sqd);
    if (s.messages < 0) s.trouble = "the base header cannot be read (try 'zampmsg check')";
  }
  return s;
}

AreaState inspectMsgDir(const std::string& dir) {
  AreaState s;
  if (!dirExists(dir.c_str())) {
    s.trouble = fileExists(dir.c_str()) ? "it is a file, not a directory"
                                        : "the directory does not exist";
    return s;
  }
  s.exists = true;
  s.readable = access(dir.c_str(), R_OK | X_OK) == 0;
  s.writable = access(dir.c_str(), W_OK | X_OK) == 0;
  if (!s.readable) {
    s.trouble = "the directory cannot be read";
    return s;
  }
  errno = 0;
  AreaHandle* area = apiOpenArea(dir.c_str(), AREA_MUST_EXIST, AREA_TYPE_MSGDIR);
  if (area == nullptr) {
    s.trouble = "it cannot be opened: " + apiErrorText(apiError, errno);
    return s;
  }
  s.messages = static_cast<long>(area->messageCount);
  area->opTable->areaClose(area);
  return s;
}

// A JAM base's files go by lower-case names, or upper-case ones.
std::string jamFile(const std::string& base, const char* lower, const char* upper) {
  std::string name = base + lower;
  return fileExists(name.c_str()) || !fileExists((base + upper).c_str()) ? name : base + upper;
}

AreaState inspectJam(const std::string& base) {
  AreaState s;
  std::string jhr = jamFile(base, ".jhr", ".JHR"), jdx = jamFile(base, ".jdx", ".JDX");
  if (!inspectFilePair(base, jhr, jdx, &s)) return s;
  if (!fileExists(jdx.c_str())) {
    s.trouble = "the index (.jdx) is missing";
    return s;
  }
  if (!s.readable) {
    s.trouble = "its files cannot be read";
    return s;
  }
  errno = 0;
  AreaHandle* area = apiOpenArea(base.c_str(), AREA_MUST_EXIST, AREA_TYPE_JAM);
  if (area == nullptr) {
    s.trouble = "it cannot be opened: " + apiErrorText(apiError, errno);
    return s;
  }
  s.messages = static_cast<long>(area->messageCount);  // deleted ones keep their numbers
  area->opTable->areaClose(area);
  return s;
}

AreaState inspect(const char* path, uint16_t type) {
  std::string native = resolved(path);
  if (type == AREA_TYPE_JAM) return inspectJam(native);
  return type == AREA_TYPE_SQUISH ? inspectSquish(native) : inspectMsgDir(native);
}

const char* yesNo(bool b) { return b ? "yes" : "no"; }

// The lines the configuration's reading printed on standard error: each is
// a problem, but for the notice that squish.cfg is not used.
std::vector<std::string>* configProblems = nullptr;

void collectProblem(Report kind, const char* line) {
  if (kind != Report::NOTICE && configProblems != nullptr) configProblems->push_back(line);
}

// Where a run would write the file `path` (the log): it is a file that may
// be written, or is missing in a directory where it may be made. Empty when
// all is well, else the reason.
std::string writableFileTrouble(const std::string& path) {
  if (dirExists(path.c_str())) return "it is a directory";
  if (fileExists(path.c_str())) {
    return access(path.c_str(), W_OK) == 0 ? "" : std::string("cannot be written: ") + std::strerror(errno);
  }
  std::string dir = directoryOf(path);
  if (!dirExists(dir.c_str())) return "its directory " + dir + " does not exist";
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    return "it cannot be made in " + dir + ": " + std::strerror(errno);
  }
  return "";
}

// The state directory: there and writable, or (the personal area's own,
// before the first run) to be made with the personal area.
std::string stateTrouble(const ZampConfig& cfg, std::string* shown) {
  char dir[CONFIG_PATH_MAX + 1];
  if (!stateDirectory(cfg, dir, sizeof dir)) {
    *shown = "(none)";
    return "";
  }
  std::string resolvedDir = resolved(dir);
  *shown = resolvedDir;
  if (dirExists(resolvedDir.c_str())) {
    if (access(resolvedDir.c_str(), W_OK | X_OK) == 0) return "";
    return "the state directory " + resolvedDir + " cannot be written: " + std::strerror(errno);
  }
  // The personal area's own directory is made with it (or reported with it).
  if (cfg.stateDir[0] == '\0') return "";
  if (fileExists(resolvedDir.c_str())) return "the state directory " + resolvedDir + " is a file";
  return "the state directory " + resolvedDir + " does not exist";
}

// Marks the areas that echotoss.log names (AREA_VISITED serves as the mark,
// as in a run); prints the lines a run would print for unknown tags. False
// when the file cannot be read.
bool markEchotossAreas(ZampConfig& cfg) {
  FILE* file = openTextFile(cfg.echotossPath);
  if (file == nullptr) return false;
  char line[LINE_BUFFER_SIZE];
  while (readLine(line, sizeof line, file) != nullptr) {
    if (line[0] == '\0') continue;
    ScanArea* area = lookupAreaTag(cfg, line);
    if (area != nullptr) area->flags |= AREA_VISITED;
    else std::printf("Unknown area: %s\n", line);
  }
  std::fclose(file);
  return true;
}

const char* scanText(const ZampConfig& cfg, const ScanArea& area) {
  if (area.flags & AREA_PASSTHRU) return "passthru";
  if (area.flags & AREA_EXCLUDED) return "excluded";
  bool echotoss = cfg.echotossPath[0] != '\0';
  if (area.flags & AREA_FORCED) return "forced";
  if (echotoss && !(area.flags & AREA_VISITED)) return "not scanned";
  return "scanned";
}

}  // namespace

int runAreas(const Options& opt) {
  static ZampConfig cfg;
  if (opt.haveConfig && !copyBounded(cfg.configPath, opt.config.c_str(), CONFIG_PATH_MAX)) {
    errorLine("configuration path longer than %d characters", CONFIG_PATH_MAX);
    return EXIT_FINDINGS;
  }
  if (opt.haveEchotoss &&
      !copyBounded(cfg.echotossPath, opt.echotoss.c_str(), CONFIG_PATH_MAX)) {
    errorLine("echotoss.log path longer than %d characters", CONFIG_PATH_MAX);
    return EXIT_FINDINGS;
  }
  std::vector<std::string> problems;
  configProblems = &problems;
  setReportSink(collectProblem);
  loadConfig(cfg);
  setReportSink(nullptr);
  configProblems = nullptr;

  std::string names;
  for (const UserName* u = cfg.userNames; u != nullptr; u = u->next) {
    names += std::string(names.empty() ? "" : ", ") + "\"" + u->name + "\"";
  }
  if (names.empty()) {
    names = "(none)";
    problems.push_back("no NAME is given: no message can be found");
  }
  std::printf("\nNames:          %s\n", names.c_str());

  if (cfg.personalAreaPath[0] == '\0') {
    std::printf("Personal area:  (none)\n");
    problems.push_back("no personal area (ZAMPAREA) is given: a run does nothing");
  } else {
    AreaState s = inspect(cfg.personalAreaPath, cfg.personalAreaType);
    std::string state;
    if (s.exists) {
      state = std::string("exists, ") + (s.writable ? "writable" : "NOT writable");
      if (!s.writable) problems.push_back("the personal area cannot be written");
    } else if (creatable(resolved(cfg.personalAreaPath))) {
      state = "missing, made by the first run";
    } else {
      state = "missing and cannot be made";
      problems.push_back("the personal area does not exist and cannot be made");
    }
    if (!s.trouble.empty() && s.exists) problems.push_back("personal area: " + s.trouble);
    std::printf("Personal area:  %s %s (%s), %s\n", areaTypeName(cfg.personalAreaType),
                cfg.personalAreaPath, resolved(cfg.personalAreaPath).c_str(), state.c_str());
  }
  std::printf("Log:            %s\n",
              cfg.logPath[0] == '\0' ? "(none)" : resolved(cfg.logPath).c_str());
  if (cfg.logPath[0] != '\0') {
    std::string trouble = writableFileTrouble(resolved(cfg.logPath));
    if (!trouble.empty()) problems.push_back("the log " + resolved(cfg.logPath) + ": " + trouble);
  }
  std::string stateShown;
  std::string trouble = stateTrouble(cfg, &stateShown);
  std::printf("State:          %s\n", stateShown.c_str());
  if (!trouble.empty()) problems.push_back(trouble);
  char letters[8];
  std::printf("Mode:           %s, MarkReceived %s, ScanFrom %s, Attributes %s, Notes %s, "
              "AddAreaKludge %s\n",
              modeName(cfg.mode), cfg.markReceived ? "Yes" : "No", scanFromName(cfg.scanFrom),
              attributeLetters(cfg.copyAttributes, letters, sizeof letters),
              cfg.addNotes ? "Yes" : "No",
              cfg.addAreaKludge ? "Yes" : "No");

  bool echotoss = cfg.echotossPath[0] != '\0';
  if (echotoss && !markEchotossAreas(cfg)) {
    problems.push_back("echotoss.log " + resolved(cfg.echotossPath) + " cannot be read");
  }
  // Sources are written when their mail is marked received or moved.
  bool sourcesWritten = cfg.markReceived || cfg.mode == MODE_MOVE;
  size_t tagWidth = 3, count = 0;
  for (const ScanArea* a = cfg.areas; a != nullptr; a = a->next, count++) {
    tagWidth = std::max(tagWidth, std::strlen(a->tag));
  }
  std::printf("Areas:          %zu\n", count);
  if (count == 0) problems.push_back("no areas: a run scans nothing");
  if (count > 0) {
    std::printf("%-*s  %-6s  %-7s  %-4s  %-5s  %8s  %-11s  %s\n", static_cast<int>(tagWidth), "Tag",
                "Type", "Exists", "Read", "Write", "Messages", "Scan", "Path");
  }
  for (const ScanArea* a = cfg.areas; a != nullptr; a = a->next) {
    const char* scan = scanText(cfg, *a);
    bool scanned = std::strcmp(scan, "scanned") == 0 || std::strcmp(scan, "forced") == 0;
    AreaState s = inspect(a->path, a->type);
    char messages[24] = "-";
    if (s.messages >= 0) std::snprintf(messages, sizeof messages, "%ld", s.messages);
    std::printf("%-*s  %-6s  %-7s  %-4s  %-5s  %8s  %-11s  %s\n", static_cast<int>(tagWidth),
                a->tag, areaTypeName(a->type), s.noBaseYet ? "no base" : yesNo(s.exists),
                s.exists ? yesNo(s.readable) : "-", yesNo(s.writable), messages, scan,
                resolved(a->path).c_str());
    if (!scanned) continue;
    if (!s.trouble.empty()) {
      problems.push_back(std::string(a->tag) + ": " + s.trouble + " (" + resolved(a->path) + ")");
    } else if (s.exists && sourcesWritten && !s.writable) {
      problems.push_back(std::string(a->tag) + ": cannot be written, so its mail cannot be " +
                         (cfg.mode == MODE_MOVE ? "moved" : "marked received"));
    }
  }
  releaseConfig(cfg);

  if (problems.empty()) {
    std::printf("\nNo problems found.\n");
    return EXIT_OK;
  }
  std::printf("\n%zu problem%s:\n", problems.size(), problems.size() == 1 ? "" : "s");
  for (const std::string& p : problems) std::printf("  %s\n", p.c_str());
  return EXIT_FINDINGS;
}
