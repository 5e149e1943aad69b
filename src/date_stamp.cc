#include "src/date_stamp.h"


#include <cstdint>
#include <cstdio>
#include <cstring>

const char monthNames[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

// Packs the six values, each cut to its field width. Unsigned arithmetic
// keeps out-of-range (even negative) values well defined.
void packStamp(DosStamp* stamp, unsigned day, unsigned month, unsigned yearField, unsigned hours,
               unsigned minutes, unsigned halfSeconds) {
  stamp->dosDate = static_cast<uint16_t>((day & 0x1Fu) | (month & 0x0Fu) << 5 |
                                         (yearField & 0x7Fu) << 9);
  stamp->dosTime = static_cast<uint16_t>((halfSeconds & 0x1Fu) | (minutes & 0x3Fu) << 5 |
                                         (hours & 0x1Fu) << 11);
}

char* putTwoDigits(char* out, unsigned value) {
  *out++ = static_cast<char>('0' + value / 10 % 10);
  *out++ = static_cast<char>('0' + value % 10);
  return out;
}

void localNow(struct tm* now) {
  // A scan parses many dates within the same second: the broken-down time of
  // the last second asked for is kept (per thread) and reused.
  thread_local bool haveLast = false;
  thread_local time_t lastTime;
  thread_local struct tm lastTm;
  time_t t = time(nullptr);
  if (haveLast && t == lastTime) {
    *now = lastTm;
    return;
  }
  if (localtime_r(&t, now) == nullptr) {
    std::memset(now, 0, sizeof *now);
    return;
  }
  haveLast = true;
  lastTime = t;
  lastTm = *now;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
int twoDigits(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// The exact FTS-0001 form "DD Mon YY  HH:MM:SS" (what this system and most
// others write), read without sscanf. Only strings that the general parse
// below would read to the very same fields are taken: two digits in every
// number, no digit after the seconds, a three-letter word. Anything else is
// left to the general parse.
bool parseExactFtsDate(const char* d, int* day, char word[4], int* year, int* hours,
                       int* minutes, int* seconds) {
  if (!(isDigit(d[0]) && isDigit(d[1]) && d[2] == ' ' && isLetter(d[3]) && isLetter(d[4]) &&
        isLetter(d[5]) && d[6] == ' ' && isDigit(d[7]) && isDigit(d[8]) && d[9] == ' ' &&
        d[10] == ' ' && isDigit(d[11]) && isDigit(d[12]) && d[13] == ':' && isDigit(d[14]) &&
        isDigit(d[15]) && d[16] == ':' && isDigit(d[17]) && isDigit(d[18]) && !isDigit(d[19]))) {
    return false;
  }
  *day = twoDigits(d);
  std::memcpy(word, d + 3, 3);
  word[3] = '\0';
  *year = twoDigits(d + 7);
  *hours = twoDigits(d + 11);
  *minutes = twoDigits(d + 14);
  *seconds = twoDigits(d + 17);
  return true;
}

// Month word to 1-12; a word that names no month gives January.
unsigned monthFromWord(const char* word) {
  // Only a word of exactly three letters can name a month; compare it folded
  // to lower case (every header of a scan goes through here).
  if (word[0] == '\0' || word[1] == '\0' || word[2] == '\0' || word[3] != '\0') return 1;
  auto fold = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); };
  const char w0 = fold(word[0]), w1 = fold(word[1]), w2 = fold(word[2]);
  for (unsigned i = 0; i < 12; ++i) {
    const char* m = monthNames[i];
    if (w0 == fold(m[0]) && w1 == fold(m[1]) && w2 == fold(m[2])) return i + 1;
  }
  return 1;
}

// Places `year` (years since 1900) in (nowYear - 50, nowYear + 50], moving it
// in steps of 100: two-digit years land within fifty years of now.
int64_t windowYear(int64_t year, int64_t nowYear) {
  const int64_t low = nowYear - 50;  // exclusive
  int64_t r = (year - low - 1) % 100;
  if (r < 0) r += 100;
  return low + 1 + r;
}

}  // namespace

DosStamp* tmToStamp(const struct tm* t, DosStamp* stamp) {
  packStamp(stamp, static_cast<unsigned>(t->tm_mday), static_cast<unsigned>(t->tm_mon) + 1u,
            static_cast<unsigned>(t->tm_year) - 80u, static_cast<unsigned>(t->tm_hour),
            static_cast<unsigned>(t->tm_min), static_cast<unsigned>(t->tm_sec / 2));
  return stamp;
}

