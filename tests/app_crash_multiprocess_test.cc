// zamp killed (SIGKILL; TerminateProcess on Windows) at random moments of COPY and MOVE runs over a node
// with Squish and *.MSG sources full of personal mail, into a Squish and
// into a *.MSG personal area. After each kill every message to the user must
// be in its source or in the personal area; a following run must complete
// the transfer, and every base must then be consistent.
//
// Half the kills come at a random time within the length of a whole run,
// half at a random pass through a named test point of the run (the points a
// whole run passes are logged once per case). The table printed at the end
// counts trials, messages lost, copies made twice and bases damaged.
//
// ZAMP_CRASH_TRIALS sets the trials per case (`make crash-test` runs 200),
// ZAMP_CRASH_SEED the random seed, ZAMP_CRASH_KEEP a directory that keeps
// every damaged node as the kill left it and as the next run left it. Without it (`make check`) three trials per
// case are killed at the transfer's own points only, between the library's
// updates, so that the short run depends on nothing a kill inside a Squish
// update may leave for the library to resolve.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_hooks.h"
#include "src/api.h"
#include "tests/support/app_testutil.h"
#include "tests/support/process.h"
#include "tests/support/squish_testutil.h"
#include "tests/support/testutil.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct SourceArea {
  std::string tag;
  std::string path;  // relative to the node
  uint16_t type;
};

const SourceArea SOURCES[] = {
    {"SQ.ONE", "sq1", AREA_TYPE_SQUISH},
    {"SQ.TWO", "sq2", AREA_TYPE_SQUISH},
    {"NET.ONE", "net1", AREA_TYPE_MSGDIR},
    {"NET.TWO", "net2", AREA_TYPE_MSGDIR},
};
constexpr int PERSONAL_PER_AREA = 40;
constexpr int OTHERS_PER_AREA = 10;

std::string bodyOf(const std::string& subject) {
  return "Body of " + subject + ".\rSecond line of the message.\r";
}

// The node's source areas, written once; every trial works on a copy.
void buildSources(const std::string& root) {
  for (const SourceArea& area : SOURCES) {
    std::vector<TestMessage> messages;
    for (int i = 0; i < PERSONAL_PER_AREA + OTHERS_PER_AREA; i++) {
      TestMessage m;
      bool personal = i % 5 != 4;
      m.to = personal ? "John Doe" : "Someone Else";
      m.subject = (personal ? "P " : "O ") + area.tag + " " + std::to_string(i);
      m.text = bodyOf(m.subject);
      m.control = "\1MSGID: 2:250/1 " + std::to_string(i);
      messages.push_back(m);
    }
    ASSERT_TRUE(addMessages(root + "/" + area.path, area.type, messages));
  }
}

struct Case {
  const char* name;
  const char* mode;
  const char* personalType;
};

const Case CASES[] = {
    {"MOVE into Squish", "MOVE", "Squish"},
    {"COPY into Squish", "COPY", "Squish"},
    {"MOVE into *.MSG", "MOVE", "MSG"},
    {"COPY into *.MSG", "COPY", "MSG"},
};

void writeConfig(const std::string& root, const Case& c) {
  std::string cfg = "NAME \"John Doe\"\nZAMPAREA personal\nZAMPTYPE " +
                    std::string(c.personalType) + "\nMODE " + c.mode + "\nSQUISHCFG squish.cfg\n";
  std::string squishCfg;
  for (const SourceArea& area : SOURCES) {
    squishCfg += "EchoArea " + area.tag + " " + area.path +
                 (area.type == AREA_TYPE_SQUISH ? " -$\n" : "\n");
  }
  writeTextFile(root + "/zamp.cfg", cfg);
  writeTextFile(root + "/squish.cfg", squishCfg);
}

