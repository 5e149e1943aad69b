// Control information on arbitrary bytes: splitting the kludge block off a
// text, turning it back into file form, finding lines, and the address
// kludges read from and written for it.
#include <cstdint>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "src/ctrl_info.h"

namespace {

void countLine(void* context, const char* line) {
  *static_cast<size_t*>(context) += std::strlen(line);
}

void exercise(const char* control) {
  if (char* text = controlToText(control)) std::free(text);
  for (const char* token : {"INTL", "FMPT", "TOPT", "MSGID", "AREA:", ""}) {
    if (char* line = findControlLine(control, token)) std::free(line);
  }
  FidoAddress orig = {2, 5020, 1042, 0};
  FidoAddress dest = {1, 123, 456, 7};
  applyAddressKludges(control, &orig, &dest);

  XMSG x;
  std::memset(&x, 0, sizeof x);
  x.originAddr = orig;
  x.destAddr = dest;
  size_t emitted = 0;
  uint32_t total = writeAddressKludges(&x, countLine, &emitted, control);
  if (total != emitted) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A heap copy NUL-terminated exactly at its end, so any read past the
  // string is caught.
  char* text = static_cast<char*>(std::malloc(size + 1));
  if (text == nullptr) return 0;
  std::memcpy(text, data, size);
  text[size] = '\0';

  const char* body = nullptr;
  uint32_t remaining = static_cast<uint32_t>(size);
  char* control = extractControl(text, &body, &remaining);
  if (control != nullptr) {
    // The body lies within the text, the count matches what was consumed,
    // and the control information is empty or begins with SOH.
    size_t length = std::strlen(text);
    if (body < text || body > text + length) std::abort();
    if (remaining != size - static_cast<size_t>(body - text)) std::abort();
    if (control[0] != '\0' && control[0] != SOH) std::abort();
    exercise(control);
    std::free(control);
  }
  // Callers also hand over control information read from disk unchecked.
  exercise(text);
  std::free(text);
  return 0;
}
