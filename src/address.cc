/*
 * Splits an address from left to right: parseAddress reads a number with parseDecimal, then lets
 * findToken step past the separator to the next part. A null position from findToken ends the
 * parsing, and the remaining outputs stay as they were.
 */
#include "src/address.h"

#include <cstring>

namespace {

bool isSeparator(char c, const char* separators) {
  // strchr also finds the terminating NUL, so the end of the text is ruled out first.
  return c != '\0' && std::strchr(separators, c) != nullptr;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int32_t parseDecimal(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // Unsigned arithmetic wraps modulo 2^32, so any run of digits is safe.
  uint32_t value = 0;
  while (isDigit(*p)) value = value * 10u + static_cast<uint32_t>(*p++ - '0');
  if (negative) value = 0u - value;
  // "4294967297" wraps to 1, and "-1" becomes 0xFFFFFFFF, which reads back as -1.
  return static_cast<int32_t>(value);
}

const char* findToken(const char* text, const char* separators, int n) {
  if (*text == '\0') return nullptr;
  const char* origin = text;
  while (isSeparator(*origin, separators)) ++origin;
  if (*origin == '\0') origin = text;

  int count = 0;
  for (const char* p = origin; *p != '\0'; ++p) {
    if (p == origin) {
      if (!isSeparator(*p, separators) && ++count == n) return p;
    } else if (isSeparator(*p, separators) && p[1] != '\0' && !isSeparator(p[1], separators)) {
      // A token starts where a separator is followed by another character: token 2 of
      // "2:5020/1042" split at ":" is "5020/1042".
      if (++count == n) return p + 1;
    }
  }
  return nullptr;
}

void parseAddress(const char* text, uint16_t* zone, uint16_t* net, uint16_t* node,
                  uint16_t* point) {
  const char* pos = text;
  if (std::strchr(text, ':') != nullptr) {
    if (zone) *zone = static_cast<uint16_t>(parseDecimal(text));
    pos = findToken(text, ":", 2);
  }
  if (pos != nullptr && *pos != '\0' && std::strchr(text, '/') != nullptr) {
    if (net) *net = static_cast<uint16_t>(parseDecimal(pos));
    pos = findToken(pos, "/", 2);
  }
  if (pos != nullptr) {
    // A leading dot, as in ".5", gives only a point, so node is left alone.
    if (*pos != '\0' && text[0] != '.' && node) *node = static_cast<uint16_t>(parseDecimal(pos));
    while (isDigit(*pos)) ++pos;
  }
  if (pos != nullptr && *pos == '.') {
    ++pos;
    if (point) *point = *pos != '\0' ? static_cast<uint16_t>(parseDecimal(pos)) : 0;
  }
}
