/*
 * Extracts the charset a message declares in its control information and maps it to a converter's
 * name, messageCharset cutting out the value and charsetName normalizing it.
 */
#include "tools/zampmsg/charset.h"

#include <cctype>
#include <cstring>

namespace {

struct Alias {
  const char* fidoName;
  const char* converterName;
};

// FidoNet names for charsets that converters know under another name.
const Alias kAliases[] = {
    {"IBMPC", "CP437"},        {"+7_FIDO", "CP866"},     {"+7", "CP866"},
    {"LATIN-1", "ISO-8859-1"}, {"LATIN-2", "ISO-8859-2"}, {"LATIN-5", "ISO-8859-9"},
    {"LATIN-9", "ISO-8859-15"}, {"MAC", "MACINTOSH"},
};

}  // namespace

std::string charsetName(const std::string& value) {
  size_t start = value.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  size_t end = value.find_first_of(" \t\r\n", start);
  std::string word = value.substr(start, end == std::string::npos ? end : end - start);
  // Must precede the lookup, which compares exactly with upper-case names.
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const Alias& a : kAliases) {
    if (word == a.fidoName) return a.converterName;
  }
  return word;
}

std::string messageCharset(const char* control, size_t length) {
  size_t n = strnlen(control, length);
  std::string text(control, n);
  // CHRS wins when both kludges are present, wherever they stand.
  for (const char* kludge : {"\1CHRS:", "\1CHARSET:"}) {
    size_t at = text.find(kludge);
    if (at == std::string::npos) continue;
    size_t from = at + std::strlen(kludge);
    // Without a following \1, npos - from still exceeds what is left, so substr takes the rest.
    return charsetName(text.substr(from, text.find('\1', from) - from));
  }
  return "";
}
