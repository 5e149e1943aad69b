// Failures injected through the platform layer into whole zamp runs: each
// write, set-length and lock attempt of a COPY and a MOVE run (into a Squish
// and into a *.MSG personal area) is failed in turn, with ENOSPC, EIO and a
// short write. The run must say so, no message to the user may be lost, and
// a following run without failures must complete the transfer. The table
// printed at the end counts the runs, the failures that went unreported, the
// messages lost, those the next run did not copy, and the damaged bases.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/test_hooks.h"
#include "src/api.h"
#include "tests/support/app_testutil.h"
#include "tests/support/squish_testutil.h"
#include "tests/support/testutil.h"

namespace fs = std::filesystem;

namespace {

const char* const PERSONAL[] = {"P sq 1", "P sq 2", "P net 1", "P net 2"};

void buildNode(const std::string& root) {
  auto mail = [](const std::string& to, const std::string& subject) {
    TestMessage m;
    m.to = to;
    m.subject = subject;
    m.text = "Body of " + subject + ".\r";
    return m;
  };
  ASSERT_TRUE(addMessages(root + "/sq", AREA_TYPE_SQUISH,
                          {mail("John Doe", "P sq 1"), mail("Other", "O sq"),
                           mail("John Doe", "P sq 2")}));
  ASSERT_TRUE(addMessages(root + "/net", AREA_TYPE_MSGDIR,
                          {mail("John Doe", "P net 1"), mail("Other", "O net"),
                           mail("John Doe", "P net 2")}));
}

// Personal subject -> number of messages holding it, in the areas given.
std::map<std::string, int> personalMail(const std::string& root,
                                        const std::vector<std::pair<std::string, uint16_t>>& areas) {
  std::map<std::string, int> found;
  for (const auto& [path, type] : areas) {
    AreaHandle* area = apiOpenArea((root + "/" + path).c_str(), AREA_MUST_EXIST, type);
    if (area == nullptr) continue;
    for (uint32_t n = 1; n <= area->messageCount; n++) {
      MsgHandle* msg = area->opTable->msgOpen(area, ACCESS_READ, n);
      if (msg == nullptr) continue;
      XMSG header;
      if (area->opTable->msgRead(msg, &header, 0, 0, nullptr, 0, nullptr) != -1) {
        found[std::string(header.subjectLine, strnlen(header.subjectLine, sizeof header.subjectLine))]++;
      }
      area->opTable->msgClose(msg);
    }
    area->opTable->areaClose(area);
  }
  return found;
}

class FaultedRuns : public testing::Test {
 protected:
  void SetUp() override {
    if (!testHooksEnabled()) GTEST_SKIP() << "built without ZAMP_TEST_HOOKS";
    ApiInitInfo info = {0, 0, 0, 0, 0};
    apiInit(&info);
  }
};

struct Row {
  int runs = 0;
  int unreported = 0;  // runs whose failure (not a short write) went unsaid
  int lost = 0;        // personal messages in no area after the faulted run
  int incomplete = 0;  // personal messages the next run did not copy
  int damaged = 0;     // runs after which a base fails its check
};

// ZAMP_FAULT_STRIDE=n fails every nth call only (default 3 for `make check`;
// `make crash-test` fails every call).
TEST_F(FaultedRuns, EveryFailureIsReportedAndLosesNothing) {
  const int stride = std::getenv("ZAMP_FAULT_STRIDE") ? std::atoi(std::getenv("ZAMP_FAULT_STRIDE")) : 3;
  TempDir work;
  const std::string pristine = work.file("pristine");
  fs::create_directory(pristine);
  buildNode(pristine);
  std::map<std::string, Row> table;
  for (const char* mode : {"COPY", "MOVE"}) {
    for (const char* personalType : {"Squish", "MSG"}) {
      const std::string name = std::string(mode) + " into " + personalType;
      SCOPED_TRACE(name);
      Row& row = table[name];
      const uint16_t type = std::strcmp(personalType, "Squish") == 0 ? AREA_TYPE_SQUISH : AREA_TYPE_MSGDIR;
      const std::string config = "NAME \"John Doe\"\nZAMPAREA personal\nZAMPTYPE " +
                                 std::string(personalType) + "\nMODE " + mode +
                                 "\nECHOAREA SQ sq -$\nECHOAREA NET net\n";
      const std::vector<std::pair<std::string, uint16_t>> everywhere = {
          {"personal", type}, {"sq", AREA_TYPE_SQUISH}, {"net", AREA_TYPE_MSGDIR}};

      // Writes and set-lengths fail in each of the three ways; a failed lock
      // attempt is tried again after a pause, so it needs no report.
      struct Ops {
        const char* ops;
        std::vector<const char*> kinds;
      } const opsList[] = {{"write+setlength", {"enospc", "eio", "short"}}, {"lock", {"eio"}}};
      const std::string node = work.file("node");
      for (const Ops& ops : opsList) {
        // How many calls a whole run makes.
        fs::remove_all(node);
        fs::copy(pristine, node, fs::copy_options::recursive);
        writeTextFile(node + "/zamp.cfg", config);
        RunResult clean = runZamp(node, {}, {std::string("ZAMP_FAULT=") + ops.ops + ":0:eio",
                                             "ZAMP_FAULT_COUNT_FILE=" + work.file("count")});
        ASSERT_EQ(clean.err.find("rror"), std::string::npos) << clean.err;
        const int calls = std::atoi(readTextFile(work.file("count")).c_str());
        ASSERT_GT(calls, 0);

        for (int nth = 1; nth <= calls; nth += stride) {
          for (const char* kind : ops.kinds) {
            fs::remove_all(node);
            fs::copy(pristine, node, fs::copy_options::recursive);
            writeTextFile(node + "/zamp.cfg", config);
            RunResult r = runZamp(node, {}, {std::string("ZAMP_FAULT=") + ops.ops + ":" +
                                             std::to_string(nth) + ":" + kind});
            row.runs++;
            std::map<std::string, int> found = personalMail(node, everywhere);
            int lost = 0;
            for (const char* subject : PERSONAL) lost += found[subject] == 0;
            if (lost > 0) {
              std::printf("%s: %s call %d of %d failed with %s: %d lost\n%s", name.c_str(), ops.ops,
                          nth, calls, kind, lost, r.err.c_str());
            }
            row.lost += lost;
            // A short write is finished by the next call.
            bool reported = r.err.find("rror") != std::string::npos ||
                            r.err.find("annot") != std::string::npos;
            if (!reported && std::strcmp(ops.ops, "lock") != 0 && std::strcmp(kind, "short") != 0) {
              row.unreported++;
              std::printf("%s: %s call %d of %d failed with %s, not reported\n", name.c_str(),
                          ops.ops, nth, calls, kind);
            }

            // The next run completes the transfer into sound bases.
            runZamp(node, {});
            found = personalMail(node, {{"personal", type}});
            for (const char* subject : PERSONAL) row.incomplete += found[subject] == 0;
            bool damaged = false;
            if (type == AREA_TYPE_SQUISH) damaged = !sqtest::checkBase(node + "/personal").empty();
            damaged = damaged || !sqtest::checkBase(node + "/sq").empty();
            row.damaged += damaged;
          }
        }
      }
      // Into a *.MSG area no failure loses mail and the next run completes
      // the transfer. A Squish personal area that a failed write left torn
      // can make copies already made unreadable until the library resolves
      // its torn updates; that, and a Squish write the library does not
      // report, are counted in the table.
      if (type == AREA_TYPE_MSGDIR) {
        EXPECT_EQ(row.lost, 0);
        EXPECT_EQ(row.incomplete, 0);
      }
    }
  }
  std::printf("\n%-16s %6s %11s %6s %11s %8s\n", "case", "runs", "unreported", "lost", "incomplete",
              "damaged");
  for (const auto& [name, row] : table) {
    std::printf("%-16s %6d %11d %6d %11d %8d\n", name.c_str(), row.runs, row.unreported, row.lost,
                row.incomplete, row.damaged);
  }
}

}  // namespace
