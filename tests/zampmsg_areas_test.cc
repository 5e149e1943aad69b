// "zampmsg areas": the setup check that reads a node's configuration with
// the tool's own code and reports what a run would use and what is wrong.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "src/api.h"
#include "tests/support/app_testutil.h"
#include "tests/support/testutil.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The printed line of an area: the one that starts with its tag and a blank.
std::string areaLine(const std::string& out, const std::string& tag) {
  size_t at = out.find("\n" + tag + " ");
  if (at == std::string::npos) return "";
  return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

// Blank-separated words of a line.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
    size_t end = line.find(' ', at);
    out.push_back(line.substr(at, end == std::string::npos ? end : end - at));
    at = end;
  }
  return out;
}

class AreasCheck : public NodeTest {
 protected:
  RunResult areas(const std::vector<std::string>& args) {
    return runProgramIn("zampmsg", dir.path(), args);
  }
};

// A node with every kind of area a sysop meets: fine ones (one of them
// empty, one not yet made by the tosser) and broken ones. Each line shows
// the area's state; the broken scanned areas are listed as problems and the
// exit status is 1. Areas that are never scanned cause no problem.
TEST_F(AreasCheck, NodeWithEveryKindOfProblem) {
  TestMessage m;
  m.to = "John Doe";
  ASSERT_TRUE(addMessages(path("good"), AREA_TYPE_SQUISH, {m, m}));
  ASSERT_TRUE(addMessages(path("net"), AREA_TYPE_MSGDIR, {m}));
  ASSERT_TRUE(addMessages(path("empty"), AREA_TYPE_SQUISH, {}));
  ASSERT_TRUE(addMessages(path("noindex"), AREA_TYPE_SQUISH, {m}));
  ASSERT_EQ(unlink(path("noindex.sqi").c_str()), 0);
  writeTextFile(path("cut.sqd"), "too short");
  writeTextFile(path("cut.sqi"), "");
  writeTextFile(path("afile"), "not a directory");
  writeTextFile(path("squish.cfg"),
                "EchoArea GOOD " + path("good") + " -$\n" +            //
                "EchoArea EMPTY " + path("empty") + " -$\n" +          //
                "EchoArea NEW " + path("new") + " -$\n" +              // no base yet
                "EchoArea NOINDEX " + path("noindex") + " -$\n" +      //
                "EchoArea CUT " + path("cut") + " -$\n" +              //
                "EchoArea NODIR " + path("nodir/base") + " -$\n" +     //
                "EchoArea WRONGPATH " + path("wrong") + "\n" +         // *.MSG
                "EchoArea AFILE " + path("afile") + "\n" +             //
                "EchoArea PASS " + path("nowhere/pass") + " -$ -0\n" +  // never scanned
                "DupeArea DUPES " + path("nowhere/dupes") + " -$\n");
  writeTextFile(path("areas.bbs"), "origin\n" + path("net") + " NET\n");
  writeTextFile(path("zamp.cfg"), "NAME \"John Doe\"\nSQUISHCFG " + path("squish.cfg") +
                                      "\nAREASBBS " + path("areas.bbs") + "\nZAMPAREA " +
                                      path("afile/me") + "\nBOGUS word\n");

  RunResult r = areas({"areas", "-C", path("zamp.cfg")});
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "Unknown keyword: BOGUS!\n");  // the warnings a run would give
  EXPECT_TRUE(contains(r.out, "Reading: " + path("zamp.cfg") + "\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Names:          \"John Doe\"\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Personal area:  *.MSG " + path("afile/me") + " (" +
                                  path("afile/me") + "), missing and cannot be made\n"))
      << r.out;

  struct Want {
    const char* tag;
    std::vector<std::string> columns;  // type, exists, read, write, messages, scan
  };
  const Want want[] = {
      {"GOOD", {"Squish", "yes", "yes", "yes", "2", "scanned"}},
      {"EMPTY", {"Squish", "yes", "yes", "yes", "0", "scanned"}},
      {"NEW", {"Squish", "no", "base", "-", "yes", "-", "scanned"}},
      {"NOINDEX", {"Squish", "yes", "no", "no", "-", "scanned"}},
      {"CUT", {"Squish", "yes", "yes", "yes", "-", "scanned"}},
      {"NODIR", {"Squish", "no", "-", "no", "-", "scanned"}},
      {"WRONGPATH", {"*.MSG", "no", "-", "no", "-", "scanned"}},
      {"AFILE", {"*.MSG", "no", "-", "no", "-", "scanned"}},
      {"PASS", {"Squish", "no", "-", "no", "-", "passthru"}},
      {"DUPES", {"Squish", "no", "-", "no", "-", "excluded"}},
      {"NET", {"*.MSG", "yes", "yes", "yes", "1", "scanned"}},
  };
  for (const Want& w : want) {
    std::vector<std::string> got = words(areaLine(r.out, w.tag));
    ASSERT_EQ(got.size(), w.columns.size() + 2) << w.tag << "\n" << r.out;
    EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end() - 1), w.columns) << w.tag;
  }

  const char* problems[] = {
      "the personal area does not exist and cannot be made",
      "NOINDEX: the index (.sqi) is missing",
      "CUT: the base header cannot be read",
      "NODIR: its directory does not exist",
      "WRONGPATH: the directory does not exist",
      "AFILE: it is a file, not a directory",
      "Unknown keyword: BOGUS!",
  };
  EXPECT_TRUE(contains(r.out, "\n7 problems:\n")) << r.out;
  for (const char* p : problems) EXPECT_TRUE(contains(r.out, p)) << p << "\n" << r.out;
  for (const char* fine : {"GOOD:", "EMPTY:", "NEW:", "PASS:", "DUPES:", "NET:"}) {
    EXPECT_FALSE(contains(r.out, fine)) << fine << "\n" << r.out;
  }
