// decodeToUtf8 over the Windows code pages (MultiByteToWideChar).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/zampmsg/charset.h"

namespace {

// The Windows code page for a converter name, or 0 when there is none.
UINT codePageOf(const std::string& charset) {
  static const struct {
    const char* name;
    UINT codePage;
  } named[] = {{"UTF-8", CP_UTF8},       {"UTF8", CP_UTF8},          {"ASCII", 20127},
               {"US-ASCII", 20127},      {"KOI8-R", 20866},          {"KOI8-U", 21866},
               {"MACINTOSH", 10000},     {"ISO-8859-15", 28605},     {"ISO-8859-13", 28603}};
  for (const auto& n : named) {
    if (charset == n.name) return n.codePage;
  }
  auto number = [&](size_t from) -> UINT {
    if (from >= charset.size()) return 0;
    char* end = nullptr;
    unsigned long v = std::strtoul(charset.c_str() + from, &end, 10);
    return end != nullptr && *end == '\0' && v > 0 && v < 65536 ? static_cast<UINT>(v) : 0;
  };
  if (charset.rfind("ISO-8859-", 0) == 0) {
    UINT part = number(9);
    return part >= 1 && part <= 9 ? 28590 + part : 0;
  }
  if (charset.rfind("WINDOWS-", 0) == 0) return number(8);
  if (charset.rfind("CP", 0) == 0) return number(2);
  if (charset.rfind("IBM", 0) == 0) return number(3);
  return 0;
}

void appendUtf8(const wchar_t* wide, int count, std::string* out) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, count, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return;
  size_t at = out->size();
  out->resize(at + static_cast<size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, wide, count, &(*out)[at], n, nullptr, nullptr);
}

void appendEscape(unsigned char byte, std::string* out) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\x%02X", byte);
  out->append(escape);
}

// Length of the valid UTF-8 sequence at `p` (at most `left` bytes), or 0.
size_t utf8Length(const unsigned char* p, size_t left) {
  size_t n = p[0] < 0x80 ? 1 : (p[0] & 0xE0) == 0xC0 ? 2 : (p[0] & 0xF0) == 0xE0 ? 3
             : (p[0] & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || n > left) return 0;
  for (size_t i = 1; i < n; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return n;
}

}  // namespace

bool decodeToUtf8(const std::string& charset, const char* bytes, size_t length, std::string* out) {
  UINT codePage = codePageOf(charset);
  if (codePage == 0 || !IsValidCodePage(codePage)) return false;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes);
  if (codePage == CP_UTF8) {
    // Already UTF-8: valid sequences pass, a stray byte shows as "\xNN".
    for (size_t i = 0; i < length;) {
      size_t n = utf8Length(in + i, length - i);
      if (n == 0) {
        appendEscape(in[i++], out);
        continue;
      }
      out->append(bytes + i, n);
      i += n;
    }
    return true;
  }
  // The FidoNet charsets are single-byte: each byte converts on its own, so
  // one that has no character shows as "\xNN" and the rest go on.
  for (size_t i = 0; i < length; i++) {
    if (in[i] < 0x80) {
      out->push_back(static_cast<char>(in[i]));
      continue;
    }
    if (codePage == 20127) {  // ASCII has nothing above 0x7F
      appendEscape(in[i], out);
      continue;
    }
    wchar_t wide[2];
    int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes + i, 1, wide, 2);
    if (n <= 0) {
      appendEscape(in[i], out);
      continue;
    }
    appendUtf8(wide, n, out);
  }
  return true;
}