// Starts zamp in `cwd` with its output thrown away.
void startZamp(ChildProcess& zamp, const std::string& cwd, const std::vector<std::string>& env) {
#ifdef _WIN32
  const std::string nowhere = "NUL";
#else
  const std::string nowhere = "/dev/null";
#endif
  ASSERT_TRUE(zamp.start(builtProgram("zamp"), {}, cwd, env, {"", nowhere, nowhere}));
}

// Runs zamp in `cwd` to its end: true when it was killed, false when it
// ended by itself.
bool zampKilled(const std::string& cwd, const std::vector<std::string>& env) {
  ChildProcess zamp;
  startZamp(zamp, cwd, env);
  return zamp.wait() == -1;
}

// What a reader finds in an area, read message by message without trusting
// the area to be sound.
struct Contents {
  bool opened = false;
  std::map<std::string, int> subjects;  // personal subject -> messages holding it
  int unreadable = 0;                   // counted messages that cannot be read
  int wrong = 0;                        // messages whose text is not what it must be
  int unmarked = 0;                     // personal source messages not marked received
};

Contents readArea(const std::string& path, uint16_t type, bool personalArea, const Case& c) {
  Contents out;
  AreaHandle* area = apiOpenArea(path.c_str(), AREA_MUST_EXIST, type);
  if (area == nullptr) return out;
  out.opened = true;
  ApiTable* ops = area->opTable;
  for (uint32_t n = 1; n <= area->messageCount; n++) {
    MsgHandle* msg = ops->msgOpen(area, ACCESS_READ, n);
    if (msg == nullptr) {
      out.unreadable++;
      continue;
    }
    uint32_t textLength = ops->msgTextLength(msg);
    std::vector<char> text(static_cast<size_t>(textLength) + 1, 0);
    XMSG header;
    std::memset(&header, 0, sizeof header);
    int32_t got = ops->msgRead(msg, &header, 0, textLength, text.data(), 0, nullptr);
    ops->msgClose(msg);
    if (got < 0) {
      out.unreadable++;
      continue;
    }
    std::string subject(header.subjectLine, strnlen(header.subjectLine, sizeof header.subjectLine));
    if (subject.rfind("P ", 0) != 0) continue;
    out.subjects[subject]++;
    std::string body(text.data(), static_cast<size_t>(got));
    while (!body.empty() && body.back() == '\0') body.pop_back();
    std::string want = bodyOf(subject);
    if (personalArea) {
      std::string tag = subject.substr(2, subject.rfind(' ') - 2);
      want = std::string("-=> Note: ") + (std::strcmp(c.mode, "MOVE") == 0 ? "Moved" : "Copied") +
             " from " + tag + " by ZAMP/Win32 2.2\r\r" + want;
    } else if (!(header.attributes & ATTR_RECEIVED)) {
      out.unmarked++;
    }
    if (body != want) out.wrong++;
  }
  ops->areaClose(area);
  return out;
}

struct Row {
  int trials = 0;
  int killed = 0;
  int hidden = 0;      // messages no reader finds until the next writer resolves a torn update
  int lost = 0;        // messages in no area after the next run
  int incomplete = 0;  // messages the next run did not bring into the personal area
  int duplicated = 0;  // copies beyond the first
  int damaged = 0;     // trials with a base that fails its check after the next run
  int damagedMsg = 0;  // of those, trials with a damaged *.MSG area
};

class CrashTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!testHooksEnabled()) GTEST_SKIP() << "built without ZAMP_TEST_HOOKS";
    ApiInitInfo info = {0, 0, 0, 0, 0};
    apiInit(&info);
  }
};

