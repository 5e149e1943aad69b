/*
 * Interprets one configuration line at a time and stores its value in the ZampConfig.
 * parseConfigLine cuts the line in place into keyword and value, finds the keyword in a table and
 * calls that entry's handler with either the whole rest of the line or its first word. Areas, user
 * names and patterns are appended to lists in reading order, while the other handlers set single
 * fields. The line buffer is modified and reused by the caller, so whatever outlasts the call has
 * to be copied out of it. The functions that turn settings back into words also serve the warnings
 * about unknown values.
 */
#include "app/config_keywords.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "app/area_list.h"
#include "app/config.h"
#include "app/console.h"
#include "app/text_line.h"
#include "src/api.h"
#include "src/jam/format.h"
#include "src/name_hash.h"

namespace {

bool isLineSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first blank- or tab-separated word of `s`, terminated in place; null
// when `s` holds no word.
char* firstWord(char* s) {
  while (*s == ' ' || *s == '\t') s++;
  // With no word the handler is not called, so a line holding only blanks after the keyword leaves
  // the setting as it was.
  if (*s == '\0') return nullptr;
  // Line ends need no test here, because parseConfigLine has already cut the value at the first
  // one.
  char* end = s;
  while (*end != '\0' && *end != ' ' && *end != '\t') end++;
  *end = '\0';
  return s;
}

// Stores a path setting; a value that does not fit is refused with a message
// rather than cut, so that a shortened path never names another file.
void setPath(char* field, const char* value, const char* keyword) {
  if (!copyBounded(field, value, CONFIG_PATH_MAX)) {
    errorf("Value of %s is longer than %d characters, line ignored!\n", keyword, CONFIG_PATH_MAX);
  }
}

// A value word the keyword does not know: the run goes on with the value
// it names, and says so once.
void unknownValue(const char* keyword, const char* word, const char* used) {
  // The caller passes in `used` the value in effect after the line, so handlers settle the setting
  // before they call this.
  warnf("Unknown value for %s: %s! Using %s.\n", keyword, word, used);
}

bool isYesNo(const char* word) { return strcasecmp(word, "YES") == 0 || strcasecmp(word, "NO") == 0; }

const char* yesNoName(bool value) { return value ? "Yes" : "No"; }

// Removes one separator at most. fillArea does the same to area paths, so that samePath, which
// compares character by character, finds "msgbase/personal/" and "msgbase/personal" equal.
void stripTrailingSeparator(char* path) {
  size_t n = std::strlen(path);
  if (n > 0 && (path[n - 1] == '/' || path[n - 1] == '\\')) path[n - 1] = '\0';
}

void doArea(ZampConfig& cfg, char* rest, const char*) { addEchoArea(cfg, rest); }

void doDupeArea(ZampConfig& cfg, char* rest, const char*) {
  ScanArea* area = addEchoArea(cfg, rest);
  // addEchoArea appends a new entry even when the tag is already listed, so the mark goes on this
  // line's entry and not on an earlier one. It returns null when the line added nothing.
  if (area != nullptr) area->flags |= AREA_EXCLUDED;
}

void doName(ZampConfig& cfg, char* rest, const char*) { addUserName(cfg, rest); }

void doForce(ZampConfig& cfg, char* word, const char*) { addPattern(&cfg.forcePatterns, word); }

void doExclude(ZampConfig& cfg, char* word, const char*) { addPattern(&cfg.excludePatterns, word); }

void doSquishCfg(ZampConfig& cfg, char* word, const char* keyword) {
  setPath(cfg.squishCfgPath, word, keyword);
}

void doZampArea(ZampConfig& cfg, char* word, const char* keyword) {
  stripTrailingSeparator(word);
  setPath(cfg.personalAreaPath, word, keyword);
}

void doZampType(ZampConfig& cfg, char* word, const char* keyword) {
  if (strcasecmp(word, "SQUISH") == 0) {
    cfg.personalAreaType = AREA_TYPE_SQUISH;
  } else if (strcasecmp(word, "JAM") == 0) {
    cfg.personalAreaType = AREA_TYPE_JAM;
  } else {
    // An unknown word selects *.MSG even if an earlier line chose another type, unlike doMode,
    // which keeps the mode it had.
    cfg.personalAreaType = AREA_TYPE_MSGDIR;
    if (strcasecmp(word, "MSG") != 0 && strcasecmp(word, "*.MSG") != 0 &&
        strcasecmp(word, "FIDO") != 0) {
      unknownValue(keyword, word, "*.MSG");
    }
  }
}

void doAreasBbs(ZampConfig& cfg, char* word, const char* keyword) {
  setPath(cfg.areasBbsPath, word, keyword);
}

void doLog(ZampConfig& cfg, char* word, const char* keyword) { setPath(cfg.logPath, word, keyword); }

void doMode(ZampConfig& cfg, char* word, const char* keyword) {
  if (strcasecmp(word, "LIST") == 0) cfg.mode = MODE_LIST;
  else if (strcasecmp(word, "MOVE") == 0) cfg.mode = MODE_MOVE;
  else if (strcasecmp(word, "COPY") == 0) cfg.mode = MODE_COPY;
  else unknownValue(keyword, word, modeName(cfg.mode));
}

void doMarkReceived(ZampConfig& cfg, char* word, const char* keyword) {
  // Any word other than YES switches marking off, so an unknown word is reported as "Using No".
  cfg.markReceived = strcasecmp(word, "YES") == 0;
  if (!isYesNo(word)) unknownValue(keyword, word, yesNoName(cfg.markReceived));
}

void doScanFrom(ZampConfig& cfg, char* word, const char* keyword) {
  if (strcasecmp(word, "ALL") == 0) cfg.scanFrom = SCAN_FROM_ALL;
  else if (strcasecmp(word, "LASTREAD") != 0) unknownValue(keyword, word, scanFromName(cfg.scanFrom));
}

// The letters replace the whole set rather than adding to the default. "CPS" gives 0x10009, the
// same as the default; "cps" gives 0 and a warning that ends in "Using (none)", because the
// letters must be upper case.
void doAttributes(ZampConfig& cfg, char* word, const char* keyword) {
  uint32_t bits = 0;
  bool unknown = false;
  for (const char* c = word; *c != '\0'; c++) {
    switch (*c) {
      case 'C': bits |= 0x10000; break;
      case 'L': bits |= ATTR_LOCAL; break;
      case 'P': bits |= ATTR_PRIVATE; break;
      case 'S': bits |= ATTR_SENT; break;
      default: unknown = true; break;  // every other character, lower case included, counts for nothing
    }
  }
  cfg.copyAttributes = bits;
  // Room for the longest result, "(none)", which takes 7 bytes with its terminator; "CLPS" takes
  // 5.
  char letters[8];
  if (unknown) unknownValue(keyword, word, attributeLetters(bits, letters, sizeof letters));
}

void doNotes(ZampConfig& cfg, char* word, const char* keyword) {
  if (strcasecmp(word, "NO") == 0) cfg.addNotes = false;
  else if (strcasecmp(word, "YES") != 0) unknownValue(keyword, word, yesNoName(cfg.addNotes));
}

void doAddAreaKludge(ZampConfig& cfg, char* word, const char* keyword) {
  if (strcasecmp(word, "YES") == 0) cfg.addAreaKludge = true;
  else if (strcasecmp(word, "NO") != 0) unknownValue(keyword, word, yesNoName(cfg.addAreaKludge));
}

void doStateDir(ZampConfig& cfg, char* word, const char* keyword) {
  if (std::strlen(word) > 1) stripTrailingSeparator(word);  // "/" stays the root
  setPath(cfg.stateDir, word, keyword);
}

struct Keyword {
  // Must be written in upper case: the keyword read is raised to upper case and then compared
  // exactly.
  const char* name;
  // Needed where the value has several words or a quoted part, as area lines and names do.
  bool wholeRest;  // takes the rest of the line, not its first word
  // `value` points into the line buffer and may be cut further by the handler; `keyword` is the
  // table's name, used in messages.
  void (*apply)(ZampConfig& cfg, char* value, const char* keyword);
};

// Tested in this order.
const Keyword keywords[] = {
    {"ECHOAREA", true, doArea},
    {"BADAREA", true, doArea},
    {"DUPEAREA", true, doDupeArea},
    {"NAME", true, doName},
    {"FORCE", false, doForce},
    {"EXCLUDE", false, doExclude},
    {"SQUISHCFG", false, doSquishCfg},
    {"ZAMPAREA", false, doZampArea},
    {"ZAMPTYPE", false, doZampType},
    {"AREASBBS", false, doAreasBbs},
    {"LOG", false, doLog},
    {"MODE", false, doMode},
    {"MARKRECEIVED", false, doMarkReceived},
    {"SCANFROM", false, doScanFrom},
    {"ATTRIBUTES", false, doAttributes},
    {"NOTES", false, doNotes},
    {"ADDAREAKLUDGE", false, doAddAreaKludge},
    {"STATEDIR", false, doStateDir},
};

}  // namespace

