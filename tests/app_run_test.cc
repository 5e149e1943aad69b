// End-to-end runs of the zamp program on small FidoNet trees built with the
// message library: both area types as source and as personal area, every
// mode, echotoss mode, last-read handling, the log, the exit status, and
// damaged or hostile input.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "src/api.h"
#include "src/le.h"
#include "src/squish/format.h"
#include "tests/support/app_testutil.h"
#include "tests/support/jam_testutil.h"
#include "tests/support/testutil.h"

namespace {

const std::string JOHN = "John Doe";

std::vector<std::string> checkJam(const std::string& base) { return jamtest::checkFindings(base); }

// The Squish index entries of a base, read raw.
std::vector<SquishIndexEntry> indexEntries(const std::string& base) {
  std::vector<uint8_t> bytes = readFileBytes(base + ".sqi");
  std::vector<SquishIndexEntry> entries;
  for (size_t at = 0; at + SQUISH_INDEX_ENTRY_SIZE <= bytes.size(); at += SQUISH_INDEX_ENTRY_SIZE) {
    SquishIndexEntry e;
    decodeIndexEntry(bytes.data() + at, &e);
    entries.push_back(e);
  }
  return entries;
}

std::string column(const std::string& tag) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%-40.40s  ", tag.c_str());
  return buf;
}

std::string msgFromLine(const std::string& from, const std::string& subject) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "Msg from %-26s (%-39s)\n", from.c_str(), subject.c_str());
  return buf;
}

