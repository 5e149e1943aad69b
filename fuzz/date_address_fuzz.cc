// Dates and addresses: the 20-byte date field of a header in every form it
// may hold, the stored stamp beside it, and address and token parsing.
#include <cstdint>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "src/address.h"
#include "src/date_stamp.h"

namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void checkStamp(const DosStamp& stamp) {
  char buf[20];
  char* end = stampToFtsDate(&stamp, buf);
  if (end < buf || end - buf > 19 || std::strlen(buf) != static_cast<size_t>(end - buf)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Bytes 0-19: the date field as the header decoders leave it (its last
  // byte forced to NUL); 20-23: the stored stamp; 24-27: "now"; 28: a token
  // number; the rest: an address text.
  if (size < 29) return 0;
  char* date = static_cast<char*>(std::malloc(20));
  if (date == nullptr) return 0;
  std::memcpy(date, data, 20);
  date[19] = '\0';

  struct tm now;
  std::memset(&now, 0, sizeof now);
  now.tm_year = static_cast<int16_t>(le16(data + 24));
  now.tm_mon = data[26] % 12;
  now.tm_mday = data[27] % 31 + 1;

  DosStamp stamp;
  parseFtsDateAt(date, &stamp, &now);
  checkStamp(stamp);
  if (std::memchr(date, '\0', 20) == nullptr) std::abort();

  std::memcpy(date, data, 20);
  date[19] = '\0';
  DosStamp stored = {le16(data + 20), le16(data + 22)};
  checkStamp(stored);
  chooseStamp(&stamp, &stored, date);
  checkStamp(stamp);
  if (std::memchr(date, '\0', 20) == nullptr) std::abort();
  std::free(date);

  // The address text, NUL-terminated exactly at its end.
  size_t length = size - 29;
  char* text = static_cast<char*>(std::malloc(length + 1));
  if (text == nullptr) return 0;
  std::memcpy(text, data + 29, length);
  text[length] = '\0';
  uint16_t zone = 1, net = 2, node = 3, point = 4;
  parseAddress(text, &zone, &net, &node, &point);
  parseAddress(text, nullptr, nullptr, nullptr, nullptr);
  for (const char* separators : {" ", ":", "/", " \t:/.", ""}) {
    const char* token = findToken(text, separators, data[28] % 8);
    if (token != nullptr && (token < text || token >= text + length)) std::abort();
  }
  (void)parseDecimal(text);
  std::free(text);
  return 0;
}
