// The configuration file, the area lists (squish.cfg, areas.bbs), the FORCE
// and EXCLUDE patterns and the command line.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/config.h"
#include "app/text_line.h"
#include "src/api.h"
#include "src/squish/format.h"
#include "tests/support/app_testutil.h"
#include "tests/support/testutil.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// Sends content through a real file, since readLine takes a FILE*, and collects lines until it
// returns null. Long lines split where LINE_BUFFER_SIZE, the size of buf, makes them.
std::vector<std::string> readAllLines(const std::string& content) {
  TempDir dir;
  writeTextFile(dir.file("t.txt"), content);
  FILE* f = std::fopen(dir.file("t.txt").c_str(), "r");
  std::vector<std::string> lines;
  char buf[LINE_BUFFER_SIZE];
  while (readLine(buf, sizeof buf, f) != nullptr) lines.push_back(buf);
  std::fclose(f);
  return lines;
}

TEST(ReadLine, DropsLineEndsAndSplitsLongLines) {
  // The CR goes when it stands before the LF, an empty line comes back as an empty string, and the
  // last line counts even without a line end.
  EXPECT_EQ(readAllLines("a\r\nb\n\nc"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(readAllLines("x\ry\n"), (std::vector<std::string>{"x\ry"}));
  // The first call returns 4095 characters, which with the NUL fill the buffer; the next returns
  // the other 5000 - 4095 = 905 and takes the line end with it, so no empty piece comes before
  // "end".
  std::vector<std::string> pieces = readAllLines(std::string(5000, 'k') + "\nend\n");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].size(), 4095u);
  EXPECT_EQ(pieces[1].size(), 905u);
  EXPECT_EQ(pieces[2], "end");
  EXPECT_TRUE(readAllLines("").empty());

  char buf[4];
  EXPECT_EQ(readLine(buf, 0, stdin), nullptr);
  EXPECT_EQ(readLine(buf, sizeof buf, nullptr), nullptr);
}

// The lines are parsed in order into one fresh config before check runs. An empty warning is
// compared too, so a row that gives none demands silence on stderr.
struct SettingCase {
  std::vector<std::string> lines;
  std::function<bool(const ZampConfig&)> check;
  const char* what;
  // A value the keyword does not know is named, with the one a run uses.
  std::string warning = "";
};

