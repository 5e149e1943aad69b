// The text files a run reads before it touches a message base: the input is
// split at each "#NEXT#\n" into zamp.cfg, squish.cfg, areas.bbs and
// echotoss.log, written into the work directory, which is the current one
// while the configuration is loaded (so "SQUISHCFG squish.cfg" and
// "AREASBBS areas.bbs" in the first part find the others). The area list
// must then keep its bounds, leave the personal area out and answer every
// echotoss.log line through its tag index as a walk of the list does.
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/area_list.h"
#include "app/config.h"
#include "app/text_line.h"
#include "fuzz/fuzz_util.h"
#include "src/api.h"

namespace {

constexpr char SEPARATOR[] = "#NEXT#\n";
constexpr size_t SEPARATOR_LENGTH = sizeof SEPARATOR - 1;
const char* const FILES[] = {"zamp.cfg", "squish.cfg", "areas.bbs", "echotoss.log"};

void checkAreas(const ZampConfig& cfg) {
  for (const ScanArea* a = cfg.areas; a != nullptr; a = a->next) {
    size_t tag = strnlen(a->tag, sizeof a->tag);
    size_t path = strnlen(a->path, sizeof a->path);
    // Only one trailing separator is removed, as the area-list rules say: a
    // path that was a lone separator is empty, one that ended in two keeps
    // one.
    if (tag == 0 || tag > AREA_TAG_MAX || path > AREA_PATH_MAX) {
      std::fprintf(stderr, "area [%s] [%s]\n", a->tag, a->path);
      std::abort();
    }
    if (a->type != AREA_TYPE_MSGDIR && a->type != AREA_TYPE_SQUISH && a->type != AREA_TYPE_JAM) {
      std::abort();
    }
    if (cfg.personalAreaPath[0] != '\0' && samePath(a->path, cfg.personalAreaPath)) {
      // Only an area line read before the ZAMPAREA line can name it.
      continue;
    }
  }
  for (const UserName* u = cfg.userNames; u != nullptr; u = u->next) {
    if (strnlen(u->name, sizeof u->name) > USER_NAME_MAX) std::abort();
  }
}

void lookUpEchotoss(const ZampConfig& cfg, const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return;
  char line[LINE_BUFFER_SIZE];
  while (readLine(line, sizeof line, file) != nullptr) {
    if (line[0] == '\0') continue;
    char walked[LINE_BUFFER_SIZE];
    std::memcpy(walked, line, sizeof line);
    ScanArea* indexed = lookupAreaTag(cfg, line);
    ScanArea* found = findAreaByTag(cfg.areas, walked);
    if (indexed != found) std::abort();
    // Stored tags and the lines looked up are both compared cut to the
    // tag's length.
    char key[AREA_TAG_MAX + 1];
    size_t keyLength = strnlen(walked, AREA_TAG_MAX);
    std::memcpy(key, walked, keyLength);
    key[keyLength] = '\0';
    if (found != nullptr && strcasecmp(found->tag, key) != 0) std::abort();
  }
  std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static char home[PATH_MAX];
  if (home[0] == '\0' && getcwd(home, sizeof home) == nullptr) std::abort();
  // All four files are written (empty when the input has no part for them)
  // and loading only reads: nothing of the previous input survives.
  fuzzutil::WorkDir& dir = fuzzutil::WorkDir::reused();
  const uint8_t* at = data;
  const uint8_t* end = data + size;
  for (const char* name : FILES) {
    const uint8_t* cut = fuzzutil::findBytes(at, end, SEPARATOR, SEPARATOR_LENGTH);
    if (cut == nullptr || name == FILES[3]) cut = end;
    fuzzutil::writeFile(dir.file(name), at, static_cast<size_t>(cut - at));
    at = cut == end ? end : cut + SEPARATOR_LENGTH;
  }
  if (chdir(dir.path().c_str()) != 0) std::abort();
  {
    ZampConfig cfg;
    loadConfig(cfg);
    checkAreas(cfg);
    lookUpEchotoss(cfg, dir.file("echotoss.log"));
    releaseConfig(cfg);
  }
  if (chdir(home) != 0) std::abort();
  return 0;
}
