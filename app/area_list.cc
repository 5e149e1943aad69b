#include "app/area_list.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "app/config.h"
#include "app/console.h"
#include "app/text_line.h"
#include "src/api.h"

namespace {

bool isAreaSeparator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Cuts the next word off `*p` (blanks, tabs and line feeds separate words).
// Returns the word, NUL-terminated in place, and leaves `*p` just after the
// separator that ended it (or at the end of the text); null when no word.
char* nextWord(char** p) {
  char* s = *p;
  while (*s != '\0' && isAreaSeparator(*s)) s++;
  if (*s == '\0') {
    *p = s;
    return nullptr;
  }
  char* word = s;
  while (*s != '\0' && !isAreaSeparator(*s)) s++;
  if (*s != '\0') *s++ = '\0';
  *p = s;
  return word;
}

// Copies at most `max` characters of `src` into `dst` (capacity max+1).
void copyCut(char* dst, const char* src, size_t max) {
  size_t n = std::strlen(src);
  if (n > max) n = max;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Checks and stores tag and path of a new area. A tag is a compare key and
// is cut to 59 characters, the same way as echotoss.log lines and patterns
// are, so a long tag still finds its area. A path that does not fit is
// refused with a message: a cut path would name another base.
bool fillArea(ScanArea* area, const char* tag, char* path) {
  size_t n = std::strlen(path);
  if (n > 0 && (path[n - 1] == '/' || path[n - 1] == '\\')) path[n - 1] = '\0';
  copyCut(area->tag, tag, AREA_TAG_MAX);
  if (!copyBounded(area->path, path, AREA_PATH_MAX)) {
    errorf("Path of area %s longer than %d characters, area ignored: %s\n", area->tag,
           AREA_PATH_MAX, path);
    return false;
  }
  return true;
}

uint32_t tagHash(const char* tag) {
  uint32_t h = 2166136261u;
  for (const char* c = tag; *c != '\0'; c++) {
    h ^= static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(*c)));
    h *= 16777619u;
  }
  return h;
}

// The slot holding `tag`, or the empty slot where it would go.
ScanArea** findSlot(const AreaTagIndex& index, const char* tag) {
  size_t mask = index.capacity - 1;
  for (size_t i = tagHash(tag) & mask;; i = (i + 1) & mask) {
    if (index.slots[i] == nullptr || strcasecmp(index.slots[i]->tag, tag) == 0) {
      return &index.slots[i];
    }
  }
}

// Adds the area to the index unless its tag is there already. False when
// memory runs out (the index is then dropped and lookups walk the list).
bool indexArea(AreaTagIndex& index, ScanArea* area) {
  if ((index.count + 1) * 2 > index.capacity) {
    size_t capacity = index.capacity == 0 ? 64 : index.capacity * 2;
    ScanArea** slots = static_cast<ScanArea**>(std::calloc(capacity, sizeof(ScanArea*)));
    if (slots == nullptr) return false;
    AreaTagIndex grown{slots, capacity, 0};
    for (size_t i = 0; i < index.capacity; i++) {
      if (index.slots[i] != nullptr) {
        *findSlot(grown, index.slots[i]->tag) = index.slots[i];
        grown.count++;
      }
    }
    std::free(index.slots);
    index = grown;
  }
  ScanArea** slot = findSlot(index, area->tag);
  if (*slot == nullptr) {
    *slot = area;
    index.count++;
  }
  return true;
}

// The compare key of a tag read from a file: one trailing line feed removed
// from `text` (in place), then cut to 59 characters like the stored tags.
void tagKey(char* key, char* text) {
  size_t n = std::strlen(text);
  if (n > 0 && text[n - 1] == '\n') text[n - 1] = '\0';
  copyCut(key, text, AREA_TAG_MAX);
}

void dropIndex(AreaTagIndex& index) {
  std::free(index.slots);
  index = AreaTagIndex{};
}

