// End-to-end runs of the zamp program on the setup mistakes and file habits
// that a sysop's node brings along: no personal area, byte-order marks, a
// "LASTREAD" file in capitals, absolute paths on the command line, long area
// tags, and the *.MSG high-water mark when MOVE kills messages below it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "src/api.h"
#include "src/le.h"
#include "tests/support/app_testutil.h"
#include "tests/support/testutil.h"

namespace {

const std::string BOM = "\xEF\xBB\xBF";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TestMessage toJohn(const std::string& subject) {
  TestMessage m;
  m.to = "John Doe";
  m.subject = subject;
  return m;
}

class Setup : public NodeTest {
 protected:
  // zamp.cfg naming John Doe, squish.cfg beside it, and `lines`.
  void writeConfig(const std::string& lines) {
    writeTextFile(path("zamp.cfg"), "NAME \"John Doe\"\r\nSQUISHCFG " + path("squish.cfg") +
                                        "\r\n" + lines);
  }
};

// Without a usable ZAMPAREA the run refuses before it marks, copies or moves
// anything, for both personal area types; no base appears in the working
// directory.
TEST_F(Setup, NoPersonalAreaRefusesBeforeAnythingChanges) {
  writeTextFile(path("squish.cfg"), "EchoArea SQ " + path("sq") + " -$\n" + "EchoArea NET " +
                                        path("net") + "\n");
  ASSERT_TRUE(addMessages(path("sq"), AREA_TYPE_SQUISH, {toJohn("Squish mail")}));
  ASSERT_TRUE(addMessages(path("net"), AREA_TYPE_MSGDIR, {toJohn("Net mail")}));
  const char* mistakes[] = {"", "ZAMPAERA me\r\n", "ZAMPAREA \\\r\n", "ZAMPAREA\r\n"};
  for (const char* type : {"ZAMPTYPE Squish\r\n", "ZAMPTYPE Msg\r\n"}) {
    for (const char* mistake : mistakes) {
      SCOPED_TRACE(std::string(type) + mistake);
      writeConfig(std::string(type) + mistake + "MODE MOVE\r\n");
      std::map<std::string, std::string> before = snapshotTree(dir.path());
      RunResult r = runZamp(dir.path(), {});
      EXPECT_EQ(r.exitStatus, 2);
      EXPECT_TRUE(contains(r.err, "No personal area specified (ZAMPAREA)! Nothing is scanned.\n"))
          << r.err;
      EXPECT_FALSE(contains(r.out, "Scanned")) << r.out;
      EXPECT_EQ(snapshotTree(dir.path()), before);
    }
  }
}

// A UTF-8 byte-order mark before the first line of zamp.cfg, squish.cfg,
// areas.bbs or echotoss.log is passed over.
TEST_F(Setup, ByteOrderMarksArePassedOver) {
  writeTextFile(path("zamp.cfg"), BOM + "NAME \"John Doe\"\r\nSQUISHCFG " + path("squish.cfg") +
                                      "\r\nAREASBBS " + path("areas.bbs") + "\r\nZAMPAREA " +
                                      path("me") + "\r\nMARKRECEIVED NO\r\n");
  writeTextFile(path("squish.cfg"), BOM + "EchoArea SQ " + path("sq") + " -$\n");
  writeTextFile(path("areas.bbs"),
                BOM + "; the node's areas\n2:250/1 origin line\n" + path("net") + " NET\n");
  writeTextFile(path("echotoss.log"), BOM + "SQ\nNET\n");
  ASSERT_TRUE(addMessages(path("sq"), AREA_TYPE_SQUISH, {toJohn("Squish mail")}));
  ASSERT_TRUE(addMessages(path("net"), AREA_TYPE_MSGDIR, {toJohn("Net mail")}));

  RunResult full = runZamp(dir.path(), {});
  EXPECT_EQ(full.exitStatus, 1);
  EXPECT_EQ(full.err, "");
  EXPECT_TRUE(contains(full.out, "SQ      ")) << full.out;
  EXPECT_TRUE(contains(full.out, "NET     ")) << full.out;
  EXPECT_FALSE(contains(full.out, "origin")) << full.out;  // the origin line is no area
  EXPECT_EQ(readMessages(path("me"), AREA_TYPE_MSGDIR).size(), 2u);

  RunResult echotoss = runZamp(dir.path(), {"-F" + path("echotoss.log")});
  EXPECT_EQ(echotoss.exitStatus, 1);
  EXPECT_FALSE(contains(echotoss.out, "Unknown area")) << echotoss.out;
  EXPECT_EQ(readMessages(path("me"), AREA_TYPE_MSGDIR).size(), 4u);
}

// The *.MSG "lastread" file counts in any letter case, like the message
// files: MOVE takes only the mail after it.
TEST_F(Setup, LastReadFileInAnyCase) {
  for (const char* name : {"LASTREAD", "LastRead"}) {
    SCOPED_TRACE(name);
    TempDir node;
    std::string net = node.file("net");
    ASSERT_TRUE(addMessages(net, AREA_TYPE_MSGDIR,
                            {toJohn("One"), toJohn("Two"), toJohn("Three"), toJohn("Four")}));
    std::vector<StoredMessage> stored = readMessages(net, AREA_TYPE_MSGDIR);
    ASSERT_EQ(stored.size(), 4u);
    uint8_t uid[4];
    putLe32(uid, stored[2].uid);
    writeFileBytes(net + "/" + name, std::vector<uint8_t>(uid, uid + 4));
    writeTextFile(node.file("zamp.cfg"), "NAME \"John Doe\"\r\nECHOAREA NET " + net +
                                             "\r\nZAMPAREA " + node.file("me") +
                                             "\r\nMODE MOVE\r\n");
    RunResult r = runZamp(node.path(), {});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(contains(r.out, "Scanned 1 messages.\n")) << r.out;
    std::vector<StoredMessage> mine = readMessages(node.file("me"), AREA_TYPE_MSGDIR);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].subject, "Four");
    EXPECT_EQ(readMessages(net, AREA_TYPE_MSGDIR).size(), 3u);
  }
}