TestMessage mail(const std::string& to, const std::string& subject) {
  TestMessage m;
  m.to = to;
  m.subject = subject;
  return m;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

class ZampRun : public testing::Test {
 protected:
  void SetUp() override {
    ApiInitInfo info = {0, 0, 0, 0, 0};
    apiInit(&info);
    makeDirectory(dir.file("fido"));
  }

  std::string path(const std::string& name) const { return dir.file(name); }

  // zamp.cfg with the names, the personal area, the log and the extra lines.
  void writeConfig(const std::string& extra, const std::string& personal = "me",
                   const std::string& personalType = "") {
    writeTextFile(path("zamp.cfg"),
                  "; test node\r\n"
                  "NAME \"John Doe\" ; the sysop\r\n"
                  "NAME \"Sysop\"\r\n"
                  "ZAMPAREA " + path(personal) + "/\r\n" +
                  (personalType.empty() ? "" : "ZAMPTYPE " + personalType + "\r\n") +
                  "SQUISHCFG " + path("fido/squish.cfg") + "\r\n"
                  "AREASBBS areas.bbs\r\n"
                  "LOG " + path("zamp.log") + "\r\n" + extra);
  }

  RunResult run(const std::vector<std::string>& args = {}) {
    RunResult r = runZamp(dir.path(), args);
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
    return r;
  }

  TempDir dir;
};

// A node with one Squish echo area and one *.MSG echo area (found through
// areas.bbs beside squish.cfg) holding mail for the sysop, and a passthru
// area that is never scanned.
class StandardNode : public ZampRun {
 protected:
  void build() {
    writeTextFile(path("fido/squish.cfg"),
                  "Origin 2:250/1\n"
                  "EchoArea SQ.ECHO " + path("sq") + " -$ 2:250/2\n"
                  "EchoArea PASS " + path("pass") + " -$ -0\n");
    writeTextFile(path("fido/areas.bbs"),
                  "2:250/1 origin line\n"
                  + path("net") + " NET.ECHO 2:250/3\n");
    TestMessage m1 = mail(JOHN, "First");
    m1.text = "Hello John.\rSecond line.\r";
    m1.control = "\1MSGID: 2:250/1 1234";
    m1.attributes = ATTR_LOCAL;
    m1.answersUid = 7;
    m1.firstAnswer = 9;
    TestMessage m2 = mail("Somebody", "Not yours");
    TestMessage m3 = mail("JOHN DOE", "Old");
    m3.attributes = ATTR_RECEIVED;
    TestMessage m4 = mail("sysop", "For the sysop");
    m4.from = "Ann";
    m4.text = "Sysop text.\r";
    TestMessage m5 = mail(JOHN, "Has area");
    m5.control = "\1Area: OTHER\1PID: x";
    ASSERT_TRUE(addMessages(path("sq"), AREA_TYPE_SQUISH, {m1, m2, m3, m4, m5}));
    ASSERT_TRUE(addMessages(path("pass"), AREA_TYPE_SQUISH, {m1}));
    TestMessage n1 = mail("john doe", "Netmail echo");
    n1.from = "Bob";
    n1.text = "From the net area.\r";
    n1.control = "\1MSGID: 2:250/3 99";
    TestMessage n2 = mail("Other", "Not yours");
    ASSERT_TRUE(addMessages(path("net"), AREA_TYPE_MSGDIR, {n1, n2}));
  }
};

TEST_F(StandardNode, CopyModeFullScanIntoMsgArea) {
  build();
  writeConfig("ADDAREAKLUDGE YES\r\n");
  std::map<std::string, std::string> passBefore = snapshotTree(dir.path());

  RunResult r = run();
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(contains(r.out, "Reading: zamp.cfg\nReading: " + path("fido/squish.cfg") +
                                  "\nReading areas.bbs file: areas.bbs\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, column("SQ.ECHO") + "Scanned 5 index entries.\n" +
                                  msgFromLine("Sender Name", "First") +
                                  msgFromLine("Ann", "For the sysop") +
                                  msgFromLine("Sender Name", "Has area") +
                                  column("NET.ECHO") + "Scanned 2 messages.\n" +
                                  msgFromLine("Bob", "Netmail echo") +
                                  "Done! Total runtime: "))
      << r.out;
  EXPECT_FALSE(contains(r.out, "PASS")) << r.out;

  std::vector<StoredMessage> mine = readMessages(path("me"), AREA_TYPE_MSGDIR);
  ASSERT_EQ(mine.size(), 4u);
  const char* sources[] = {"SQ.ECHO", "SQ.ECHO", "SQ.ECHO", "NET.ECHO"};
  const char* texts[] = {"Hello John.\rSecond line.\r", "Sysop text.\r", "Hello there.\r",
                         "From the net area.\r"};
  for (size_t i = 0; i < mine.size(); i++) {
    const StoredMessage& m = mine[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(m.attributes & 0xFFFF, 0x0009u);  // C P S; *.MSG keeps the low 16 bits
    EXPECT_EQ(m.text, std::string("-=> Note: Copied from ") + sources[i] +
                          " by ZAMP/Win32 2.2\r\r" + texts[i]);
    EXPECT_EQ(m.answersUid, 0u);
    EXPECT_EQ(m.answerUids[0], 0u);
    EXPECT_EQ(countOf(m.control, "REA:") + countOf(m.control, "rea:"), 1u) << m.control;
  }
  EXPECT_EQ(mine[0].to, JOHN);
  EXPECT_EQ(mine[0].subject, "First");
  EXPECT_TRUE(contains(mine[0].control, "\1MSGID: 2:250/1 1234")) << mine[0].control;
  EXPECT_TRUE(contains(mine[0].control, "\1AREA: SQ.ECHO")) << mine[0].control;
  EXPECT_TRUE(contains(mine[1].control, "\1AREA: SQ.ECHO")) << mine[1].control;  // had none
  EXPECT_TRUE(contains(mine[2].control, "\1Area: OTHER")) << mine[2].control;
  EXPECT_TRUE(contains(mine[3].control, "\1AREA: NET.ECHO")) << mine[3].control;

  // The sources are marked received; in Squish, bit 31 of the index hash too.
  std::vector<StoredMessage> sq = readMessages(path("sq"), AREA_TYPE_SQUISH);
  ASSERT_EQ(sq.size(), 5u);
  const bool marked[] = {true, false, true, true, true};
  std::vector<SquishIndexEntry> index = indexEntries(path("sq"));
  ASSERT_GE(index.size(), 5u);
  for (size_t i = 0; i < 5; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ((sq[i].attributes & ATTR_RECEIVED) != 0, marked[i]);
    EXPECT_EQ(index[i].nameHash, hashName(sq[i].to.c_str()) | (marked[i] ? HASH_RECEIVED_BIT : 0));
  }
  EXPECT_EQ(sq[0].answersUid, 7u);  // the source keeps its links
  std::vector<StoredMessage> net = readMessages(path("net"), AREA_TYPE_MSGDIR);
  ASSERT_EQ(net.size(), 2u);
  EXPECT_NE(net[0].attributes & ATTR_RECEIVED, 0u);
  EXPECT_EQ(net[1].attributes & ATTR_RECEIVED, 0u);

  std::string log = readLogText(path("zamp.log"));
  std::regex lines(
      "\n  \\d\\d [A-Z][a-z][a-z] \\d\\d:\\d\\d:\\d\\d ZAMP Begin, ZAMP/Win32 2.2"
      "\n  \\d\\d [A-Z][a-z][a-z] \\d\\d:\\d\\d:\\d\\d ZAMP Personal mail found in SQ.ECHO!"
      "\n  \\d\\d [A-Z][a-z][a-z] \\d\\d:\\d\\d:\\d\\d ZAMP Personal mail found in NET.ECHO!"
      "\n  \\d\\d [A-Z][a-z][a-z] \\d\\d:\\d\\d:\\d\\d ZAMP End, ZAMP/Win32 2.2 \n");
  EXPECT_TRUE(std::regex_match(log, lines)) << log;

  // Second run: the Squish messages are passed over by their hash; the *.MSG
  // message is read again and skipped as received, which is no new mail:
  // exit status 0 and no "Personal mail found" in the log.
  r = run();
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_TRUE(contains(r.out, column("SQ.ECHO") + "Scanned 5 index entries.\n" +
                                  column("NET.ECHO") + "Scanned 2 messages.\n" +
                                  "Msg from Bob (rcvd, skipping..)\n"))
      << r.out;
  EXPECT_EQ(readMessages(path("me"), AREA_TYPE_MSGDIR).size(), 4u);
  std::string log2 = readLogText(path("zamp.log"));
  EXPECT_EQ(log2.substr(0, log.size()), log);
  EXPECT_EQ(countOf(log2, "Begin,"), 2u);
  EXPECT_EQ(countOf(log2, "Personal mail found"), 2u);

  // The passthru area was never touched.
  EXPECT_EQ(snapshotTree(dir.path())["pass.sqd"], passBefore["pass.sqd"]);
  EXPECT_EQ(snapshotTree(dir.path())["pass.sqi"], passBefore["pass.sqi"]);
}

TEST_F(StandardNode, MoveModeIntoSquishArea) {
  build();
  writeConfig("MODE move\r\nNOTES NO\r\nATTRIBUTES LP\r\nMARKRECEIVED NO\r\n", "mesq", "Squish");
  RunResult r = run();
  EXPECT_EQ(r.exitStatus, 1);

  std::vector<StoredMessage> mine = readMessages(path("mesq"), AREA_TYPE_SQUISH);
  ASSERT_EQ(mine.size(), 4u);
  EXPECT_EQ(mine[0].text, "Hello John.\rSecond line.\r");  // no note: exactly the source text
  EXPECT_EQ(mine[3].text, "From the net area.\r");
  for (const StoredMessage& m : mine) {
    EXPECT_EQ(m.attributes & ~ATTR_UID_IN_REPLIES, ATTR_LOCAL | ATTR_PRIVATE);
    EXPECT_EQ(m.answersUid, 0u);
    EXPECT_FALSE(contains(m.control, "AREA:"));
  }
  EXPECT_TRUE(contains(mine[0].control, "\1MSGID: 2:250/1 1234"));

  // Moved: only the other messages stay in the sources.
  std::vector<StoredMessage> sq = readMessages(path("sq"), AREA_TYPE_SQUISH);
  ASSERT_EQ(sq.size(), 2u);
  EXPECT_EQ(sq[0].subject, "Not yours");
  EXPECT_EQ(sq[1].subject, "Old");
  std::vector<StoredMessage> net = readMessages(path("net"), AREA_TYPE_MSGDIR);
  ASSERT_EQ(net.size(), 1u);
  EXPECT_EQ(net[0].subject, "Not yours");
}

// squish.cfg names the personal area under other spellings of its path (a
// "./" inside, a link to its directory): it is never scanned as a source, so
// no run copies the copies again, and no run waits on its own lock.
TEST_F(StandardNode, PersonalAreaUnderAnotherSpellingIsNoSource) {
  build();
  makeDirectory(path("fido/me"));
#ifndef _WIN32  // symbolic links need a privilege on Windows
  ASSERT_EQ(symlink(path("fido").c_str(), path("alias").c_str()), 0);
  const bool linked = true;
#else
  const bool linked = false;
#endif
  struct Kind {
    const char* type;
    const char* personal;
    uint16_t areaType;
    const char* flags;
  };
  for (const Kind& kind : {Kind{"Squish", "fido/mesq", AREA_TYPE_SQUISH, " -$"},
                           Kind{"MSG", "fido/me", AREA_TYPE_MSGDIR, ""},
                           Kind{"JAM", "fido/mejam", AREA_TYPE_JAM, " -b Jam"}}) {
    const char* type = kind.type;
    SCOPED_TRACE(type);
    const std::string personal = kind.personal;
    uint16_t areaType = kind.areaType;
    ASSERT_TRUE(addMessages(path(personal), areaType, {mail(JOHN, "An earlier copy")}));
    const std::string flags = kind.flags;
    writeTextFile(path("fido/squish.cfg"),
                  "EchoArea SQ.ECHO " + path("sq") + " -$\n"
                  "EchoArea MINE.DOT " + dir.path() + "/fido/./" + personal.substr(5) + flags + "\n" +
                  (linked ? "EchoArea MINE.LINK " + path("alias/") + personal.substr(5) + flags + "\n"
                          : std::string()));
    writeConfig("MARKRECEIVED NO\r\n", personal, type);
    for (int run = 1; run <= 2; run++) {
      std::time_t start = std::time(nullptr);
      RunResult r = this->run();
      EXPECT_LT(std::time(nullptr) - start, 4) << "waited for a lock";
      EXPECT_FALSE(contains(r.out, "MINE")) << r.out;
      std::vector<StoredMessage> mine = readMessages(path(personal), areaType);
      // The earlier copy, then the four personal messages of SQ.ECHO and
      // NET.ECHO per run (they are not marked).
      EXPECT_EQ(mine.size(), 1u + 4u * run);
    }
  }
}

TEST_F(StandardNode, ListModeWritesOneSummary) {
  build();
  writeConfig("MODE LIST\r\n");
  RunResult r = run();
  EXPECT_EQ(r.exitStatus, 1);
  std::vector<StoredMessage> mine = readMessages(path("me"), AREA_TYPE_MSGDIR);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].from, "ZAMP");
  EXPECT_EQ(mine[0].to, JOHN);  // the first NAME
  EXPECT_EQ(mine[0].subject, "Your mail!");
  EXPECT_TRUE(contains(mine[0].text, "You have the following personal messages:\r"
                                     "\rArea: SQ.ECHO\r\r#0001 From: "))
      << mine[0].text;
  EXPECT_TRUE(contains(mine[0].text, "\rArea: NET.ECHO\r\r#0001 From: ")) << mine[0].text;
  EXPECT_EQ(countOf(mine[0].text, "#000"), 4u);
  EXPECT_TRUE(contains(mine[0].text, "#0004 From: ")) << mine[0].text;
  EXPECT_TRUE(contains(mine[0].text, "\r\r--- ZAMP/Win32 2.2\r * Origin: ")) << mine[0].text;
  // Listed messages stay, marked received.
  std::vector<StoredMessage> sq = readMessages(path("sq"), AREA_TYPE_SQUISH);
  ASSERT_EQ(sq.size(), 5u);
  EXPECT_NE(sq[0].attributes & ATTR_RECEIVED, 0u);
  EXPECT_NE(sq[4].attributes & ATTR_RECEIVED, 0u);
}

