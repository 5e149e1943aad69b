// JAM bases shared with other processes: a second process acting at the points
// where the library re-checks under the lock, concurrent writers, and
// writers killed at every point between their writes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/test_hooks.h"
#include "tests/support/jam_testutil.h"
#include "tests/support/other_program.h"
#include "tests/support/process.h"

using namespace jamtest;
using sqtest::OtherAction;
using sqtest::otherProgram;

namespace {

std::vector<std::string> subjects(AreaHandle* area) {
  std::vector<std::string> out;
  for (uint32_t n = 1; n <= area->messageCount; ++n) {
    ReadBack rb = readMessage(area, n);
    if (rb.opened) out.push_back(rb.header.subjectLine);
  }
  return out;
}

// Findings a crash may leave: the base header not yet counted.
std::vector<std::string> seriousFindings(const std::string& base) {
  std::vector<std::string> out;
  for (const std::string& f : checkFindings(base)) {
    if (f.rfind("activeMsgs", 0) != 0) out.push_back(f);
  }
  return out;
}

// A second process acts at "jam.update.lock": after we read, before we lock.
struct Seam {
  bool fired = false;
  std::string base;
  const OtherAction* action = nullptr;
};

void seamCallback(const char* name, void* context) {
  auto* seam = static_cast<Seam*>(context);
  if (seam->fired || std::strcmp(name, "jam.update.lock") != 0) return;
  seam->fired = true;
  setTestPointCallback(nullptr, nullptr);
  EXPECT_TRUE(otherProgram(seam->base, *seam->action, AREA_TYPE_JAM))
      << "the second process failed";
}

// Renames the recipient of message n so that its header moves.
bool moveHeader(AreaHandle* a, uint32_t n) {
  MsgHandle* m = a->opTable->msgOpen(a, ACCESS_READWRITE, n);
  XMSG x;
  if (m == nullptr || a->opTable->msgRead(m, &x, 0, 0, nullptr, 0, nullptr) < 0) return false;
  std::strcpy(x.recipientName, "A Much Longer Recipient");
  int r = a->opTable->msgWrite(m, 0, &x, nullptr, 0, 0, 0, nullptr);
  return a->opTable->msgClose(m) == 0 && r == 0;
}

// What the second process does, by name (it runs in another process).
const OtherAction kAddTheirs("jam-add-theirs", [](AreaHandle* a) {
  return addMessage(a, makeHeader("B", "Other", "theirs"), "x\r") == 0;
});
const OtherAction kKillFirst("jam-kill-first", [](AreaHandle* a) {
  return a->opTable->msgKill(a, 1) == 0;
});
const OtherAction kMoveFirst("jam-move-first", [](AreaHandle* a) { return moveHeader(a, 1); });
const OtherAction kMoveSecond("jam-move-second", [](AreaHandle* a) { return moveHeader(a, 2); });

class JamSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testHooksEnabled()) GTEST_SKIP() << "built without ZAMP_TEST_HOOKS";
    seam.base = copyJamFixture("general", dir);
    area = openJam(seam.base, AREA_MUST_EXIST);
    ASSERT_NE(area, nullptr);
  }
  void TearDown() override {
    setTestPointCallback(nullptr, nullptr);
    if (area != nullptr) {
      EXPECT_EQ(area->opTable->areaClose(area), 0);
    }
  }
  void arm(const OtherAction& action) {
    seam.action = &action;
    setTestPointCallback(seamCallback, &seam);
  }
  TempDir dir;
  Seam seam;
  AreaHandle* area = nullptr;
};

TEST_F(JamSeam, TwoWritersAppendingBothKeepTheirMessage) {
  arm(kAddTheirs);
  ASSERT_API_OK(addMessage(area, makeHeader("A", "John Doe", "ours"), "y\r"));
  EXPECT_TRUE(seam.fired);
  std::vector<std::string> s = subjects(area);
  ASSERT_EQ(s.size(), 8u);
  EXPECT_EQ(s[6], "theirs");
  EXPECT_EQ(s[7], "ours");
  EXPECT_TRUE(checkFindings(seam.base).empty());
}

TEST_F(JamSeam, KillOfAMessageAnotherProgramKilledOrMoved) {
  arm(kKillFirst);
  EXPECT_EQ(area->opTable->msgKill(area, 1), -1);
  EXPECT_API_ERROR(AERR_NO_ENTRY);
  EXPECT_TRUE(checkFindings(seam.base).empty()) << "activeMsgs lowered once";

  // Message 2 opened (as the transfer does before its kill), then moved by
  // the other program: the kill finds another header and leaves it alone.
  ASSERT_TRUE(readMessage(area, 2).opened);
  seam.fired = false;
  arm(kMoveSecond);
  EXPECT_EQ(area->opTable->msgKill(area, 2), -1);
  EXPECT_API_ERROR(AERR_SHARE);
  ReadBack rb = readMessage(area, 2);
  ASSERT_TRUE(rb.opened);
  EXPECT_EQ(std::string(rb.header.recipientName), "A Much Longer Recipient");
}

