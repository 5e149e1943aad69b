// Writers and killers of a Squish base killed (SIGKILL) at random moments of
// their posts and kills, with and without areaLock: at a named point between
// two writes of an update, or after a random delay. After each kill a reader
// that opens the base first must find every counted message readable, the
// next writer must get on with its own post, the base's files must agree
// with one another afterwards, every post the dead process saw succeed must
// be there once, and every message it was not killing must still be there.
//
// ZAMP_CRASH_TRIALS=n sets the trials of each kind (default 12) and the
// counts are printed; `make squish-crash` runs the long version.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/test_hooks.h"
#include "tests/support/other_program.h"
#include "tests/support/squish_testutil.h"

using namespace sqtest;

namespace {

constexpr int INITIAL = 20;
constexpr int POSTS = 8;
constexpr int KILLS = 6;

int trials() {
  const char* text = std::getenv("ZAMP_CRASH_TRIALS");
  int n = text != nullptr ? std::atoi(text) : 12;
  return n > 0 ? n : 1;
}

// The points between the writes of a post's update, and the end of a write.
const char* const kPoints[] = {"sq.create.afterFrame", "sq.create.afterIndex",
                               "sq.create.afterLink", "sq.write.afterUpdate"};

const char* const kKillPoints[] = {"sq.kill.afterIntent",     "sq.kill.afterRelink",
                                   "sq.kill.afterIndexShift", "sq.kill.afterFree",
                                   "sq.create.afterIntent",   "sq.create.afterIndex",
                                   "sq.create.afterLink",     "sq.write.afterUpdate"};

struct CrashAt {
  const char* point;
  int hit;
};

void dieAt(const char* name, void* context) {
  auto* at = static_cast<CrashAt*>(context);
  if (std::string(name) == at->point && --at->hit == 0) kill(getpid(), SIGKILL);
}

// The writer: posts POSTS messages, logging each one the library reported
// written ("ok TOKEN") and each one it is about to write ("try TOKEN").
[[noreturn]] void writer(const std::string& base, const std::string& log, bool lock,
                         CrashAt* at) {
  if (at != nullptr) setTestPointCallback(dieAt, at);
  AreaHandle* area = nullptr;
  for (int attempt = 0; attempt < 200 && area == nullptr; ++attempt) {
    area = openBase(base, AREA_MUST_EXIST);
    if (area == nullptr) usleep(10000);
  }
  if (area == nullptr) _exit(1);
  if (lock && area->opTable->areaLock(area) != 0) _exit(1);
  for (int j = 0; j < POSTS; ++j) {
    std::string text = "p" + std::to_string(j);
    {
      std::ofstream out(log, std::ios::app);
      out << "try " << text << "\n";
    }
    if (postMessage(area, "Crash", text) == 0) _exit(1);
    std::ofstream out(log, std::ios::app);
    out << "ok " << text << "\n";
  }
  if (lock) area->opTable->areaUnlock(area);
  _exit(area->opTable->areaClose(area) == 0 ? 0 : 1);
}

// The killer: kills KILLS messages, logging each one it is about to kill
// ("gone TEXT" before, "killed TEXT" after the library reported it).
[[noreturn]] void killer(const std::string& base, const std::string& log, bool lock,
                         CrashAt* at, unsigned seed) {
  if (at != nullptr) setTestPointCallback(dieAt, at);
  AreaHandle* area = nullptr;
  for (int attempt = 0; attempt < 200 && area == nullptr; ++attempt) {
    area = openBase(base, AREA_MUST_EXIST);
    if (area == nullptr) usleep(10000);
  }
  if (area == nullptr) _exit(1);
  if (lock && area->opTable->areaLock(area) != 0) _exit(1);
  for (int k = 0; k < KILLS; ++k) {
    seed = seed * 1103515245u + 12345u;
    uint32_t n = 1 + (seed >> 8) % area->messageCount;
    ReadBack rb = readMessage(area, n);
    if (!rb.opened) _exit(1);
    {
      std::ofstream out(log, std::ios::app);
      out << "gone " << rb.text << "\n";
    }
    if (area->opTable->msgKill(area, n) != 0) _exit(1);
    std::ofstream out(log, std::ios::app);
    out << "killed " << rb.text << "\n";
    // A post now and then, so that freed frames are reused too.
    if (k % 2 == 1) {
      {
        std::ofstream tryOut(log, std::ios::app);
        tryOut << "try q" << k << "\n";
      }
      if (postMessage(area, "Crash", "q" + std::to_string(k)) == 0) _exit(1);
      std::ofstream okOut(log, std::ios::app);
      okOut << "ok q" << k << "\n";
    }
  }
  if (lock) area->opTable->areaUnlock(area);
  _exit(area->opTable->areaClose(area) == 0 ? 0 : 1);
}

struct Counts {
  int trials = 0, killed = 0, midPost = 0, committedChecked = 0, repaired = 0;
};

void oneTrial(bool lock, bool killing, int variant, unsigned* seed, Counts* counts) {
  TempDir dir;
  std::string base = dir.file("crash");
  std::string log = dir.file("log");
  AreaHandle* area = openBase(base);
  ASSERT_NE(area, nullptr);
  for (int i = 0; i < INITIAL; ++i) ASSERT_NE(postMessage(area, "Crash", "i" + std::to_string(i)), 0u);
  ASSERT_EQ(area->opTable->areaClose(area), 0);

  *seed = *seed * 1103515245u + 12345u;
  CrashAt at{nullptr, 0};
  int points = killing ? static_cast<int>(std::size(kKillPoints)) : static_cast<int>(std::size(kPoints));
  bool timed = variant >= points;
  if (!timed) {
    at = CrashAt{killing ? kKillPoints[variant] : kPoints[variant],
                 1 + static_cast<int>((*seed >> 8) % (killing ? KILLS / 2 : POSTS))};
    // Posts between the kills reuse freed frames: stop at one of those.
  }
  pid_t pid = fork();
  if (pid == 0 && killing) killer(base, log, lock, timed ? nullptr : &at, *seed);
  if (pid == 0) writer(base, log, lock, timed ? nullptr : &at);
  if (timed) {
    usleep(200 + (*seed >> 8) % 4000);
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ++counts->trials;
  bool killed = WIFSIGNALED(status);
  if (killed) ++counts->killed;
  if (!killed) {
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::set<std::string> committed, tried, gone, killedOnes;
  for (int i = 0; i < INITIAL; ++i) committed.insert("i" + std::to_string(i));
  std::ifstream in(log);
  std::string what, text;
  std::string last;
  while (in >> what >> text) {
    if (what == "ok") committed.insert(text);
    if (what == "try") tried.insert(text);
    if (what == "gone") gone.insert(text);
    if (what == "killed") killedOnes.insert(text);
    last = what;
  }
  if (killed && (last == "try" || last == "gone")) ++counts->midPost;

  // A kill cut short after its first reachable write is named by check.
  if (killed && !timed && std::string(at.point) == "sq.kill.afterRelink") {
    std::string command = std::string(ZAMP_BINARY_DIR) + "/zampmsg check " + base;
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string report;
    char line[512];
    while (std::fgets(line, sizeof line, out) != nullptr) report += line;
    EXPECT_NE(pclose(out), 0);
    EXPECT_NE(report.find("an update was cut short: a kill of message"), std::string::npos)
        << report;
  }
  // repair rebuilds a copy of whatever state the dead process left into a
  // consistent base that keeps every committed message.
  if (killed && (timed || variant % 2 == 1)) {
    std::string copy = dir.file("copy");
    for (const char* ext : {".sqd", ".sqi"}) {
      writeFileBytes(copy + ext, readFileBytes(base + ext));
    }
    std::string command = std::string(ZAMP_BINARY_DIR) + "/zampmsg repair " + copy + " >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(checkBase(copy), "") << "repair after " << (timed ? "a timed kill" : at.point);
    AreaHandle* repaired = openBase(copy, AREA_MUST_EXIST);
    ASSERT_NE(repaired, nullptr);
    std::set<std::string> texts;
    for (uint32_t n = 1; n <= repaired->messageCount; ++n) texts.insert(readMessage(repaired, n).text);
    EXPECT_EQ(repaired->opTable->areaClose(repaired), 0);
    for (const std::string& t : committed) {
      if (!killedOnes.count(t) && !gone.count(t)) {
        EXPECT_TRUE(texts.count(t)) << "repair lost " << t;
      }
    }
    ++counts->repaired;
  }
  // A reader that comes first finds every counted message readable: it
  // may be the only program to open the base for a while.
  area = openBase(base, AREA_MUST_EXIST);
  ASSERT_NE(area, nullptr) << apiErrorName(apiError);
  for (uint32_t n = 1; n <= area->messageCount; ++n) {
    EXPECT_TRUE(readMessage(area, n).opened) << "reader, message " << n << " after "
                                             << (timed ? "a timed kill" : at.point);
  }
  EXPECT_EQ(area->opTable->areaClose(area), 0);
  // The next writer goes on: its post succeeds and the base is whole.
  area = openBase(base, AREA_MUST_EXIST);
  ASSERT_NE(area, nullptr) << apiErrorName(apiError);
  EXPECT_NE(postMessage(area, "Next", "next"), 0u) << apiErrorName(apiError);
  EXPECT_EQ(checkBase(base), "") << (timed ? "timed kill" : at.point);
  std::map<std::string, int> present;
  for (uint32_t n = 1; n <= area->messageCount; ++n) {
    ReadBack rb = readMessage(area, n);
    EXPECT_TRUE(rb.opened) << n;
    present[rb.text]++;
  }
  EXPECT_EQ(area->opTable->areaClose(area), 0);
  for (const std::string& t : committed) {
    if (killedOnes.count(t)) {
      EXPECT_EQ(present[t], 0) << "killed " << t;
    } else if (!gone.count(t)) {
      EXPECT_EQ(present[t], 1) << "committed " << t;
      ++counts->committedChecked;
    }
  }
  EXPECT_EQ(present["next"], 1);
  for (const auto& [t, n] : present) {
    if (n == 0) continue;  // looked up above, not in the base
    EXPECT_EQ(n, 1) << t;
    EXPECT_TRUE(committed.count(t) || tried.count(t) || t == "next") << "unknown message " << t;
  }
}

void crashTrials(bool lock, bool killing) {
  Counts counts;
  unsigned seed = (lock ? 11u : 5u) + (killing ? 100u : 0u);
  int n = trials();
  int variants = static_cast<int>(killing ? std::size(kKillPoints) : std::size(kPoints)) + 1;
  for (int t = 0; t < n && !::testing::Test::HasFailure(); ++t) {
    oneTrial(lock, killing, t % variants, &seed, &counts);
  }
  std::printf("crash (%s %s areaLock): %d trials, %d processes killed, %d of them mid-%s, "
              "%d committed messages found again, %d torn bases repaired\n",
              killing ? "killer" : "writer", lock ? "with" : "without", counts.trials,
              counts.killed, counts.midPost, killing ? "operation" : "post",
              counts.committedChecked, counts.repaired);
}

// Runs `action` in a child process that is killed at the `hit`-th pass
// through test point `point`; true when it was killed there.
bool killedAt(const char* point, int hit, const std::function<void()>& action) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    CrashAt at{point, hit};
    setTestPointCallback(dieAt, &at);
    action();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status);
}

// A kill cut short is finished by the next program that opens the base,
// even one that only reads: a base no writer visits for a while must not
// show a counted message that cannot be read, nor chains that disagree
// with its count.
TEST(SquishCrash, KillCutShortIsFinishedByTheNextReader) {
  if (!testHooksEnabled()) GTEST_SKIP() << "built without ZAMP_TEST_HOOKS";
  for (const char* point : {"sq.kill.afterIntent", "sq.kill.afterRelink",
                            "sq.kill.afterIndexShift", "sq.kill.afterFree"}) {
    for (uint32_t victim : {1u, 9u, 10u}) {
      SCOPED_TRACE(std::string(point) + ", message " + std::to_string(victim) + " of 10");
      TempDir dir;
      std::string base = dir.file("torn");
      AreaHandle* area = openBase(base);
      ASSERT_NE(area, nullptr);
      for (int i = 1; i <= 10; ++i) ASSERT_NE(postMessage(area, "Reader", "m" + std::to_string(i)), 0u);
      ASSERT_EQ(area->opTable->areaClose(area), 0);
      ASSERT_TRUE(killedAt(point, 1, [&] {
        AreaHandle* dying = openBase(base, AREA_MUST_EXIST);
        if (dying != nullptr) dying->opTable->msgKill(dying, victim);
      }));
      area = openBase(base, AREA_MUST_EXIST);
      ASSERT_NE(area, nullptr) << apiErrorName(apiError);
      EXPECT_EQ(area->messageCount, 9u);
      std::set<std::string> texts;
      for (uint32_t n = 1; n <= area->messageCount; ++n) {
        ReadBack rb = readMessage(area, n);
        EXPECT_TRUE(rb.opened) << n;
        texts.insert(rb.text);
      }
      EXPECT_EQ(area->opTable->areaClose(area), 0);
      EXPECT_EQ(texts.size(), 9u);
      EXPECT_EQ(texts.count("m" + std::to_string(victim)), 0u);
      EXPECT_EQ(checkBase(base), "");
    }
  }
}

// A new base whose creation was cut short after its files were emptied and
// before its header was written holds nothing: it is not there yet, and the
// next open that may make a base makes it rather than refusing it for good.
TEST(SquishCrash, CreationCutShortIsMadeByTheNextOpen) {
  if (!testHooksEnabled()) GTEST_SKIP() << "built without ZAMP_TEST_HOOKS";
  TempDir dir;
  std::string base = dir.file("new");
  ASSERT_TRUE(killedAt("sq.area.afterEmpty", 1, [&] { openBase(base, AREA_OPEN_OR_MAKE); }));
  ASSERT_EQ(readFileBytes(base + ".sqd").size(), 0u);
  EXPECT_EQ(openBase(base, AREA_MUST_EXIST), nullptr);
  EXPECT_EQ(apiError, AERR_NO_ENTRY);
  AreaHandle* area = openBase(base, AREA_OPEN_OR_MAKE);
  ASSERT_NE(area, nullptr) << apiErrorName(apiError);
  EXPECT_NE(postMessage(area, "Next", "next"), 0u);
  EXPECT_EQ(area->opTable->areaClose(area), 0);
  EXPECT_EQ(checkBase(base), "");
}

TEST(SquishCrash, WriterKilledWithoutAreaLock) { crashTrials(false, false); }
TEST(SquishCrash, WriterKilledHoldingAreaLock) { crashTrials(true, false); }
TEST(SquishCrash, KillerKilledWithoutAreaLock) { crashTrials(false, true); }
TEST(SquishCrash, KillerKilledHoldingAreaLock) { crashTrials(true, true); }

}  // namespace