TEST_F(StandardNode, ListModeSummaryIntoSquishArea) {
  build();
  writeConfig("MODE LIST\r\nATTRIBUTES PL\r\n", "mesq", "SQUISH");
  std::time_t before = std::time(nullptr);
  RunResult r = run();
  EXPECT_EQ(r.exitStatus, 1);
  std::vector<StoredMessage> mine = readMessages(path("mesq"), AREA_TYPE_SQUISH);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].subject, "Your mail!");
  EXPECT_EQ(mine[0].attributes & ~ATTR_UID_IN_REPLIES, ATTR_PRIVATE | ATTR_LOCAL);
  EXPECT_EQ(mine[0].control, "");
  // Both stamps: the local time of the run, packed DOS style.
  std::time_t after = std::time(nullptr);
  auto packed = [](std::time_t t) {
    struct tm local;
    localtime_r(&t, &local);
    return std::make_pair(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday,
                          local.tm_hour);
  };
  auto stamp = std::make_pair(static_cast<int>(mine[0].written.dosDate),
                              static_cast<int>(mine[0].written.dosTime >> 11));
  EXPECT_TRUE(stamp == packed(before) || stamp == packed(after));
  EXPECT_EQ(mine[0].arrived.dosDate, mine[0].written.dosDate);
  EXPECT_EQ(mine[0].arrived.dosTime, mine[0].written.dosTime);
  EXPECT_TRUE(contains(mine[0].text, "\r\r--- ZAMP/Win32 2.2\r * Origin: ")) << mine[0].text;
}