// On POSIX only "-" starts an option, so absolute paths work with the value
// joined to the letter or as the next argument (on Windows "/" does too); a configuration path that names a
// directory is an error, not an empty configuration.
TEST_F(Setup, CommandLinePathsAndDirectories) {
  writeTextFile(path("squish.cfg"), "EchoArea SQ " + path("sq") + " -$\n");
  writeConfig("ZAMPAREA " + path("me") + "\r\nMARKRECEIVED NO\r\n");
  writeTextFile(path("echotoss.log"), "SQ\n");
  ASSERT_TRUE(addMessages(path("sq"), AREA_TYPE_SQUISH, {toJohn("Squish mail")}));
  makeDirectory(path("elsewhere"));

  const std::vector<std::vector<std::string>> good = {
      {"-C" + path("zamp.cfg"), "-F" + path("echotoss.log")},
      {"-C", path("zamp.cfg"), "-F", path("echotoss.log")},
      {"-c", path("zamp.cfg"), "-f" + path("echotoss.log")},
  };
  for (const std::vector<std::string>& args : good) {
    SCOPED_TRACE(args[1]);
    RunResult r = runZamp(path("elsewhere"), args);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_TRUE(contains(r.out, "Reading: " + path("zamp.cfg") + "\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Scanning areas found in " + path("echotoss.log") + "\n"))
        << r.out;
  }
  EXPECT_EQ(readMessages(path("me"), AREA_TYPE_MSGDIR).size(), good.size());

  RunResult slash = runZamp(path("elsewhere"), {"/C" + path("zamp.cfg")});
#ifdef _WIN32
  EXPECT_EQ(slash.exitStatus, 1);
  EXPECT_TRUE(contains(slash.out, "Reading: " + path("zamp.cfg") + "\n")) << slash.out;
#else
  EXPECT_EQ(slash.exitStatus, 2);
  EXPECT_TRUE(contains(slash.out, "Usage: zamp")) << slash.out;
  EXPECT_FALSE(contains(slash.out, "Reading:")) << slash.out;
#endif

  for (const std::string& config : {path("elsewhere"), std::string(".")}) {
    RunResult r = runZamp(path("elsewhere"), {"-C", config});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.err.rfind("Can't open configfile! (" + config + "): ", 0), 0u) << r.err;
    EXPECT_FALSE(contains(r.out, "Reading:")) << r.out;
  }
}