// What an unknown value does depends on the keyword: MODE keeps the value it had, so LIST survives
// "bogus", while ZAMPTYPE goes to *.MSG even after "squish". The warning names the value in force
// afterwards.
TEST(ParseConfigLine, KeywordTable) {
  // ATTRIBUTES replaces the default 0x10009 instead of adding to it, so "P" leaves 0x1; unknown
  // letters, lower case ones included, are skipped. NOTES works one way: after NO a later YES
  // changes nothing, whereas MARKRECEIVED can be turned on again.
  const std::vector<SettingCase> cases = {
      {{"mode move"}, [](auto& c) { return c.mode == MODE_MOVE; }, "mode move"},
      {{"MODE List"}, [](auto& c) { return c.mode == MODE_LIST; }, "MODE List"},
      {{"MODE LIST", "MODE bogus"}, [](auto& c) { return c.mode == MODE_LIST; }, "unknown mode keeps",
       "Unknown value for MODE: bogus! Using List.\n"},
      {{"MODE"}, [](auto& c) { return c.mode == MODE_COPY; }, "MODE alone"},
      {{"MODE  \t "}, [](auto& c) { return c.mode == MODE_COPY; }, "MODE with blanks only"},
      {{" \t MODE LIST"}, [](auto& c) { return c.mode == MODE_LIST; }, "leading blanks"},
      {{";MODE LIST"}, [](auto& c) { return c.mode == MODE_COPY; }, "comment"},
      {{"ATTRIBUTES ps"}, [](auto& c) { return c.copyAttributes == 0; }, "lower case letters",
       "Unknown value for ATTRIBUTES: ps! Using (none).\n"},
      {{"ATTRIBUTES P"}, [](auto& c) { return c.copyAttributes == 0x1; }, "P"},
      {{"ATTRIBUTES CLPSX"}, [](auto& c) { return c.copyAttributes == 0x10109; }, "CLPS",
       "Unknown value for ATTRIBUTES: CLPSX! Using CLPS.\n"},
      {{"ATTRIBUTES P S"}, [](auto& c) { return c.copyAttributes == 0x1; }, "first word only"},
      {{}, [](auto& c) { return c.copyAttributes == 0x10009; }, "default attributes"},
      {{"MARKRECEIVED no"}, [](auto& c) { return !c.markReceived; }, "MARKRECEIVED no"},
      {{"MARKRECEIVED maybe"}, [](auto& c) { return !c.markReceived; }, "MARKRECEIVED maybe",
       "Unknown value for MARKRECEIVED: maybe! Using No.\n"},
      {{"MARKRECEIVED no", "markreceived yes"}, [](auto& c) { return c.markReceived; }, "yes"},
      {{"NOTES NO", "NOTES YES"}, [](auto& c) { return !c.addNotes; }, "notes stay off"},
      {{"SCANFROM all"}, [](auto& c) { return c.scanFrom == SCAN_FROM_ALL; }, "SCANFROM all"},
      {{"SCANFROM new"}, [](auto& c) { return c.scanFrom == SCAN_FROM_LASTREAD; }, "SCANFROM new",
       "Unknown value for SCANFROM: new! Using LastRead.\n"},
      {{"ADDAREAKLUDGE Yes"}, [](auto& c) { return c.addAreaKludge; }, "ADDAREAKLUDGE"},
      {{"ADDAREAKLUDGE on"}, [](auto& c) { return !c.addAreaKludge; }, "ADDAREAKLUDGE on",
       "Unknown value for ADDAREAKLUDGE: on! Using No.\n"},
      {{"ZAMPTYPE squish"}, [](auto& c) { return c.personalAreaType == AREA_TYPE_SQUISH; }, "squish"},
      {{"ZAMPTYPE squish", "ZAMPTYPE hudson"},
       [](auto& c) { return c.personalAreaType == AREA_TYPE_MSGDIR; }, "other type",
       "Unknown value for ZAMPTYPE: hudson! Using *.MSG.\n"},
      {{"ZAMPTYPE Jam"}, [](auto& c) { return c.personalAreaType == AREA_TYPE_JAM; }, "jam"},
      {{"ZAMPTYPE squish", "ZAMPTYPE *.msg"},
       [](auto& c) { return c.personalAreaType == AREA_TYPE_MSGDIR; }, "*.MSG"},
      {{"NOTES maybe"}, [](auto& c) { return c.addNotes; }, "NOTES maybe",
       "Unknown value for NOTES: maybe! Using Yes.\n"},
      {{"STATEDIR /var/lib/zamp/"},
       [](auto& c) { return std::string(c.stateDir) == "/var/lib/zamp"; }, "STATEDIR"},
      {{"STATEDIR /"}, [](auto& c) { return std::string(c.stateDir) == "/"; }, "STATEDIR root"},
      {{"ZAMPAREA C:\\MAIL\\ME\\"},
       [](auto& c) { return std::string(c.personalAreaPath) == "C:\\MAIL\\ME"; }, "backslash"},
      {{"ZAMPAREA /mail/me/"},
       [](auto& c) { return std::string(c.personalAreaPath) == "/mail/me"; }, "slash"},
      {{"LOG zamp.log more words"},
       [](auto& c) { return std::string(c.logPath) == "zamp.log"; }, "LOG first word"},
      {{"SquishCfg /fido/squish.cfg", "AREASBBS areas.bbs"},
       [](auto& c) {
         return std::string(c.squishCfgPath) == "/fido/squish.cfg" &&
                std::string(c.areasBbsPath) == "areas.bbs";
       },
       "paths"},
  };
  for (const SettingCase& tc : cases) {
    CaptureStderr();
    ParsedConfig p(tc.lines);
    std::string err = GetCapturedStderr();
    EXPECT_TRUE(tc.check(p.cfg)) << tc.what;
    EXPECT_EQ(err, tc.warning) << tc.what;
  }
}

