// Date and time stamps: packing, FTS-0001 strings both ways, the year window
// and the choice between the two copies of a date.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "src/date_stamp.h"

namespace {

struct Fields {
  unsigned day, month, yearField, hours, minutes, halfSeconds;
  bool operator==(const Fields&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Fields& f) {
  return os << "{day " << f.day << " month " << f.month << " year " << f.yearField << " "
            << f.hours << ":" << f.minutes << " sec/2 " << f.halfSeconds << "}";
}

Fields fields(const DosStamp& s) {
  return {s.dosDate & 0x1Fu,        s.dosDate >> 5 & 0x0Fu, static_cast<unsigned>(s.dosDate >> 9),
          static_cast<unsigned>(s.dosTime >> 11), s.dosTime >> 5 & 0x3Fu, s.dosTime & 0x1Fu};
}

DosStamp stampOf(const Fields& f) {
  return {static_cast<uint16_t>(f.day | f.month << 5 | f.yearField << 9),
          static_cast<uint16_t>(f.halfSeconds | f.minutes << 5 | f.hours << 11)};
}

struct tm tmOf(int year, int mon, int mday, int hour, int min, int sec) {
  struct tm t {};
  t.tm_year = year;
  t.tm_mon = mon;
  t.tm_mday = mday;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return t;
}

// A 20-byte date field holding `s` (cut to 19 characters).
struct DateField {
  char text[20] = {};
  explicit DateField(const std::string& s) {
    std::memcpy(text, s.data(), std::min(s.size(), sizeof text - 1));
  }
};

const Fields kDefault{1, 1, 0, 0, 0, 0};

TEST(TmToStamp, PacksAndMasksEachField) {
  struct Case {
    struct tm t;
    Fields want;
  } cases[] = {
      {tmOf(103, 0, 1, 12, 34, 56), {1, 1, 23, 12, 34, 28}},
      {tmOf(99, 11, 31, 23, 59, 59), {31, 12, 19, 23, 59, 29}},
      {tmOf(80, 0, 1, 0, 0, 0), {1, 1, 0, 0, 0, 0}},
      // Years before 1980 and past 2107 wrap modulo 128; every value is cut.
      {tmOf(79, 0, 1, 0, 0, 0), {1, 1, 127, 0, 0, 0}},
      {tmOf(80 + 128 + 5, 0, 1, 0, 0, 0), {1, 1, 5, 0, 0, 0}},
      {tmOf(103, 15, 40, 33, 70, 61), {8, 0, 23, 1, 6, 30}},
  };
  for (const Case& c : cases) {
    DosStamp stamp{};
    EXPECT_EQ(tmToStamp(&c.t, &stamp), &stamp);
    EXPECT_EQ(fields(stamp), c.want) << "tm_year " << c.t.tm_year << " tm_mon " << c.t.tm_mon;
  }
}

TEST(StampDefault, IsFirstOfJanuary1980) {
  DosStamp stamp{0xFFFF, 0xFFFF};
  stampDefault(&stamp);
  EXPECT_EQ(stamp.dosDate, 0x0021);
  EXPECT_EQ(stamp.dosTime, 0x0000);
}

TEST(StampToFtsDate, FormatsEveryFieldInBounds) {
  struct Case {
    Fields stamp;
    const char* want;
  } cases[] = {
      {{1, 1, 23, 12, 34, 28}, "01 Jan 03  12:34:56"},
      {{31, 12, 19, 23, 59, 29}, "31 Dec 99  23:59:58"},
      {{9, 6, 20, 0, 0, 0}, "09 Jun 00  00:00:00"},
      {{1, 1, 127, 0, 0, 0}, "01 Jan 07  00:00:00"},
      // Fields a stamp can hold but no calendar has: digits stay two wide
      // and months outside 1-12 are written as January.
      {{0, 0, 1, 31, 63, 31}, "00 Jan 81  31:63:62"},
      {{31, 13, 1, 0, 0, 0}, "31 Jan 81  00:00:00"},
      {{31, 15, 1, 0, 0, 0}, "31 Jan 81  00:00:00"},
      // Any stamp dated 1980 gives an empty string.
      {{1, 1, 0, 12, 0, 0}, ""},
      {{0, 0, 0, 0, 0, 0}, ""},
  };
  for (const Case& c : cases) {
    DosStamp stamp = stampOf(c.stamp);
    char buf[20];
    std::memset(buf, 'x', sizeof buf);
    char* end = stampToFtsDate(&stamp, buf);
    EXPECT_STREQ(buf, c.want) << c.stamp;
    EXPECT_EQ(end, buf + std::strlen(c.want)) << c.stamp;
  }
}

TEST(TmToFtsDate, SecondsComeOutEven) {
  char buf[20];
  struct tm t = tmOf(126, 6, 4, 9, 5, 7);
  EXPECT_EQ(tmToFtsDate(buf, &t), buf + 19);
  EXPECT_STREQ(buf, "04 Jul 26  09:05:06");
}

TEST(ParseFtsDate, EveryFormInTheYear2003) {
  const struct tm now = tmOf(103, 5, 15, 10, 0, 0);
  const std::string longWord(100, 'x');
  struct Case {
    std::string text;
    Fields want;
  } cases[] = {
      {"01 Jan 03  12:34:56", {1, 1, 23, 12, 34, 28}},
      {"01 Jan 03 12:34", {1, 1, 23, 12, 34, 0}},
      {"Thu 01 Jan 03 12:34", {1, 1, 23, 12, 34, 0}},
      {"12/31/99 23:59:58", {31, 12, 19, 23, 59, 29}},
      {"1 Foo 03 10:00", {1, 1, 23, 10, 0, 0}},
      {"garbage", kDefault},
      {"01 Jan 03", kDefault},
      // Month words: any case, whole word only.
      {"5 dEC 03 10:00", {5, 12, 23, 10, 0, 0}},
      {"5 March 03 10:00", {5, 1, 23, 10, 0, 0}},
      // The year window (53, 153] around 2003.
      {"1 Jan 03 00:00", {1, 1, 23, 0, 0, 0}},
      {"1 Jan 60 00:00", {1, 1, 108, 0, 0, 0}},   // 1960: before 1980, cut to 7 bits
      {"1 Jan 53 00:00", {1, 1, 73, 0, 0, 0}},    // 2053
      {"1 Jan 54 00:00", {1, 1, 102, 0, 0, 0}},   // 1954
      {"1 Jan 2003 00:00", {1, 1, 23, 0, 0, 0}},
      {"1 Jan 1999 00:00", {1, 1, 19, 0, 0, 0}},
      {"1 Jan -97 00:00", {1, 1, 23, 0, 0, 0}},
      // Numeric form: the month number is stored unchecked, cut to 4 bits.
      {"15/1/03 00:00:00", {1, 15, 23, 0, 0, 0}},
      {"16/1/03 00:00:00", {1, 0, 23, 0, 0, 0}},
      // The exact two-digit form and strings just off it read the same way.
      {"09 sEP 99  08:09:08", {9, 9, 19, 8, 9, 4}},
      {"01 Jan 03  12:34:567", {1, 1, 23, 12, 34, 27}},
      {"01 Jan 03  12:34:5", {1, 1, 23, 12, 34, 2}},
      {"01 Jan 03\t 12:34:56", {1, 1, 23, 12, 34, 28}},
      {"01 J1n 03  12:34:56", {1, 1, 23, 12, 34, 28}},
      {"01 Jan 03  12:34:56 x", {1, 1, 23, 12, 34, 28}},
      {"31 Dec 03  24:60:62", {31, 12, 23, 24, 60, 31}},
      // Out-of-range fields are cut to their widths.
      {"99 Jan 03 99:99:99", {3, 1, 23, 3, 35, 17}},
      {"-1 Jan 03 -1:-1:-1", {31, 1, 23, 31, 63, 0}},
  };
  for (const Case& c : cases) {
    std::vector<char> date(c.text.begin(), c.text.end());
    date.push_back('\0');
    DosStamp stamp{0xFFFF, 0xFFFF};
    parseFtsDateAt(date.data(), &stamp, &now);
    EXPECT_EQ(fields(stamp), c.want) << "'" << c.text << "'";
    EXPECT_EQ(std::string(date.data()), c.text) << "a non-empty string is left alone";
  }
}

TEST(ParseFtsDate, OverlongMonthWordIsCutNotOverflowed) {
  const struct tm now = tmOf(103, 5, 15, 10, 0, 0);
  for (const std::string& text : {"1 " + std::string(100, 'x') + " 03 10:00",
                                  "Thu 1 " + std::string(100, 'x') + " 03 10:00"}) {
    std::vector<char> date(text.begin(), text.end());
    date.push_back('\0');
    DosStamp stamp{0xFFFF, 0xFFFF};
    parseFtsDateAt(date.data(), &stamp, &now);
    EXPECT_EQ(fields(stamp), kDefault) << text;
  }
}

TEST(ParseFtsDate, EmptyStringGetsTheTimeAndTheDefaultStamp) {
  const struct tm now = tmOf(103, 0, 1, 12, 34, 57);
  DateField date("");
  DosStamp stamp{0xFFFF, 0xFFFF};
  parseFtsDateAt(date.text, &stamp, &now);
  EXPECT_STREQ(date.text, "01 Jan 03  12:34:56");
  EXPECT_EQ(fields(stamp), kDefault);

  // Against the clock: the string is filled, the stamp is still the default.
  DateField live("");
  parseFtsDate(live.text, &stamp);
  EXPECT_EQ(std::strlen(live.text), 19u);
  EXPECT_EQ(fields(stamp), kDefault);
}

TEST(ChooseStamp, KeepsPlausibleStampElseParsesTheString) {
  const Fields parsed{1, 1, 23, 12, 34, 28};  // "1 Jan 2003 12:34:56"
  struct Case {
    Fields stored;
    bool kept;
  } cases[] = {
      {{15, 6, 20, 8, 30, 0}, true},
      {{31, 12, 50, 23, 59, 29}, true},  // 2030, the last plausible year
      {{15, 0, 20, 8, 30, 31}, true},    // month and seconds play no part
      {{0, 6, 20, 8, 30, 0}, false},     // day 0
      {{15, 6, 51, 8, 30, 0}, false},    // 2031
      {{15, 6, 20, 24, 30, 0}, false},   // hour 24
      {{15, 6, 20, 8, 60, 0}, false},    // minute 60
  };
  for (const Case& c : cases) {
    DateField date("1 Jan 2003 12:34:56");
    DosStamp stored = stampOf(c.stored);
    DosStamp out{};
    chooseStamp(&out, &stored, date.text);
    EXPECT_EQ(fields(out), c.kept ? c.stored : parsed) << c.stored;
  }

  // The *.MSG reader's case: zero stamp and no date string.
  DateField empty("");
  DosStamp zero{};
  DosStamp out{};
  chooseStamp(&out, &zero, empty.text);
  EXPECT_EQ(fields(out), kDefault);
  EXPECT_EQ(std::strlen(empty.text), 19u);
}

}  // namespace