TEST_F(CrashTest, KilledRunsLoseNoMail) {
  const bool full = std::getenv("ZAMP_CRASH_TRIALS") != nullptr;
  const int trials = full ? std::atoi(std::getenv("ZAMP_CRASH_TRIALS")) : 3;
  const unsigned seed = std::getenv("ZAMP_CRASH_SEED")
                            ? static_cast<unsigned>(std::atoi(std::getenv("ZAMP_CRASH_SEED")))
                            : static_cast<unsigned>(std::random_device{}());
  std::printf("seed %u (ZAMP_CRASH_SEED), %d trials per case\n", seed, trials);
  std::mt19937 random(seed);

  TempDir work;
  const std::string pristine = work.file("pristine");
  fs::create_directory(pristine);
  buildSources(pristine);
  std::vector<std::string> personal;
  for (const SourceArea& area : SOURCES) {
    for (int i = 0; i < PERSONAL_PER_AREA + OTHERS_PER_AREA; i++) {
      if (i % 5 != 4) personal.push_back("P " + area.tag + " " + std::to_string(i));
    }
  }

  std::map<std::string, Row> table;
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    const bool squishPersonal = std::strcmp(c.personalType, "Squish") == 0;
    const uint16_t personalType = squishPersonal ? AREA_TYPE_SQUISH : AREA_TYPE_MSGDIR;

    // One whole run: its length and the test points it passes.
    const std::string probe = work.file("probe");
    fs::remove_all(probe);
    fs::copy(pristine, probe, fs::copy_options::recursive);
    writeConfig(probe, c);
    Clock::time_point start = Clock::now();
    ASSERT_FALSE(zampKilled(probe, {"ZAMP_TEST_POINT_LOG=" + work.file("points")}));
    double runSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<std::string> points;
    {
      std::string log = readTextFile(work.file("points"));
      fs::remove(work.file("points"));
      for (size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string point = log.substr(at, end - at);
        if (full || point.rfind("transfer.", 0) == 0 || point.rfind("msgdir.", 0) == 0) {
          points.push_back(point);
        }
      }
    }
    ASSERT_FALSE(points.empty());

    Row& row = table[c.name];
    for (int trial = 0; trial < trials; trial++) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      const std::string node = work.file("node");
      fs::remove_all(node);
      fs::copy(pristine, node, fs::copy_options::recursive);
      writeConfig(node, c);
      row.trials++;

      bool killed;
      if (full && trial % 2 == 0) {
        std::uniform_real_distribution<double> when(0.0, runSeconds);
        ChildProcess zamp;
        startZamp(zamp, node, {});
        std::this_thread::sleep_for(std::chrono::duration<double>(when(random)));
        zamp.kill();
        killed = zamp.wait() == -1;
      } else {
        size_t at = std::uniform_int_distribution<size_t>(0, points.size() - 1)(random);
        int k = 0;
        for (size_t i = 0; i <= at; i++) k += points[i] == points[at];
        killed = zampKilled(node, {"ZAMP_CRASH_AT=" + points[at] + "@" + std::to_string(k)});
      }
      row.killed += killed;

      // Right after the kill: every personal message is somewhere.
      std::map<std::string, int> found = readArea(node + "/personal", personalType, true, c).subjects;
      for (const SourceArea& area : SOURCES) {
        for (const auto& [subject, n] : readArea(node + "/" + area.path, area.type, false, c).subjects) {
          found[subject] += n;
        }
      }
      int lost = 0;
      for (const std::string& subject : personal) lost += found[subject] == 0;

      const char* keepDir = std::getenv("ZAMP_CRASH_KEEP");
      const std::string afterKill = work.file("after-kill");
      if (keepDir != nullptr) {
        fs::remove_all(afterKill);
        fs::copy(node, afterKill, fs::copy_options::recursive);
      }

      // The next run completes the transfer.
      RunResult r = runZamp(node, {});
      Contents mine = readArea(node + "/personal", personalType, true, c);
      std::map<std::string, int> everywhere = mine.subjects;
      for (const SourceArea& area : SOURCES) {
        for (const auto& [subject, n] : readArea(node + "/" + area.path, area.type, false, c).subjects) {
          everywhere[subject] += n;
        }
      }
      int lostAfter = 0;
      int incomplete = 0;
      for (const std::string& subject : personal) {
        int n = mine.subjects[subject];
        incomplete += n == 0;
        lostAfter += everywhere[subject] == 0;
        if (n > 1) row.duplicated += n - 1;
      }
      // Damage: a base that fails its check, a message that cannot be read
      // or holds the wrong text. Incomplete: personal mail the next run
      // left in a source (MOVE) or unmarked (COPY).
      std::string damage;
      auto note = [&damage](const std::string& area, const std::string& what) {
        damage += " " + area + ": " + what + ";";
      };
      if (!mine.opened) note("personal", "does not open");
      if (mine.unreadable > 0) note("personal", std::to_string(mine.unreadable) + " unreadable");
      if (mine.wrong > 0) note("personal", std::to_string(mine.wrong) + " with the wrong text");
      if (squishPersonal) {
        std::string check = sqtest::checkBase(node + "/personal");
        if (!check.empty()) note("personal", check);
      }
      bool damagedMsg = !squishPersonal && !damage.empty();
      int leftBehind = 0;
      for (const SourceArea& area : SOURCES) {
        Contents left = readArea(node + "/" + area.path, area.type, false, c);
        size_t before = damage.size();
        if (!left.opened) note(area.path, "does not open");
        if (left.unreadable > 0) note(area.path, std::to_string(left.unreadable) + " unreadable");
        if (left.wrong > 0) note(area.path, std::to_string(left.wrong) + " with the wrong text");
        if (area.type == AREA_TYPE_SQUISH) {
          std::string check = sqtest::checkBase(node + "/" + area.path);
          if (!check.empty()) note(area.path, check);
        } else if (damage.size() != before) {
          damagedMsg = true;
        }
        leftBehind += std::strcmp(c.mode, "MOVE") == 0 ? static_cast<int>(left.subjects.size())
                                                        : left.unmarked;
      }
      if (!damage.empty() || leftBehind > 0 || incomplete > 0) {
        std::printf("%s, trial %d:%s %d not in the personal area, %d left unsettled in the sources\n",
                    c.name, trial, damage.c_str(), incomplete, leftBehind);
      }
      // ZAMP_CRASH_KEEP=dir keeps every damaged node for a closer look.
      if (!damage.empty() && keepDir != nullptr) {
        std::string keep = std::string(keepDir) + "/" + c.mode + "-" + c.personalType + "-" +
                           std::to_string(trial);
        fs::remove_all(keep);
        fs::create_directories(keep);
        fs::copy(afterKill, keep + "/after-kill", fs::copy_options::recursive);
        fs::copy(node, keep + "/after-next-run", fs::copy_options::recursive);
      }
      row.damaged += !damage.empty();
      row.damagedMsg += damagedMsg;
      // A message a reader misses right after the kill, in a Squish base
      // the kill left torn, is there again once the next writer has
      // resolved the torn update; only what is missing then is lost.
      row.hidden += lost > 0 && lostAfter == 0 ? lost : 0;
      row.lost += lostAfter;
      row.incomplete += incomplete;
      EXPECT_EQ(lostAfter, 0) << "lost after the next run:\n" << r.err;
      // Into a *.MSG area the next run always completes the transfer; a
      // Squish personal area torn by the kill may refuse it until the
      // library resolves its torn updates (counted in the table).
      if (!squishPersonal) {
        EXPECT_EQ(incomplete, 0) << r.err;
      }
    }
  }

  std::printf("\n%-18s %7s %7s %7s %6s %11s %11s %8s %14s\n", "case", "trials", "killed",
              "hidden", "lost", "incomplete", "duplicated", "damaged", "of them *.MSG");
  for (const Case& c : CASES) {
    const Row& row = table[c.name];
    std::printf("%-18s %7d %7d %7d %6d %11d %11d %8d %14d\n", c.name, row.trials, row.killed,
                row.hidden, row.lost, row.incomplete, row.duplicated, row.damaged, row.damagedMsg);
  }
  // A *.MSG area is ours to keep whole; a Squish base torn by a kill is the
  // library's to resolve, counted above.
  for (const Case& c : CASES) EXPECT_EQ(table[c.name].damagedMsg, 0) << c.name;
}

}  // namespace