DosStamp* stampNow(DosStamp* stamp) {
  struct tm now;
  localNow(&now);
  return tmToStamp(&now, stamp);
}

void stampDefault(DosStamp* stamp) {
  stamp->dosDate = 0x0021;
  stamp->dosTime = 0x0000;
}

char* stampToFtsDate(const DosStamp* stamp, char* buf) {
  const unsigned date = stamp->dosDate;
  const unsigned time = stamp->dosTime;
  const unsigned yearField = date >> 9;
  if (yearField == 0) {
    buf[0] = '\0';
    return buf;
  }
  // The month field holds 0-15; values outside 1-12 are written as "Jan",
  // the month a reader assumes for a name it does not know.
  unsigned month = date >> 5 & 0x0Fu;
  if (month < 1 || month > 12) month = 1;

  char* out = putTwoDigits(buf, date & 0x1Fu);
  *out++ = ' ';
  std::memcpy(out, monthNames[month - 1], 3);
  out += 3;
  *out++ = ' ';
  out = putTwoDigits(out, (yearField + 80) % 100);
  *out++ = ' ';
  *out++ = ' ';
  out = putTwoDigits(out, time >> 11);
  *out++ = ':';
  out = putTwoDigits(out, time >> 5 & 0x3Fu);
  *out++ = ':';
  out = putTwoDigits(out, (time & 0x1Fu) * 2);
  *out = '\0';
  return out;
}

char* tmToFtsDate(char* buf, const struct tm* t) {
  DosStamp stamp;
  tmToStamp(t, &stamp);
  return stampToFtsDate(&stamp, buf);
}

void parseFtsDateAt(char* date, DosStamp* stamp, const struct tm* now) {
  if (date == nullptr) {
    stampDefault(stamp);
    return;
  }
  if (date[0] == '\0') {
    tmToFtsDate(date, now);
    stampDefault(stamp);
    return;
  }

  // The forms mail programs write, tried in this order; the first that
  // converts all its fields wins. Forms without seconds give 0 seconds.
  int day = 0, month = 1, year = 0, hours = 0, minutes = 0, seconds = 0;
  char word[64] = "";
  if (parseExactFtsDate(date, &day, word, &year, &hours, &minutes, &seconds)) {
    month = static_cast<int>(monthFromWord(word));
  } else if (std::sscanf(date, "%d %63s %d %d:%d:%d", &day, word, &year, &hours, &minutes,
                  &seconds) == 6) {
    month = static_cast<int>(monthFromWord(word));
  } else if (std::sscanf(date, "%d %63s %d %d:%d", &day, word, &year, &hours, &minutes) == 5 ||
             std::sscanf(date, "%*s %d %63s %d %d:%d", &day, word, &year, &hours, &minutes) == 5) {
    seconds = 0;
    month = static_cast<int>(monthFromWord(word));
  } else if (std::sscanf(date, "%d/%d/%d %d:%d:%d", &month, &day, &year, &hours, &minutes,
                         &seconds) != 6) {
    stampDefault(stamp);
    return;
  }
  // The numeric form's month number is stored as given, cut to its field.

  const int64_t fullYear = windowYear(year, now->tm_year);
  packStamp(stamp, static_cast<unsigned>(day), static_cast<unsigned>(month),
            static_cast<unsigned>(fullYear - 80), static_cast<unsigned>(hours),
            static_cast<unsigned>(minutes), static_cast<unsigned>(seconds / 2));
}

void parseFtsDate(char* date, DosStamp* stamp) {
  struct tm now;
  localNow(&now);
  parseFtsDateAt(date, stamp, &now);
}

bool stampPlausible(const DosStamp* stamp) {
  const unsigned d = stamp->dosDate;
  const unsigned t = stamp->dosTime;
  return (d & 0x1Fu) != 0 && (d >> 9) <= 50 && (t >> 11) <= 23 && (t >> 5 & 0x3Fu) <= 59;
}

void chooseStamp(DosStamp* out, const DosStamp* stored, char* date) {
  if (stampPlausible(stored)) {
    *out = *stored;
    return;
  }
  parseFtsDate(date, out);
}
