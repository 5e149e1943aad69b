/*
 * Loads the settings from up to three files into one ZampConfig and matches area tags against
 * patterns. loadConfig empties the old lists, passes the lines of the main file and then of
 * squish.cfg to parseConfigLine, lets readAreasBbs add to the same area list, and applies the
 * patterns last. The order matters: the main file names squish.cfg, either of them may name
 * areas.bbs, and the patterns must see the complete list.
 */
#include "app/config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "app/config_keywords.h"
#include "app/console.h"
#include "app/text_line.h"
#include "src/api.h"

namespace {

// Reads the next pointer before freeing the item. Items must come from malloc or calloc, as
// std::free takes them back; the head ends up null, so a second release does nothing.
template <typename T>
void releaseList(T** head) {
  T* item = *head;
  while (item != nullptr) {
    T* next = item->next;
    std::free(item);
    item = next;
  }
  *head = nullptr;
}

// squish.cfg goes through the keyword table too; its other keywords are
// the tosser's own, so unknown ones pass silently.
void readSquishCfg(ZampConfig& cfg) {
  FILE* file = openTextFile(cfg.squishCfgPath);
  if (file == nullptr) {
    // loadConfig goes on after this and still returns true, with the areas the other files give.
    setupErrorf("Can't open squish.cfg! (%s): %s\n", cfg.squishCfgPath, systemReason(errno));
    return;
  }
  std::printf("Reading: %s\n", cfg.squishCfgPath);
  char line[LINE_BUFFER_SIZE];
  while (readLine(line, sizeof line, file) != nullptr) parseConfigLine(cfg, line, false);
  std::fclose(file);
}

}  // namespace

bool matchAreaPattern(const AreaPattern* list, const char* tag) {
  size_t tagLength = std::strlen(tag);
  for (const AreaPattern* p = list; p != nullptr; p = p->next) {
    const char* text = p->text;
    // The test of text[length - 1] below needs a pattern that is not empty; addPattern stores none
    // shorter than 2 characters.
    size_t length = std::strlen(text);
    if (text[0] == '*') {
      // "*.NET" has length 5 and suffix 4, so for the tag "FIDO.NET" the compare starts at 8 - 4 =
      // 4 and sees ".NET". The length test keeps the start from falling before the beginning of a
      // shorter tag.
      size_t suffix = length - 1;
      if (tagLength >= suffix && strcasecmp(tag + tagLength - suffix, text + 1) == 0) return true;
    } else if (text[length - 1] == '*') {
      if (strncasecmp(tag, text, length - 1) == 0) return true;
    } else if (strcasecmp(tag, text) == 0) {
      return true;
    }
  }
  return false;
}

// Flags are only added here, so an exclusion set by a DUPEAREA line stays, and one area can carry
// both flags.
void applyAreaPatterns(ZampConfig& cfg) {
  for (ScanArea* area = cfg.areas; area != nullptr; area = area->next) {
    if (cfg.excludePatterns != nullptr && matchAreaPattern(cfg.excludePatterns, area->tag)) {
      area->flags |= AREA_EXCLUDED;
    }
    if (cfg.forcePatterns != nullptr && matchAreaPattern(cfg.forcePatterns, area->tag)) {
      area->flags |= AREA_FORCED;
    }
  }
}

bool loadConfig(ZampConfig& cfg) {
  // configPath and echotossPath are not reset, because the command line may have set them before
  // loading.
  cfg.squishCfgPath[0] = '\0';
  cfg.personalAreaPath[0] = '\0';
  cfg.areasBbsPath[0] = '\0';
  cfg.logPath[0] = '\0';
  cfg.stateDir[0] = '\0';
  cfg.personalAreaType = AREA_TYPE_MSGDIR;
  releaseUserNames(cfg);
  releaseAreas(cfg);
  releasePatterns(cfg);
  cfg.addNotes = true;

  FILE* file = openTextFile(cfg.configPath);
  if (file == nullptr) {
    setupErrorf("Can't open configfile! (%s): %s\n", cfg.configPath, systemReason(errno));
    return false;
  }
  std::printf("Reading: %s\n", cfg.configPath);
  char line[LINE_BUFFER_SIZE];
  while (readLine(line, sizeof line, file) != nullptr) parseConfigLine(cfg, line, true);
  std::fclose(file);

  if (cfg.squishCfgPath[0] == '\0') {
    noticef("Warning: No squish.cfg specified!\n");
  } else {
    readSquishCfg(cfg);
  }
  if (cfg.areasBbsPath[0] != '\0') {
    std::printf("Reading areas.bbs file: %s\n", cfg.areasBbsPath);
    readAreasBbs(cfg);
  }
  if (cfg.excludePatterns != nullptr || cfg.forcePatterns != nullptr) applyAreaPatterns(cfg);
  releasePatterns(cfg);
  return true;
}

void releasePatterns(ZampConfig& cfg) {
  releaseList(&cfg.forcePatterns);
  releaseList(&cfg.excludePatterns);
}

void releaseUserNames(ZampConfig& cfg) { releaseList(&cfg.userNames); }

void releaseConfig(ZampConfig& cfg) {
  releaseUserNames(cfg);
  releaseAreas(cfg);
  releasePatterns(cfg);
}