TEST_F(StandardNode, EchotossModeOrderForcedAndUnknown) {
  build();
  TestMessage other = mail(JOHN, "Local one");
  ASSERT_TRUE(addMessages(path("local"), AREA_TYPE_SQUISH, {other}));
  ASSERT_TRUE(addMessages(path("skipped"), AREA_TYPE_SQUISH, {other}));
  ASSERT_TRUE(addMessages(path("dupes"), AREA_TYPE_SQUISH, {other}));
  writeConfig("ECHOAREA LOCAL.ONE " + path("local") + " -$\r\n" + "ECHOAREA SKIPPED " +
              path("skipped") + " -$\r\n" + "DUPEAREA DUPES " + path("dupes") + " -$\r\n" +
              "FORCE LOCAL*\r\n");
  writeTextFile(path("echotoss.log"), "net.echo\nNO.SUCH\n\nSQ.ECHO\nNET.ECHO\nDUPES\nPASS\n");
  RunResult r = run({"-F" + path("echotoss.log")});
  EXPECT_EQ(r.exitStatus, 1);
  std::string want = "Scanning areas found in " + path("echotoss.log") + "\n" + column("NET.ECHO") +
                     "Scanned 2 messages.\n" + msgFromLine("Bob", "Netmail echo") +
                     "Unknown area: NO.SUCH\n" + column("SQ.ECHO") + "Scanned 5 index entries.\n" +
                     msgFromLine("Sender Name", "First") + msgFromLine("Ann", "For the sysop") +
                     msgFromLine("Sender Name", "Has area") + column("LOCAL.ONE") +
                     "Scanned 1 index entries.\n" + msgFromLine("Sender Name", "Local one") +
                     "Done! Total runtime: ";
  EXPECT_TRUE(contains(r.out, want)) << r.out;
  EXPECT_FALSE(contains(r.out, "SKIPPED")) << r.out;
  EXPECT_EQ(readMessages(path("me"), AREA_TYPE_MSGDIR).size(), 5u);
  EXPECT_EQ(readMessages(path("dupes"), AREA_TYPE_SQUISH)[0].attributes & ATTR_RECEIVED, 0u);
}

