// The transfer while other programs work on the same areas: a second process
// acts at exact points of a run (after a copy, before the source is marked;
// before the kill; between two candidates), and a run killed between two
// candidates leaves every message reachable.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/config.h"
#include "app/transfer.h"
#include "platform/test_hooks.h"
#include "src/api.h"
#include "tests/support/app_testutil.h"
#include "tests/support/process.h"
#include "tests/support/squish_testutil.h"
#include "tests/support/testutil.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

TestMessage mail(const std::string& to, const std::string& subject) {
  TestMessage m;
  m.to = to;
  m.subject = subject;
  m.text = "Text of " + subject + ".\r";
  return m;
}

std::vector<std::string> subjects(const std::vector<StoredMessage>& messages) {
  std::vector<std::string> out;
  for (const StoredMessage& m : messages) out.push_back(m.subject);
  return out;
}

// Opens the area, runs `step` on it and closes it; a base locked by the run
// is tried again for up to five seconds.
bool withArea(const std::string& path, uint16_t type, const std::function<bool(AreaHandle*)>& step) {
  for (int attempt = 0; attempt < 50; attempt++) {
    AreaHandle* area = apiOpenArea(path.c_str(), AREA_MUST_EXIST, type);
    if (area != nullptr) {
      bool ok = step(area);
      return area->opTable->areaClose(area) == 0 && ok;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool killNumber(AreaHandle* area, uint32_t number) {
  return area->opTable->msgKill(area, number) == 0;
}

bool killUid(AreaHandle* area, uint32_t uid) {
  uint32_t number = area->opTable->uidToNumber(area, uid, MATCH_EXACT);
  return number != 0 && area->opTable->msgKill(area, number) == 0;
}

bool post(AreaHandle* area, const TestMessage& m) {
  XMSG header;
  std::memset(&header, 0, sizeof header);
  std::snprintf(header.senderName, sizeof header.senderName, "%s", m.from.c_str());
  std::snprintf(header.recipientName, sizeof header.recipientName, "%s", m.to.c_str());
  std::snprintf(header.subjectLine, sizeof header.subjectLine, "%s", m.subject.c_str());
  MsgHandle* msg = area->opTable->msgOpen(area, ACCESS_CREATE, 0);
  if (msg == nullptr) return false;
  bool ok = area->opTable->msgWrite(msg, 0, &header, m.text.c_str(),
                                    static_cast<uint32_t>(m.text.size()),
                                    static_cast<uint32_t>(m.text.size()), 0, nullptr) == 0;
  return area->opTable->msgClose(msg) == 0 && ok;
}

struct Case {
  const char* name;
  const char* point;  // where the other program acts, the first time it is reached
  bool waitForIt;     // false: it runs on while the run holds the source's lock
  uint16_t sourceType;
  // What the other program does to the source area (uids of A..E are 1..5).
  std::function<bool(AreaHandle*)> action;
  std::vector<std::string> sourceAfter;
  std::string error;  // expected on standard error
};

const uint16_t SQ = AREA_TYPE_SQUISH;
const uint16_t MSG = AREA_TYPE_MSGDIR;
const Case kCases[] = {
    {"renumbered before the mark", "transfer.copied", true, SQ,
     [](AreaHandle* a) { return killNumber(a, 1); }, {"C"}, ""},
    {"renumbered before the mark", "transfer.copied", true, MSG,
     [](AreaHandle* a) { return killNumber(a, 1); }, {"C"}, ""},
    {"copied message replaced before the mark", "transfer.copied", true, SQ,
     [](AreaHandle* a) { return killUid(a, 2) && post(a, mail("Other", "F")); },
     {"A", "C", "F"}, "UID #2 in SRC.TAG vanished since it was read, left alone!\n"},
    {"copied message replaced before the mark", "transfer.copied", true, MSG,
     [](AreaHandle* a) { return killUid(a, 2) && post(a, mail("Other", "F")); },
     {"A", "C", "F"}, "UID #2 in SRC.TAG vanished since it was read, left alone!\n"},
    {"renumbered before the kill", "transfer.beforeKill", false, SQ,
     [](AreaHandle* a) { return killNumber(a, 1); }, {"C"}, ""},
    {"copied message killed before the kill", "transfer.beforeKill", true, MSG,
     [](AreaHandle* a) { return killUid(a, 2); }, {"A", "C"}, "Cannot kill message #2!\n"},
    {"renumbered and posted between two candidates", "transfer.next", true, SQ,
     [](AreaHandle* a) { return killNumber(a, 1) && post(a, mail("Other", "G")); },
     {"C", "G"}, ""},
    {"renumbered and posted between two candidates", "transfer.next", true, MSG,
     [](AreaHandle* a) { return killNumber(a, 1) && post(a, mail("Other", "G")); },
     {"C", "G"}, ""},
};

// Another program: this test program started again to do what case
// args[0] says to the source area args[1], through the library and its lock
// protocol.
const TestRole kOtherProgram("transfer-other-program", [](const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  ApiInitInfo info = {0, 0, 0, 0, 0};
  apiInit(&info);
  const Case& c = kCases[std::stoul(args[0])];
  return withArea(args[1], c.sourceType, c.action) ? 0 : 1;
});

class TransferWithOtherPrograms : public testing::Test {
 protected:
  void SetUp() override {
    if (!testHooksEnabled()) GTEST_SKIP() << "built without ZAMP_TEST_HOOKS";
    ApiInitInfo info = {0, 0, 0, 0, 0};
    apiInit(&info);
  }
  void TearDown() override { setTestPointCallback(nullptr, nullptr); }
};

// MOVE mode: B, D and E (to John Doe) are moved while another program
// renumbers the source, kills the message just copied and writes a new one,
// or posts between two candidates. Every message the run moves is the one it
// copied, and nothing the other program did is undone.
TEST_F(TransferWithOtherPrograms, SourceIsSettledByTheUidCopied) {
  const std::vector<std::string> moved = {"B", "D", "E"};
  for (size_t n = 0; n < std::size(kCases); ++n) {
    const Case& c = kCases[n];
    SCOPED_TRACE(std::string(c.name) + (c.sourceType == SQ ? " (Squish)" : " (*.MSG)"));
    TempDir dir;
    const std::string src = dir.file("src");
    const std::string personal = dir.file("me");
    ASSERT_TRUE(addMessages(src, c.sourceType,
                            {mail("Other", "A"), mail("John Doe", "B"), mail("Other", "C"),
                             mail("John Doe", "D"), mail("John Doe", "E")}));
    ParsedConfig p({"NAME \"John Doe\"", "ZAMPAREA " + personal, "MODE MOVE"});

    struct Hook {
      size_t n;
      std::string src;
      ChildProcess other;
      bool reached = false;
      bool failed = false;
    } hook{n, src, {}, false, false};
    setTestPointCallback(
        [](const char* name, void* context) {
          Hook* h = static_cast<Hook*>(context);
          const Case& c = kCases[h->n];
          if (h->reached || std::strcmp(name, c.point) != 0) return;
          h->reached = true;
          h->failed = !startRole(h->other, "transfer-other-program", {std::to_string(h->n), h->src});
          if (c.waitForIt && !h->failed) h->failed = h->other.wait() != 0;
        },
        &hook);

    AreaHandle* area = apiOpenArea(src.c_str(), AREA_MUST_EXIST, c.sourceType);
    ASSERT_NE(area, nullptr);
    CandidateList list;
    for (uint32_t uid : {2u, 4u, 5u}) addCandidate(&list, uid);
    CaptureStdout();
    CaptureStderr();
    transferPersonal(p.cfg, area, list, "SRC.TAG");
    GetCapturedStdout();
    std::string err = GetCapturedStderr();
    setTestPointCallback(nullptr, nullptr);
    releaseCandidates(&list);
    ASSERT_EQ(area->opTable->areaClose(area), 0);
    ASSERT_TRUE(hook.reached) << "the point was not reached";
    if (!c.waitForIt) hook.failed = hook.other.wait() != 0;
    EXPECT_FALSE(hook.failed) << "the other program failed";

    EXPECT_EQ(err, c.error);
    EXPECT_EQ(subjects(readMessages(personal, AREA_TYPE_MSGDIR)), moved);
    EXPECT_EQ(subjects(readMessages(src, c.sourceType)), c.sourceAfter);
    if (c.sourceType == SQ) {
      EXPECT_EQ(sqtest::checkBase(src), "");
    }
  }
}

// A run moving into a Squish personal area is killed between two
// candidates: the copies made so far are whole (counted, indexed, readable);
// the sources are killed as one batch after the last copy, so all of them
// are still in the source; and the next run completes the move (the copies
// of the first run are made again until the transfer remembers them).
TEST_F(TransferWithOtherPrograms, KilledBetweenCandidatesEveryCopyIsReachable) {
  TempDir dir;
  std::vector<TestMessage> messages;
  std::vector<std::string> all;
  for (int i = 1; i <= 6; i++) {
    all.push_back("Personal " + std::to_string(i));
    messages.push_back(mail("John Doe", all.back()));
    messages.push_back(mail("Other", "Other " + std::to_string(i)));
  }
  ASSERT_TRUE(addMessages(dir.file("src"), AREA_TYPE_SQUISH, messages));
  writeTextFile(dir.file("zamp.cfg"), "NAME \"John Doe\"\nZAMPAREA me\nZAMPTYPE Squish\n"
                                      "MODE MOVE\nECHOAREA SRC src -$\n");
  RunResult r = runZamp(dir.path(), {}, {"ZAMP_CRASH_AT=transfer.next@3"}, true);
  EXPECT_EQ(r.exitStatus, -1) << "not killed: " << r.out;

  std::vector<StoredMessage> mine = readMessages(dir.file("me"), AREA_TYPE_SQUISH);
  EXPECT_EQ(subjects(mine), std::vector<std::string>(all.begin(), all.begin() + 3));
  EXPECT_EQ(sqtest::checkBase(dir.file("me")), "");
  EXPECT_EQ(readMessages(dir.file("src"), AREA_TYPE_SQUISH).size(), 12u);

  r = runZamp(dir.path(), {});
  EXPECT_EQ(r.err.find("rror"), std::string::npos) << r.err;
  std::vector<std::string> copied = subjects(readMessages(dir.file("me"), AREA_TYPE_SQUISH));
  for (const std::string& subject : all) {
    EXPECT_NE(std::find(copied.begin(), copied.end(), subject), copied.end()) << subject;
  }
  EXPECT_EQ(readMessages(dir.file("src"), AREA_TYPE_SQUISH).size(), 6u);
  EXPECT_EQ(sqtest::checkBase(dir.file("me")), "");
  EXPECT_EQ(sqtest::checkBase(dir.file("src")), "");
}

}  // namespace
