/*
 * Builds a state file's path from two parts: stateDirectory picks the directory, and statePath
 * adds the configuration file's base name and the extension. Both report a cut result as failure,
 * so a caller must not use the buffer after false.
 */
#include "app/state_path.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "src/api.h"

bool stateDirectory(const ZampConfig& cfg, char* out, size_t size) {
  const char* dir = cfg.stateDir;
  size_t length = std::strlen(dir);
  if (length == 0) {
    dir = cfg.personalAreaPath;
    length = std::strlen(dir);
    if (length == 0) return false;
    if (cfg.personalAreaType != AREA_TYPE_MSGDIR) {
      // A base's files lie in the directory its name starts with.
      size_t cut = length;
      while (cut > 0 && !isPathSeparator(dir[cut - 1])) cut--;
      if (cut == 0) {
        dir = ".";
        length = 1;
      } else {
        // "/mail/personal" has cut 6 and yields "/mail"; "/personal" has cut 1 and yields "/".
        length = cut > 1 ? cut - 1 : 1;  // the root keeps its separator
      }
    }
  }
  int n = std::snprintf(out, size, "%.*s", static_cast<int>(length), dir);
  return n > 0 && static_cast<size_t>(n) < size;
}

bool statePath(const ZampConfig& cfg, const char* extension, char* out, size_t size) {
  const char* configPath = cfg.configPath;
  const char* name = configPath;
  for (const char* c = configPath; *c != '\0'; ++c) {
    if (isPathSeparator(*c)) name = c + 1;
  }
  if (name[0] == '\0') return false;
  // The configuration file's own name without its extension, if it has one.
  const char* dot = std::strrchr(name, '.');
  // "a.b.cfg" keeps "a.b"; a name whose only dot comes first, such as ".zamp", is kept whole.
  size_t keep = dot != nullptr && dot != name ? static_cast<size_t>(dot - name) : std::strlen(name);
  char dir[CONFIG_PATH_MAX + 1];
  if (!stateDirectory(cfg, dir, sizeof dir)) return false;
  size_t dirLength = std::strlen(dir);
  // The index is valid because stateDirectory succeeds only with at least one character.
  const char* separator = isPathSeparator(dir[dirLength - 1]) ? "" : "/";
  int n = std::snprintf(out, size, "%s%s%.*s.%s", dir, separator, static_cast<int>(keep), name,
                        extension);
  return n > 0 && static_cast<size_t>(n) < size;
}