// A refused line must leave nothing behind, so the log path and the name list are checked along
// with the message. With report false an unknown keyword passes in silence; without a value it
// does so even when report is true.
TEST(ParseConfigLine, Messages) {
  struct Case {
    std::string line;
    bool report;
    std::string err;
  };
  const std::string longPath(200, 'p');
  const std::vector<Case> cases = {
      {"frobnicate on", true, "Unknown keyword: FROBNICATE!\n"},
      {"frobnicate on", false, ""},
      {"MODEX LIST", true, "Unknown keyword: MODEX!\n"},
      {"frobnicate", true, ""},
      {"NAME John Doe", true, "Illegal name format in John Doe\n"},
      {"NAME \"John Doe", true, "Illegal name format in \"John Doe\n"},
      {"LOG " + longPath, true,
       "Value of LOG is longer than 199 characters, line ignored!\n"},
      {"NAME \"" + std::string(36, 'n') + "\"", true,
       "Name longer than 35 characters, line ignored: \"" + std::string(36, 'n') + "\"\n"},
  };
  for (const Case& tc : cases) {
    CaptureStderr();
    ParsedConfig p({tc.line}, tc.report);
    EXPECT_EQ(GetCapturedStderr(), tc.err) << tc.line;
    EXPECT_EQ(p.cfg.logPath[0], '\0') << tc.line;
    EXPECT_TRUE(p.names().empty()) << tc.line;
  }
  // A path of exactly 199 characters fits.
  ParsedConfig fits({"LOG " + std::string(199, 'p')});
  EXPECT_EQ(std::string(fits.cfg.logPath), std::string(199, 'p'));
}

TEST(ParseConfigLine, Names) {
  // The name is what stands between the quotes, blanks included, and text outside them is dropped:
  // x" Jo  "y gives " Jo  ". Names that differ only in case are both kept.
  ParsedConfig p({"NAME \"John Doe\" ; the sysop", "name x\" Jo  \"y", "NAME \"john doe\"",
                  "NAME \"" + std::string(35, 'm') + "\""});
  EXPECT_EQ(p.names(), (std::vector<std::string>{"John Doe", " Jo  ", "john doe",
                                                 std::string(35, 'm')}));
  ASSERT_NE(p.cfg.userNames, nullptr);
  EXPECT_EQ(p.cfg.userNames->hash, hashName("John Doe"));
  // The third entry is "john doe", so equal hashes here mean that the hash ignores case.
  EXPECT_EQ(p.cfg.userNames->hash, p.cfg.userNames->next->next->hash);
}

