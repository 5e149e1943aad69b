// zampmsg: a small program over the message-base library for sysops, the
// sample node and the tests: list, show, post, check, hash, and areas (what a
// zamp run would use).
//
// Exit status: 0 success; 1 a finding (check found damage) or a failed
// operation (area missing, message unreadable); 2 a usage error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/printf_format.h"

constexpr int EXIT_OK = 0;
constexpr int EXIT_FINDINGS = 1;
constexpr int EXIT_USAGE = 2;

// What the command line asked for, options already checked against the verb.
struct Options {
  std::vector<std::string> args;  // positional arguments after the verb
  uint16_t forcedType = 0;        // AREA_TYPE_SQUISH / _JAM / _MSGDIR from a flag, or 0
  std::string from, to, subject, textFile, areaTag;
  bool haveFrom = false, haveTo = false, haveSubject = false;
  bool haveTextFile = false, haveAreaTag = false;
  bool privateFlag = false;
  std::vector<std::string> kludges;  // post: control lines (--kludge), without their ^A
  // check: a JAM base's tolerated findings count as damage.
  bool strict = false;
  // list and show: the stored bytes, or the charset of messages without CHRS.
  bool raw = false;
  std::string charset;
  bool haveCharset = false;
  // areas: the configuration and echotoss.log a run would be given.
  std::string config, echotoss;
  bool haveConfig = false, haveEchotoss = false;
};

// An AREA argument resolved to a library name and type.
struct AreaName {
  std::string name;   // Squish, JAM: base path without extension; *.MSG: the directory
  uint16_t type = 0;  // AREA_TYPE_SQUISH, AREA_TYPE_JAM or AREA_TYPE_MSGDIR
  bool exists = false;
};

// Resolves `arg`: a directory is a *.MSG area, a path whose base.sqd exists is
// a Squish base, one whose base.jhr exists a JAM base; a flag overrides. With
// `forCreate`, an area that does not exist yet is taken as Squish when the
// name ends in ".sqd", as JAM when it ends in ".jhr" and as *.MSG when it
// ends in a path separator. Returns false with `error` set otherwise.
bool resolveArea(const std::string& arg, uint16_t forcedType, bool forCreate, AreaName* out,
                 std::string* error);
const char* areaTypeName(uint16_t type);

// Prints "zampmsg: <text>" to standard error.
void errorLine(const char* format, ...) PRINTF_FORMAT(1, 2);
// A readable reason for the library's error code: the system's reason
// `error` (errno right after the failed call, cleared before it) where the
// call failed on a file ("Permission denied" tells a file that may not be
// read from one that is not there), else the code's meaning.
std::string apiErrorText(uint16_t code, int error = 0);

// The verbs. Each returns the exit status.
int runList(const Options& opt);
int runShow(const Options& opt);
int runPost(const Options& opt);
int runCheck(const Options& opt);
int runRepair(const Options& opt);
int runAreas(const Options& opt);
int repairSquishBase(const std::string& base);
int checkSquishBase(const std::string& base);
// `strict`: what other writers leave in every base (wrong index CRCs, a
// wrong activeMsgs) is damage too, not a warning.
int checkJamBase(const std::string& base, bool strict);
int checkMsgDirectory(const std::string& directory);