const char* modeName(int mode) {
  return mode == MODE_LIST ? "List" : mode == MODE_MOVE ? "Move" : "Copy";
}

const char* scanFromName(int scanFrom) { return scanFrom == SCAN_FROM_ALL ? "All" : "LastRead"; }

// Returns `out` so that the call can stand directly as a message argument. A buffer of fewer than
// 7 bytes would cut "(none)" short.
const char* attributeLetters(uint32_t bits, char* out, size_t size) {
  std::snprintf(out, size, "%s%s%s%s", bits & 0x10000 ? "C" : "", bits & ATTR_LOCAL ? "L" : "",
                bits & ATTR_PRIVATE ? "P" : "", bits & ATTR_SENT ? "S" : "");
  if (out[0] == '\0') std::snprintf(out, size, "(none)");
  return out;
}

// For " mode  Copy" with a line end, the keyword ends at the first blank after "mode", the rest
// becomes " Copy" once the line end is cut, the keyword becomes "MODE", and firstWord hands "Copy"
// to doMode.
void parseConfigLine(ZampConfig& cfg, char* line, bool reportUnknown) {
  char* p = line;
  while (*p != '\0' && isLineSeparator(*p)) p++;
  if (*p == '\0' || *p == ';') return;

  char* keyword = p;
  while (*p != '\0' && !isLineSeparator(*p)) p++;
  if (*p == '\0') return;  // keyword without a value
  *p = '\0';
  char* rest = p + 1;
  while (*rest == '\r' || *rest == '\n') rest++;
  char* end = rest;
  while (*end != '\0' && *end != '\r' && *end != '\n') end++;
  *end = '\0';
  // A keyword without a value returns before the table is searched, so even an unknown one draws
  // no warning. A rest made of blanks alone does get past this test, and handlers that take the
  // whole rest must cope with it.
  if (*rest == '\0') return;

  // Only the keyword changes case; the value keeps its own, which matters for paths and for names
  // stored as written.
  for (char* c = keyword; *c != '\0'; c++) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));

  for (const Keyword& k : keywords) {
    if (std::strcmp(keyword, k.name) != 0) continue;
    char* value = k.wholeRest ? rest : firstWord(rest);
    if (value != nullptr) k.apply(cfg, value, k.name);
    return;
  }
  if (reportUnknown) warnf("Unknown keyword: %s!\n", keyword);
}