// A star works only at the start or the end of a pattern, and may stand for nothing. A leading one
// compares the rest with the end of the tag and makes any later star an ordinary character: *ECHO*
// wants a tag that ends in "ECHO*", which MYECHO* does and MYECHOX does not. A trailing one
// compares the start. Letter case is ignored.
TEST(AreaPatterns, Matching) {
  struct Case {
    const char* pattern;
    const char* tag;
    bool match;
  };
  const Case cases[] = {
      {"*.BAD", "FIDO.BAD", true},   {"*.BAD", "fido.bad", true},   {"*.BAD", "FIDO.BADX", false},
      {"*.BAD", "BAD", false},       {"LOCAL*", "LOCAL.TEST", true}, {"LOCAL*", "local", true},
      {"LOCAL*", "LOCA", false},     {"*ECHO*", "MYECHO*", true},   {"*ECHO*", "MYECHOX", false},
      {"FIDO", "fido", true},        {"FIDO", "FIDO.X", false},     {"A*B", "A*B", true},
      {"A*B", "AXB", false},         {"**", "X*", true},
  };
  for (const Case& tc : cases) {
    ParsedConfig p({std::string("FORCE ") + tc.pattern});
    // Stop here if the pattern was not stored: an empty list matches nothing, so the rows that
    // expect false would pass without testing anything.
    ASSERT_NE(p.cfg.forcePatterns, nullptr) << tc.pattern;
    EXPECT_EQ(matchAreaPattern(p.cfg.forcePatterns, tc.tag), tc.match)
        << tc.pattern << " vs " << tc.tag;
  }

  ParsedConfig p({"EXCLUDE *", "EXCLUDE Z*", "EXCLUDE *.BAD"});
  ASSERT_NE(p.cfg.excludePatterns, nullptr);
  EXPECT_EQ(std::string(p.cfg.excludePatterns->text), "Z*");  // "*" alone is too short
  EXPECT_TRUE(matchAreaPattern(p.cfg.excludePatterns, "NET.BAD"));  // any pattern of the list
  EXPECT_FALSE(matchAreaPattern(nullptr, "NET.BAD"));

  // Patterns are cut to 59 characters, like the tags they are compared with.
  ParsedConfig tooLong({"FORCE " + std::string(70, 'F'), "FORCE *" + std::string(70, 'S')});
  ASSERT_NE(tooLong.cfg.forcePatterns, nullptr);
  EXPECT_EQ(std::string(tooLong.cfg.forcePatterns->text), std::string(59, 'F'));
  EXPECT_TRUE(matchAreaPattern(tooLong.cfg.forcePatterns, std::string(59, 'F').c_str()));
  // The star counts towards the 59 characters, so 58 of the 70 S remain. A tag of A and 58 S ends
  // in them and matches; an uncut pattern would want 70 S and fail.
  EXPECT_TRUE(matchAreaPattern(tooLong.cfg.forcePatterns, ("A" + std::string(58, 'S')).c_str()));
}

TEST(AreaLines, EchoAreaForms) {
  CaptureStderr();
  // Some lines add no area: ONLYTAG has no path, ME and ME2 name the personal area, and LONGPATH
  // has 1 + 79 = 80 characters. The compare with ZAMPAREA ignores case, the kind of slash and a
  // slash at the end. OKPATH is also 80 characters as written, but fits once its last slash is
  // dropped. The repeated tag LOCAL makes a second entry.
  ParsedConfig p({
      "EchoArea FIDO.GENERAL C:\\MAIL\\GENERAL\\ -$ 2:250/1",
      "ECHOAREA LOCAL /mail/local",
      "ECHOAREA PT /mail/pt -$m200 -0",
      "BADAREA BAD\t/mail/bad",
      "DUPEAREA DUPES /mail/dupes -$",
      "ECHOAREA ONLYTAG",
      "ECHOAREA EARLY /mail/me -$",  // before ZAMPAREA: compared with an empty path
      "ZAMPAREA /Mail/Me/",
      "ECHOAREA ME /MAIL/ME/ -$",
      "ECHOAREA ME2 \\mail\\me",
      "ECHOAREA LOCAL /mail/local2",
      "ECHOAREA " + std::string(60, 'T') + " /mail/t",
      "ECHOAREA LONGPATH /" + std::string(79, 'p'),
      "ECHOAREA OKPATH /" + std::string(78, 'p') + "/",
  });
  std::string err = GetCapturedStderr();
  // Each entry reads tag:path:type:flags. Type 1 is *.MSG and 2 is Squish, which -$ sets with or
  // without text behind it. Flag 1 comes from -0, and a DUPEAREA gets flag 4.
  const std::vector<std::string> want = {
      "FIDO.GENERAL:C:\\MAIL\\GENERAL:2:0",
      "LOCAL:/mail/local:1:0",
      "PT:/mail/pt:2:1",
      "BAD:/mail/bad:1:0",
      "DUPES:/mail/dupes:2:4",
      "EARLY:/mail/me:2:0",
      "LOCAL:/mail/local2:1:0",
      std::string(59, 'T') + ":/mail/t:1:0",  // the tag cut to 59 characters
      "OKPATH:/" + std::string(78, 'p') + ":1:0",
  };
  EXPECT_EQ(p.areaList(), want);
  EXPECT_NE(err.find("Path of area LONGPATH longer than 79 characters"), std::string::npos) << err;
}

