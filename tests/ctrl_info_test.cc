// Control information: splitting kludge lines off the text, finding lines,
// the address kludges in both directions, and the file form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/ctrl_info.h"

namespace {

// The string in a heap buffer that ends exactly at its NUL, so the sanitizer
// catches any read past it.
std::vector<char> exact(const std::string& s) {
  // The extra byte holds the NUL, so v.size() - 1 is the index of the terminator;
  // LongLinesStayInBounds uses that to check where the body starts.
  std::vector<char> v(s.size() + 1);
  std::memcpy(v.data(), s.c_str(), s.size() + 1);
  return v;
}

// The strings handed back by extractControl, findControlLine and controlToText belong to the
// caller and are released with std::free, so the default delete of unique_ptr would not match.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using Owned = std::unique_ptr<char, FreeDeleter>;

std::string str(const Owned& p) { return p ? std::string(p.get()) : std::string("<null>"); }

// Printable form for failure messages: SOH as ^A, CR as \r.
std::string show(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == 1) out += "^A";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c < 0x20 || c >= 0x7F) out += "\\x" + std::to_string(c);
    else out += static_cast<char>(c);
  }
  return out;
}

// The control result drops the line ends, keeps one SOH in front of each line and gives a leading
// AREA: line the SOH it lacked. In the first row two leading line ends, ten bytes for the MSGID
// line with its CR and eight for the PID line with its CR make 20 consumed.
TEST(ExtractControl, SplitsKludgeBlockAndCountsConsumedBytes) {
  struct Case {
    std::string text;
    std::string control;
    std::string body;
    uint32_t consumed;
  } cases[] = {
      {"\r\n\1MSGID: x\r\1PID: y\rHello", "\1MSGID: x\1PID: y", "Hello", 20},
      {"AREA:FOO\r\1MSGID: x\rBody", "\1AREA:FOO\1MSGID: x", "Body", 19},
      {"Hello", "", "Hello", 0},
      {"\r\rHello", "", "Hello", 2},
      {"AREA: FOO\rX", "\1AREA: FOO", "X", 10},
      {"area:FOO\rX", "", "area:FOO\rX", 0},
      // A body line ends the block even when SOH lines follow.
      {"Hi\r\1MSGID: x\r", "", "Hi\r\1MSGID: x\r", 0},
      // LF and the soft CR end a line too; runs of them are consumed.
      {"\1MSGID: x\nPID\r", "\1MSGID: x", "PID\r", 10},
      {"\1A\x8d\x8d\1" "B\r\n\r\nText", "\1A\1" "B", "Text", 10},
      // A line without a line end stops at the NUL.
      {"\1MSGID: x", "\1MSGID: x", "", 9},
      {"AREA:", "\1AREA:", "", 5},
      {"", "", "", 0},
  };
  for (const Case& c : cases) {
    std::vector<char> text = exact(c.text);
    const char* body = nullptr;
    uint32_t remaining = 1000;
    Owned control(extractControl(text.data(), &body, &remaining));
    ASSERT_TRUE(control) << show(c.text);
    EXPECT_EQ(str(control), c.control) << show(c.text) << " gave " << show(str(control));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(std::string(body), c.body) << show(c.text);
    // body has to point into the caller's buffer and not at a copy, since its distance from the
    // start is the number of bytes consumed.
    EXPECT_EQ(body - text.data(), static_cast<ptrdiff_t>(c.consumed)) << show(c.text);
    EXPECT_EQ(remaining, 1000 - c.consumed) << show(c.text);
  }
}

TEST(ExtractControl, OptionalOutputsAndShortCounter) {
  // The control block is ten bytes long, nine for the line and one for its CR, so the counter of 4
  // further down is smaller than what is consumed.
  std::vector<char> text = exact("\1MSGID: x\rBody");
  Owned control(extractControl(text.data(), nullptr, nullptr));
  EXPECT_EQ(str(control), "\1MSGID: x");

  // A counter smaller than the bytes consumed stops at 0 rather than wrapping.
  uint32_t remaining = 4;
  Owned again(extractControl(text.data(), nullptr, &remaining));
  EXPECT_EQ(remaining, 0u);
}

TEST(ExtractControl, LongLinesStayInBounds) {
  std::string line(10000, 'k');
  std::vector<char> text = exact("\1" + line + "\1" + line);  // no line end at all
  const char* body = nullptr;
  Owned control(extractControl(text.data(), &body, nullptr));
  EXPECT_EQ(str(control), "\1" + line + "\1" + line);
  EXPECT_EQ(body, text.data() + text.size() - 1);

  // Two characters are enough to match as a prefix, yet the result is the whole first line,
  // without its SOH and without the second line.
  Owned found(findControlLine(control.get(), "kk"));
  EXPECT_EQ(str(found), line);
  Owned file(controlToText(control.get()));
  EXPECT_EQ(str(file), "\1" + line + "\r\1" + line + "\r");
}

