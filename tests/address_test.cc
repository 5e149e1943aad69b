// Address parsing: tokens, every address form, and numbers of any length.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/address.h"

namespace {

// The text in a heap buffer that ends exactly at its NUL, so the sanitizer
// catches any read past it.
std::vector<char> exact(const std::string& s) {
  std::vector<char> v(s.size() + 1);
  std::memcpy(v.data(), s.c_str(), s.size() + 1);
  return v;
}

constexpr int KEPT = 9999;  // marks a part the text must not touch

TEST(FindToken, Cases) {
  struct Case {
    const char* text;
    const char* separators;
    int n;
    const char* want;  // null: no token
  } cases[] = {
      {"2:250/1", ":", 1, "2:250/1"},
      {"2:250/1", ":", 2, "250/1"},
      {"2:250/1", ":", 3, nullptr},
      {"a::b", ":", 2, "b"},
      {":5", ":", 1, "5"},
      {"", ":", 1, nullptr},
      {":::", ":", 1, nullptr},
      {"a:", ":", 2, nullptr},
      {"250/1 2:250/2", "/", 2, "1 2:250/2"},
      {"a b\tc", " \t", 3, "c"},
  };
  for (const Case& c : cases) {
    std::vector<char> text = exact(c.text);
    const char* got = findToken(text.data(), c.separators, c.n);
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr) << "'" << c.text << "' n=" << c.n;
    } else {
      ASSERT_NE(got, nullptr) << "'" << c.text << "' n=" << c.n;
      EXPECT_STREQ(got, c.want) << "'" << c.text << "' n=" << c.n;
      EXPECT_TRUE(got >= text.data() && got < text.data() + text.size());
    }
  }
}

TEST(ParseAddress, EveryForm) {
  struct Case {
    const char* text;
    int zone, net, node, point;
  } cases[] = {
      {"2:250/1.7", 2, 250, 1, 7},
      {"250/1", KEPT, 250, 1, KEPT},
      {"1", KEPT, KEPT, 1, KEPT},
      {".7", KEPT, KEPT, KEPT, 7},
      {"2:250/1.", 2, 250, 1, 0},
      {"2:7", 2, KEPT, 7, KEPT},
      {"2:", 2, KEPT, KEPT, KEPT},
      {"2:250/1 2:250/2", 2, 250, 1, KEPT},
      {"250/", KEPT, 250, KEPT, KEPT},
      {"", KEPT, KEPT, KEPT, KEPT},
      // atoi rules: a part that does not start with a digit reads as 0.
      {"x:y/z", 0, 0, 0, KEPT},
      // Numbers are stored as 16 bits.
      {"65537:65536/70000.65535", 1, 0, 4464, 65535},
  };
  for (const Case& c : cases) {
    std::vector<char> text = exact(c.text);
    uint16_t zone = KEPT, net = KEPT, node = KEPT, point = KEPT;
    parseAddress(text.data(), &zone, &net, &node, &point);
    EXPECT_EQ(zone, c.zone) << "'" << c.text << "'";
    EXPECT_EQ(net, c.net) << "'" << c.text << "'";
    EXPECT_EQ(node, c.node) << "'" << c.text << "'";
    EXPECT_EQ(point, c.point) << "'" << c.text << "'";
  }
}

TEST(ParseAddress, NullPartsAreNotWritten) {
  uint16_t node = KEPT;
  parseAddress("2:250/1.7", nullptr, nullptr, &node, nullptr);
  EXPECT_EQ(node, 1);
  parseAddress("2:250/3.7", nullptr, nullptr, nullptr, nullptr);
}

TEST(ParseDecimal, AtoiRulesWithoutOverflow) {
  struct Case {
    const char* text;
    int32_t want;
  } cases[] = {
      {"0", 0},         {"250/1", 250},         {"  \t42x", 42},
      {"-7", -7},       {"+7", 7},              {"", 0},
      {"abc", 0},       {"- 5", 0},             {"4294967295", -1},
      {"4294967296", 0}, {"4294967297", 1},     {"2147483648", INT32_MIN},
  };
  for (const Case& c : cases) {
    std::vector<char> text = exact(c.text);
    EXPECT_EQ(parseDecimal(text.data()), c.want) << "'" << c.text << "'";
  }
}

TEST(ParseAddress, HugeDigitRunsWrapAndStayInBounds) {
  // 10,000 digits in every part: the value wraps, nothing overflows and no
  // byte past the NUL is read.
  std::string digits(10000, '9');
  std::vector<char> text = exact(digits + ":" + digits + "/" + digits + "." + digits);
  uint16_t zone = 0, net = 0, node = 0, point = 0;
  parseAddress(text.data(), &zone, &net, &node, &point);
  // 10^10000 - 1 modulo 2^32, cut to 16 bits, is the same for every part.
  uint16_t want = static_cast<uint16_t>(parseDecimal(digits.c_str()));
  EXPECT_EQ(zone, want);
  EXPECT_EQ(net, want);
  EXPECT_EQ(node, want);
  EXPECT_EQ(point, want);
  // 10^10000 ≡ 0 modulo 2^16 (2^16 divides 10^16), so the value is 0xFFFF.
  EXPECT_EQ(want, 0xFFFF);
}

}  // namespace