TEST(AreaLines, JamMarkings) {
  // The word after -b names the type and overrides an earlier -$, as MSG shows. It must stand
  // apart: -bJam does not count, so GLUED is Squish by its -$, and a -b with nothing behind it
  // leaves *.MSG. -J and -j mean JAM too. A quoted description before the tag is skipped; when its
  // quote never closes, the line adds nothing, which leaves nine areas.
  ParsedConfig p({
      "EchoArea FIDO.GENERAL /fido/jam/general -b Jam",
      "EchoArea LOWER /fido/jam/lower -b jam 2:250/1",
      "BadArea BAD /fido/jam/bad -B JAM",
      "EchoArea \"A description\" EXPORTED /fido/jam/exported -P2:250/1 -J",
      "EchoArea SMALLJ /fido/jam/smallj -j",
      "EchoArea SQ /fido/sq -b Squish",
      "EchoArea MSG /fido/msg -$ -b Msg",
      "EchoArea GLUED /fido/glued -bJam -$",
      "EchoArea LAST /fido/last -b",
      "EchoArea \"unclosed QUOTE /fido/q -J",
  });
  const std::vector<std::string> want = {
      "FIDO.GENERAL:/fido/jam/general:4:0", "LOWER:/fido/jam/lower:4:0",
      "BAD:/fido/jam/bad:4:0",              "EXPORTED:/fido/jam/exported:4:0",
      "SMALLJ:/fido/jam/smallj:4:0",        "SQ:/fido/sq:2:0",
      "MSG:/fido/msg:1:0",                  "GLUED:/fido/glued:2:0",
      "LAST:/fido/last:1:0",
  };
  EXPECT_EQ(p.areaList(), want);

  // areas.bbs: "!" before the path is a JAM base; a later line turns a known
  // *.MSG area into one, never a Squish base.
  char jam[] = "!/fido/jam/local LOCAL.JAM 2:250/1";
  char passJam[] = "#!/fido/jam/pass PASS.JAM";
  char upgrade[] = "!/fido/jam/lower2 LAST";
  char squish[] = "!/fido/sq SQ";
  ASSERT_NE(addBbsArea(p.cfg, jam), nullptr);
  ASSERT_NE(addBbsArea(p.cfg, passJam), nullptr);
  addBbsArea(p.cfg, upgrade);
  addBbsArea(p.cfg, squish);
  std::vector<std::string> list = p.areaList();
  // The nine areas above hold places 0 to 8, so the two new tags follow as 9 and 10. A known tag
  // keeps its old path: only the type of LAST goes from 1 to 4, and /fido/jam/lower2 is not used.
  EXPECT_EQ(list[8], "LAST:/fido/last:4:0");
  EXPECT_EQ(list[5], "SQ:/fido/sq:2:0");
  EXPECT_EQ(list[9], "LOCAL.JAM:/fido/jam/local:4:0");
  EXPECT_EQ(list[10], "PASS.JAM:/fido/jam/pass:4:1");
}

TEST(AreaLines, FindAreaByTag) {
  ParsedConfig p({"ECHOAREA Fido.General /a", "ECHOAREA NET /b"});
  char text[] = "FIDO.GENERAL\n";
  ScanArea* a = findAreaByTag(p.cfg.areas, text);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->path, "/a");
  char other[] = "FIDO";
  EXPECT_EQ(findAreaByTag(p.cfg.areas, other), nullptr);
}