TEST_F(ZampRun, LastReadAndScanFromAll) {
  writeTextFile(path("fido/squish.cfg"), "EchoArea SQ " + path("sq") + " -$\n" +
                                              "EchoArea NET " + path("net") + "\n");
  std::vector<TestMessage> msgs;
  for (int i = 1; i <= 4; i++) msgs.push_back(mail(JOHN, "S" + std::to_string(i)));
  ASSERT_TRUE(addMessages(path("sq"), AREA_TYPE_SQUISH, msgs));
  ASSERT_TRUE(addMessages(path("net"), AREA_TYPE_MSGDIR, msgs));
  uint8_t lr[4];
  putLe32(lr, 2);
  writeFileBytes(path("sq.sql"), std::vector<uint8_t>(lr, lr + 4));
  std::vector<StoredMessage> net = readMessages(path("net"), AREA_TYPE_MSGDIR);
  ASSERT_EQ(net.size(), 4u);
  putLe32(lr, net[2].uid);  // the third message was read
  writeFileBytes(path("net/lastread"), std::vector<uint8_t>(lr, lr + 4));
  writeTextFile(path("fido/areas.bbs"), "");
  writeConfig("MARKRECEIVED NO\r\n");

  RunResult r = run();
  EXPECT_EQ(r.exitStatus, 1);
  std::vector<StoredMessage> mine = readMessages(path("me"), AREA_TYPE_MSGDIR);
  ASSERT_EQ(mine.size(), 3u);
  EXPECT_EQ(mine[0].subject, "S3");
  EXPECT_EQ(mine[1].subject, "S4");
  EXPECT_EQ(mine[2].subject, "S4");
  EXPECT_TRUE(contains(r.out, column("NET") + "Scanned 1 messages.\n")) << r.out;

  writeConfig("MARKRECEIVED NO\r\nSCANFROM ALL\r\n");
  r = run();
  EXPECT_EQ(readMessages(path("me"), AREA_TYPE_MSGDIR).size(), 3u + 8u);

  // With the last message read, the *.MSG area has no new messages.
  putLe32(lr, net[3].uid);
  writeFileBytes(path("net/lastread"), std::vector<uint8_t>(lr, lr + 4));
  writeConfig("");
  r = run();
  EXPECT_TRUE(contains(r.out, column("NET") + "No new messages...\n")) << r.out;
}

