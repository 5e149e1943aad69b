/*
 * Turns stored message bytes into printable lines in which control bytes appear as visible marks.
 * The printing functions cut their input into lines and pass each piece through shownText, which
 * either decodes it or falls back to the stored bytes, with appendVisible marking the controls on
 * both paths. Line ends are added only after that conversion, because a newline passed through it
 * would come out as ^J.
 */
#include "tools/zampmsg/visible.h"

#include <cstring>

#include "tools/zampmsg/charset.h"
#include "tools/zampmsg/console_out.h"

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

std::string shownText(const TextView& view, const char* p, size_t length) {
  std::string out;
  std::string decoded;
  if (view.raw || !decodeToUtf8(view.charset, p, length, &decoded)) {
    for (size_t i = 0; i < length; ++i) appendVisible(&out, static_cast<unsigned char>(p[i]));
    return out;
  }
  // Controls stay visible after decoding: C0 and DEL in caret form, the C1
  // controls U+0080..U+009F (a Latin-1 byte 0x80..0x9F) as that byte.
  for (size_t i = 0; i < decoded.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(decoded[i]);
    // Decoded text cannot go through appendVisible byte by byte: U+00C9 is C3 89, and its second
    // byte would become \x89. Only the pair C2 80 to C2 9F is a control, so C2 85 prints as \x85
    // while C2 A0 is copied unchanged.
    if (c == 0xC2 && i + 1 < decoded.size() && static_cast<unsigned char>(decoded[i + 1]) < 0xA0) {
      appendVisible(&out, static_cast<unsigned char>(decoded[++i]));
    } else if (c < 0x20 || c == 0x7F) {
      appendVisible(&out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string shownField(const TextView& view, const char* p, size_t size) {
  return shownText(view, p, strnlen(p, size));
}

std::string padded(const std::string& text, size_t width) {
  size_t characters = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) characters++;  // not a continuation byte
  }
  // The comparison comes first because the unsigned subtraction would wrap for a longer text.
  return characters >= width ? text : text + std::string(width - characters, ' ');
}

void printControl(const TextView& view, const char* control, size_t length) {
  size_t n = strnlen(control, length);
  // Each kludge line runs from its SOH to the next one.
  for (size_t start = 0; start < n;) {
    // Searching from start + 1 steps over the piece's own SOH; otherwise the piece would be empty
    // and the loop would never advance.
    size_t end = start + 1;
    while (end < n && control[end] != '\1') ++end;
    writeOut(shownText(view, control + start, end - start) + "\n");
    start = end;
  }
}

void printText(const TextView& view, const char* text, size_t length) {
  while (length > 0 && text[length - 1] == '\0') --length;
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    writeOut(shownText(view, text + start, i - start) + "\n");
    // Skips the LF of a CR LF pair, which would otherwise print an extra empty line.
    if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < length) writeOut(shownText(view, text + start, length - start) + "\n");
}