// lookupAreaTag takes the whole config and findAreaByTag only the list, yet both must return the
// same entry: the first with that tag, even when a later one repeats it.
TEST(AreaLines, TagIndexAgreesWithTheList) {
  ParsedConfig p;
  for (int i = 0; i < 300; i++) p.parse("ECHOAREA Area." + std::to_string(i) + " /a/" + std::to_string(i));
  p.parse("ECHOAREA AREA.7 /second/7");  // a second entry: the first one is found
  char bbsLine[] = "$#/b/7 area.7";
  // AREA.7 is known, so the line adds nothing and returns the first entry with its old path. It
  // still changes that entry: $ makes it Squish and # marks it pass-through.
  EXPECT_STREQ(addBbsArea(p.cfg, bbsLine)->path, "/a/7");
  for (int i = 0; i < 300; i += 7) {
    std::string tag = "AREA." + std::to_string(i) + "\n";
    std::vector<char> a(tag.begin(), tag.end()), b(tag.begin(), tag.end());
    a.push_back('\0');
    b.push_back('\0');
    ScanArea* indexed = lookupAreaTag(p.cfg, a.data());
    ASSERT_NE(indexed, nullptr) << tag;
    EXPECT_EQ(indexed, findAreaByTag(p.cfg.areas, b.data())) << tag;
  }
  char unknown[] = "AREA.300";
  EXPECT_EQ(lookupAreaTag(p.cfg, unknown), nullptr);
  char seven[] = "area.7";
  ScanArea* area = lookupAreaTag(p.cfg, seven);
  EXPECT_EQ(area->type, AREA_TYPE_SQUISH);  // upgraded by the areas.bbs line
  EXPECT_EQ(area->flags, AREA_PASSTHRU);
  EXPECT_EQ(p.areaList().size(), 301u);
}

// Runs loadConfig on the files of a temporary node with the current
// directory set to an empty directory inside it.
struct LoadedNode {
  TempDir dir;
  ZampConfig cfg;
  std::string out, err;
  ~LoadedNode() { releaseConfig(cfg); }
  // The current directory belongs to the whole process, so it is saved and put back before the
  // caller checks anything. cwd is empty: a relative name that loadConfig does find cannot have
  // come from there. A second call reuses cfg as the first left it.
  void load(const std::string& configPath) {
    std::string cwd = dir.file("cwd");
    makeDirectory(cwd);
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(cwd);
    std::snprintf(cfg.configPath, sizeof cfg.configPath, "%s", configPath.c_str());
    CaptureStdout();
    CaptureStderr();
    loadConfig(cfg);
    out = GetCapturedStdout();
    err = GetCapturedStderr();
    std::filesystem::current_path(old);
  }
  std::vector<std::string> areaList() const {
    std::vector<std::string> list;
    for (const ScanArea* a = cfg.areas; a != nullptr; a = a->next) {
      list.push_back(std::string(a->tag) + ":" + a->path + ":" + std::to_string(a->type) + ":" +
                     std::to_string(a->flags));
    }
    return list;
  }
};

