// The transfer step on real areas: vanished and large uids, message numbers
// in the summary records, and copies that cannot be opened or written.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <map>

#include <string>
#include <vector>

#include "app/config.h"
#include "app/transfer.h"
#include "platform/test_hooks.h"
#include "src/api.h"
#include "tests/support/app_testutil.h"
#include "tests/support/testutil.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

TestMessage mail(const std::string& to, const std::string& subject) {
  TestMessage m;
  m.to = to;
  m.subject = subject;
  return m;
}

class Transfer : public testing::Test {
 protected:
  void SetUp() override {
    ApiInitInfo info = {0, 0, 0, 0, 0};
    apiInit(&info);
  }
  void TearDown() override { releaseFoundMessages(); }

  // Runs transferPersonal on the open source area with the given uids.
  void transfer(ParsedConfig& p, const std::string& source, uint16_t type,
                const std::vector<uint32_t>& uids) {
    AreaHandle* area = apiOpenArea(source.c_str(), AREA_MUST_EXIST, type);
    ASSERT_NE(area, nullptr) << apiErrorName(apiError);
    CandidateList list;
    for (uint32_t uid : uids) addCandidate(&list, uid);
    CaptureStdout();
    CaptureStderr();
    transferPersonal(p.cfg, area, list, "SRC.TAG");
    out = GetCapturedStdout();
    err = GetCapturedStderr();
    releaseCandidates(&list);
    ASSERT_EQ(area->opTable->areaClose(area), 0);
  }

  TempDir dir;
  std::string out, err;
};

TEST_F(Transfer, VanishedAndLargeUidsAreReportedAndSkipped) {
  const std::string src = dir.file("src");
  ASSERT_TRUE(addMessages(src, AREA_TYPE_SQUISH, {mail("John Doe", "One"), mail("John Doe", "Two")}));
  std::vector<StoredMessage> before = readMessages(src, AREA_TYPE_SQUISH);
  ASSERT_EQ(before.size(), 2u);
  ParsedConfig p({"NAME \"John Doe\"", "ZAMPAREA " + dir.file("me")});
  transfer(p, src, AREA_TYPE_SQUISH, {99, 0x80000001u, before[1].uid});
  EXPECT_EQ(err, "UID #99 in SRC.TAG doesn't exist..\n"
                 "UID #2147483649 in SRC.TAG doesn't exist..\n");
  std::vector<StoredMessage> mine = readMessages(dir.file("me"), AREA_TYPE_MSGDIR);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].subject, "Two");
}

TEST_F(Transfer, ListRecordsCarryNumbersNotUids) {
  const std::string src = dir.file("src");
  ASSERT_TRUE(addMessages(src, AREA_TYPE_SQUISH,
                          {mail("Other", "Gone"), mail("Other", "Stays"), mail("john doe", "Mine")}));
  AreaHandle* area = apiOpenArea(src.c_str(), AREA_MUST_EXIST, AREA_TYPE_SQUISH);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->opTable->msgKill(area, 1), 0);
  ASSERT_EQ(area->opTable->areaClose(area), 0);
  std::vector<StoredMessage> msgs = readMessages(src, AREA_TYPE_SQUISH);
  ASSERT_EQ(msgs.size(), 2u);
  ASSERT_NE(msgs[1].uid, 2u);

  ParsedConfig p({"NAME \"John Doe\"", "ZAMPAREA " + dir.file("me"), "MODE LIST"});
  transfer(p, src, AREA_TYPE_SQUISH, {msgs[1].uid});
  EXPECT_EQ(err, "");
  ASSERT_NE(foundMessages, nullptr);
  EXPECT_EQ(foundMessages->number, 2u);
  EXPECT_STREQ(foundMessages->tag, "SRC.TAG");
  EXPECT_STREQ(foundMessages->subjectLine, "Mine");
  EXPECT_EQ(foundMessages->next, nullptr);
  // LIST writes nothing into the personal area (it is still opened).
  EXPECT_TRUE(readMessages(dir.file("me"), AREA_TYPE_MSGDIR).empty());
}