#ifdef _WIN32
  const bool modesHold = true;  // the read-only attribute binds every user
#else
  const bool modesHold = geteuid() != 0;  // root reads and writes whatever the modes say
#endif
  if (modesHold) {
    std::filesystem::permissions(path("good.sqd"), std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::others_read);
    RunResult ro = areas({"areas", "-C" + path("zamp.cfg")});
    EXPECT_TRUE(contains(ro.out, "GOOD: cannot be written, so its mail cannot be marked received"))
        << ro.out;
  }
}

// A sound node: exit 0; with echotoss.log the areas it does not name are
// "not scanned" and unknown tags are reported as a run reports them.
// Without a configuration, names or personal area, the check says so.
TEST_F(AreasCheck, SoundNodeEchotossAndMissingSettings) {
  TestMessage m;
  m.to = "John Doe";
  ASSERT_TRUE(addMessages(path("a"), AREA_TYPE_SQUISH, {m}));
  ASSERT_TRUE(addMessages(path("b"), AREA_TYPE_MSGDIR, {m}));
  writeTextFile(path("zamp.cfg"), "NAME \"John Doe\"\nZAMPAREA me\nZAMPTYPE Squish\n"
                                  "ECHOAREA AREA.A a -$\nECHOAREA AREA.B b\nEXCLUDE *.C\n");
  writeTextFile(path("echotoss.log"), "AREA.B\nNO.SUCH\n");

  RunResult r = areas({"areas"});  // zamp.cfg in the working directory
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "Warning: No squish.cfg specified!\n");
  EXPECT_TRUE(contains(r.out, "Personal area:  Squish me (" + path("me") +
                                  "), missing, made by the first run\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "\nNo problems found.\n")) << r.out;
  EXPECT_EQ(words(areaLine(r.out, "AREA.A")).back(), path("a"));

  r = areas({"areas", "--echotoss", "echotoss.log"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_TRUE(contains(r.out, "Unknown area: NO.SUCH\n")) << r.out;
  EXPECT_TRUE(contains(areaLine(r.out, "AREA.A"), " not scanned ")) << r.out;
  EXPECT_TRUE(contains(areaLine(r.out, "AREA.B"), " scanned ")) << r.out;

  writeTextFile(path("zamp.cfg"), "ECHOAREA AREA.A a -$\n");
  r = areas({"areas"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(contains(r.out, "no NAME is given")) << r.out;
  EXPECT_TRUE(contains(r.out, "no personal area (ZAMPAREA) is given")) << r.out;

  r = areas({"areas", "-C", "missing.cfg"});
  EXPECT_EQ(r.exitStatus, 1);
  const std::string cannot = std::string("Can't open configfile! (missing.cfg): ") +
                             std::strerror(ENOENT);
  EXPECT_EQ(r.err, cannot + "\n");
  EXPECT_TRUE(contains(r.out, "\n  " + cannot + "\n")) << r.out;

  r = areas({"list", "x", "-C", "zamp.cfg"});
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_TRUE(contains(r.err, "option '-C' belongs to 'areas'")) << r.err;
}

}  // namespace