// Areas are listed in reading order: zamp.cfg, squish.cfg, areas.bbs. The patterns are applied
// after all three: EXCLUDE *.AREA stands in the first file but marks areas of the last, and OWN is
// marked by lines that come after it.
TEST(LoadConfig, AllSourcesInOrderWithPatterns) {
  LoadedNode node;
  makeDirectory(node.dir.file("sub"));
  const std::string squishCfg = node.dir.file("sub/squish.cfg");
  writeTextFile(node.dir.file("zamp.cfg"),
                "; zamp configuration\r\n"
                "NAME \"John Doe\"\r\n"
                "ZAMPAREA /x/me\r\n"
                "SQUISHCFG " + squishCfg + "\r\n"
                "AREASBBS areas.bbs\r\n"
                "ECHOAREA OWN /x/own -$\r\n"
                "EXCLUDE *.AREA\n"
                "FORCE FIDO*\n"
                "FORCE OWN\n"
                "EXCLUDE OWN\n");
  writeTextFile(squishCfg,
                "Origin 2:250/1\n"
                "EchoArea FIDO.GENERAL /x/general -$\n"
                "EchoArea DUP1 /x/d\n"
                "EchoArea DUP1 /x/d2\n"
                "NetArea NETMAIL /x/netmail\n"
                "Name \"Sq Name\"\n");
  // The first line that is not a comment is the origin line, not an area. Of the rest, the option,
  // the lone words and /x/me, the personal area, add nothing. Two lines name known tags:
  // fido.general keeps its path, and dup1 gives its # only to the first DUP1 entry. The file lies
  // beside squish.cfg, and the relative name finds it there.
  writeTextFile(node.dir.file("sub/areas.bbs"),
                "; comment\n"
                "  My BBS!  origin line\n"
                "-option\n"
                "   ab  \n"
                "$/x/general2 fido.general 2:250/1\n"
                "#$/x/pt PT.AREA\n"
                "$#/x/pt2 PT2\n"
                "/x/local LOCAL.AREA 2:250/2\n"
                "#/x/other dup1\n"
                "/x/me ME.AREA\n"
                "/x/lonely\n");
  node.load(node.dir.file("zamp.cfg"));
  EXPECT_EQ(node.out, "Reading: " + node.dir.file("zamp.cfg") + "\nReading: " + squishCfg +
                          "\nReading areas.bbs file: areas.bbs\n");
  EXPECT_EQ(node.err, "");
  // Flag 4 comes from EXCLUDE and 8 from FORCE. OWN is named by both and has 4 + 8 = 12; PT.AREA
  // has # and EXCLUDE, 1 + 4 = 5. Neither pattern takes an area off the list.
  const std::vector<std::string> want = {
      "OWN:/x/own:2:12",           "FIDO.GENERAL:/x/general:2:8", "DUP1:/x/d:1:1",
      "DUP1:/x/d2:1:0",            "PT.AREA:/x/pt:2:5",           "PT2:/x/pt2:2:1",
      "LOCAL.AREA:/x/local:1:4",
  };
  EXPECT_EQ(node.areaList(), want);
  std::vector<std::string> names;
  for (const UserName* u = node.cfg.userNames; u != nullptr; u = u->next) names.push_back(u->name);
  EXPECT_EQ(names, (std::vector<std::string>{"John Doe", "Sq Name"}));
  EXPECT_EQ(node.cfg.forcePatterns, nullptr);  // discarded after use
}

TEST(LoadConfig, MissingFiles) {
  {
    LoadedNode node;
    // Without its own file loadConfig stops at once: even the warning that no squish.cfg was
    // specified does not appear.
    node.load(node.dir.file("nope.cfg"));
    EXPECT_EQ(node.out, "");
    EXPECT_EQ(node.err, "Can't open configfile! (" + node.dir.file("nope.cfg") + "): " +
                            std::strerror(ENOENT) + "\n");
    EXPECT_EQ(node.cfg.areas, nullptr);
  }
  {
    LoadedNode node;
    writeTextFile(node.dir.file("z.cfg"), "AREASBBS " + node.dir.file("a.bbs") + "\n");
    writeTextFile(node.dir.file("a.bbs"), "origin\n/x/one ONE\n");
    node.load(node.dir.file("z.cfg"));
    EXPECT_EQ(node.err, "Warning: No squish.cfg specified!\n");
    EXPECT_EQ(node.areaList(), (std::vector<std::string>{"ONE:/x/one:1:0"}));
  }
  {
    LoadedNode node;
    // A squish.cfg that cannot be opened does not end the load; areas.bbs is tried next, and its
    // message shows the name as configured.
    writeTextFile(node.dir.file("z.cfg"),
                  "SQUISHCFG " + node.dir.file("none/squish.cfg") + "\nAREASBBS areas.bbs\n");
    node.load(node.dir.file("z.cfg"));
    const std::string missing = std::string("): ") + std::strerror(ENOENT) + "\n";
    EXPECT_EQ(node.err, "Can't open squish.cfg! (" + node.dir.file("none/squish.cfg") + missing +
                            "Can't open areas.bbs file! (areas.bbs" + missing);
  }
  {
    // A mode set before loading is not reset by it; notes are.
    LoadedNode node;
    writeTextFile(node.dir.file("z.cfg"), "SQUISHCFG x\nNOTES NO\n");
    node.cfg.mode = MODE_LIST;
    node.load(node.dir.file("z.cfg"));
    EXPECT_EQ(node.cfg.mode, MODE_LIST);
    EXPECT_FALSE(node.cfg.addNotes);
    // This file does not exist, so the values seen next come from the reset alone: it happens
    // before the file is opened, turns notes back on and empties the squish.cfg path.
    node.load(node.dir.file("nope.cfg"));
    EXPECT_TRUE(node.cfg.addNotes);
    EXPECT_EQ(node.cfg.squishCfgPath[0], '\0');
  }
}

