// zampmsg list and show print message text in UTF-8, decoded by the
// message's CHRS kludge (or the default charset); --raw keeps the bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/api.h"
#include "tests/support/app_testutil.h"
#include "tests/support/testutil.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct Case {
  const char* chrs;  // the kludge value, or null for none
  std::string bytes;
  std::string shown;  // UTF-8, controls made visible
  std::vector<std::string> options = {};
  bool inSubject = true;  // *.MSG headers store no control characters
};

const std::string PRIVET = "Привет";
const Case kCases[] = {
    {"CP437 2", "\x8Epfel", "Äpfel"},
    {"IBMPC 2", "\x8Epfel", "Äpfel"},
    {"CP850 2", "Stra\xE1" "e", "Straße"},
    {"CP866 2", "\x8F\xE0\xA8\xA2\xA5\xE2", PRIVET},
    {"+7_FIDO 2", "\x8F\xE0\xA8\xA2\xA5\xE2", PRIVET},
    {"CP1251 2", "\xCF\xF0\xE8\xE2\xE5\xF2", PRIVET},
    {"KOI8-R 2", "\xF0\xD2\xC9\xD7\xC5\xD4", PRIVET},
    {"LATIN-1 2", "\xC4pfel", "Äpfel"},
    {"UTF-8 4", "\xC3\x84pfel", "Äpfel"},
    {"koi8-r 2", "\xF0\xD2\xC9\xD7\xC5\xD4", PRIVET},            // any letter case
    {nullptr, "\x8Epfel", "Äpfel"},                               // the default: CP437
    {nullptr, "\x8F\xE0\xA8\xA2\xA5\xE2", PRIVET, {"--charset", "CP866"}},
    {"NOSUCH 2", "\x8Epfel", "Äpfel"},                            // unknown: the default
    {"UTF-8 4", "bad \xFF byte", "bad \\xFF byte"},               // does not decode
    {"CP1251 2", "\x98", "\\x98"},                                 // no character there
    {"LATIN-1 2", "C1 \x9B" "2J", "C1 \\x9B2J"},                   // a C1 control
    {"UTF-8 4", "esc \x1b[2J\x07", "esc ^[[2J^G", {}, false},         // C0 controls
    {"CP866 2", "\x8F\xE0\xA8\xA2\xA5\xE2", "\\x8F\xE0\xA8\xA2\xA5\xE2", {"--raw"}},
    {"LATIN-1 2", "\xC4pfel", "\xC4pfel", {"--raw"}},
};

class Charsets : public NodeTest {
 protected:
  RunResult zampmsg(std::vector<std::string> args) {
    return runProgramIn("zampmsg", dir.path(), args);
  }
};

// Every case as a Squish and as a *.MSG message: subject and text decoded.
TEST_F(Charsets, ShowDecodesByChrs) {
  for (uint16_t type : {AREA_TYPE_SQUISH, AREA_TYPE_MSGDIR}) {
    std::string area = dir.file(type == AREA_TYPE_SQUISH ? "sq" : "msg");
    std::vector<TestMessage> messages;
    for (const Case& c : kCases) {
      TestMessage m;
      m.to = "John Doe";
      m.subject = c.bytes;
      m.text = "Line " + c.bytes + "\r";
      if (c.chrs != nullptr) m.control = std::string("\1CHRS: ") + c.chrs;
      messages.push_back(m);
    }
    ASSERT_TRUE(addMessages(area, type, messages));
    for (size_t i = 0; i < std::size(kCases); i++) {
      const Case& c = kCases[i];
      SCOPED_TRACE(std::string(c.chrs ? c.chrs : "(no CHRS)") + " " + area);
      std::vector<std::string> args = {"show", area, std::to_string(i + 1)};
      args.insert(args.end(), c.options.begin(), c.options.end());
      RunResult r = zampmsg(args);
      EXPECT_EQ(r.exitStatus, 0) << r.err;
      if (c.inSubject) {
        EXPECT_TRUE(contains(r.out, "Subject:  " + c.shown + "\n")) << r.out;
      }
      EXPECT_TRUE(contains(r.out, "Text:\nLine " + c.shown + "\n")) << r.out;
    }
  }
}

// list pads its columns by characters, not bytes; an unknown --charset is a
// usage error.
TEST_F(Charsets, ListPadsByCharacters) {
  TestMessage m;
  m.from = "J\xC3\xB6rg M\xC3\xBCller";  // UTF-8, 11 characters in 13 bytes
  m.to = "John Doe";
  m.subject = "\xC3\x84pfel";
  m.control = "\1CHRS: UTF-8 4";
  ASSERT_TRUE(addMessages(dir.file("sq"), AREA_TYPE_SQUISH, {m}));
  RunResult r = zampmsg({"list", dir.file("sq")});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "  Jörg Müller          John Doe             Äpfel" +
                                  std::string(27, ' ') + " 01 Jan 25"))
      << r.out;

  r = zampmsg({"list", dir.file("sq"), "--charset", "NO-SUCH-CHARSET"});
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_TRUE(contains(r.err, "unknown charset 'NO-SUCH-CHARSET'")) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
