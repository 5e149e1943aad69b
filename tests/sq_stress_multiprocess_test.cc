// Several processes create, write, kill, mark and replace on one Squish base
// at the same time, the writers and the killer each with and without
// areaLock. Each is this test program started again in a role; they open the
// base, then all begin together. Each process reports what the library told
// it in a file of its own; afterwards every message reported written is
// there exactly once unless reported killed, nothing else is there, and the
// base's files agree with one another.
//
// ZAMP_STRESS_ROUNDS=n runs n rounds of each kind (default 3) and prints the
// counts; `make squish-stress` runs the long version.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/squish_testutil.h"

using namespace sqtest;

namespace {

constexpr int WRITERS = 4;
constexpr int POSTS = 25;
constexpr int KILLS = 30;
constexpr int REWRITES = 30;

int rounds() {
  const char* text = std::getenv("ZAMP_STRESS_ROUNDS");
  int n = text != nullptr ? std::atoi(text) : 3;
  return n > 0 ? n : 1;
}

// The open reads the base header without waiting for the lock: while
// another process holds it the open is refused, and is tried again.
AreaHandle* openShared(const std::string& base) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    AreaHandle* area = openBase(base, AREA_MUST_EXIST);
    if (area != nullptr || apiError != AERR_SHARE) return area;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

void report(const std::string& path, const std::string& line) {
  std::ofstream out(path, std::ios::app);
  out << line << "\n";
}

std::string token(int writer, int post) {
  return "w" + std::to_string(writer) + "-" + std::to_string(post);
}

// One writer: posts its messages, each alone or under areaLock.
int writer(const std::string& base, const std::string& log, bool lock, unsigned id) {
  AreaHandle* area = openShared(base);
  if (area == nullptr) return 1;
  for (int j = 0; j < POSTS; ++j) {
    std::string text = token(static_cast<int>(id), j);
    bool locked = lock && area->opTable->areaLock(area) == 0;
    uint32_t uid = postMessage(area, "Stress", text);
    if (locked) area->opTable->areaUnlock(area);
    report(log, (uid != 0 ? "ok " : "fail ") + text);
  }
  return area->opTable->areaClose(area) == 0 ? 0 : 1;
}

// The killer: reads a message to learn what it is, then kills it by number.
int killer(const std::string& base, const std::string& log, bool lock, unsigned seed) {
  AreaHandle* area = openShared(base);
  if (area == nullptr) return 1;
  for (int k = 0; k < KILLS; ++k) {
    bool locked = lock && area->opTable->areaLock(area) == 0;
    seed = seed * 1103515245u + 12345u;
    uint32_t count = area->messageCount;
    if (count > 0) {
      uint32_t n = 1 + (seed >> 8) % count;
      ReadBack rb = readMessage(area, n);
      if (rb.opened && area->opTable->msgKill(area, n) == 0) report(log, "killed " + rb.text);
    }
    if (locked) area->opTable->areaUnlock(area);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return area->opTable->areaClose(area) == 0 ? 0 : 1;
}

// The rewriter: flips the received mark of a message with a header-only
// rewrite, or replaces a message by one with the same text (under areaLock,
// so that the number it read still names that message when it opens it).
int rewriter(const std::string& base, const std::string& log, bool lock, unsigned seed) {
  AreaHandle* area = openShared(base);
  if (area == nullptr) return 1;
  for (int k = 0; k < REWRITES; ++k) {
    bool replace = k % 2 == 1;
    bool locked = (lock || replace) && area->opTable->areaLock(area) == 0;
    seed = seed * 1103515245u + 12345u;
    uint32_t count = area->messageCount;
    ReadBack rb;
    uint32_t n = count > 0 ? 1 + (seed >> 8) % count : 0;
    if (n != 0) rb = readMessage(area, n);
    MsgHandle* m = nullptr;
    if (rb.opened && (locked || !replace)) {
      m = area->opTable->msgOpen(area, replace ? ACCESS_CREATE : ACCESS_READWRITE, n);
    }
    if (m != nullptr) {
      XMSG x = rb.header;
      x.attributes ^= ATTR_RECEIVED;
      uint32_t size = replace ? static_cast<uint32_t>(rb.text.size()) : 0;
      if (area->opTable->msgWrite(m, 0, &x, rb.text.data(), size, size, 0, nullptr) == 0) {
        report(log, (replace ? "replaced " : "marked ") + rb.text);
      }
      area->opTable->msgClose(m);
    }
    if (locked) area->opTable->areaUnlock(area);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return area->opTable->areaClose(area) == 0 ? 0 : 1;
}

// One process of a round: args are "writer", "killer" or "rewriter", the
// base, the round's directory, the name of its report file there, "lock" or
// "nolock", and the writer's number or the seed. It raises "ready-NAME" in
// the directory and waits for "go", so that all of them begin together
// however long each took to start.
const TestRole kStressActor("squish-stress-actor", [](const std::vector<std::string>& args) {
  if (args.size() != 6) return 2;
  const std::string& base = args[1];
  std::string log = args[2] + "/" + args[3];
  Signal(args[2] + "/ready-" + args[3]).raise();
  if (!Signal(args[2] + "/go").await()) return 1;
  bool lock = args[4] == "lock";
  unsigned number = static_cast<unsigned>(std::stoul(args[5]));
  if (args[0] == "writer") return writer(base, log, lock, number);
  if (args[0] == "killer") return killer(base, log, lock, number);
  if (args[0] == "rewriter") return rewriter(base, log, lock, number);
  return 2;
});

struct Outcome {
  int written = 0, failed = 0, killed = 0, marked = 0, replaced = 0;
};

Outcome runRound(bool writersLock, bool killerLocks, unsigned seed) {
  Outcome o;
  TempDir dir;
  std::string base = dir.file("stress");
  AreaHandle* area = openBase(base);
  EXPECT_NE(area, nullptr);
  if (area == nullptr) return o;
  for (int i = 0; i < 10; ++i) EXPECT_NE(postMessage(area, "Stress", token(9, i)), 0u);
  EXPECT_EQ(area->opTable->areaClose(area), 0);

  // The processes: WRITERS writers, then the killer and the rewriter.
  std::vector<std::unique_ptr<ChildProcess>> children;
  auto start = [&](const char* what, const std::string& log, bool lock, unsigned number) {
    children.push_back(std::make_unique<ChildProcess>());
    EXPECT_TRUE(startRole(*children.back(), "squish-stress-actor",
                          {what, base, dir.path(), log, lock ? "lock" : "nolock",
                           std::to_string(number)}));
    return Signal(dir.file("ready-" + log));
  };
  std::vector<Signal> ready;
  for (int w = 0; w < WRITERS; ++w) {
    ready.push_back(start("writer", "log" + std::to_string(w), writersLock, static_cast<unsigned>(w)));
  }
  ready.push_back(start("killer", "logk", killerLocks, seed));
  ready.push_back(start("rewriter", "logr", killerLocks, seed + 1000u));
  for (size_t i = 0; i < ready.size(); ++i) {
    EXPECT_TRUE(ready[i].await(children[i].get())) << "process " << i << " did not start";
  }
  Signal(dir.file("go")).raise();
  for (auto& child : children) EXPECT_EQ(child->wait(), 0);

  std::set<std::string> expected, killed, failed;
  for (int i = 0; i < 10; ++i) expected.insert(token(9, i));
  for (int w = 0; w <= WRITERS + 1; ++w) {
    std::string name = w < WRITERS ? "log" + std::to_string(w) : w == WRITERS ? "logk" : "logr";
    std::ifstream in(dir.file(name));
    std::string what, text;
    while (in >> what >> text) {
      if (what == "ok") expected.insert(text), ++o.written;
      if (what == "fail") failed.insert(text), ++o.failed;
      if (what == "killed") killed.insert(text), ++o.killed;
      if (what == "marked") ++o.marked;
      if (what == "replaced") ++o.replaced;
    }
  }
  EXPECT_EQ(checkBase(base), "");
  area = openBase(base, AREA_MUST_EXIST);
  EXPECT_NE(area, nullptr);
  if (area == nullptr) return o;
  std::map<std::string, int> present;
  for (uint32_t n = 1; n <= area->messageCount; ++n) {
    ReadBack rb = readMessage(area, n);
    EXPECT_TRUE(rb.opened) << n;
    present[rb.text]++;
  }
  EXPECT_EQ(area->opTable->areaClose(area), 0);
  for (const std::string& t : expected) {
    int want = killed.count(t) ? 0 : 1;
    EXPECT_EQ(present[t], want) << t;
  }
  for (const auto& [t, n] : present) {
    EXPECT_TRUE(expected.count(t)) << "unreported message " << t;
    EXPECT_FALSE(failed.count(t)) << "failed post present " << t;
  }
  return o;
}

void stress(bool writersLock, bool killerLocks) {
  Outcome total;
  int n = rounds();
  for (int r = 0; r < n && !::testing::Test::HasFailure(); ++r) {
    Outcome o = runRound(writersLock, killerLocks, 7u + static_cast<unsigned>(r));
    total.written += o.written;
    total.failed += o.failed;
    total.killed += o.killed;
    total.marked += o.marked;
    total.replaced += o.replaced;
  }
  std::printf("stress (writers %s areaLock, killer and rewriter %s): %d rounds, %d posts written, "
              "%d refused, %d kills, %d marks, %d replacements\n",
              writersLock ? "with" : "without", killerLocks ? "with" : "without", n, total.written,
              total.failed, total.killed, total.marked, total.replaced);
}

TEST(SquishStress, WritersAndKillerWithoutAreaLock) { stress(false, false); }
TEST(SquishStress, WritersWithAreaLockKillerWithout) { stress(true, false); }
TEST(SquishStress, WritersWithoutAreaLockKillerWith) { stress(false, true); }

}  // namespace