// A match compares the token with the bytes right after an SOH, and the result starts at the
// token. In the last row the first CR stands after FMPT 2, so the value runs on over the second
// SOH and takes in both lines.
TEST(FindControlLine, Cases) {
  struct Case {
    std::string control;
    const char* token;
    const char* want;  // null: no match
  } cases[] = {
      {"\1FMPTX 3", "FMPT", "FMPTX 3"},  // prefix match
      {"\1MSGID: x\1PID: y", "PID", "PID: y"},
      {"\1MSGID: x\1PID: y", "MSGID", "MSGID: x"},
      {"\1MSGID: x", "PID", nullptr},
      {"PID: y", "PID", nullptr},        // a line needs its SOH
      {"\1fmpt 3", "FMPT", nullptr},     // exact case
      {"\1FMP", "FMPT", nullptr},        // shorter than the token
      {"\1FMPT", "FMPT", "FMPT"},
      {"", "FMPT", nullptr},
      // The value ends at the first CR anywhere after the line start, else
      // at the next SOH.
      {"\1MSGID: x\rmore\1PID", "MSGID", "MSGID: x"},
      {"\1INTL 1\1FMPT 2\r", "INTL", "INTL 1\1FMPT 2"},
  };
  for (const Case& c : cases) {
    std::vector<char> control = exact(c.control);
    Owned got(findControlLine(control.data(), c.token));
    if (c.want == nullptr) {
      EXPECT_FALSE(got) << show(c.control) << " " << c.token;
    } else {
      EXPECT_EQ(str(got), c.want) << show(c.control) << " " << c.token;
    }
  }
  EXPECT_EQ(findControlLine(nullptr, "PID"), nullptr);
  EXPECT_EQ(findControlLine("\1PID", nullptr), nullptr);
}

// INTL names the destination first, then the origin, and its addresses count where net and node
// agree with the header. In the row with 2:251/2 the destination matches, but the wrong origin net
// leaves both zones alone. FMPT sets the origin's point and TOPT the destination's; 65537 is cut
// to 16 bits and gives 1.
TEST(ApplyAddressKludges, Cases) {
  struct Case {
    const char* name;
    std::string control;
    FidoAddress orig, dest;          // header values
    FidoAddress wantOrig, wantDest;  // after the kludges
  } cases[] = {
      {"INTL sets both zones", "\1INTL 2:250/1 2:250/2",
       {1, 250, 2, 0}, {1, 250, 1, 0}, {2, 250, 2, 0}, {2, 250, 1, 0}},
      {"INTL naming another node is ignored", "\1INTL 2:250/1 2:250/2",
       {1, 250, 2, 0}, {1, 250, 9, 0}, {1, 250, 2, 0}, {1, 250, 9, 0}},
      {"INTL naming another origin net is ignored", "\1INTL 2:250/1 2:251/2",
       {1, 250, 2, 0}, {1, 250, 1, 0}, {1, 250, 2, 0}, {1, 250, 1, 0}},
      {"INTL with points sets them", "\1MSGID: a\1INTL 3:250/1.5 4:250/2.6",
       {1, 250, 2, 0}, {1, 250, 1, 0}, {4, 250, 2, 6}, {3, 250, 1, 5}},
      {"INTL with one address", "\1INTL 2:250/1",
       {1, 250, 2, 0}, {1, 250, 1, 0}, {1, 250, 2, 0}, {2, 250, 1, 0}},
      {"bare INTL changes nothing", "\1INTL",
       {1, 250, 2, 3}, {1, 250, 1, 4}, {1, 250, 2, 3}, {1, 250, 1, 4}},
      {"FMPT and TOPT", "\1TOPT 3\1FMPT 7",
       {1, 250, 2, 0}, {1, 250, 1, 0}, {1, 250, 2, 7}, {1, 250, 1, 3}},
      {"prefix match reads after five bytes", "\1FMPTX 3",
       {1, 250, 2, 0}, {1, 250, 1, 0}, {1, 250, 2, 3}, {1, 250, 1, 0}},
      {"bare FMPT gives point 0", "\1FMPT",
       {1, 250, 2, 5}, {1, 250, 1, 0}, {1, 250, 2, 0}, {1, 250, 1, 0}},
      {"points are 16 bits", "\1FMPT 65537",
       {1, 250, 2, 0}, {1, 250, 1, 0}, {1, 250, 2, 1}, {1, 250, 1, 0}},
      {"no kludges", "\1MSGID: x",
       {1, 250, 2, 3}, {1, 250, 1, 4}, {1, 250, 2, 3}, {1, 250, 1, 4}},
  };
  for (const Case& c : cases) {
    std::vector<char> control = exact(c.control);
    FidoAddress orig = c.orig, dest = c.dest;
    applyAddressKludges(control.data(), &orig, &dest);
    EXPECT_EQ(0, std::memcmp(&orig, &c.wantOrig, sizeof orig)) << c.name << " (orig)";
    EXPECT_EQ(0, std::memcmp(&dest, &c.wantDest, sizeof dest)) << c.name << " (dest)";
  }

  FidoAddress orig{1, 2, 3, 4}, dest{5, 6, 7, 8};
  applyAddressKludges(nullptr, &orig, &dest);
  EXPECT_EQ(orig.zone, 1);
  EXPECT_EQ(dest.point, 8);
}

