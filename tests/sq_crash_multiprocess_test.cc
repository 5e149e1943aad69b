// Writers, killers, replacers and header rewriters of a Squish base killed
// (SIGKILL; TerminateProcess on Windows) at random moments of their updates,
// with and without areaLock: at a named point between two writes of an
// update, or after a random delay. Each of them is this test program started
// again in a role, with its base open before the delay starts.
// After each kill a reader that opens the base first must find every counted
// message readable, the next writer must get on with its own post, the
// base's files must agree with one another afterwards, every post the dead
// process saw succeed must be there once, every message it was not killing
// must still be there, and a message it was replacing must be there once,
// old or new.
//
// ZAMP_CRASH_TRIALS=n sets the trials of each kind (default 12) and the
// counts are printed; `make squish-crash` runs the long version.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_hooks.h"
#include "src/squish/internal.h"
#include "tests/support/process.h"
#include "tests/support/squish_testutil.h"

using namespace sqtest;

namespace {

constexpr int INITIAL = 20;
constexpr int POSTS = 8;
constexpr int KILLS = 6;
constexpr int CHANGES = 6;  // replacements or rewrites of one process

enum class Role { writer, killer, replacer, rewriter, batchKiller };

const char* roleName(Role role) {
  switch (role) {
    case Role::writer: return "writer";
    case Role::killer: return "killer";
    case Role::replacer: return "replacer";
    case Role::rewriter: return "rewriter";
    case Role::batchKiller: return "batch killer";
  }
  return "";
}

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

const char* const kReplacePoints[] = {"sq.replace.afterBody",  "sq.replace.afterIntent",
                                      "sq.replace.afterRelink", "sq.replace.afterIndex",
                                      "sq.replace.afterFree",  "sq.write.afterUpdate"};

const char* const kRewritePoints[] = {"sq.rewrite.afterIntent", "sq.rewrite.afterBody",
                                      "sq.write.afterUpdate"};

// A batch keeps its list in a journal only when it is larger than the
// record holds: the batch killer's first batch is.
const char* const kBatchPoints[] = {"sq.kill.afterJournal",    "sq.kill.afterIntent",
                                    "sq.kill.afterRelink",     "sq.kill.afterIndexShift",
                                    "sq.kill.afterFree",       "sq.create.afterLink"};

std::vector<const char*> pointsOf(Role role) {
  switch (role) {
    case Role::writer: return {std::begin(kPoints), std::end(kPoints)};
    case Role::killer: return {std::begin(kKillPoints), std::end(kKillPoints)};
    case Role::replacer: return {std::begin(kReplacePoints), std::end(kReplacePoints)};
    case Role::rewriter: return {std::begin(kRewritePoints), std::end(kRewritePoints)};
    case Role::batchKiller: return {std::begin(kBatchPoints), std::end(kBatchPoints)};
  }
  return {};
}

// What `zampmsg check` says of the state a process killed at these points
// leaves: a change cut short after its first reachable write.
const std::map<std::string, std::string> kPendingReport = {
    {"sq.kill.afterRelink", "an update was cut short: a kill of "},
    {"sq.replace.afterRelink", "an update was cut short: a replacement of message"},
    {"sq.rewrite.afterBody", "an update was cut short: a header rewrite of message"},
};

// The first word of a message's text: replacements carry padding after it.
std::string token(const std::string& text) { return text.substr(0, text.find(' ')); }

AreaHandle* openForCrash(const std::string& base, bool lock) {
  AreaHandle* area = nullptr;
  for (int attempt = 0; attempt < 200 && area == nullptr; ++attempt) {
    area = openBase(base, AREA_MUST_EXIST);
    if (area == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (area != nullptr && lock && area->opTable->areaLock(area) != 0) return nullptr;
  return area;
}

void logLine(const std::string& log, const std::string& line) {
  std::ofstream out(log, std::ios::app);
  out << line << "\n";
}

// Waits until `path` exists, looking again at once rather than after a
// pause: the delay of a timed kill runs from the moment the file appears.
bool awaitPromptly(const std::string& path) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::error_code ec;
  while (!std::filesystem::exists(path, ec)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

int finish(AreaHandle* area, bool lock) {
  if (lock) area->opTable->areaUnlock(area);
  return area->opTable->areaClose(area) == 0 ? 0 : 1;
}

// The writer: posts POSTS messages, logging each one the library reported
// written ("ok TOKEN") and each one it is about to write ("try TOKEN").
int writer(AreaHandle* area, const std::string& log, bool lock) {
  for (int j = 0; j < POSTS; ++j) {
    std::string text = "p" + std::to_string(j);
    logLine(log, "try " + text);
    if (postMessage(area, "Crash", text) == 0) return 1;
    logLine(log, "ok " + text);
  }
  return finish(area, lock);
}

// The killer: kills KILLS messages, logging each one it is about to kill
// ("gone TEXT" before, "killed TEXT" after the library reported it).
int killer(AreaHandle* area, const std::string& log, bool lock, unsigned seed) {
  for (int k = 0; k < KILLS; ++k) {
    seed = seed * 1103515245u + 12345u;
    uint32_t n = 1 + (seed >> 8) % area->messageCount;
    ReadBack rb = readMessage(area, n);
    if (!rb.opened) return 1;
    logLine(log, "gone " + rb.text);
    if (area->opTable->msgKill(area, n) != 0) return 1;
    logLine(log, "killed " + rb.text);
    // A post now and then, so that freed frames are reused too.
    if (k % 2 == 1) {
      logLine(log, "try q" + std::to_string(k));
      if (postMessage(area, "Crash", "q" + std::to_string(k)) == 0) return 1;
      logLine(log, "ok q" + std::to_string(k));
    }
  }
  return finish(area, lock);
}

// The batch killer: kills a batch of 12 random messages (more than the
// record holds), posts two, then kills a batch of 3, each batch with one
// apiKillMessages; "gone TEXT" is logged for each before, "killed TEXT" for
// each the library reported killed.
int batchKiller(AreaHandle* area, const std::string& log, bool lock, unsigned seed) {
  for (uint32_t size : {12u, 3u}) {
    std::set<uint32_t> numbers;
    while (numbers.size() < size && numbers.size() < area->messageCount) {
      seed = seed * 1103515245u + 12345u;
      numbers.insert(1 + (seed >> 8) % area->messageCount);
    }
    std::vector<uint32_t> uids;
    std::vector<std::string> texts;
    for (uint32_t n : numbers) {
      ReadBack rb = readMessage(area, n);
      if (!rb.opened) return 1;
      uids.push_back(area->opTable->numberToUid(area, n));
      texts.push_back(rb.text);
      logLine(log, "gone " + rb.text);
    }
    std::vector<uint8_t> killed(uids.size(), 0);
    if (apiKillMessages(area, uids.data(), static_cast<uint32_t>(uids.size()), killed.data()) != 0) {
      return 1;
    }
    for (size_t i = 0; i < texts.size(); ++i) {
      if (killed[i]) logLine(log, "killed " + texts[i]);
    }
    for (int j = 0; size == 12 && j < 2; ++j) {
      std::string text = "b" + std::to_string(j);
      logLine(log, "try " + text);
      if (postMessage(area, "Crash", text) == 0) return 1;
      logLine(log, "ok " + text);
    }
  }
  return finish(area, lock);
}

// The replacer: replaces CHANGES random messages by new ones ("r0", ...;
// every other one too long for the old frame), logging "swap OLD NEW" before
// and "swapped OLD NEW" after the library reported it.
int replacer(AreaHandle* area, const std::string& log, bool lock, unsigned seed) {
  for (int k = 0; k < CHANGES; ++k) {
    seed = seed * 1103515245u + 12345u;
    uint32_t n = 1 + (seed >> 8) % area->messageCount;
    ReadBack rb = readMessage(area, n);
    if (!rb.opened) return 1;
    std::string name = "r" + std::to_string(k);
    std::string text = k % 2 == 1 ? name + std::string(400, ' ') : name;
    logLine(log, "swap " + token(rb.text) + " " + name);
    MsgHandle* m = area->opTable->msgOpen(area, ACCESS_CREATE, n);
    if (m == nullptr) return 1;
    XMSG x = makeHeader("crash", "Crash", "replaced");
    uint32_t size = static_cast<uint32_t>(text.size());
    if (area->opTable->msgWrite(m, 0, &x, text.data(), size, size, 0, nullptr) != 0) return 1;
    if (area->opTable->msgClose(m) != 0) return 1;
    logLine(log, "swapped " + token(rb.text) + " " + name);
  }
  return finish(area, lock);
}

// The rewriter: flips the received mark of CHANGES random messages with a
// header-only rewrite (each one changes the index hash), logging "mark TEXT"
// before and "marked TEXT" after.
int rewriter(AreaHandle* area, const std::string& log, bool lock, unsigned seed) {
  for (int k = 0; k < CHANGES; ++k) {
    seed = seed * 1103515245u + 12345u;
    uint32_t n = 1 + (seed >> 8) % area->messageCount;
    MsgHandle* m = area->opTable->msgOpen(area, ACCESS_READWRITE, n);
    XMSG x;
    if (m == nullptr || area->opTable->msgRead(m, &x, 0, 0, nullptr, 0, nullptr) != 0) return 1;
    x.attributes ^= ATTR_RECEIVED;
    std::string text = token(readMessage(area, n).text);
    logLine(log, "mark " + text);
    if (area->opTable->msgWrite(m, 0, &x, nullptr, 0, 0, 0, nullptr) != 0) return 1;
    if (area->opTable->msgClose(m) != 0) return 1;
    logLine(log, "marked " + text);
  }
  return finish(area, lock);
}

// One process of a trial: args are the role's number, the base, its log,
// "lock" or "nolock", the seed, and a directory for the start of a timed
// kill ("-" when it is killed at a test point instead). It opens the base
// (and takes areaLock), raises "started" there and goes on at "go".
const TestRole kCrashActor("squish-crash-actor", [](const std::vector<std::string>& args) {
  if (args.size() != 6) return 2;
  Role role = static_cast<Role>(std::stoi(args[0]));
  bool lock = args[3] == "lock";
  unsigned seed = static_cast<unsigned>(std::stoul(args[4]));
  AreaHandle* area = openForCrash(args[1], lock);
  if (area == nullptr) return 1;
  if (args[5] != "-") {
    Signal(args[5] + "/started").raise();
    if (!awaitPromptly(args[5] + "/go")) return 1;
  }
  switch (role) {
    case Role::writer: return writer(area, args[2], lock);
    case Role::killer: return killer(area, args[2], lock, seed);
    case Role::replacer: return replacer(area, args[2], lock, seed);
    case Role::rewriter: return rewriter(area, args[2], lock, seed);
    case Role::batchKiller: return batchKiller(area, args[2], lock, seed);
  }
  return 2;
});

// Runs zampmsg with `args`, its standard output into the file `out`; its
// exit status.
int runZampmsg(const std::vector<std::string>& args, const std::string& out) {
  ChildProcess zampmsg;
  if (!zampmsg.start(builtProgram("zampmsg"), args, "", {}, {"", out, ""})) return -2;
  return zampmsg.wait();
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return consoleText(std::string(std::istreambuf_iterator<char>(in), {}));
}

struct Counts {
  int trials = 0, killed = 0, midPost = 0, committedChecked = 0, repaired = 0;
};

void oneTrial(bool lock, Role role, int variant, unsigned* seed, Counts* counts) {
  TempDir dir;
  std::string base = dir.file("crash");
  std::string log = dir.file("log");
  AreaHandle* area = openBase(base);
  ASSERT_NE(area, nullptr);
  for (int i = 0; i < INITIAL; ++i) ASSERT_NE(postMessage(area, "Crash", "i" + std::to_string(i)), 0u);
  ASSERT_EQ(area->opTable->areaClose(area), 0);

  *seed = *seed * 1103515245u + 12345u;
  std::vector<const char*> points = pointsOf(role);
  bool timed = variant >= static_cast<int>(points.size());
  const char* point = timed ? "" : points[variant];
  std::vector<std::string> env;
  if (!timed) {
    // Posts between the kills reuse freed frames: stop at one of those.
    int ops = role == Role::killer        ? KILLS / 2
              : role == Role::writer      ? POSTS
              : role == Role::batchKiller ? 2
                                          : CHANGES;
    if (std::string(point) == "sq.kill.afterJournal") ops = 1;
    int hit = 1 + static_cast<int>((*seed >> 8) % ops);
    env.push_back("ZAMP_CRASH_AT=" + std::string(point) + "@" + std::to_string(hit));
  }
  ChildProcess actor;
  ASSERT_TRUE(startRole(actor,
                        "squish-crash-actor",
                        {std::to_string(static_cast<int>(role)), base, log, lock ? "lock" : "nolock",
                         std::to_string(*seed), timed ? dir.path() : "-"},
                        env));
  if (timed) {
    // The delay runs from the moment the process has its base open: under
    // wine a start alone takes longer than the whole update.
    ASSERT_TRUE(Signal(dir.file("started")).await(&actor));
    Signal(dir.file("go")).raise();
    std::this_thread::sleep_for(std::chrono::microseconds(200 + (*seed >> 8) % 4000));
    actor.kill();
  }
  int status = actor.wait();
  ++counts->trials;
  bool killed = status == -1;
  if (killed) ++counts->killed;
  if (!killed) {
    ASSERT_EQ(status, 0);
  }

  std::set<std::string> committed, tried, gone, killedOnes;
  // A replacement the dead process had begun: its old and its new message.
  std::pair<std::string, std::string> swapping;
  for (int i = 0; i < INITIAL; ++i) committed.insert("i" + std::to_string(i));
  std::ifstream in(log);
  std::string line;
  std::string last;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string what, text, replacement;
    words >> what >> text >> replacement;
    if (what == "ok") committed.insert(text);
    if (what == "try") tried.insert(text);
    if (what == "gone") gone.insert(text);
    if (what == "killed") killedOnes.insert(text);
    if (what == "swap") {
      gone.insert(text);
      tried.insert(replacement);
      swapping = {text, replacement};
    }
    if (what == "swapped") {
      killedOnes.insert(text);
      committed.insert(replacement);
      swapping = {};
    }
    last = what;
  }
  if (killed && (last == "try" || last == "gone" || last == "swap" || last == "mark")) {
    ++counts->midPost;
  }

  // A change cut short after its first reachable write is named by check.
  auto report = kPendingReport.find(point);
  if (killed && report != kPendingReport.end()) {
    std::string out = dir.file("check.out");
    EXPECT_GT(runZampmsg({"check", base}, out), 0);
    std::string text = fileText(out);
    EXPECT_NE(text.find(report->second), std::string::npos) << text;
  }
  // repair rebuilds a copy of whatever state the dead process left into a
  // consistent base that keeps every committed message.
  if (killed && (timed || variant % 2 == 1)) {
    std::string copy = dir.file("copy");
    for (const char* ext : {".sqd", ".sqi"}) {
      writeFileBytes(copy + ext, readFileBytes(base + ext));
    }
    EXPECT_EQ(runZampmsg({"repair", copy}, dir.file("repair.out")), 0);
    EXPECT_EQ(checkBase(copy), "") << "repair after " << (timed ? "a timed kill" : point);
    AreaHandle* repaired = openBase(copy, AREA_MUST_EXIST);
    ASSERT_NE(repaired, nullptr);
    std::set<std::string> texts;
    for (uint32_t n = 1; n <= repaired->messageCount; ++n) {
      texts.insert(token(readMessage(repaired, n).text));
    }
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
                                             << (timed ? "a timed kill" : point);
  }
  EXPECT_EQ(area->opTable->areaClose(area), 0);
  // The next writer goes on: its post succeeds and the base is whole.
  area = openBase(base, AREA_MUST_EXIST);
  ASSERT_NE(area, nullptr) << apiErrorName(apiError);
  EXPECT_NE(postMessage(area, "Next", "next"), 0u) << apiErrorName(apiError);
  EXPECT_EQ(checkBase(base), "") << (timed ? "timed kill" : point);
  std::map<std::string, int> present;
  for (uint32_t n = 1; n <= area->messageCount; ++n) {
    ReadBack rb = readMessage(area, n);
    EXPECT_TRUE(rb.opened) << n;
    present[token(rb.text)]++;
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
  // The message being replaced is there once: the old one or the new one.
  if (!swapping.first.empty()) {
    EXPECT_EQ(present[swapping.first] + present[swapping.second], 1)
        << swapping.first << " replaced by " << swapping.second;
  }
  EXPECT_EQ(present["next"], 1);
  for (const auto& [t, n] : present) {
    if (n == 0) continue;  // looked up above, not in the base
    EXPECT_EQ(n, 1) << t;
    EXPECT_TRUE(committed.count(t) || tried.count(t) || t == "next") << "unknown message " << t;
  }
}

void crashTrials(bool lock, Role role) {
  Counts counts;
  unsigned seed = (lock ? 11u : 5u) + 100u * static_cast<unsigned>(role);
  int n = trials();
  int variants = static_cast<int>(pointsOf(role).size()) + 1;
  for (int t = 0; t < n && !::testing::Test::HasFailure(); ++t) {
    oneTrial(lock, role, t % variants, &seed, &counts);
  }
  std::printf("crash (%s %s areaLock): %d trials, %d processes killed, %d of them mid-%s, "
              "%d committed messages found again, %d torn bases repaired\n",
              roleName(role), lock ? "with" : "without", counts.trials, counts.killed,
              counts.midPost, role == Role::writer ? "post" : "operation",
              counts.committedChecked, counts.repaired);
}

// Other programs killed at the first pass through a test point: one that
// kills message args[1] of base args[0], and one that opens base args[0],
// making it when it is not there.
const TestRole kKillOne("squish-kill-one", [](const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  AreaHandle* area = openBase(args[0], AREA_MUST_EXIST);
  if (area == nullptr) return 1;
  bool ok = area->opTable->msgKill(area, static_cast<uint32_t>(std::stoul(args[1]))) == 0;
  return area->opTable->areaClose(area) == 0 && ok ? 0 : 1;
});
// Kills the messages args[1..] (numbers) of base args[0] in one batch.
const TestRole kKillBatch("squish-kill-batch", [](const std::vector<std::string>& args) {
  if (args.size() < 2) return 2;
  AreaHandle* area = openBase(args[0], AREA_MUST_EXIST);
  if (area == nullptr) return 1;
  std::vector<uint32_t> uids;
  for (size_t i = 1; i < args.size(); ++i) {
    uids.push_back(area->opTable->numberToUid(area, static_cast<uint32_t>(std::stoul(args[i]))));
  }
  bool ok = apiKillMessages(area, uids.data(), static_cast<uint32_t>(uids.size()), nullptr) == 0;
  return area->opTable->areaClose(area) == 0 && ok ? 0 : 1;
});
const TestRole kOpenOrMake("squish-open-or-make", [](const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  AreaHandle* area = openBase(args[0], AREA_OPEN_OR_MAKE);
  return area != nullptr && area->opTable->areaClose(area) == 0 ? 0 : 1;
});

// Runs this program in `role` with `args`, killed at the first pass through
// test point `point`; true when it was killed there.
bool killedAt(const char* point, const char* role, const std::vector<std::string>& args) {
  ChildProcess child;
  if (!startRole(child, role, args, {"ZAMP_CRASH_AT=" + std::string(point)})) return false;
  return child.wait() == -1;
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
      ASSERT_TRUE(killedAt(point, "squish-kill-one", {base, std::to_string(victim)}));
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

// The same for a batch: carried forward from its record (a small batch) or
// its journal (a large one) by a reader that comes first. Killed after its
// journal but before its record, a batch has not begun: nothing is gone.
TEST(SquishCrash, BatchCutShortIsFinishedByTheNextReader) {
  if (!testHooksEnabled()) GTEST_SKIP() << "built without ZAMP_TEST_HOOKS";
  const std::vector<std::vector<uint32_t>> batches = {
      {1, 2, 5},                                   // in the record
      {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14},   // in a journal
  };
  for (const char* point : {"sq.kill.afterJournal", "sq.kill.afterIntent", "sq.kill.afterRelink",
                            "sq.kill.afterIndexShift", "sq.kill.afterFree"}) {
    for (const std::vector<uint32_t>& batch : batches) {
      if (batch.size() <= squish::KILLS_INLINE && std::string(point) == "sq.kill.afterJournal") continue;
      SCOPED_TRACE(std::string(point) + ", a batch of " + std::to_string(batch.size()) + " of 15");
      TempDir dir;
      std::string base = dir.file("torn");
      AreaHandle* area = openBase(base);
      ASSERT_NE(area, nullptr);
      for (int i = 1; i <= 15; ++i) ASSERT_NE(postMessage(area, "Reader", "m" + std::to_string(i)), 0u);
      ASSERT_EQ(area->opTable->areaClose(area), 0);
      std::vector<std::string> args = {base};
      for (uint32_t n : batch) args.push_back(std::to_string(n));
      ASSERT_TRUE(killedAt(point, "squish-kill-batch", args));
      bool begun = std::string(point) != "sq.kill.afterJournal";
      area = openBase(base, AREA_MUST_EXIST);
      ASSERT_NE(area, nullptr) << apiErrorName(apiError);
      EXPECT_EQ(area->messageCount, begun ? 15u - batch.size() : 15u);
      std::set<std::string> texts;
      for (uint32_t n = 1; n <= area->messageCount; ++n) {
        ReadBack rb = readMessage(area, n);
        EXPECT_TRUE(rb.opened) << n;
        texts.insert(rb.text);
      }
      EXPECT_EQ(area->opTable->areaClose(area), 0);
      for (uint32_t n = 1; n <= 15; ++n) {
        bool killed = begun && std::find(batch.begin(), batch.end(), n) != batch.end();
        EXPECT_EQ(texts.count("m" + std::to_string(n)), killed ? 0u : 1u) << n;
      }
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
  ASSERT_TRUE(killedAt("sq.area.afterEmpty", "squish-open-or-make", {base}));
  ASSERT_EQ(readFileBytes(base + ".sqd").size(), 0u);
  EXPECT_EQ(openBase(base, AREA_MUST_EXIST), nullptr);
  EXPECT_EQ(apiError, AERR_NO_ENTRY);
  AreaHandle* area = openBase(base, AREA_OPEN_OR_MAKE);
  ASSERT_NE(area, nullptr) << apiErrorName(apiError);
  EXPECT_NE(postMessage(area, "Next", "next"), 0u);
  EXPECT_EQ(area->opTable->areaClose(area), 0);
  EXPECT_EQ(checkBase(base), "");
}

TEST(SquishCrash, WriterKilledWithoutAreaLock) { crashTrials(false, Role::writer); }
TEST(SquishCrash, WriterKilledHoldingAreaLock) { crashTrials(true, Role::writer); }
TEST(SquishCrash, KillerKilledWithoutAreaLock) { crashTrials(false, Role::killer); }
TEST(SquishCrash, KillerKilledHoldingAreaLock) { crashTrials(true, Role::killer); }
TEST(SquishCrash, ReplacerKilledWithoutAreaLock) { crashTrials(false, Role::replacer); }
TEST(SquishCrash, ReplacerKilledHoldingAreaLock) { crashTrials(true, Role::replacer); }
TEST(SquishCrash, RewriterKilledWithoutAreaLock) { crashTrials(false, Role::rewriter); }
TEST(SquishCrash, RewriterKilledHoldingAreaLock) { crashTrials(true, Role::rewriter); }
TEST(SquishCrash, BatchKillerKilledWithoutAreaLock) { crashTrials(false, Role::batchKiller); }
TEST(SquishCrash, BatchKillerKilledHoldingAreaLock) { crashTrials(true, Role::batchKiller); }

}  // namespace
