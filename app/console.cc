#include "app/console.h"

#include <sys/stat.h>

#include <cerrno>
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
  FILE* file = std::fopen(native, "rb");
  if (file == nullptr) return nullptr;
  // A directory opens for reading on POSIX and then reads as empty: refuse it
  // like a missing file rather than take it for an empty configuration.
  struct stat info;
  if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  // Editors on other systems put a UTF-8 byte-order mark before the first
  // line; it is not part of the first keyword, tag or area line.
  int c = std::getc(file);
  if (c == 0xEF) {
    int c2 = std::getc(file);
    int c3 = std::getc(file);
    if (c2 != 0xBB || c3 != 0xBF) std::rewind(file);
  } else if (c != EOF) {
    std::ungetc(c, file);
  }
  return file;
}

void copyField(char* out, const char* field, size_t fieldSize) {
  size_t n = 0;
  while (n < fieldSize && field[n] != '\0') n++;
  std::memcpy(out, field, n);
  out[n] = '\0';
}