ScanArea* appendArea(ZampConfig& cfg, const ScanArea& fields) {
  ScanArea* area = static_cast<ScanArea*>(std::malloc(sizeof(ScanArea)));
  if (area == nullptr) {
    errorf("Out of memory, area %s ignored!\n", fields.tag);
    return nullptr;
  }
  *area = fields;
  area->next = nullptr;
  if (cfg.areasTail != nullptr) cfg.areasTail->next = area;
  else cfg.areas = area;
  cfg.areasTail = area;
  // Without memory for the index every lookup walks the list; the index is
  // built only while every area is in it.
  if ((cfg.areaIndex.slots != nullptr || area == cfg.areas) && !indexArea(cfg.areaIndex, area)) {
    dropIndex(cfg.areaIndex);
  }
  return area;
}

}  // namespace

bool samePath(const char* a, const char* b) {
  for (;; a++, b++) {
    char ca = *a == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(*a)));
    char cb = *b == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(*b)));
    if (ca != cb) return false;
    if (ca == '\0') return true;
  }
}

namespace {

// The base type the blank-delimited options of an area line name: "-b Jam",
// "-b Squish" or "-b Msg", or a bare "-J" (either letter case, as other
// programs' area lists write them); 0 when they name none.
uint16_t baseTypeOption(const char* flagsText) {
  char words[LINE_BUFFER_SIZE];
  copyBounded(words, flagsText, sizeof words - 1);
  char* p = words;
  uint16_t type = 0;
  bool typeFollows = false;
  while (char* word = nextWord(&p)) {
    if (typeFollows) {
      if (strcasecmp(word, "jam") == 0) type = AREA_TYPE_JAM;
      else if (strcasecmp(word, "squish") == 0) type = AREA_TYPE_SQUISH;
      else if (strcasecmp(word, "msg") == 0) type = AREA_TYPE_MSGDIR;
      typeFollows = false;
      continue;
    }
    if (strcasecmp(word, "-J") == 0) type = AREA_TYPE_JAM;
    typeFollows = strcasecmp(word, "-b") == 0;
  }
  return type;
}

// Words after an area's path are options ("-$", "-b Jam", "-p2:250/1") and
// link addresses ("2:250/2", ".1"); any other word is most likely the rest
// of a path with a blank, which these files cannot hold. The area is kept
// as read, and the line is named.
void checkAreaLineRest(const char* tag, const char* rest, bool optionsAllowed) {
  char words[LINE_BUFFER_SIZE];
  copyBounded(words, rest, sizeof words - 1);
  char* p = words;
  bool typeFollows = false;
  while (char* word = nextWord(&p)) {
    if (typeFollows) {
      typeFollows = false;
      continue;
    }
    if (optionsAllowed && word[0] == '-') {
      typeFollows = strcasecmp(word, "-b") == 0;
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '.') continue;
    warnf("Unexpected word \"%s\" in the line of area %s (a path with a blank?)!\n", word, tag);
    return;
  }
}

}  // namespace

ScanArea* addEchoArea(ZampConfig& cfg, char* rest) {
  char* p = rest;
  // Area-list exporters may put a quoted description before the tag.
  while (*p != '\0' && isAreaSeparator(*p)) p++;
  if (*p == '"') {
    char* close = std::strchr(p + 1, '"');
    if (close == nullptr) return nullptr;
    p = close + 1;
  }
  char* tag = nextWord(&p);
  char* path = tag != nullptr ? nextWord(&p) : nullptr;
  if (path == nullptr) return nullptr;
  const char* flagsText = p;  // may be empty

  ScanArea area{};
  if (!fillArea(&area, tag, path)) return nullptr;
  if (samePath(area.path, cfg.personalAreaPath)) return nullptr;
  area.type = baseTypeOption(flagsText);
  if (area.type == 0) {
    area.type = std::strchr(flagsText, '$') != nullptr ? AREA_TYPE_SQUISH : AREA_TYPE_MSGDIR;
  }
  if (std::strstr(flagsText, "-0") != nullptr) area.flags |= AREA_PASSTHRU;
  checkAreaLineRest(area.tag, flagsText, true);
  return appendArea(cfg, area);
}

