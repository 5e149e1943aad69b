#include "src/ctrl_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "src/address.h"

namespace {

// CR, LF and the soft CR end a kludge line.
bool isLineEnd(char c) { return c == '\r' || c == '\n' || static_cast<unsigned char>(c) == 0x8D; }

bool startsWith(const char* s, const char* prefix) {
  // strncmp stops at the first difference, so it never reads past s's NUL.
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// One scan over the kludge block at the start of `text`. With `out` null it
// only measures; otherwise it writes the control information into `out`.
// Returns the bytes written (first SOH, line bytes, one SOH per line, NUL)
// and sets `body` to the first byte after the block.
size_t scanControl(const char* text, char* out, const char** body) {
  size_t n = 0;
  auto put = [&](char c) {
    if (out) out[n] = c;
    ++n;
  };
  const char* p = text;
  put(SOH);
  while (isLineEnd(*p)) ++p;
  while (*p == SOH || startsWith(p, "AREA:")) {
    if (*p == SOH) ++p;
    while (*p != '\0' && !isLineEnd(*p)) put(*p++);
    put(SOH);
    while (isLineEnd(*p)) ++p;
  }
  put('\0');
  // The trailing SOH (or the lone first one when no line was found) goes.
  if (out && out[n - 2] == SOH) out[n - 2] = '\0';
  *body = p;
  return n;
}

// The value after a matched token: the token and one following byte (the
// blank) are skipped, without stepping over the line's NUL.
const char* afterToken(const char* line, size_t tokenLength) {
  const char* s = line + tokenLength;
  return *s != '\0' ? s + 1 : s;
}

void emitLine(KludgeEmitFn emit, void* context, const char* line, uint32_t* total) {
  if (emit) emit(context, line);
  *total += static_cast<uint32_t>(std::strlen(line));
}

}  // namespace

char* extractControl(const char* text, const char** bodyStart, uint32_t* remaining) {
  const char* body = text;
  size_t size = scanControl(text, nullptr, &body);
  char* control = static_cast<char*>(std::calloc(size + 20, 1));
  if (control == nullptr) return nullptr;
  scanControl(text, control, &body);

  if (bodyStart) *bodyStart = body;
  if (remaining) {
    uint32_t consumed = static_cast<uint32_t>(body - text);
    *remaining = *remaining > consumed ? *remaining - consumed : 0;
  }
  return control;
}

char* findControlLine(const char* control, const char* token) {
  if (control == nullptr || token == nullptr) return nullptr;
  for (const char* p = std::strchr(control, SOH); p != nullptr; p = std::strchr(p, SOH)) {
    ++p;
    if (!startsWith(p, token)) continue;
    const char* end = std::strchr(p, '\r');
    if (end == nullptr) end = std::strchr(p, SOH);
    if (end == nullptr) end = p + std::strlen(p);
    size_t length = static_cast<size_t>(end - p);
    char* line = static_cast<char*>(std::malloc(length + 1));
    if (line == nullptr) return nullptr;
    std::memcpy(line, p, length);
    line[length] = '\0';
    return line;
  }
  return nullptr;
}

void applyAddressKludges(const char* control, FidoAddress* orig, FidoAddress* dest) {
  // Work on copies so a header address inside a packed record is never
  // accessed member by member through a pointer.
  FidoAddress o;
  FidoAddress d;
  std::memcpy(&o, orig, sizeof o);
  std::memcpy(&d, dest, sizeof d);

  if (char* line = findControlLine(control, "INTL")) {
    FidoAddress newDest = d;
    FidoAddress newOrig = o;
    const char* s = afterToken(line, 4);
    parseAddress(s, &newDest.zone, &newDest.net, &newDest.node, &newDest.point);
    while (*s != '\0' && *s != ' ') ++s;
    if (*s == ' ') ++s;
    parseAddress(s, &newOrig.zone, &newOrig.net, &newOrig.node, &newOrig.point);
    // An INTL that names other nets or nodes than the header belongs to
    // another route and is ignored.
    if (newDest.net == d.net && newDest.node == d.node && newOrig.net == o.net &&
        newOrig.node == o.node) {
      d = newDest;
      o = newOrig;
    }
    std::free(line);
  }
  if (char* line = findControlLine(control, "FMPT")) {
    o.point = static_cast<uint16_t>(parseDecimal(afterToken(line, 4)));
    std::free(line);
  }
  if (char* line = findControlLine(control, "TOPT")) {
    d.point = static_cast<uint16_t>(parseDecimal(afterToken(line, 4)));
    std::free(line);
  }

  std::memcpy(orig, &o, sizeof o);
  std::memcpy(dest, &d, sizeof d);
}

char* controlToText(const char* control) {
  if (control == nullptr) control = "";
  size_t length = 0;
  size_t lines = 0;
  for (const char* p = control; *p != '\0'; ++p, ++length) {
    if (*p == SOH) ++lines;
  }
  // Each line gains a CR; the SOH it loses (AREA:) only shrinks the result.
  char* text = static_cast<char*>(std::malloc(length + lines + 20));
  if (text == nullptr) return nullptr;

  char* out = text;
  const char* p = control;
  while (*p == SOH && p[1] != '\0') {
    const char* line = p + 1;
    if (!startsWith(line, "AREA:")) *out++ = SOH;
    const char* end = std::strchr(line, SOH);
    if (end == nullptr) end = line + std::strlen(line);
    std::memcpy(out, line, static_cast<size_t>(end - line));
    out += end - line;
    *out++ = '\r';
    p = end;
  }
  *out = '\0';
  return text;
}

uint32_t writeAddressKludges(const XMSG* msg, KludgeEmitFn emit, void* context,
                             const char* control) {
  if (control == nullptr) control = "";
  const FidoAddress o = msg->originAddr;
  const FidoAddress d = msg->destAddr;
  uint32_t total = 0;
  char line[120];

  if ((d.zone != apiFallbackZone || o.zone != apiFallbackZone) &&
      std::strstr(control, "\x01INTL") == nullptr) {
    std::snprintf(line, sizeof line, "\x01INTL %hu:%hu/%hu %hu:%hu/%hu\r", d.zone, d.net, d.node,
                  o.zone, o.net, o.node);
    emitLine(emit, context, line, &total);
  }
  if (o.point != 0 && std::strstr(control, "\x01" "FMPT") == nullptr) {
    std::snprintf(line, sizeof line, "\x01" "FMPT %hu\r", o.point);
    emitLine(emit, context, line, &total);
  }
  if (d.point != 0 && std::strstr(control, "\x01TOPT") == nullptr) {
    std::snprintf(line, sizeof line, "\x01TOPT %hu\r", d.point);
    emitLine(emit, context, line, &total);
  }
  return total;
}

void blankControlChars(char* s) {
  for (; *s != '\0'; ++s) {
    if (static_cast<unsigned char>(*s) < 0x20) *s = ' ';
  }
}