// Area tags and FORCE / EXCLUDE patterns are compare keys cut to 59
// characters the same way everywhere: a long tag still matches its
// echotoss.log line and its patterns. A path that does not fit is refused.
TEST_F(Setup, LongTagsMatchTheirEchotossLinesAndPatterns) {
  const std::string named = "NAMED." + std::string(64, 'N');
  const std::string forced = "FORCED." + std::string(63, 'F');
  const std::string excluded = "EXCLUDED." + std::string(61, 'X');
  const std::string longPath = path(std::string(80, 'p'));
  writeTextFile(path("squish.cfg"),
                "EchoArea " + named + " " + path("named") + " -$\n" + "EchoArea " + forced + " " +
                    path("forced") + " -$\n" + "EchoArea " + excluded + " " + path("excluded") +
                    " -$\n" + "EchoArea LONGPATH " + longPath + " -$\n");
  writeConfig("ZAMPAREA " + path("me") + "\r\nFORCE " + forced + "\r\nEXCLUDE " + excluded +
              "\r\n");
  writeTextFile(path("echotoss.log"), named + "\n" + excluded + "\n");
  for (const char* area : {"named", "forced", "excluded"}) {
    ASSERT_TRUE(addMessages(path(area), AREA_TYPE_SQUISH, {toJohn(area)}));
  }

  RunResult r = runZamp(dir.path(), {"-F" + path("echotoss.log")});
  EXPECT_EQ(r.exitStatus, 3);  // an area line failed
  EXPECT_EQ(r.err, "Path of area LONGPATH longer than 79 characters, area ignored: " + longPath +
                       "\n");
  EXPECT_FALSE(contains(r.out, "Unknown area")) << r.out;
  std::vector<StoredMessage> mine = readMessages(path("me"), AREA_TYPE_MSGDIR);
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].subject, "named");
  EXPECT_EQ(mine[1].subject, "forced");
  EXPECT_TRUE(contains(mine[0].text, "from " + named.substr(0, 59) + " by")) << mine[0].text;
}

// MOVE kills a message below the *.MSG high-water mark: the mark stays on
// its message, so mail already exported does not look new again.
TEST_F(Setup, MoveKeepsTheHighWaterMarkOnItsMessage) {
  const uint16_t echo = AREA_TYPE_MSGDIR | AREA_TYPE_ECHO;
  std::vector<TestMessage> messages;
  for (int i = 0; i < 10; i++) {
    TestMessage m = toJohn("Message " + std::to_string(i));
    m.to = i == 3 ? "John Doe" : "Somebody";
    messages.push_back(m);
  }
  ASSERT_TRUE(addMessages(path("net"), echo, messages));
  AreaHandle* area = apiOpenArea(path("net").c_str(), AREA_MUST_EXIST, echo);
  ASSERT_NE(area, nullptr);
  uint32_t markUid = area->opTable->numberToUid(area, 9);
  uint32_t personalUid = area->opTable->numberToUid(area, 4);
  ASSERT_EQ(area->opTable->highWaterSet(area, 9), 0);
  ASSERT_EQ(area->opTable->areaClose(area), 0);
  ASSERT_TRUE(fileExists(path("net/1.msg").c_str()));  // the high-water message
  ASSERT_LT(personalUid, markUid);

  writeTextFile(path("squish.cfg"), "EchoArea NET " + path("net") + "\n");
  writeConfig("ZAMPAREA " + path("me") + "\r\nMODE MOVE\r\n");
  RunResult r = runZamp(dir.path(), {});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(readMessages(path("me"), AREA_TYPE_MSGDIR).size(), 1u);
  EXPECT_FALSE(fileExists(path("net/" + std::to_string(personalUid) + ".msg").c_str()));
  std::vector<uint8_t> marker = readFileBytes(path("net/1.msg"));
  ASSERT_GE(marker.size(), 190u);
  EXPECT_EQ(getLe16(marker.data() + 184), markUid);  // the high-water message's answersUid
}

}  // namespace
