#include "src/name_hash.h"

// The classic ELF-style string hash with one twist that other mail programs
// depend on: the top nibble is copied into bits 4-7 but never cleared, so it
// keeps shifting out of the word on later steps. The result is cut to 31 bits
// so that bit 31 of a stored hash can mean "received".
uint32_t hashName(const char* name) {
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    uint32_t c = *p;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    h = (h << 4) + c;
    uint32_t g = h & 0xF0000000u;
    if (g != 0) h |= g >> 24;
  }
  return h & 0x7FFFFFFFu;
}
