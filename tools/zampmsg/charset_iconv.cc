// decodeToUtf8 over the C library's iconv (POSIX systems).
#include <iconv.h>

#include <cerrno>
#include <cstdio>

#include "tools/zampmsg/charset.h"

namespace {

// The converter of the last charset used: a listing decodes message after
// message in the same few charsets.
struct Converter {
  std::string charset;
  iconv_t cd = reinterpret_cast<iconv_t>(-1);
  ~Converter() {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
};

iconv_t converterFor(const std::string& charset) {
  static Converter last;
  if (last.cd != reinterpret_cast<iconv_t>(-1) && last.charset == charset) {
    iconv(last.cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    return last.cd;
  }
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
  if (last.cd != reinterpret_cast<iconv_t>(-1)) iconv_close(last.cd);
  last.charset = charset;
  last.cd = cd;
  return cd;
}

}  // namespace

bool decodeToUtf8(const std::string& charset, const char* bytes, size_t length, std::string* out) {
  iconv_t cd = converterFor(charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* in = const_cast<char*>(bytes);
  size_t inLeft = length;
  char buf[512];
  while (inLeft > 0) {
    char* to = buf;
    size_t toLeft = sizeof buf;
    size_t done = iconv(cd, &in, &inLeft, &to, &toLeft);
    out->append(buf, static_cast<size_t>(to - buf));
    if (done != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // EILSEQ or EINVAL (a sequence cut at the end): the byte shows as is.
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(*in));
    out->append(escape);
    in++;
    inLeft--;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* to = buf;
  size_t toLeft = sizeof buf;
  iconv(cd, nullptr, nullptr, &to, &toLeft);  // the end of a stateful charset
  out->append(buf, static_cast<size_t>(to - buf));
  return true;
}
