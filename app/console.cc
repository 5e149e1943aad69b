#include "app/console.h"

#include <cstdarg>
#include <cstring>

void errorf(const char* format, ...) {
  std::fflush(stdout);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

FILE* openTextFile(const char* path) {
  char native[1024];
  size_t n = std::strlen(path);
  if (n >= sizeof native) return nullptr;
  for (size_t i = 0; i <= n; i++) native[i] = path[i] == '\\' ? '/' : path[i];
  return std::fopen(native, "r");
}

void copyField(char* out, const char* field, size_t fieldSize) {
  size_t n = 0;
  while (n < fieldSize && field[n] != '\0') n++;
  std::memcpy(out, field, n);
  out[n] = '\0';
}
