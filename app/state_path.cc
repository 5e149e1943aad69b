#include "app/state_path.h"

#include <cstdio>
#include <cstring>

bool statePath(const ZampConfig& cfg, const char* extension, char* out, size_t size) {
  const char* configPath = cfg.configPath;
  const char* name = configPath;
  for (const char* c = configPath; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') name = c + 1;
  }
  if (name[0] == '\0') return false;
  // The extension of the configuration file's own name, if it has one.
  const char* dot = std::strrchr(name, '.');
  size_t keep = dot != nullptr && dot != name ? static_cast<size_t>(dot - configPath)
                                              : std::strlen(configPath);
  int n = std::snprintf(out, size, "%.*s.%s", static_cast<int>(keep), configPath, extension);
  return n > 0 && static_cast<size_t>(n) < size;
}