// The copies of one source area are written under one hold of the personal
// area's lock and the sources settled under one hold of the source's: two
// lock attempts for the whole call, the kills of MOVE mode one batch.
TEST_F(Transfer, EachAreaIsLockedOnceForAllItsMail) {
  if (!testHooksEnabled()) GTEST_SKIP() << "built without the test hooks";
  for (const char* mode : {"MOVE", "COPY"}) {
    SCOPED_TRACE(mode);
    TempDir here;
    const std::string src = here.file("src");
    std::vector<TestMessage> messages;
    for (int i = 0; i < 6; ++i) messages.push_back(mail(i % 2 ? "Other" : "John Doe", "M" + std::to_string(i)));
    ASSERT_TRUE(addMessages(src, AREA_TYPE_SQUISH, messages));
    std::vector<StoredMessage> before = readMessages(src, AREA_TYPE_SQUISH);
    ParsedConfig p({"NAME \"John Doe\"", "ZAMPAREA " + here.file("me"), "ZAMPTYPE Squish",
                    std::string("MODE ") + mode});
    ASSERT_TRUE(addMessages(here.file("me"), AREA_TYPE_SQUISH, {}));  // made before, not counted
    faultArm(FAULT_LOCK, 0, FAULT_EIO);
    transfer(p, src, AREA_TYPE_SQUISH, {before[0].uid, before[2].uid, before[4].uid});
    EXPECT_EQ(faultCallCount(), 2u);
    faultDisarm();
    EXPECT_EQ(err, "");
    EXPECT_EQ(countOf(out, "Msg from"), 3u);
    std::vector<StoredMessage> mine = readMessages(here.file("me"), AREA_TYPE_SQUISH);
    ASSERT_EQ(mine.size(), 3u);
    EXPECT_EQ(mine[2].subject, "M4");
    std::vector<StoredMessage> left = readMessages(src, AREA_TYPE_SQUISH);
    EXPECT_EQ(left.size(), std::string(mode) == "MOVE" ? 3u : 6u);
    for (const StoredMessage& m : left) {
      EXPECT_EQ((m.attributes & ATTR_RECEIVED) != 0, m.to == "John Doe") << m.subject;
    }
  }
}

// A *.MSG personal area whose highest message number is the last one a
// message file can carry: it opens, but no new message can be made in it.
void makeFullPersonalArea(const std::string& personal) {
  ASSERT_TRUE(addMessages(personal, AREA_TYPE_MSGDIR, {mail("Somebody", "Last one")}));
  ASSERT_EQ(std::rename((personal + "/1.msg").c_str(), (personal + "/65535.msg").c_str()), 0);
}

// A copy that cannot be made leaves the source message unmarked and in
// place; when no new message can be opened, the later candidates of the area
// are not handled either.
TEST_F(Transfer, NewMessageCannotBeOpened) {
  for (const char* mode : {"COPY", "MOVE"}) {
    SCOPED_TRACE(mode);
    TempDir here;
    const std::string src = here.file("src");
    const std::string personal = here.file("me");
    ASSERT_TRUE(addMessages(src, AREA_TYPE_SQUISH, {mail("John Doe", "One"), mail("John Doe", "Two")}));
    makeFullPersonalArea(personal);
    std::map<std::string, std::string> before = snapshotTree(here.path());
    std::vector<StoredMessage> msgs = readMessages(src, AREA_TYPE_SQUISH);
    ASSERT_EQ(msgs.size(), 2u);
    ParsedConfig p({"NAME \"John Doe\"", "ZAMPAREA " + personal, std::string("MODE ") + mode});
    ASSERT_TRUE(p.cfg.markReceived);
    transfer(p, src, AREA_TYPE_SQUISH, {msgs[0].uid, msgs[1].uid, 99});
    EXPECT_EQ(err, "Error opening message for write!\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(snapshotTree(here.path()), before);
  }
}

// The copy's header cannot be written (no file may grow past 150 bytes, as on
// a full disk): in COPY and MOVE mode the source stays byte-identical, not
// marked, and the next candidate is still handled.
// A file size limit (RLIMIT_FSIZE) makes the writes fail: POSIX only; the
// Windows build fails the same writes by injection in the fault tests.
#ifndef _WIN32
TEST_F(Transfer, CopyWriteFailureLeavesTheSourceUnmarked) {
  for (const char* mode : {"COPY", "MOVE"}) {
    SCOPED_TRACE(mode);
    TempDir here;
    const std::string src = here.file("src");
    ASSERT_TRUE(addMessages(src, AREA_TYPE_MSGDIR, {mail("John Doe", "Keep me"), mail("John Doe", "Me too")}));
    std::vector<StoredMessage> before = readMessages(src, AREA_TYPE_MSGDIR);
    ASSERT_EQ(before.size(), 2u);
    std::map<std::string, std::string> sourceBefore = snapshotTree(src);
    ParsedConfig p({"NAME \"John Doe\"", "ZAMPAREA " + here.file("me"), std::string("MODE ") + mode});
    ASSERT_TRUE(p.cfg.markReceived);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 150;
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    AreaHandle* area = apiOpenArea(src.c_str(), AREA_MUST_EXIST, AREA_TYPE_MSGDIR);
    CandidateList list;
    addCandidate(&list, before[0].uid);
    addCandidate(&list, before[1].uid);
    CaptureStdout();
    CaptureStderr();
    if (area != nullptr) transferPersonal(p.cfg, area, list, "SRC.TAG");
    err = GetCapturedStderr();
    out = GetCapturedStdout();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    releaseCandidates(&list);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->opTable->areaClose(area), 0);

    // The one write of each candidate fails, and the close says that the
    // copy was not kept; the second candidate is still tried.
    EXPECT_EQ(countOf(err, "Error writing message!\n"), 2u) << err;
    EXPECT_EQ(countOf(err, "Problem closing message!\n"), 2u) << err;
    EXPECT_EQ(err.find("Cannot kill"), std::string::npos) << err;
    EXPECT_EQ(out, "");
    EXPECT_EQ(snapshotTree(src), sourceBefore);  // still there, unmarked
  }
}
#endif

}  // namespace