TEST_F(JamSeam, ReceivedMarkOfAMessageMovedMeanwhileIsRefused) {
  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_READWRITE, 1);
  ASSERT_NE(m, nullptr);
  XMSG x;
  ASSERT_GE(area->opTable->msgRead(m, &x, 0, 0, nullptr, 0, nullptr), 0);
  x.attributes |= ATTR_RECEIVED;
  arm(kMoveFirst);
  EXPECT_EQ(area->opTable->msgWrite(m, 0, &x, nullptr, 0, 0, 0, nullptr), -1);
  EXPECT_API_ERROR(AERR_SHARE);
  EXPECT_EQ(area->opTable->msgClose(m), 0);
  ReadBack rb = readMessage(area, 1);
  EXPECT_EQ(std::string(rb.header.recipientName), "A Much Longer Recipient");
  uint32_t attributes = rb.header.attributes;
  EXPECT_EQ(attributes & ATTR_RECEIVED, 0u);
  EXPECT_TRUE(checkFindings(seam.base).empty());
}

constexpr int kStressWriters = 3, kStressEach = 15;

// One of the concurrent writers: args are the base, the writer's number and
// the signal that starts all writers at once (starting a program takes
// longer than a writer's work).
const TestRole kStressWriter("jam-stress-writer", [](const std::vector<std::string>& args) {
  if (args.size() != 3) return 125;
  const std::string w = args[1];
  AreaHandle* a = openJam(args[0], AREA_MUST_EXIST);
  if (a == nullptr) return 1;
  if (!Signal(args[2]).await()) return 4;
  for (int i = 0; i < kStressEach; ++i) {
    std::string subject = "w" + w + "." + std::to_string(i);
    const char* to = i % 3 == 0 ? "Doomed" : "John Doe";
    if (addMessage(a, makeHeader("S", to, subject.c_str()), "Text " + subject + "\r") != 0) return 2;
    // Every process kills the doomed messages it sees, whoever wrote them.
    for (uint32_t n = 1; n <= a->messageCount; ++n) {
      ReadBack rb = readMessage(a, n);
      if (rb.opened && std::string(rb.header.recipientName) == "Doomed") a->opTable->msgKill(a, n);
    }
  }
  return a->opTable->areaClose(a) == 0 ? 0 : 3;
});

// Several processes add and kill at once; every message ends up exactly
// once and the base is consistent. ZAMP_STRESS_ROUNDS=n runs n rounds (1 by
// default; `make jam-stress` runs many) and prints the counts.
TEST(JamStress, ConcurrentWriters) {
  const char* roundsText = std::getenv("ZAMP_STRESS_ROUNDS");
  int rounds = roundsText != nullptr ? std::atoi(roundsText) : 1;
  long live = 0;
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
  TempDir dir;
  std::string base = dir.file("stress");
  AreaHandle* area = openJam(base);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->opTable->areaClose(area), 0);
  constexpr int kWriters = kStressWriters, kEach = kStressEach;
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(std::make_unique<ChildProcess>());
    EXPECT_TRUE(startRole(*writers.back(), "jam-stress-writer",
                          {base, std::to_string(w), dir.file("go")}));
  }
  Signal(dir.file("go")).raise();
  for (auto& writer : writers) EXPECT_EQ(writer->wait(), 0);
  area = openJam(base, AREA_MUST_EXIST);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->messageCount, static_cast<uint32_t>(kWriters * kEach));
  std::multiset<std::string> seen;
  for (uint32_t n = 1; n <= area->messageCount; ++n) {
    ReadBack rb = readMessage(area, n);
    if (!rb.opened) continue;
    EXPECT_EQ(std::string(rb.header.recipientName), "John Doe");
    EXPECT_EQ(rb.text, "Text " + std::string(rb.header.subjectLine) + "\r");
    seen.insert(rb.header.subjectLine);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * (kEach - kEach / 3)));
  for (const std::string& s : seen) EXPECT_EQ(seen.count(s), 1u) << s;
  live += static_cast<long>(seen.size());
  EXPECT_EQ(area->opTable->areaClose(area), 0);
  EXPECT_TRUE(checkFindings(base).empty());
  }
  if (rounds > 1) std::printf("JAM stress: %d rounds, %ld messages live at the ends\n", rounds, live);
}

