#include "tools/zampmsg/visible.h"

#include <cstring>

void appendVisible(std::string* out, unsigned char c) {
  if (c < 0x20) {
    out->push_back('^');
    out->push_back(static_cast<char>(c + 0x40));
  } else if (c == 0x7F) {
    out->append("^?");
  } else if (c >= 0x80 && c < 0xA0) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    out->append(buf);
  } else {
    out->push_back(static_cast<char>(c));
  }
}

std::string visibleField(const char* p, size_t size) {
  std::string out;
  size_t n = strnlen(p, size);
  for (size_t i = 0; i < n; ++i) appendVisible(&out, static_cast<unsigned char>(p[i]));
  return out;
}

void printControl(FILE* out, const char* control, size_t length) {
  size_t n = strnlen(control, length);
  std::string line;
  bool open = false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(control[i]);
    if (c == 0x01 && open) {
      std::fprintf(out, "%s\n", line.c_str());
      line.clear();
    }
    open = true;
    appendVisible(&line, c);
  }
  if (open) std::fprintf(out, "%s\n", line.c_str());
}

void printText(FILE* out, const char* text, size_t length) {
  while (length > 0 && text[length - 1] == '\0') --length;
  std::string line;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      std::fprintf(out, "%s\n", line.c_str());
      line.clear();
      if (c == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
      continue;
    }
    appendVisible(&line, c);
  }
  if (!line.empty()) std::fprintf(out, "%s\n", line.c_str());
}