TEST_F(ZampRun, MissingConfigurationAndBadArgument) {
  RunResult r = runZamp(dir.path(), {});
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_EQ(r.err, std::string("Can't open configfile! (zamp.cfg): ") + std::strerror(ENOENT) + "\n");
  EXPECT_TRUE(contains(r.out, "ZAMP/Win32 2.2\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "\nBuild date: ")) << r.out;
  EXPECT_TRUE(contains(r.out, "Done! Total runtime: 0 seconds.\n") ||
              contains(r.out, "Done! Total runtime: 1 seconds.\n"))
      << r.out;

  writeConfig("");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-C", "zamp.cfg", "extra"}, std::vector<std::string>{"-Q"},
        std::vector<std::string>{"zamp.cfg"}}) {
    r = runZamp(dir.path(), args);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_TRUE(contains(r.out, "Usage: zamp [-Cconfigfile] [-Fechotoss.log]\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "Reading:")) << r.out;
    EXPECT_FALSE(contains(r.out, "Done!")) << r.out;
  }
  EXPECT_FALSE(std::filesystem::exists(path("zamp.log")));
}

TEST_F(ZampRun, SecondInstanceRunsWithoutLog) {
  writeTextFile(path("fido/squish.cfg"), "");
  writeTextFile(path("fido/areas.bbs"), "");
  writeConfig("");
  writeTextFile(path("zamp.log"), "old\n");
  int fd = fileOpen(path("zamp.log").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(tryLockWholeFile(fd), 0);
  RunResult r = runZamp(dir.path(), {});
  fileClose(fd);
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_EQ(r.err, "Can't open logfile! (" + path("zamp.log") + "): in use by another program\n");
  EXPECT_TRUE(contains(r.out, "Done! Total runtime")) << r.out;
  EXPECT_EQ(readTextFile(path("zamp.log")), "old\n");
}

TEST_F(StandardNode, PersonalAreaCannotBeOpened) {
  build();
  writeTextFile(path("blocker"), "a file where a directory should be");
  writeConfig("MODE MOVE\r\n", "blocker/me");
  std::map<std::string, std::string> before = snapshotTree(dir.path());
  RunResult r = runZamp(dir.path(), {});
  EXPECT_EQ(r.exitStatus, 2);  // the run could not do its job
  EXPECT_EQ(countOf(r.err, "Error opening local area (" + path("blocker/me") + ")!: "), 2u) << r.err;
  EXPECT_FALSE(contains(readLogText(path("zamp.log")), "Personal mail found"));
  std::map<std::string, std::string> after = snapshotTree(dir.path());
  after.erase("zamp.log");
  before.erase("zamp.log");
  after.erase("zamp.cfg");
  before.erase("zamp.cfg");
  EXPECT_EQ(after, before);  // nothing marked, nothing moved
}

// The personal area opens but takes no new message (its highest number is
// the last a message file can carry): per source area one message, nothing
// marked, moved or copied, and the next run finds the same mail again.
TEST_F(StandardNode, PersonalAreaTakesNoNewMessage) {
  build();
  ASSERT_TRUE(addMessages(path("me"), AREA_TYPE_MSGDIR, {mail("Somebody", "Last one")}));
  ASSERT_EQ(std::rename(path("me/1.msg").c_str(), path("me/65535.msg").c_str()), 0);
  writeConfig("MODE MOVE\r\n");
  std::map<std::string, std::string> before = snapshotTree(dir.path());
  before.erase("zamp.log");
  for (int pass = 0; pass < 2; pass++) {
    RunResult r = runZamp(dir.path(), {});
    EXPECT_EQ(r.exitStatus, 3);  // messages failed, nothing was handled
    EXPECT_EQ(r.err, "Error opening message for write!\nError opening message for write!\n");
    EXPECT_FALSE(contains(r.out, "Msg from")) << r.out;
    std::map<std::string, std::string> after = snapshotTree(dir.path());
    after.erase("zamp.log");
    EXPECT_EQ(after, before);
  }
}

// Damaged and hostile input ends in messages and a normal exit status; only
// the personal area and the marked messages change.
TEST_F(ZampRun, DamagedAndHostileInput) {
  writeTextFile(path("fido/areas.bbs"), "");
  writeTextFile(path("fido/squish.cfg"),
                "EchoArea BROKEN " + path("broken") + " -$\n" + "EchoArea NONUL " +
                    path("nonul") + " -$\n" + "EchoArea NET " + path("net") + "\n" +
                    "EchoArea GOOD " + path("good") + " -$\n");
  TestMessage john = mail(JOHN, "Fine");
  ASSERT_TRUE(addMessages(path("broken"), AREA_TYPE_SQUISH, {john, john}));
  ASSERT_TRUE(addMessages(path("good"), AREA_TYPE_SQUISH, {john}));
  ASSERT_TRUE(addMessages(path("net"), AREA_TYPE_MSGDIR, {john, john}));
  // A to-name of 36 characters without NUL whose index hash was made to
  // match the configured 35-character prefix.
  const std::string longName(35, 'J');
  TestMessage noNul = mail(longName + "K", "No NUL");
  ASSERT_TRUE(addMessages(path("nonul"), AREA_TYPE_SQUISH, {noNul}));
  std::vector<uint8_t> idx = readFileBytes(path("nonul.sqi"));
  ASSERT_GE(idx.size(), 12u);
  putLe32(idx.data() + 8, hashName(longName.c_str()));
  writeFileBytes(path("nonul.sqi"), idx);
  // Damage: the second frame of BROKEN loses its signature; the second
  // message file of NET is cut inside its header.
  std::vector<StoredMessage> netMsgs = readMessages(path("net"), AREA_TYPE_MSGDIR);
  ASSERT_EQ(netMsgs.size(), 2u);
  std::string cut = path("net/" + std::to_string(netMsgs[1].uid) + ".msg");
  writeTextFile(cut, readTextFile(cut).substr(0, 100));
  std::vector<SquishIndexEntry> brokenIndex = indexEntries(path("broken"));
  ASSERT_GE(brokenIndex.size(), 2u);
  std::vector<uint8_t> sqd = readFileBytes(path("broken.sqd"));
  ASSERT_GT(sqd.size(), brokenIndex[1].frameOffset + 4);
  putLe32(sqd.data() + brokenIndex[1].frameOffset, 0x12345678);
  writeFileBytes(path("broken.sqd"), sqd);

  std::string huge;
  while (huge.size() < 100000) huge += "word ";
  writeConfig("NAME \"" + longName + "\"\r\n" + huge + "\r\n" + "MODE MOVE\r\n");
  std::string junk;
  for (int i = 0; i < 30000; i++) junk.push_back(static_cast<char>((i * 7919 + 13) % 256));
  writeTextFile(path("echotoss.log"), junk + "\nBROKEN\nNONUL\nNET\nGOOD\n");

  std::map<std::string, std::string> before = snapshotTree(dir.path());
  RunResult r = runZamp(dir.path(), {"-F" + path("echotoss.log")});
  EXPECT_EQ(r.exitStatus, 3);  // mail moved, messages failed
  EXPECT_TRUE(contains(r.err, "Unknown keyword: WORD!\n")) << r.err.substr(0, 200);
  EXPECT_TRUE(contains(r.err, "Message 1 doesn't seem to be personal anyway?!\n")) << r.err;
  EXPECT_TRUE(contains(r.out, column("NET") + "Scanned 1 messages.\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Done! Total runtime")) << r.out;

  // What moved: the first BROKEN message, the first NET message and GOOD's.
  std::vector<StoredMessage> mine = readMessages(path("me"), AREA_TYPE_MSGDIR);
  EXPECT_EQ(mine.size(), 3u);
  std::map<std::string, std::string> after = snapshotTree(dir.path());
  for (const auto& [name, bytes] : before) {
    if (name.rfind("me/", 0) == 0 || name == "zamp.log") continue;
    bool changedByMove = name.rfind("broken.", 0) == 0 || name.rfind("good.", 0) == 0 ||
                         name == "net/" + std::to_string(netMsgs[0].uid) + ".msg";
    if (changedByMove) continue;
    EXPECT_EQ(after[name], bytes) << name;
  }
  // The damaged message is still in its base (whether the kill of the message
  // before it could relink past it is the base's business); the cut message
  // file is as it was.
  EXPECT_GE(indexEntries(path("broken")).size(), 1u);
  EXPECT_TRUE(contains(r.err, "Error opening message #2!\n") ||
              contains(r.err, "Error reading message #2!\n"))
      << r.err;
  EXPECT_EQ(after[cut.substr(dir.path().size() + 1)], before[cut.substr(dir.path().size() + 1)]);
  EXPECT_EQ(after["nonul.sqd"], before["nonul.sqd"]);
}

}  // namespace

namespace {

// A node with JAM areas only: the independent writer's two bases (one named
// in squish.cfg with "-b Jam", one in the exporters' form with a quoted
// description and "-J", its index CRCs wrong), and one written here and
// listed in areas.bbs with "!"; the personal area is a JAM base too.
class JamNode : public ZampRun {
 protected:
  void build() {
    for (const char* name : {"general", "badcrc"}) {
      for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
        copyFixture(std::string("jam/") + name + ext, path(std::string(name) + ext));
      }
    }
    writeTextFile(path("fido/squish.cfg"),
                  "EchoArea JAM.GENERAL " + path("general") + " -b Jam 2:250/2\n"
                  "EchoArea \"Bad CRCs\" JAM.BADCRC " + path("badcrc") + " -P2:250/1 -J\n");
    writeTextFile(path("fido/areas.bbs"), "2:250/1 origin line\n!" + path("local") + " JAM.LOCAL\n");
    TestMessage m1 = mail(JOHN, "Local one");
    m1.text = "Local text.\rSEEN-BY: 250/1\r\1PATH: 250/1\r";
    m1.control = "\1MSGID: 2:250/1 aa";
    ASSERT_TRUE(addMessages(path("local"), AREA_TYPE_JAM, {m1, mail("Other", "Not yours")}));
  }
};

TEST_F(JamNode, CopyFromJamSourcesIntoAJamPersonalArea) {
  build();
  writeConfig("ADDAREAKLUDGE YES\r\n", "me", "JAM");
  RunResult r = run();
  EXPECT_EQ(r.exitStatus, 1);
  // general: John Doe last read 22 (Sysop 27), so 21 is passed over, 25 is
  // copied and 27 (to Sysop, already read) is not; badcrc: every recipient
  // is read from the headers: 1, 3, 4 and 9 to John Doe, 5 to Sysop.
  EXPECT_TRUE(contains(r.out, column("JAM.GENERAL") + "Scanned 7 index entries.\n" +
                                  msgFromLine("Eve", "Lower case") +
                                  column("JAM.BADCRC") + "Scanned 9 headers (index CRCs wrong).\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, column("JAM.LOCAL") + "Scanned 2 index entries.\n" +
                                  msgFromLine("Sender Name", "Local one") + "Done!"))
      << r.out;
  std::vector<StoredMessage> mine = readMessages(path("me"), AREA_TYPE_JAM);
  ASSERT_EQ(mine.size(), 7u);
  std::vector<std::string> subjects;
  for (const StoredMessage& m : mine) subjects.push_back(m.subject);
  EXPECT_EQ(subjects, (std::vector<std::string>{"Lower case", "Wrong CRC 1", "Right CRC",
                                                "Wrong CRC 2", "Wrong CRC 3", "Right CRC",
                                                "Local one"}));
  for (const StoredMessage& m : mine) {
    EXPECT_EQ(m.attributes, ATTR_PRIVATE | ATTR_SENT) << m.subject;  // 0x10000 has no JAM bit
    EXPECT_EQ(countOf(m.control, "\1AREA: "), 1u) << m.control;
    EXPECT_EQ(m.text.rfind("-=> Note: Copied from ", 0), 0u) << m.text;
  }
  EXPECT_EQ(mine[6].text, "-=> Note: Copied from JAM.LOCAL by ZAMP/Win32 2.2\r\r"
                          "Local text.\rSEEN-BY: 250/1\r\1PATH: 250/1\r");
  EXPECT_EQ(mine[6].control, "\1MSGID: 2:250/1 aa\1AREA: JAM.LOCAL");
  EXPECT_TRUE(checkJam(path("me")).empty());
  EXPECT_TRUE(checkJam(path("badcrc")).size() == 3u) << "marking changes no index CRC";

  // The sources are marked read; a second run copies nothing.
  for (const StoredMessage& m : readMessages(path("badcrc"), AREA_TYPE_JAM)) {
    bool personal = m.to != "All" && !m.to.empty();
    EXPECT_EQ((m.attributes & ATTR_RECEIVED) != 0, personal) << m.subject;
  }
  r = run();
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_FALSE(contains(r.out, "Msg from")) << r.out;
  EXPECT_EQ(readMessages(path("me"), AREA_TYPE_JAM).size(), 7u);
}

// A damaged memory of checked indexes is reported, changes nothing of the
// run's result and is written anew.
TEST_F(JamNode, DamagedMemoryOfCheckedIndexesIsIgnored) {
  build();
  writeConfig("MARKRECEIVED NO\r\n", "me", "JAM");
  writeTextFile(path("zamp.jamcheck"), "not what zamp wrote\n");
  RunResult first = run();
  // The state lies beside the JAM personal area's files.
  EXPECT_EQ(first.err, "Ignoring damaged " + path("zamp.jamcheck") +
                           ": every JAM index is checked again.\n");
  EXPECT_TRUE(contains(first.out, column("JAM.BADCRC") + "Scanned 9 headers (index CRCs wrong).\n"));
  EXPECT_EQ(readMessages(path("me"), AREA_TYPE_JAM).size(), 7u);
  std::vector<uint8_t> memory = readFileBytes(path("zamp.jamcheck"));
  ASSERT_GE(memory.size(), 16u);
  EXPECT_EQ(getLe32(memory.data()), 0x4D434A5Au);
  RunResult second = run();
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(readMessages(path("me"), AREA_TYPE_JAM).size(), 14u);
}

TEST_F(JamNode, MoveFromJamIntoMsgAndListIntoJam) {
  build();
  writeConfig("MODE MOVE\r\nSCANFROM ALL\r\n");
  RunResult r = run();
  EXPECT_EQ(r.exitStatus, 1);
  // general with SCANFROM ALL: 21 and 25 (27 was read before); all moved.
  std::vector<StoredMessage> mine = readMessages(path("me"), AREA_TYPE_MSGDIR);
  ASSERT_EQ(mine.size(), 8u);
  EXPECT_EQ(mine[0].subject, "Hello John");
  EXPECT_EQ(mine[0].text.rfind("-=> Note: Moved from JAM.GENERAL", 0), 0u);
  std::vector<StoredMessage> general = readMessages(path("general"), AREA_TYPE_JAM);
  std::vector<std::string> left;
  for (const StoredMessage& m : general) left.push_back(m.subject);
  EXPECT_EQ(left.size(), 4u);
  EXPECT_EQ(std::count(left.begin(), left.end(), "Hello John"), 0);
  EXPECT_TRUE(checkJam(path("general")).empty());
  EXPECT_EQ(readMessages(path("local"), AREA_TYPE_JAM).size(), 1u);

  // LIST into a JAM personal area: one summary message.
  writeConfig("MODE LIST\r\nMARKRECEIVED NO\r\n", "mejam", "JAM");
  TestMessage m = mail(JOHN, "Listed");
  ASSERT_TRUE(addMessages(path("local"), AREA_TYPE_JAM, {m}));
  r = run();
  EXPECT_EQ(r.exitStatus, 1);
  std::vector<StoredMessage> summary = readMessages(path("mejam"), AREA_TYPE_JAM);
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_TRUE(contains(summary[0].text, "Area: JAM.LOCAL\r\r#0003 From:")) << summary[0].text;
  EXPECT_TRUE(checkJam(path("mejam")).empty());
}

}  // namespace
