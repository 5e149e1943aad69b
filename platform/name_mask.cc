/*
 * Matches a name against a mask in one loop without recursion, folding only ASCII letters.
 */
#include "platform/name_mask.h"

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool maskMatches(const char* mask, const char* name) {
  const char* star = nullptr;  // last "*" seen, to backtrack to
  const char* resume = nullptr;
  while (*name != '\0') {
    if (*mask == '*') {
      star = mask++;
      resume = name;
    } else if (*mask != '\0' && (*mask == '?' || lower(*mask) == lower(*name))) {
      ++mask;
      ++name;
    } else if (star != nullptr) {
      mask = star + 1;
      // The star swallows one more character: "*ab" against "aab" fails at the second "a",
      // restarts there and matches.
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*mask == '*') ++mask;
  return *mask == '\0';
}