void readAreasBbs(ZampConfig& cfg) {
  FILE* file = openTextFile(cfg.areasBbsPath);
  int reason = errno;
  if (file == nullptr) {
    // A bare name is looked for beside squish.cfg.
    const char* cfgPath = cfg.squishCfgPath;
    const char* lastSeparator = nullptr;
    for (const char* c = cfgPath; *c != '\0'; c++) {
      if (*c == '/' || *c == '\\') lastSeparator = c;
    }
    if (lastSeparator != nullptr) {
      char combined[256];
      size_t dirLength = static_cast<size_t>(lastSeparator - cfgPath) + 1;
      size_t nameLength = std::strlen(cfg.areasBbsPath);
      if (dirLength + nameLength < sizeof combined) {
        std::memcpy(combined, cfgPath, dirLength);
        std::memcpy(combined + dirLength, cfg.areasBbsPath, nameLength + 1);
        file = openTextFile(combined);
        // The reason for the name as given, unless the one beside squish.cfg
        // is there and refused.
        if (file == nullptr && errno != ENOENT) reason = errno;
      }
    }
  }
  if (file == nullptr) {
    setupErrorf("Can't open areas.bbs file! (%s): %s\n", cfg.areasBbsPath, systemReason(reason));
    return;
  }

  char line[LINE_BUFFER_SIZE];
  bool haveOrigin = false;
  while (readLine(line, sizeof line, file) != nullptr) {
    char* p = line;
    while (*p != '\0' && std::strchr(" \t\r\n\v\f", *p) != nullptr) p++;
    if (std::strlen(p) <= 4 || *p == ';' || *p == '-') continue;
    if (!haveOrigin) {
      haveOrigin = true;  // the first significant line names the system, not an area
      continue;
    }
    addBbsArea(cfg, p);
  }
  std::fclose(file);
}

ScanArea* addBbsArea(ZampConfig& cfg, char* line) {
  ScanArea area{};
  area.type = AREA_TYPE_MSGDIR;
  char* p = line;
  for (;; p++) {
    if (*p == '$') area.type = AREA_TYPE_SQUISH;
    else if (*p == '!') area.type = AREA_TYPE_JAM;
    else if (*p == '#') area.flags |= AREA_PASSTHRU;
    else break;
  }
  char* path = nextWord(&p);
  char* tag = path != nullptr ? nextWord(&p) : nullptr;
  if (tag == nullptr) return nullptr;
  if (!fillArea(&area, tag, path)) return nullptr;
  if (samePath(area.path, cfg.personalAreaPath)) return nullptr;
  checkAreaLineRest(area.tag, p, false);

  ScanArea* known = lookupAreaTag(cfg, area.tag);
  if (known != nullptr) {
    // areas.bbs can tell a known *.MSG area to be a Squish or JAM base, but
    // never turns a base back into a directory or into the other format.
    if (known->type == AREA_TYPE_MSGDIR) known->type = area.type;
    known->flags |= area.flags & AREA_PASSTHRU;
    return known;
  }
  return appendArea(cfg, area);
}

ScanArea* findAreaByTag(ScanArea* list, char* text) {
  char key[AREA_TAG_MAX + 1];
  tagKey(key, text);
  for (ScanArea* area = list; area != nullptr; area = area->next) {
    if (strcasecmp(area->tag, key) == 0) return area;
  }
  return nullptr;
}

ScanArea* lookupAreaTag(const ZampConfig& cfg, char* text) {
  if (cfg.areaIndex.slots == nullptr) return findAreaByTag(cfg.areas, text);
  char key[AREA_TAG_MAX + 1];
  tagKey(key, text);
  return *findSlot(cfg.areaIndex, key);
}

void releaseAreas(ZampConfig& cfg) {
  ScanArea* area = cfg.areas;
  while (area != nullptr) {
    ScanArea* next = area->next;
    std::free(area);
    area = next;
  }
  cfg.areas = nullptr;
  cfg.areasTail = nullptr;
  dropIndex(cfg.areaIndex);
}
