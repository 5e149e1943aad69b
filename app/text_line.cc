/*
 * Strips line endings after fgets, and copies a string whole or not at all.
 */
#include "app/text_line.h"

#include <cstring>

bool copyBounded(char* dst, const char* src, int max) {
  size_t n = std::strlen(src);
  if (n > static_cast<size_t>(max)) return false;
  std::memcpy(dst, src, n + 1);
  return true;
}

char* readLine(char* buf, int size, FILE* file) {
  if (buf == nullptr || file == nullptr || size < 1) return nullptr;
  if (std::fgets(buf, size, file) == nullptr) return nullptr;
  size_t n = std::strlen(buf);
  // A piece without a line feed keeps its carriage return, since more of the line may follow.
  if (n > 0 && buf[n - 1] == '\n') {
    buf[--n] = '\0';
    if (n > 0 && buf[n - 1] == '\r') buf[--n] = '\0';
  }
  return buf;
}