// Takes the text between the first two quotation marks and ignores what stands around it. The
// entry belongs to cfg.userNames and is freed by releaseUserNames.
bool addUserName(ZampConfig& cfg, const char* rest) {
  const char* open = std::strchr(rest, '"');
  const char* close = open != nullptr ? std::strchr(open + 1, '"') : nullptr;
  // True both when there is no quotation mark at all and when the second one is missing.
  if (close == nullptr) {
    errorf("Illegal name format in %s\n", rest);
    return false;
  }
  // For "Sysop" in quotes, open is at 0 and close at 6, so the length is 6 - 0 - 1 = 5.
  size_t length = static_cast<size_t>(close - open - 1);
  if (length > static_cast<size_t>(USER_NAME_MAX)) {
    // A cut name would match every recipient that merely starts with it.
    errorf("Name longer than %d characters, line ignored: %s\n", USER_NAME_MAX, rest);
    return false;
  }
  UserName* user = static_cast<UserName*>(std::calloc(1, sizeof(UserName)));
  if (user == nullptr) {
    errorf("Out of memory, name ignored: %s\n", rest);
    return false;
  }
  std::memcpy(user->name, open + 1, length);
  user->name[length] = '\0';
  // Both keys are computed once, from the stored copy of the name; code that changes the name
  // later must compute them again.
  user->hash = hashName(user->name);
  user->jamCrc = jamCrcString(user->name);
  // Appends at the end, because the first configured name gets the summary. Walking the address of
  // each link lets an empty list take the same path as a filled one.
  UserName** tail = &cfg.userNames;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = user;
  return true;
}

void addPattern(AreaPattern** list, const char* word) {
  size_t length = std::strlen(word);
  // A lone "*" is dropped here without a message, so it never matches every area; matchAreaPattern
  // also relies on stored patterns not being empty.
  if (length < 2) return;
  // Patterns are compared with tags, which hold at most 59 characters: both
  // are cut the same way.
  if (length > static_cast<size_t>(PATTERN_MAX)) length = PATTERN_MAX;
  AreaPattern* pattern = static_cast<AreaPattern*>(std::calloc(1, sizeof(AreaPattern)));
  if (pattern == nullptr) {
    errorf("Out of memory, pattern ignored: %s\n", word);
    return;
  }
  // Cutting can remove a trailing star: 59 characters followed by "*" are stored without it and
  // then compared for equality, which still fits because longer tags were cut to the same 59
  // characters.
  std::memcpy(pattern->text, word, length);
  pattern->text[length] = '\0';
  while (*list != nullptr) list = &(*list)->next;
  *list = pattern;
}