// Lines keep their SOH and get a CR at the end, except that a leading AREA: line loses its SOH;
// extractControl puts it back on reading.
TEST(ControlToText, Cases) {
  struct Case {
    std::string control;
    std::string want;
  } cases[] = {
      {"\1AREA:FOO\1MSGID: x", "AREA:FOO\r\1MSGID: x\r"},
      {"\1MSGID: x\1PID: y", "\1MSGID: x\r\1PID: y\r"},
      {"", ""},
      {"MSGID: x", ""},  // not control information
      {"\1", ""},
      {"\1A\1", "\1A\r"},  // a trailing SOH ends the lines
  };
  for (const Case& c : cases) {
    std::vector<char> control = exact(c.control);
    Owned text(controlToText(control.data()));
    EXPECT_EQ(str(text), c.want) << show(c.control);

    // Well-formed control information reads back from its file form.
    if (!c.want.empty() && c.control.back() != '\1') {
      std::vector<char> file = exact(c.want + "Body");
      Owned back(extractControl(file.data(), nullptr, nullptr));
      EXPECT_EQ(str(back), c.control) << show(c.control);
    }
  }
}

struct Emitted {
  std::vector<std::string> lines;
  // Static, so it can be passed as a plain function while the Emitted object travels through
  // context. push_back copies the line, so the pointer has to last no longer than the call.
  static void collect(void* context, const char* line) {
    static_cast<Emitted*>(context)->lines.push_back(line);
  }
};

// INTL is written when either zone differs from apiFallbackZone, destination first and without
// points; FMPT and TOPT follow for points other than 0. A kludge already in the control string is
// not written again.
TEST(WriteAddressKludges, Cases) {
  struct Case {
    const char* name;
    uint16_t fallbackZone;
    FidoAddress orig, dest;
    const char* control;  // may be null
    std::vector<std::string> want;
  } cases[] = {
      {"nothing to add", 2, {2, 250, 2, 0}, {2, 250, 1, 0}, nullptr, {}},
      {"foreign destination zone", 2, {2, 250, 2, 0}, {1, 250, 1, 0}, nullptr,
       {"\1INTL 1:250/1 2:250/2\r"}},
      {"foreign origin zone", 2, {3, 250, 2, 0}, {2, 250, 1, 0}, "",
       {"\1INTL 2:250/1 3:250/2\r"}},
      {"INTL already present", 2, {3, 250, 2, 0}, {2, 250, 1, 0}, "\1MSGID: x\1INTL 9:9/9 9:9/9",
       {}},
      {"both points", 2, {2, 250, 2, 7}, {2, 250, 1, 3}, nullptr,
       {"\1" "FMPT 7\r", "\1TOPT 3\r"}},
      {"FMPT already present", 2, {2, 250, 2, 7}, {2, 250, 1, 3}, "\1" "FMPT 7",
       {"\1TOPT 3\r"}},
      {"every line, widest numbers", 1, {65535, 65535, 65535, 65535},
       {65535, 65535, 65535, 65535}, nullptr,
       {"\1INTL 65535:65535/65535 65535:65535/65535\r", "\1" "FMPT 65535\r",
        "\1TOPT 65535\r"}},
  };
  // apiFallbackZone is global and would carry over into other tests. The loop uses EXPECT, which
  // does not leave the function on failure, so the restore after it is still reached.
  const uint16_t savedZone = apiFallbackZone;
  for (const Case& c : cases) {
    apiFallbackZone = c.fallbackZone;
    XMSG msg{};
    msg.originAddr = c.orig;
    msg.destAddr = c.dest;
    Emitted out;
    // The returned total counts the SOH and CR of each line: with both points set, FMPT 7 and TOPT
    // 3 take 8 bytes each and give 16.
    uint32_t total = writeAddressKludges(&msg, Emitted::collect, &out, c.control);
    EXPECT_EQ(out.lines, c.want) << c.name;
    uint32_t wantTotal = 0;
    for (const std::string& line : c.want) wantTotal += static_cast<uint32_t>(line.size());
    EXPECT_EQ(total, wantTotal) << c.name;
  }
  apiFallbackZone = savedZone;
}

// One blank replaces each byte below 0x20, so the length stays: LF, 0x1F and the blank already
// there make three after the c. 0x8D and 0xFF have to stay, which a comparison on signed char
// would get wrong.
TEST(BlankControlChars, ReplacesOnlyBytesBelowBlank) {
  char s[] = "a\1b\rc\n\x1f\x20\x7f\x8d\xff";
  blankControlChars(s);
  EXPECT_EQ(std::string(s), "a b c   \x7f\x8d\xff");
}

}  // namespace