// A value may be glued to its option or be the next argument. The last of a repeated option wins,
// a word that is no option's value is refused, and a value holds at most 199 characters.
TEST(CommandLine, Options) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string configPath;
    std::string echotossPath;
  };
  // The paths of a row count only when ok is true; after a refusal they are not compared.
  const std::vector<Case> cases = {
      {{}, true, "zamp.cfg", ""},
      {{"-Cx.cfg"}, true, "x.cfg", ""},
      {{"-cx.cfg"}, true, "x.cfg", ""},
#ifdef _WIN32
      {{"/Cx.cfg"}, true, "x.cfg", ""},
      {{"/cx.cfg"}, true, "x.cfg", ""},
#else
      // Only "-" starts an option: an absolute path is never one.
      {{"/Cx.cfg"}, false, "zamp.cfg", ""},
      {{"-C/fido/zamp.cfg"}, true, "/fido/zamp.cfg", ""},
      {{"-C", "/fido/zamp.cfg", "-F", "/fido/echotoss.log"}, true, "/fido/zamp.cfg",
       "/fido/echotoss.log"},
#endif
      {{"-C"}, true, "", ""},
      {{"-C", "x.cfg"}, true, "x.cfg", ""},
      {{"-C", "-Fe.log"}, true, "", "e.log"},  // an option is not a value
      {{"-C", "x.cfg", "y.cfg"}, false, "", ""},
      {{"-F"}, true, "zamp.cfg", ""},
      {{"-Fa.log", "-fb.log", "-Cy"}, true, "y", "b.log"},
      {{"-X"}, false, "zamp.cfg", ""},
      {{"x.cfg"}, false, "zamp.cfg", ""},
      {{"-"}, false, "zamp.cfg", ""},
      {{"-C" + std::string(199, 'c')}, true, std::string(199, 'c'), ""},
      {{"-C" + std::string(200, 'c')}, false, "zamp.cfg", ""},
  };
  // Help asked for anywhere on the line, whatever else is there.
  for (const char* help : {"-h", "-?", "--help", "/?"}) {
    ZampConfig cfg;
    std::string arg = help;
    // The option in front must not hide the request: HELP is returned although -Cx is valid. /?
    // counts on every platform, even where / starts no other option.
    std::vector<char*> argv = {const_cast<char*>("zamp"), const_cast<char*>("-Cx"), arg.data()};
    EXPECT_EQ(parseCommandLine(cfg, 3, argv.data()), CommandLine::HELP) << help;
  }
  for (const Case& tc : cases) {
    ZampConfig cfg;
    std::vector<std::string> copies = tc.args;
    std::vector<char*> argv = {const_cast<char*>("zamp")};
    for (std::string& a : copies) argv.push_back(a.data());
    CaptureStderr();
    bool ok =
        parseCommandLine(cfg, static_cast<int>(argv.size()), argv.data()) == CommandLine::RUN;
    GetCapturedStderr();
    std::string what = tc.args.empty() ? "(none)" : tc.args[0];
    EXPECT_EQ(ok, tc.ok) << what;
    if (ok) {
      EXPECT_EQ(cfg.configPath, tc.configPath) << what;
      EXPECT_EQ(cfg.echotossPath, tc.echotossPath) << what;
    }
  }
}

}  // namespace