// The workload of a writer that is killed: adds, received marks, header
// moves and kills, each logged once it returned. Args: the base and the log.
int crashWorkload(const std::vector<std::string>& args) {
  if (args.size() != 2) return 125;
  AreaHandle* a = openJam(args[0], AREA_MUST_EXIST);
  if (a == nullptr) return 1;
  auto done = [&args](const std::string& what) {
    std::ofstream(args[1], std::ios::app) << what << "\n";
  };
  for (int i = 0; i < 4; ++i) {
    std::string subject = "c" + std::to_string(i);
    if (addMessage(a, makeHeader("S", "John Doe", subject.c_str()),
                   "Body " + subject + "\rSEEN-BY: 1/2\r") != 0) {
      return 2;
    }
    done("add " + subject);
    uint32_t n = a->messageCount;
    MsgHandle* m = a->opTable->msgOpen(a, ACCESS_READWRITE, n);
    XMSG x;
    if (m == nullptr || a->opTable->msgRead(m, &x, 0, 0, nullptr, 0, nullptr) < 0) return 3;
    x.attributes |= ATTR_RECEIVED;
    if (i % 2 == 1) std::strcpy(x.recipientName, "John Q. Doe, Esquire");
    if (a->opTable->msgWrite(m, 0, &x, nullptr, 0, 0, 0, nullptr) != 0) return 4;
    if (a->opTable->msgClose(m) != 0) return 5;
    done("mark " + subject);
    if (i == 2) {
      if (a->opTable->msgKill(a, 1) != 0) return 6;  // the fixture's first message
      done("kill 21");
    }
  }
  return a->opTable->areaClose(a) == 0 ? 0 : 7;
}

const TestRole kCrashWorkload("jam-crash-workload", crashWorkload);

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Runs the workload in another process with the test hooks' variables
// `env`; its exit status, -1 when it was killed.
int runWorkload(const std::string& base, const std::string& log,
                const std::vector<std::string>& env) {
  ChildProcess writer;
  if (!startRole(writer, "jam-crash-workload", {base, log}, env)) return 126;
  return writer.wait();
}

// The writer is killed at every point between its writes, one run per
// point: whatever it finished is there, nothing is there twice, and the
// next writer carries on.
TEST(JamCrash, KilledAtEveryPointBetweenWrites) {
  if (!testHooksEnabled()) GTEST_SKIP() << "built without ZAMP_TEST_HOOKS";
  TempDir dir;
  std::string base = copyJamFixture("general", dir);
  std::string points = dir.file("points");
  ASSERT_EQ(runWorkload(base, dir.file("log0"), {"ZAMP_TEST_POINT_LOG=" + points}), 0);
  std::map<std::string, int> occurrences;
  std::vector<std::string> crashes;
  for (const std::string& p : readLines(points)) {
    crashes.push_back(p + "@" + std::to_string(++occurrences[p]));
  }
  ASSERT_GT(crashes.size(), 20u);
  for (const std::string& crashAt : crashes) {
    SCOPED_TRACE(crashAt);
    TempDir run;
    std::string b = copyJamFixture("general", run);
    std::string log = run.file("log");
    ASSERT_EQ(runWorkload(b, log, {"ZAMP_CRASH_AT=" + crashAt}), -1) << "not killed";
    std::set<std::string> finished;
    for (const std::string& line : readLines(log)) finished.insert(line);
    EXPECT_TRUE(seriousFindings(b).empty());
    AreaHandle* a = openJam(b, AREA_MUST_EXIST);
    ASSERT_NE(a, nullptr) << apiErrorName(apiError);
    std::multiset<std::string> seen;
    for (uint32_t n = 1; n <= a->messageCount; ++n) {
      ReadBack rb = readMessage(a, n);
      if (!rb.opened) continue;
      std::string s = rb.header.subjectLine;
      seen.insert(s);
      if (s[0] != 'c') continue;
      EXPECT_EQ(rb.text, "Body " + s + "\rSEEN-BY: 1/2\r");
      uint32_t attributes = rb.header.attributes;
      if (finished.count("mark " + s)) {
        EXPECT_EQ(attributes & ATTR_RECEIVED, ATTR_RECEIVED) << s;
      }
    }
    for (int i = 0; i < 4; ++i) {
      std::string s = "c" + std::to_string(i);
      EXPECT_LE(seen.count(s), 1u) << s;
      if (finished.count("add " + s)) {
        EXPECT_EQ(seen.count(s), 1u) << s;
      }
    }
    // The fixture's messages are all there; the killed one is gone once its
    // kill returned (and may be gone from the moment its header said so).
    EXPECT_LE(seen.count("Hello John"), finished.count("kill 21") ? 0u : 1u);
    if (seen.count("Hello John") == 0) {
      EXPECT_EQ(rawMsgHeader(b, 1024).attribute & JAM_ATTR_DELETED, JAM_ATTR_DELETED);
    }
    EXPECT_EQ(seen.count("Re: Hello John"), 1u);
    ASSERT_API_OK(addMessage(a, makeHeader("S", "Next", "next"), "after the crash\r"));
    EXPECT_EQ(readMessage(a, a->messageCount).text, "after the crash\r");
    EXPECT_EQ(a->opTable->areaClose(a), 0);
    EXPECT_TRUE(seriousFindings(b).empty());
  }
}

}  // namespace
