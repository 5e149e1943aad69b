// zampmsg end to end: the built program run on fixtures, damaged copies of
// them and bases written through the library, with its output and exit
// status checked.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "src/api.h"
#include "src/le.h"
#include "src/squish/format.h"
#include "tests/support/process.h"
#include "tests/support/testutil.h"

namespace {

namespace fs = std::filesystem;

// Set during static initialisation, before any test body runs. The zampmsg() helper below starts
// the program from this path.
const std::string kProgram = builtProgram("zampmsg");

// What one run left behind. status starts at -1, so a program that could not be started never
// passes for one that exited with 0, 1 or 2, the values the tests expect.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads by bytes and keeps the length, so NULs and bytes from 0x80 up survive into the string. The
// search for a stored message body relies on that, because the body it looks for may end in a NUL.
std::string readText(const std::string& path) {
  std::vector<uint8_t> bytes = readFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Runs `program` with `args`; standard input comes from `input`.
Result runProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::string& input) {
  // The three stream files get a directory of their own, apart from the bases under test, so they
  // never turn up in an area that a test lists or scans.
  TempDir io;
  // Written even when `input` is empty: the child then meets end of file at once and does not read
  // the terminal of whoever runs the tests.
  writeFileBytes(io.file("in"), std::vector<uint8_t>(input.begin(), input.end()));
  ProcessIo streams{io.file("in"), io.file("out"), io.file("err")};
  Result run;
  ChildProcess child;
  if (child.start(program, args, "", {}, streams)) {
    // The wait comes before the output files are read. Read earlier, they could still lack text
    // that the child has yet to write.
    run.status = child.wait();
  }
  run.out = consoleText(readText(io.file("out")));
  run.err = consoleText(readText(io.file("err")));
  // A sanitizer report is a fault whatever the exit status says.
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
  // UBSan by default prints "runtime error:" and lets the program go on to its usual exit status,
  // so the text has to be searched for. These are EXPECT checks because a fatal gtest assertion
  // can only be used in a function that returns void.
  EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
  return run;
}

// Shorthand for the tests. Just the post with "--text-file -" passes an `input`; the other runs
// see an empty standard input.
Result zampmsg(const std::vector<std::string>& args, const std::string& input = "") {
  return runProgram(kProgram, args, input);
}

// Joins status and both streams for failure messages. The program runs as a separate process with
// its streams sent to files, so without this a failed check would not show what it printed.
std::string describe(const Result& r) {
  return "exit " + std::to_string(r.status) + "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}


// Overwrites four bytes in little-endian order and keeps the file's length: 0x12345678 at offset
// 632 becomes 78 56 34 12 in bytes 632 to 635. The bound check is fatal for this helper alone; the
// caller runs on with the file unchanged, and its own checks then fail as well.
void patchLe32(const std::string& path, size_t offset, uint32_t value) {
  std::vector<uint8_t> bytes = readFileBytes(path);
  ASSERT_LE(offset + 4, bytes.size());
  putLe32(&bytes[offset], value);
  writeFileBytes(path, bytes);
}

// The same for a run of bytes. data.size() decides how many are written, so a value with a NUL
// inside must be built with an explicit length, as in std::string("\x64\x00", 2); from a plain
// literal the string would end at the NUL.
void patchBytes(const std::string& path, size_t offset, const std::string& data) {
  std::vector<uint8_t> bytes = readFileBytes(path);
  ASSERT_LE(offset + data.size(), bytes.size());
  std::memcpy(&bytes[offset], data.data(), data.size());
  writeFileBytes(path, bytes);
}

// Copies of the fixture bases, safe to damage or write.
std::string copySquishGeneral(const TempDir& dir) {
  // The extensions are copied as a set under one base name. The result is the path without an
  // extension, valid as long as `dir` lives; callers add .sqd or .sqi to reach a single file.
  for (const char* ext : {".sqd", ".sqi", ".sql"}) {
    copyFixture(std::string("squish/general") + ext, dir.file(std::string("general") + ext));
  }
  return dir.file("general");
}

// Copies the directory entry by entry and keeps the names, because a *.MSG file's number is its
// message uid: 5.msg is uid 5.
std::string copyNetmail(const TempDir& dir) {
  std::string to = dir.file("netmail");
  fs::create_directory(to);
  for (const auto& entry : fs::directory_iterator(fixturesDir() + "/msg/netmail")) {
    std::string name = entry.path().filename().string();
    copyFixture("msg/netmail/" + name, to + "/" + name);
  }
  return to;
}

// `as` gives the copy another base name, so one fixture can lie in the same directory twice, for
// instance as badcrc and as damaged. Left empty, the fixture's own name is kept.
std::string copyJam(const std::string& name, const TempDir& dir, const std::string& as = "") {
  const std::string base = as.empty() ? name : as;
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    copyFixture("jam/" + name + ext, dir.file(base + ext));
  }
  return dir.file(base);
}

// ---------------------------------------------------------------------------
// Command line.

TEST(ZampmsgCommandLine, ProgramIsBuilt) {
  // Names the path in the failure. If the program is missing, the other tests fail too, but with a
  // bare status of -1 that says little about the cause.
  ASSERT_TRUE(fs::exists(kProgram)) << kProgram << " is missing: build the zampmsg target";
}

TEST(ZampmsgCommandLine, HelpAndVersionSucceed) {
  Result help = zampmsg({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: zampmsg"), std::string::npos);
  // The help must name each of these commands together with its arguments. For -h and --version
  // below, the exit status alone is checked.
  for (const char* verb : {"list AREA", "show AREA N", "post AREA", "check AREA", "hash NAME"}) {
    EXPECT_NE(help.out.find(verb), std::string::npos) << verb;
  }
  EXPECT_EQ(zampmsg({"-h"}).status, 0);
  EXPECT_EQ(zampmsg({"--version"}).status, 0);
}

TEST(ZampmsgCommandLine, UsageErrorsExitWithTwoAndSayWhy) {
  // Exit status 2 sets a wrong command line apart from a command that ran and failed, which gives
  // 1. The length cases sit one character above the limit: 36 letters for a --from that may have
  // 35, and 72 for a --subject that may have 71.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } const cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"list"}, "'list' needs more arguments"},
      {{"show", "area"}, "'show' needs more arguments"},
      {{"hash", "a", "b"}, "unexpected argument 'b'"},
      {{"--squish", "--msg", "list", "x"}, "--squish, --jam and --msg exclude each other"},
      {{"list", "x", "--from", "a"}, "option '--from' belongs to 'post'"},
      {{"list", "x", "--bogus"}, "unknown option '--bogus'"},
      {{"list", "x", "-q"}, "unknown option '-q'"},
      {{"post", "x", "--from"}, "option '--from' needs a value"},
      {{"post", "x", "--to", "b", "--subject", "s"}, "post needs --from NAME"},
      {{"post", "x", "--from", "a", "--from=b", "--to", "c", "--subject", "s"},
       "option '--from' given twice"},
      {{"post", "x", "--from", std::string(36, 'a'), "--to", "b", "--subject", "s"},
       "--from is longer than 35 characters"},
      {{"post", "x", "--from", "a", "--to", "b", "--subject", std::string(72, 's')},
       "--subject is longer than 71 characters"},
      {{"post", "x", "--from", "a\x1b", "--to", "b", "--subject", "s"},
       "--from holds a control character"},
      {{"post", "x", "--from", "a", "--to", "b", "--subject", "s", "--area-tag", "TWO WORDS"},
       "--area-tag needs one word"},
      {{"show", "x", "1x"}, "'1x' is not a message number"},
      {{"show", "x", "0"}, "'0' is not a message number"},
  };
  for (const Case& c : cases) {
    // The arguments are joined for the failure text, since the cases share one loop and the checks
    // would otherwise not tell which command line failed.
    std::string shown;
    for (const std::string& a : c.args) shown += " " + a;
    Result r = zampmsg(c.args);
    EXPECT_EQ(r.status, 2) << shown << "\n" << describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << "\n" << describe(r);
    // Nothing may reach standard output, so a script that captures it does not take an error for a
    // result.
    EXPECT_EQ(r.out, "") << shown;
  }
}

TEST(ZampmsgCommandLine, AreaThatIsNeitherTypeFailsWithOne) {
  TempDir dir;
  Result r = zampmsg({"list", dir.file("nothing")});
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_NE(r.err.find("neither a *.MSG directory nor a Squish base"), std::string::npos);
  // With no area there and no type flag, post has nothing to tell it which format to create. It
  // must refuse and leave the path untouched, which the fs::exists check below confirms.
  Result post = zampmsg({"post", dir.file("nothing"), "--from", "a", "--to", "b", "--subject", "s"});
  EXPECT_EQ(post.status, 1) << describe(post);
  EXPECT_NE(post.err.find("give --squish, --jam or --msg to create it"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.file("nothing")));
}

// ---------------------------------------------------------------------------
// hash

TEST(ZampmsgHash, PrintsTheIndexHashInHexAndDecimal) {
  // Shifting left by four bits and adding each lower-case letter gives 0x61, 0x672 and then 0x6783
  // for "abc", which is 26499 in decimal. "ABC" must give the same, as the letter case is folded
  // first. The ten-letter name is long enough to overflow the top four bits. The empty name is a
  // valid argument and hashes to 0.
  struct Case {
    const char* name;
    const char* line;
  } const cases[] = {
      {"", "0x00000000 0\n"},
      {"abc", "0x00006783 26499\n"},
      {"ABC", "0x00006783 26499\n"},
      {"abcdefghij", "0x1ABEFEFA 448724730\n"},
      {"John Doe", "0x15F07055 368078933\n"},
  };
  for (const Case& c : cases) {
    Result r = zampmsg({"hash", c.name});
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, c.line) << c.name;
  }
}

// ---------------------------------------------------------------------------
// list and show on the fixtures

TEST(ZampmsgListShow, SquishFixture) {
  // The fixture is used in place, without a copy, because list and show are expected to read it
  // and no more.
  std::string base = fixturesDir() + "/squish/general";
  Result list = zampmsg({"list", base});
  EXPECT_EQ(list.status, 0) << describe(list);
  EXPECT_NE(list.out.find("(Squish): 5 messages"), std::string::npos) << list.out;
  // The first column is the position in the area and the second is the uid. They differ here:
  // message 3 has uid 12 and message 5 has uid 40.
  for (const char* line :
       {"    1     10  Alice Smith          John Doe             Hello John",
        "    3     12  Carol                JOHN DOE             Already read",
        "    5     40  Grace                john doe             Last one"}) {
    EXPECT_NE(list.out.find(line), std::string::npos) << line << "\n" << list.out;
  }
  // The end of a row is checked apart from its start, so the padding between the subject and the
  // date is not pinned down here. The newline shows that rcvd is the last flag.
  EXPECT_NE(list.out.find("03 Dec 26  08:00:00  rcvd\n"), std::string::npos) << list.out;

  // show takes the position, not the uid: 4 selects the message with uid 14. The points .7 and .3
  // in the address lines agree with its FMPT 7 and TOPT 3 kludges.
  Result show = zampmsg({"show", base, "4"});
  EXPECT_EQ(show.status, 0) << describe(show);
  for (const char* part :
       {"Message:  4 of 5, uid 14\n", "From:     Eve (2:250/2.7)\n",
        "To:       John Doe (2:250/1.3)\n", "Date:     04 Dec 26  23:59:58\n",
        "Control information:\n^AMSGID: 2:250/2.7 0000beef\n^AFMPT 7\n^ATOPT 3\nText:\n"
        "From a point.\n"}) {
    EXPECT_NE(show.out.find(part), std::string::npos) << part << "\n" << show.out;
  }

  // 6 is one past the last message. It is a well-formed number, so this is a failed command with
  // status 1 and not a usage error with status 2.
  Result missing = zampmsg({"show", base, "6"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no message 6"), std::string::npos) << missing.err;
}

TEST(ZampmsgListShow, MsgDirFixture) {
  std::string area = fixturesDir() + "/msg/netmail";
  Result list = zampmsg({"list", area});
  EXPECT_EQ(list.status, 0) << describe(list);
  // Four messages, although the directory also has 7.msg: at 25 bytes it is too short for a
  // message header and is not counted. That leaves the uids 1, 2, 5 and 9, so message 3 is uid 5.
  EXPECT_NE(list.out.find("(*.MSG): 4 messages"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("    3      5  Eve                  john doe             From a point"),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("pvt rcvd sent local\n"), std::string::npos) << list.out;

  // The zone 3 and the point 7 of the sender's address agree with the INTL and FMPT lines printed
  // among the control information.
  Result show = zampmsg({"show", area, "3"});
  EXPECT_EQ(show.status, 0) << describe(show);
  for (const char* part : {"Message:  3 of 4, uid 5\n", "From:     Eve (3:250/2.7)\n",
                           "^AINTL 3:250/1 3:250/2\n^AFMPT 7\n^ATOPT 3\nText:\nPoint mail.\n"}) {
    EXPECT_NE(show.out.find(part), std::string::npos) << part << "\n" << show.out;
  }
}

// Header fields may lack their NUL and carry terminal controls: the output
// stays within the field and shows them in caret form.
TEST(ZampmsgListShow, HeaderFieldsAreBoundedAndMadeVisible) {
  TempDir dir;
  std::string base = copySquishGeneral(dir);
  // 4 letters, ESC, "[2J", BEL and 27 times X make 36 bytes, the whole from-name field. A reader
  // that looks for a NUL would run on into the to-name behind it.
  std::string sender = "Evil\x1b[2J\x07" + std::string(27, 'X');  // 36 bytes, no NUL
  ASSERT_EQ(sender.size(), 36u);
  // The first frame starts at 256, its frame header takes 28 bytes, and the from-name follows 4
  // bytes into the message header: offset 288. The subject is at 76 in that header, after the two
  // 36-byte names, which gives 360.
  patchBytes(base + ".sqd", 256 + 28 + 4, sender);
  // The explicit length of 10 takes in the NUL after the nine visible and control bytes, so what
  // remains of the old subject behind it is cut off.
  patchBytes(base + ".sqd", 256 + 28 + 76, std::string("Sub\x01ject\x9b", 10));
  std::string shown = "Evil^[[2J^G" + std::string(27, 'X');
  Result list = zampmsg({"list", base, "--raw"});
  EXPECT_EQ(list.status, 0) << describe(list);
  // The sender now shows as 38 characters, wider than its 20-character column, so a single space
  // separates it from the next one. John Doe right after that space proves that no byte of the
  // to-name was taken into the sender.
  EXPECT_NE(list.out.find("   10  " + shown + " John Doe"), std::string::npos) << list.out;
  Result show = zampmsg({"show", base, "1", "--raw"});
  EXPECT_NE(show.out.find("From:     " + shown + " (2:250/2.0)\n"), std::string::npos)
      << show.out;
  // With --raw, 0x9B stays a C1 control, which some terminals take as the start of an escape
  // sequence, so it is printed as the four characters \x9B.
  EXPECT_NE(show.out.find("Subject:  Sub^Aject\\x9B\n"), std::string::npos) << show.out;
  // Decoded (CP437 without a CHRS kludge), 0x9B is a character.
  Result decoded = zampmsg({"show", base, "1"});
  EXPECT_NE(decoded.out.find("From:     " + shown + " (2:250/2.0)\n"), std::string::npos)
      << decoded.out;
  EXPECT_NE(decoded.out.find("Subject:  Sub^Aject¢\n"), std::string::npos) << decoded.out;
  // Newline is the one control byte allowed in the output. The test by bytes suits --raw; in UTF-8
  // the continuation bytes of ordinary characters may lie between 0x80 and 0x9F, so the decoded
  // output is left out of it.
  for (const Result* r : {&list, &show}) {
    for (char c : r->out) {
      unsigned char u = static_cast<unsigned char>(c);
      EXPECT_TRUE(u == '\n' || (u >= 0x20 && u != 0x7F && (u < 0x80 || u >= 0xA0)))
          << "raw control byte " << static_cast<int>(u);
    }
  }
}

// ---------------------------------------------------------------------------
// post, then list, show and check, on both area types

struct AreaKind {
  // Becomes part of the test's name, where gtest accepts letters, digits and underscores. That is
  // why the *.MSG kind has the label MsgDir and keeps its printed name in typeName.
  const char* label;
  // Also selects the format when post creates the area, as the test passes no type flag: .sqd
  // gives Squish, .jhr gives JAM and a trailing slash gives a *.MSG directory.
  const char* suffix;  // how a new area of this type is named
  const char* typeName;
  bool storesNul = true;  // JAM keeps the exact text length instead
};

// gtest finds this by argument-dependent lookup when it prints a parameter. Without it, the struct
// would appear as a dump of its bytes.
void PrintTo(const AreaKind& kind, std::ostream* os) { *os << kind.label; }

class ZampmsgPost : public ::testing::TestWithParam<AreaKind> {};

// One area goes through the whole life of the commands: created by the first post, extended by two
// more, read back with list and show, searched as raw bytes and finally checked. The steps build
// on each other, so their order matters.
TEST_P(ZampmsgPost, WritesWhatListShowAndCheckSee) {
  TempDir dir;
  // The area lives below "mail", while the text files for post lie beside that directory. The byte
  // search further down walks "mail" and so sees what zampmsg stored, not the test's own input.
  std::string area = dir.file("mail/area") + GetParam().suffix;
  // The bytes are "Line one" LF, "Line two" CR LF, an empty line ended by LF, and "Bell" with a
  // BEL and no line end. This mixes both newline styles and leaves the last line open.
  writeFileBytes(dir.file("text"), hexBytes("4c696e65206f6e650a4c696e652074776f0d0a0a42656c6c07"));
  Result first = zampmsg({"post", area, "--from", "Alice Smith", "--to", "John Doe",
                          "--subject", "First", "--text-file", dir.file("text"), "--area-tag",
                          "FIDO.TEST"});
  EXPECT_EQ(first.status, 0) << describe(first);
  EXPECT_NE(first.out.find(std::string("Created ") + GetParam().typeName), std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("Posted message 1 "), std::string::npos) << first.out;
  // Uses the --option=value spelling and reads the text from standard input through "-". The area
  // exists by now, so the output must not say Created again.
  Result second = zampmsg({"post", area, "--from=Bob", "--to=All", "--subject=Second",
                           "--private", "--text-file", "-"},
                          "From standard input\n");
  EXPECT_EQ(second.status, 0) << describe(second);
  EXPECT_NE(second.out.find("Posted message 2 "), std::string::npos) << second.out;
  EXPECT_EQ(second.out.find("Created"), std::string::npos) << second.out;

  Result list = zampmsg({"list", area});
  EXPECT_EQ(list.status, 0) << describe(list);
  EXPECT_NE(list.out.find(std::string("(") + GetParam().typeName + "): 2 messages"),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("Alice Smith          John Doe             First"), std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("Bob                  All                  Second"), std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("  pvt local"), std::string::npos) << list.out;

  Result show = zampmsg({"show", area, "1"});
  EXPECT_EQ(show.status, 0) << describe(show);
  // The --area-tag value comes back as an AREA kludge and not as part of the text. The CR LF and
  // the LF of the input have both become single line ends, and the last line has gained one.
  EXPECT_NE(show.out.find("Control information:\n^AAREA:FIDO.TEST\nText:\n"
                          "Line one\nLine two\n\nBell^G\n"),
            std::string::npos)
      << show.out;
  Result showSecond = zampmsg({"show", area, "2"});
  EXPECT_NE(showSecond.out.find("Text:\nFrom standard input\n"), std::string::npos)
      << showSecond.out;
  // Control lines from --kludge and from ^A lines of the text are stored as
  // control information, in every format, not as text.
  writeFileBytes(dir.file("kludged"), hexBytes("014d5347494432"  // ^AMSGID2
                                               "0a426f64790a"));  // LF Body LF
  // The --kludge value is given without its leading ^A, which post adds. Its line must come before
  // the one taken from the text, as the expected output shows.
  Result third = zampmsg({"post", area, "--from", "Carol", "--to", "All", "--subject", "Third",
                          "--kludge", "CHRS: LATIN-1 2", "--text-file", dir.file("kludged")});
  EXPECT_EQ(third.status, 0) << describe(third);
  Result showThird = zampmsg({"show", area, "3"});
  EXPECT_NE(showThird.out.find("Control information:\n^ACHRS: LATIN-1 2\n^AMSGID2\nText:\nBody\n"),
            std::string::npos)
      << showThird.out;
  // A ^A within the value would look like the start of another control line, so it is refused as a
  // usage error.
  EXPECT_EQ(zampmsg({"post", area, "--from", "C", "--to", "A", "--subject", "S", "--kludge",
                     "bad\x01line"}).status,
            2);

  // The stored text ends its lines with CR and is NUL-terminated (JAM: no NUL).
  std::string stored;
  // The stored files are joined whatever their format, so the search needs no knowledge of the
  // layout. The order in which the directory is walked does not matter, as the text looked for
  // lies within one file.
  for (const auto& entry : fs::recursive_directory_iterator(dir.file("mail"))) {
    if (entry.is_regular_file()) stored += readText(entry.path().string());
  }
  // The length 26 counts the final NUL: 9 bytes for the first line, 9 for the second, 1 for the
  // empty line, 6 for the last and 1 for the NUL. Without it the constructor would stop before the
  // NUL and the termination would go untested.
  const std::string body("Line one\rLine two\r\rBell\x07\r\0", 26);
  // For JAM the first 25 bytes must be followed at once by "From", the start of the second
  // message's text. That shows the texts lie back to back with no NUL between them.
  EXPECT_NE(stored.find(GetParam().storesNul ? body : body.substr(0, 25) + "From"),
            std::string::npos);

  Result check = zampmsg({"check", area});
  EXPECT_EQ(check.status, 0) << describe(check);
}

// Runs the test once per format and names each run by its label. JAM alone turns storesNul off.
INSTANTIATE_TEST_SUITE_P(AllTypes, ZampmsgPost,
                         ::testing::Values(AreaKind{"Squish", ".sqd", "Squish"},
                                           AreaKind{"Jam", ".jhr", "JAM", false},
                                           AreaKind{"MsgDir", "/", "*.MSG"}),
                         [](const auto& info) { return std::string(info.param.label); });

// A Squish base that the library has written and then thinned out (so it has
// a free chain) passes the check.
TEST(ZampmsgCheckSquish, LibraryWrittenBaseWithKillsIsConsistent) {
  // This test calls the library within the test process and lets the separate program judge the
  // result. The area is closed and the library shut down before zampmsg opens the base, so check
  // sees the finished files.
  TempDir dir;
  std::string base = dir.file("written");
  ApiInitInfo info{};
  apiInit(&info);
  AreaHandle* a = apiOpenArea(base.c_str(), AREA_MAKE_NEW, AREA_TYPE_SQUISH);
  ASSERT_NE(a, nullptr) << apiErrorName(apiError);
  // Six texts of 100, 150 and so on up to 350 bytes make frames of different sizes.
  for (int i = 0; i < 6; ++i) {
    XMSG h;
    // Clears the header first, so the fields not set below, such as dates and addresses, do not
    // hold stack leftovers that would end up in the base.
    std::memset(&h, 0, sizeof h);
    std::snprintf(h.senderName, sizeof h.senderName, "Sender %d", i);
    std::snprintf(h.recipientName, sizeof h.recipientName, "%s", i % 2 ? "John Doe" : "All");
    std::string text(100 + 50 * i, 'x');
    MsgHandle* m = a->opTable->msgOpen(a, ACCESS_CREATE, 0);
    ASSERT_NE(m, nullptr) << apiErrorName(apiError);
    ASSERT_API_OK(a->opTable->msgWrite(m, 0, &h, text.c_str(), static_cast<uint32_t>(text.size()),
                                       static_cast<uint32_t>(text.size()), 0, nullptr));
    ASSERT_API_OK(a->opTable->msgClose(m));
  }
  // Two of the six messages go, and they are not neighbours. The check below must therefore count
  // four messages and two separate frames on the free chain.
  ASSERT_API_OK(a->opTable->msgKill(a, 2));
  ASSERT_API_OK(a->opTable->msgKill(a, 4));
  ASSERT_API_OK(a->opTable->areaClose(a));
  apiShutdown();

  Result r = zampmsg({"check", base});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_NE(r.out.find("Squish base OK: 4 messages, 2 free frames"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------
// check, Squish: the fixture passes; each damage of a copy is found.

TEST(ZampmsgCheckSquish, FixtureBaseIsConsistent) {
  // The intact fixture must pass first. The damage cases below mean something only if the base
  // they start from has no findings of its own.
  Result r = zampmsg({"check", fixturesDir() + "/squish/general"});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_NE(r.out.find("Squish base OK: 5 messages, 2 free frames"), std::string::npos)
      << describe(r);
  // The data file's name and an explicit flag reach the same base.
  EXPECT_EQ(zampmsg({"--squish", "check", fixturesDir() + "/squish/general.sqd"}).status, 0);
}

// Offsets in the fixture (see its manifest): message frames at 256, 632, 942,
// 2198, 3086; free frames 1232 -> 2520; endOfData 3397; uids 10 11 12 14 40.
TEST(ZampmsgCheckSquish, FindsEachDamage) {
  struct Case {
    // Names the case in failure messages; the loop runs them all in one test.
    const char* what;
    const char* ext;
    // Position of the damaged field in the file that `ext` names. Index records are 12 bytes, with
    // frame offset, uid and hash at 0, 4 and 8, so 12 * 2 + 4 is the uid of message 3. In a frame
    // header the signature is at 0, the links at 4 and 8, the length at 12 and the type at 24.
    size_t offset;
    // Chosen to break one rule at a time. Setting uid 11 for message 3 repeats the uid of message
    // 2. The length 0xFFFFFFF0 added to 3086 wraps to 3070 in 32 bits, so comparing a 32-bit sum
    // with the end of the data would miss it. Making 2520 the first free frame leaves 1232 on
    // neither chain.
    uint32_t value;
    // Part of the expected line on standard output. The numbers in it tie the finding to this
    // damage, so a different complaint about the same base does not satisfy the case.
    const char* finding;
  } const cases[] = {
      {"bad frame signature", ".sqd", 632, 0x12345678,
       "message chain: frame at 632 has a bad signature 0x12345678"},
      {"broken back link", ".sqd", 2198 + 8, 256,
       "frame at 2198 links back to 256 instead of 942 (broken back link)"},
      {"broken forward link", ".sqd", 942 + 4, 100,
       "message chain: frame 4 at 100 lies outside the data"},
      {"index offset past endOfData", ".sqi", 12 * 1, 3397 + 100,
       "message 2: index frame offset 3497 is outside the data"},
      {"index pointing at a free frame", ".sqi", 12 * 1, 1232,
       "message 2: index points at frame 1232 (a free frame)"},
      {"wrong hash", ".sqi", 12 * 0 + 8, 0x1234,
       "message 1: index hash 0x00001234, but to-name \"John Doe\" gives 0x15F07055"},
      {"uids out of order", ".sqi", 12 * 2 + 4, 11, "message 3: uid 11 is not above the previous"},
      {"messageCount mismatch", ".sqd", 4, 4, "messageCount 4 differs from highMessage 5"},
      {"uidNext too low", ".sqd", 20, 14, "message 4: uid 14 is not below uidNext 14"},
      {"highWater beyond uidNext", ".sqd", 16, 41, "highWater uid 41 is not below uidNext 41"},
      {"headerLength too small", ".sqd", 0, 0x00000000, "headerLength 0 is outside 256..1023"},
      {"endOfData past the file", ".sqd", 120, 100000, "endOfData 100000 is past the end"},
      {"lastFrameOffset wrong", ".sqd", 108, 2198,
       "message chain ends at 3086 but the base header says its last frame is 2198"},
      {"cyclic free chain", ".sqd", 2520 + 4, 1232,
       "free chain: frame at 1232 is reached twice (the chain is cyclic)"},
      {"cyclic message chain", ".sqd", 3086 + 4, 632, "frame at 632 is reached twice"},
      {"message frame on the free chain", ".sqd", 1232 + 4, 3086,
       "free chain: frame at 3086 is also on the message chain"},
      {"frame running past the end", ".sqd", 3086 + 12, 0xFFFFFFF0u,
       "frame at 3086 with frameLength 4294967280 runs past the end of the data"},
      {"free frame typed as message", ".sqd", 1232 + 24, FRAME_TYPE_MESSAGE,
       "free chain: frame at 1232 has frameType 0, not free"},
      {"message frame left rewriting", ".sqd", 942 + 24, FRAME_TYPE_REWRITING,
       "frame at 942 is still marked as being rewritten"},
      {"lost frame", ".sqd", 112, 2520, "frame at 1232 (frameType 1) is on neither chain"},
  };
  for (const Case& c : cases) {
    // A new copy per case, so neither the damage nor the repair of one case carries over into the
    // next.
    TempDir dir;
    std::string base = copySquishGeneral(dir);
    // Taken before the patch. Comparing it with the damaged bytes later tells which messages the
    // repair has to keep.
    std::vector<uint8_t> pristine = readFileBytes(base + ".sqd");
    patchLe32(base + c.ext, c.offset, c.value);
    // Both snapshots are taken after the patch and before any program runs. The backups must equal
    // them, which also proves that check wrote nothing to the base.
    std::vector<uint8_t> damaged = readFileBytes(base + ".sqd");
    std::vector<uint8_t> damagedIndex = readFileBytes(base + ".sqi");
    Result r = zampmsg({"check", base});
    // Damage gives status 1, and the findings go to standard output, since they are the result of
    // the command and not an error message.
    EXPECT_EQ(r.status, 1) << c.what << "\n" << describe(r);
    EXPECT_NE(r.out.find(c.finding), std::string::npos) << c.what << "\n" << describe(r);
    EXPECT_NE(r.out.find("found"), std::string::npos) << c.what;
    EXPECT_NE(r.out.find("zampmsg repair"), std::string::npos) << c.what;

    // repair rebuilds a consistent base that keeps every message whose frame
    // is still whole, text and uid included; the old files stay as backups.
    Result fixed = zampmsg({"repair", base});
    EXPECT_EQ(fixed.status, 0) << c.what << "\n" << describe(fixed);
    EXPECT_EQ(readFileBytes(base + ".sqd.bak"), damaged) << c.what;
    EXPECT_EQ(readFileBytes(base + ".sqi.bak"), damagedIndex) << c.what;
    Result again = zampmsg({"check", base});
    EXPECT_EQ(again.status, 0) << c.what << "\n" << describe(again);
    Result list = zampmsg({"list", base});
    // Frame offsets and subjects run in parallel, in message order: the frame at 942 holds
    // "Already read".
    const uint32_t frames[] = {256, 632, 942, 2198, 3086};
    const char* subjects[] = {"Hello John", "Meeting", "Already read", "Point mail", "Last one"};
    for (int i = 0; i < 5; ++i) {
      // The two links in bytes 4 to 11 are left out of the comparison, because a repair rebuilds
      // the chains. With the forward link at 946 broken, all five frames still count as whole, and
      // the messages at 2198 and 3086 must survive although the chain no longer leads to them.
      uint32_t fo = frames[i];
      // Signature, lengths and type as they were (bytes 0-3 and 12-27) and
      // the header record and body untouched: the message must be kept.
      bool whole = std::equal(damaged.begin() + fo, damaged.begin() + fo + 4, pristine.begin() + fo) &&
                   std::equal(damaged.begin() + fo + 12, damaged.begin() + fo + 28,
                              pristine.begin() + fo + 12) &&
                   std::equal(damaged.begin() + fo + 28, damaged.begin() + fo + 28 + 238,
                              pristine.begin() + fo + 28);
      // A frame whose own bytes were damaged, like the one at 632 with the bad signature, is not
      // judged: the repair may keep that message or drop it.
      if (!whole) continue;
      EXPECT_NE(list.out.find(subjects[i]), std::string::npos)
          << c.what << ": " << subjects[i] << "\n" << list.out;
    }
  }
}

// A repair never replaces an earlier backup (it may hold the only copy of a
// damaged original): the second repair keeps its old files as .bak.1. A
// symbolic link planted under a backup's name is never written through; the
// repair takes the next free pair of names.
TEST(ZampmsgRepairSquish, KeepsEveryBackupAndFollowsNoLink) {
  TempDir dir;
  std::string base = copySquishGeneral(dir);
  // Kept in memory, because the repair replaces the file. The first backup is compared with it
  // after the second repair.
  const std::vector<uint8_t> original = readFileBytes(base + ".sqd");
  ASSERT_EQ(zampmsg({"repair", base}).status, 0);
  // The state after the first repair, which the second one has to move to .bak.1 unchanged.
  const std::vector<uint8_t> firstRepair = readFileBytes(base + ".sqd");
  Result second = zampmsg({"repair", base});
  EXPECT_EQ(second.status, 0) << describe(second);
  EXPECT_NE(second.out.find(base + ".sqd.bak.1 and " + base + ".sqi.bak.1"), std::string::npos)
      << second.out;
  // The second repair must leave .bak as it was, with the bytes from before the first.
  EXPECT_EQ(readFileBytes(base + ".sqd.bak"), original);
  EXPECT_EQ(readFileBytes(base + ".sqd.bak.1"), firstRepair);
  EXPECT_TRUE(fs::exists(base + ".sqi.bak") && fs::exists(base + ".sqi.bak.1"));
#ifndef _WIN32
  const std::string target = dir.file("precious");
  writeFileBytes(target, {'k', 'e', 'e', 'p'});
  // Number 2 is blocked for the data file and number 3 for the index. As both backups of one
  // repair share a number, 4 is the first that is free for the pair.
  fs::create_symlink(target, base + ".sqd.bak.2");  // a data backup's name
  fs::create_symlink(target, base + ".sqi.bak.3");  // an index backup's name
  Result third = zampmsg({"repair", base});
  EXPECT_EQ(third.status, 0) << describe(third);
  EXPECT_NE(third.out.find(".sqd.bak.4 and "), std::string::npos) << third.out;
  // Had the repair written a backup through either link, the four bytes here would have changed.
  EXPECT_EQ(readFileBytes(target), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_TRUE(fs::is_symlink(base + ".sqd.bak.2") && fs::is_symlink(base + ".sqi.bak.3"));
  // The free half of a blocked pair must not be used or left behind: .sqi.bak.2 and .sqd.bak.3 may
  // not exist. The links themselves are tested with is_symlink, as fs::exists follows a link to
  // its target.
  EXPECT_FALSE(fs::exists(base + ".sqi.bak.2") || fs::exists(base + ".sqd.bak.3"));
#endif
}

TEST(ZampmsgCheckSquish, FindsDamagedFiles) {
  struct Case {
    const char* what;
    // A plain function pointer, which a lambda without captures converts to. It gets the base path
    // without extension, so a case can damage either file.
    void (*damage)(const std::string& base);
    // The numbers follow from the damage: 50 bytes are four 12-byte records and 2 bytes over,
    // whereas 48 bytes are exactly four records and so fail by count and not by length.
    const char* finding;
  } const cases[] = {
      {"data file shorter than the header",
       [](const std::string& b) { fs::resize_file(b + ".sqd", 200); },
       "the file is 200 bytes, shorter than the 256-byte base header"},
      {"data file cut inside a frame",
       [](const std::string& b) { fs::resize_file(b + ".sqd", 3000); },
       "endOfData 3397 is past the end of the file (3000 bytes)"},
      {"index missing", [](const std::string& b) { fs::remove(b + ".sqi"); },
       "cannot open the index"},
      {"index cut short", [](const std::string& b) { fs::resize_file(b + ".sqi", 50); },
       "index length 50 is not a multiple of 12"},
      {"index without the last message",
       [](const std::string& b) { fs::resize_file(b + ".sqi", 48); },
       "index holds 4 entries for messageCount 5"},
      {"stray index entry past messageCount",
       [](const std::string& b) {
         std::vector<uint8_t> sqi = readFileBytes(b + ".sqi");
         sqi.insert(sqi.end(), sqi.begin(), sqi.begin() + 12);
         writeFileBytes(b + ".sqi", sqi);
       },
       "1 index entries past messageCount 5 are not fillers"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string base = copySquishGeneral(dir);
    c.damage(base);
    Result r = zampmsg({"check", base});
    EXPECT_EQ(r.status, 1) << c.what << "\n" << describe(r);
    EXPECT_NE(r.out.find(c.finding), std::string::npos) << c.what << "\n" << describe(r);
  }
}

TEST(ZampmsgCheckSquish, IndexFillersPastTheCountAreFine) {
  TempDir dir;
  std::string base = copySquishGeneral(dir);
  std::vector<uint8_t> sqi = readFileBytes(base + ".sqi");
  // A filler has frame offset 0 and all bits set in uid and hash. With the zero record after it,
  // the index grows from 60 to 84 bytes, still a multiple of 12. Both records must be tolerated,
  // unlike the copy of a real record in the cases above.
  const uint8_t filler[12] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  sqi.insert(sqi.end(), filler, filler + 12);
  sqi.insert(sqi.end(), 12, 0);  // an extension not yet written back
  writeFileBytes(base + ".sqi", sqi);
  Result r = zampmsg({"check", base});
  EXPECT_EQ(r.status, 0) << describe(r);
}

// ---------------------------------------------------------------------------
// check, *.MSG

TEST(ZampmsgCheckMsgDir, FixtureShortFileIsTheOnlyFinding) {
  // The fixture holds one file that is too short, so check must fail on it although list simply
  // leaves it out. The count "1 problem found" shows that the rest of the area raised nothing.
  Result r = zampmsg({"check", fixturesDir() + "/msg/netmail"});
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_NE(r.out.find("7.msg: 25 bytes, shorter than the 190-byte message header"),
            std::string::npos)
      << describe(r);
  EXPECT_NE(r.out.find("1 problem found"), std::string::npos) << describe(r);

  TempDir dir;
  std::string area = copyNetmail(dir);
  // Without the short file the same area must pass, with the same four messages that list counts.
  fs::remove(area + "/7.msg");
  Result clean = zampmsg({"check", area});
  EXPECT_EQ(clean.status, 0) << describe(clean);
  EXPECT_NE(clean.out.find("*.MSG area OK: 4 messages, highest uid 9"), std::string::npos);
}

TEST(ZampmsgCheckMsgDir, FindsEachDamage) {
  struct Case {
    const char* what;
    void (*damage)(const std::string& area);
    // 65538 cut to 16 bits is 65538 - 65536 = 2, hence the clash with 2.msg. The bytes 64 00 are a
    // little-endian 100, above the highest uid 9. Renamed to 12.msg, the first message sorts
    // behind 2, 5 and 9 and becomes message 4.
    const char* finding;
  } const cases[] = {
      {"from-name without NUL",
       [](const std::string& a) { patchBytes(a + "/2.msg", 0, std::string(36, 'A')); },
       "2.msg: the from-name field has no NUL in its 36 bytes"},
      {"date without NUL",
       [](const std::string& a) { patchBytes(a + "/9.msg", 144, std::string(20, '1')); },
       "9.msg: the date field has no NUL in its 20 bytes"},
      {"file not named by a number",
       [](const std::string& a) { fs::copy_file(a + "/2.msg", a + "/abc.msg"); },
       "abc.msg: not named by a message number"},
      {"file number 0", [](const std::string& a) { fs::copy_file(a + "/2.msg", a + "/0.msg"); },
       "0.msg: 0 is no message number"},
      {"number above 16 bits",
       [](const std::string& a) { fs::copy_file(a + "/2.msg", a + "/65538.msg"); },
       "65538.msg: number above 65535 (readers take it as 2)"},
      {"two files for one uid",
       [](const std::string& a) { fs::copy_file(a + "/5.msg", a + "/0005.msg"); },
       "are both message uid 5"},
      {"high-water mark past the highest message",
       [](const std::string& a) { patchBytes(a + "/1.msg", 184, std::string("\x64\x00", 2)); },
       "1.msg: high-water mark uid 100 is above the highest message uid 9"},
      {"high-water message not first",
       [](const std::string& a) { fs::rename(a + "/1.msg", a + "/12.msg"); },
       "12.msg holds the high-water marker but is message 4, not message 1"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string area = copyNetmail(dir);
    // The short file must go first. Its own finding already gives status 1, so with it in place
    // the status check below would pass even if the damage went unnoticed.
    fs::remove(area + "/7.msg");
    c.damage(area);
    Result r = zampmsg({"check", area});
    EXPECT_EQ(r.status, 1) << c.what << "\n" << describe(r);
    EXPECT_NE(r.out.find(c.finding), std::string::npos) << c.what << "\n" << describe(r);
  }
}

// ---------------------------------------------------------------------------
// The sample node: the demo script builds its bases with zampmsg post, runs
// zamp, and the personal area then holds the four messages to John Doe from
// the areas that echotoss.log names or FORCE selects.

TEST(ZampmsgSampleNode, DemoCopiesThePersonalMail) {
#ifdef _WIN32
  // GTEST_SKIP returns from the test, so bash is not started on Windows. The code after it is
  // still compiled there.
  GTEST_SKIP() << "the demo is a POSIX shell script (make demo-windows runs it with the "
                  "Windows programs)";
#endif
  // The script gets the build directory as its argument and so runs the programs built there. An
  // empty input keeps it from waiting on the terminal.
  Result r = runProgram("/bin/bash",
                        {std::string(ZAMP_SOURCE_DIR) + "/examples/run-demo.sh", ZAMP_BINARY_DIR},
                        "");
  ASSERT_EQ(r.status, 0) << describe(r);
  size_t personal = r.out.find("msgbase/personal (Squish): 4 messages\n");
  // Fatal, because substr with npos as its start would throw std::out_of_range.
  ASSERT_NE(personal, std::string::npos) << r.out;
  // Cuts out the listing of the personal area, from its heading to the next blank line. The demo
  // also prints other areas, where the same subjects may appear, so the checks for present and
  // absent mail must look at this part alone. If no blank line follows, the count is so large that
  // substr runs to the end.
  std::string listing = r.out.substr(personal, r.out.find("\n\n", personal) - personal);
  for (const char* line : {"Bob Miller           John Doe             Your question about points",
                           "Dave Brown           john doe             Meeting on Saturday",
                           "Frank Green          J. Doe               Patch for the nodelist",
                           "Heidi King           John Doe             Coffee?"}) {
    EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
  }
  // These two subjects belong to mail that the run must not copy, so finding either one in the
  // personal listing means the choice of areas went wrong.
  EXPECT_EQ(listing.find("Not scanned in this run"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Bad mail is excluded"), std::string::npos) << listing;
  // This and the two checks below search the whole output, because the copied note and the check
  // results are printed outside that listing.
  EXPECT_NE(r.out.find("-=> Note: Copied from FIDO.GENERAL by ZAMP/Win32 2.2"), std::string::npos);
  EXPECT_NE(r.out.find("msgbase/personal: Squish base OK: 4 messages"), std::string::npos);
  EXPECT_NE(r.out.find("msgbase/general: Squish base OK: 4 messages"), std::string::npos);
}

}  // namespace

namespace {

TEST(ZampmsgJam, ListShowCheckAndRepairOfTheFixtures) {
  TempDir dir;
  std::string general = copyJam("general", dir);
  Result list = zampmsg({"list", general});
  EXPECT_EQ(list.status, 0) << describe(list);
  // The count includes the deleted message, which keeps its number and its row. Position and uid
  // differ by 20 here: message 2 is uid 22, and the deleted one, uid 24, is number 4.
  EXPECT_NE(list.out.find("(JAM): 7 messages"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("   24  (deleted)"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("   21  Alice Smith          John Doe             Hello John"),
            std::string::npos) << list.out;
  // The name of the header file is accepted in place of the bare base name.
  Result show = zampmsg({"show", general + ".jhr", "2"});
  EXPECT_EQ(show.status, 0) << describe(show);
  EXPECT_NE(show.out.find("Message:  2 of 7, uid 22"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("^AREPLY: 2:250/2 12345678"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("SEEN-BY: "), std::string::npos) << show.out;
  Result check = zampmsg({"check", general});
  EXPECT_EQ(check.status, 0) << describe(check);
  EXPECT_NE(check.out.find("JAM base OK: 7 messages (6 live, 1 deleted, 0 empty)"), std::string::npos)
      << check.out;

  // The index CRCs a tosser writes wrong are warnings; with --strict, damage.
  std::string badcrc = copyJam("badcrc", dir);
  check = zampmsg({"check", badcrc});
  EXPECT_EQ(check.status, 0) << describe(check);
  // The stored CRC is compared with one computed from the recipient's name, and the line shows
  // both. As a warning it leaves the exit status at 0 and the "JAM base OK" line in place.
  EXPECT_NE(check.out.find(": warning: message 4: index CRC 0x00000000 is not the CRC of its "
                           "recipient \"JOHN DOE\" (0x54FCCA8F)"),
            std::string::npos) << check.out;
  EXPECT_NE(check.out.find("JAM base OK: 9 messages"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find(": 3 warnings: "), std::string::npos) << check.out;
  // The same three mismatches now count as findings: the status becomes 1 and the lines lose their
  // "warning: " prefix.
  check = zampmsg({"check", "--strict", badcrc});
  EXPECT_EQ(check.status, 1) << describe(check);
  EXPECT_NE(check.out.find(badcrc + ": message 4: index CRC 0x00000000 is not the CRC"),
            std::string::npos) << check.out;
  EXPECT_NE(check.out.find("3 findings"), std::string::npos) << check.out;
  // Real damage stays damage beside the warnings.
  std::string damaged = copyJam("badcrc", dir, "damaged");
  // Cutting the text file to 10 bytes leaves headers that point beyond its end. That must give
  // status 1 without --strict, with the CRC warnings still printed as warnings.
  fs::resize_file(damaged + ".jdt", 10);
  check = zampmsg({"check", damaged});
  EXPECT_EQ(check.status, 1) << describe(check);
  EXPECT_NE(check.out.find(": warning: message 4: index CRC"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("lies outside the .jdt"), std::string::npos) << check.out;
  // Works on the badcrc copy, not on the damaged one. The three changes match the three warnings,
  // and a new check must then succeed.
  Result repair = zampmsg({"repair", badcrc});
  EXPECT_EQ(repair.status, 0) << describe(repair);
  EXPECT_NE(repair.out.find("3 changes made"), std::string::npos) << repair.out;
  EXPECT_EQ(zampmsg({"check", badcrc}).status, 0);
  // A sound Squish base is rebuilt as it was and still checks clean; a
  // *.MSG directory has nothing to repair.
  std::string squishBase = copySquishGeneral(dir);
  // The directory now holds a JAM and a Squish base that are both called general. The bare name
  // must reach the Squish one, which "5 messages kept" confirms, as the JAM base has seven.
  Result squish = zampmsg({"repair", squishBase});
  EXPECT_EQ(squish.status, 0) << describe(squish);
  EXPECT_NE(squish.out.find("5 messages kept"), std::string::npos) << squish.out;
  EXPECT_EQ(zampmsg({"check", squishBase}).status, 0);
  // Asking for the repair of a *.MSG directory is a usage error with status 2, so the fixture can
  // be named directly, without a copy.
  EXPECT_EQ(zampmsg({"repair", fixturesDir() + "/msg/netmail"}).status, 2);
}

}  // namespace
