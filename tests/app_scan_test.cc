// The scan driver (full and echotoss order), the Squish index scan over
// hand-made index files, the summary text and findTextNoCase.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/jam_index_scan.h"
#include "app/run_log.h"
#include "app/scan.h"
#include "app/sq_index_scan.h"
#include "app/summary.h"
#include "app/transfer.h"
#include "src/le.h"
#include "src/sq_format.h"
#include "tests/support/app_testutil.h"
#include "tests/support/jam_testutil.h"
#include "tests/support/testutil.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

struct Entry {
  uint32_t uid;
  uint32_t hash;
};

void writeIndex(const std::string& path, const std::vector<Entry>& entries, size_t extraBytes = 0) {
  std::vector<uint8_t> bytes(entries.size() * SQUISH_INDEX_ENTRY_SIZE + extraBytes, 0x5A);
  for (size_t i = 0; i < entries.size(); i++) {
    SquishIndexEntry e{static_cast<uint32_t>(256 + i * 300), entries[i].uid, entries[i].hash};
    encodeIndexEntry(e, bytes.data() + i * SQUISH_INDEX_ENTRY_SIZE);
  }
  writeFileBytes(path, bytes);
}

void writeLastRead(const std::string& path, uint32_t uid) {
  uint8_t b[4];
  putLe32(b, uid);
  writeFileBytes(path, std::vector<uint8_t>(b, b + 4));
}

struct IndexScan {
  long count;
  std::vector<uint32_t> uids;
};

IndexScan scanIndex(ParsedConfig& p, const std::string& base) {
  ScanArea area{};
  std::snprintf(area.tag, sizeof area.tag, "TEST");
  std::snprintf(area.path, sizeof area.path, "%s", base.c_str());
  area.type = AREA_TYPE_SQUISH;
  CandidateList list;
  IndexScan result;
  result.count = collectIndexCandidates(p.cfg, area, &list);
  result.uids.assign(list.uids, list.uids + list.count);
  releaseCandidates(&list);
  return result;
}

TEST(SquishIndexScan, HashesLastReadAndScanFrom) {
  TempDir dir;
  const std::string base = dir.file("area");
  const uint32_t john = hashName("John Doe");
  const uint32_t other = hashName("Somebody Else");
  ParsedConfig p({"NAME \"JOHN DOE\""});  // hashName folds case
  writeIndex(base + ".sqi", {{10, john},
                             {40, john},
                             {41, john},
                             {42, other},
                             {43, john | HASH_RECEIVED_BIT},
                             {50, john}});
  // No last-read file: every matching uid above 0 counts.
  EXPECT_EQ(scanIndex(p, base).uids, (std::vector<uint32_t>{10, 40, 41, 50}));
  writeLastRead(base + ".sql", 40);
  IndexScan s = scanIndex(p, base);
  EXPECT_EQ(s.count, 6);
  EXPECT_EQ(s.uids, (std::vector<uint32_t>{41, 50}));

  p.parse("SCANFROM ALL");
  EXPECT_EQ(scanIndex(p, base).uids, (std::vector<uint32_t>{10, 40, 41, 50}));

  // The same name twice lists every match twice.
  p.parse("NAME \"john doe\"");
  EXPECT_EQ(scanIndex(p, base).uids.size(), 8u);

  // A last-read file shorter than four bytes reads as 0.
  writeFileBytes(base + ".sql", {0x28, 0, 0});
  EXPECT_EQ(readSquishLastRead((base + ".sql").c_str()), 0u);
  EXPECT_EQ(readSquishLastRead((base + ".none").c_str()), 0u);
  writeLastRead(base + ".sql", 0xFFFFFFF0u);
  EXPECT_EQ(readSquishLastRead((base + ".sql").c_str()), 0xFFFFFFF0u);
}

TEST(SquishIndexScan, BlocksFillersAndShortFiles) {
  TempDir dir;
  const std::string base = dir.file("area");
  const uint32_t john = hashName("John Doe");
  ParsedConfig p({"NAME \"John Doe\""});

  // Two and a half blocks: every entry is counted; matches in every block.
  std::vector<Entry> entries;
  for (uint32_t i = 1; i <= 2500; i++) entries.push_back({i, i % 999 == 0 ? john : i});
  writeIndex(base + ".sqi", entries, 7);  // plus a partial entry
  IndexScan s = scanIndex(p, base);
  EXPECT_EQ(s.count, 2500);
  EXPECT_EQ(s.uids, (std::vector<uint32_t>{999, 1998}));

  // Exactly two blocks: the read after them finds the end, not an empty area.
  std::vector<Entry> twoBlocks(entries.begin(), entries.begin() + 2000);
  writeIndex(base + ".sqi", twoBlocks);
  s = scanIndex(p, base);
  EXPECT_EQ(s.count, 2000);
  EXPECT_EQ(s.uids, (std::vector<uint32_t>{999, 1998}));

  // A filler ends the walk, even in the middle of a block.
  entries[1500].uid = FILLER_UID;
  entries[1500].hash = FILLER_HASH;
  writeIndex(base + ".sqi", entries);
  s = scanIndex(p, base);
  EXPECT_EQ(s.count, 1500);
  EXPECT_EQ(s.uids, (std::vector<uint32_t>{999}));

  writeIndex(base + ".sqi", {{FILLER_UID, FILLER_HASH}, {5, john}});
  EXPECT_EQ(scanIndex(p, base).count, 0);

  writeIndex(base + ".sqi", {}, 11);  // no whole entry
  EXPECT_EQ(scanIndex(p, base).count, 0);

  writeIndex(base + ".sqi", {});  // empty: an empty area
  EXPECT_EQ(scanIndex(p, base).count, -1);
  EXPECT_EQ(scanIndex(p, dir.file("missing")).count, -1);
}

TEST(SquishIndexScan, ConsoleLines) {
  TempDir dir;
  ParsedConfig p({"NAME \"John Doe\"", "ECHOAREA EMPTY " + dir.file("empty") + " -$",
                  "ECHOAREA NONE " + dir.file("none") + " -$",
                  "ECHOAREA FILLED " + dir.file("filled") + " -$"});
  writeIndex(dir.file("empty.sqi"), {});
  writeIndex(dir.file("filled.sqi"), {{1, 7}, {2, 8}, {FILLER_UID, FILLER_HASH}});
  CaptureStdout();
  scanAllAreas(p.cfg);
  EXPECT_EQ(GetCapturedStdout(),
            "EMPTY                                     Empty area...\n"
            "NONE                                      Empty area...\n"
            "FILLED                                    Scanned 2 index entries.\n");
}

// An area list of Squish areas whose index files exist but hold no personal
// mail, so that the console shows which areas were scanned, in which order.
struct ScanNode {
  TempDir dir;
  ParsedConfig p;
  int areas = 0;
  void area(const std::string& keyword, const std::string& tag, const std::string& flags = "-$") {
    // Named by number: a long tag must not make the path too long.
    std::string base = dir.file("area" + std::to_string(++areas));
    writeIndex(base + ".sqi", {{1, 1}});
    p.parse(keyword + " " + tag + " " + base + " " + flags);
  }
  std::string run(const std::string& echotoss) {
    if (!echotoss.empty() || p.cfg.echotossPath[0] == '\0') {
      writeTextFile(dir.file("echotoss.log"), echotoss);
      std::snprintf(p.cfg.echotossPath, sizeof p.cfg.echotossPath, "%s",
                    dir.file("echotoss.log").c_str());
    }
    CaptureStdout();
    runScan(p.cfg);
    return GetCapturedStdout();
  }
};

std::string line(const std::string& tag) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%-40.40s  Scanned 1 index entries.\n", tag.c_str());
  return buf;
}

TEST(ScanDriver, EchotossOrderAndForcedAreas) {
  ScanNode node;
  node.area("ECHOAREA", "ALPHA");
  node.area("ECHOAREA", "BETA");
  node.area("ECHOAREA", "PASS", "-$ -0");
  node.area("DUPEAREA", "DUPES");
  node.area("ECHOAREA", "LOCAL.ONE");
  node.area("ECHOAREA", "LOCAL.TWO");
  node.area("ECHOAREA", "LOCAL.X");
  node.area("ECHOAREA", "GAMMA.WITH.A.VERY.LONG.TAG.THAT.GOES.ON.AND.ON");
  node.p.parse("FORCE LOCAL*");
  node.p.parse("EXCLUDE *.X");
  applyAreaPatterns(node.p.cfg);

  std::string out = node.run(
      "beta\n"
      "\n"
      "LOCAL.TWO\r\n"
      "NOSUCH.AREA\n"
      "   \n"
      "Beta\n"
      "PASS\n"
      "DUPES\n"
      "LOCAL.X\n"
      "GAMMA.WITH.A.VERY.LONG.TAG.THAT.GOES.ON.AND.ON\n");
  EXPECT_EQ(out, "Scanning areas found in " + node.dir.file("echotoss.log") + "\n" + line("BETA") +
                     line("LOCAL.TWO") + "Unknown area: NOSUCH.AREA\n" + "Unknown area:    \n" +
                     "GAMMA.WITH.A.VERY.LONG.TAG.THAT.GOES.ON.  Scanned 1 index entries.\n" +
                     line("LOCAL.ONE"));
}

TEST(ScanDriver, FullScanAndMissingEchotoss) {
  ScanNode node;
  node.area("ECHOAREA", "ALPHA");
  node.area("ECHOAREA", "PASS", "-0 -$");
  node.area("BADAREA", "BAD");
  node.area("DUPEAREA", "DUPES");
  node.area("ECHOAREA", "FORCED");
  node.p.parse("FORCE FORCED");
  node.p.parse("EXCLUDE ALPHA");
  applyAreaPatterns(node.p.cfg);
  {
    ScanNode copy;  // full scan: list order, FORCE makes no difference
    copy.area("ECHOAREA", "ALPHA");
    copy.area("BADAREA", "BAD");
    copy.area("ECHOAREA", "FORCED");
    copy.p.parse("FORCE FORCED");
    applyAreaPatterns(copy.p.cfg);
    CaptureStdout();
    runScan(copy.p.cfg);
    EXPECT_EQ(GetCapturedStdout(), line("ALPHA") + line("BAD") + line("FORCED"));
  }
  // echotoss.log missing: only the forced areas.
  std::snprintf(node.p.cfg.echotossPath, sizeof node.p.cfg.echotossPath, "%s",
                node.dir.file("nope.log").c_str());
  CaptureStdout();
  runScan(node.p.cfg);
  EXPECT_EQ(GetCapturedStdout(),
            "Can't open " + node.dir.file("nope.log") + "!\n" + line("FORCED"));
}

TEST(ScanDriver, BinaryJunkEchotoss) {
  ScanNode node;
  node.area("ECHOAREA", "ALPHA");
  std::string junk;
  for (int i = 0; i < 20000; i++) junk.push_back(static_cast<char>((i * 7919) % 256));
  junk += "\nALPHA\n";
  writeTextFile(node.dir.file("echotoss.log"), junk);
  std::snprintf(node.p.cfg.echotossPath, sizeof node.p.cfg.echotossPath, "%s",
                node.dir.file("echotoss.log").c_str());
  CaptureStdout();
  CaptureStderr();
  runScan(node.p.cfg);
  std::string out = GetCapturedStdout();
  GetCapturedStderr();
  EXPECT_NE(out.find("Unknown area: "), std::string::npos);
  EXPECT_NE(out.find(line("ALPHA")), std::string::npos);
}

TEST(FindTextNoCase, Table) {
  struct Case {
    const char* text;
    const char* word;
    int at;  // -1: not found
  };
  const Case cases[] = {
      {"\1MSGID: 1:2/3 4\1area:FOO", "AREA:", 16},
      {"\1AREA: X", "area:", 1},
      {"ARE", "AREA:", -1},
      {"", "AREA:", -1},
      {"xAREAxAREA:", "AREA:", 6},
  };
  for (const Case& tc : cases) {
    const char* at = findTextNoCase(tc.text, tc.word);
    EXPECT_EQ(at == nullptr ? -1 : static_cast<int>(at - tc.text), tc.at) << tc.text;
  }
}

struct FoundList {
  ~FoundList() { releaseFoundMessages(); }
  std::string text() {
    std::vector<char> buf(SUMMARY_TEXT_SIZE);
    size_t n = buildSummaryText(foundMessages, buf.data());
    EXPECT_EQ(n, std::strlen(buf.data()));
    return std::string(buf.data(), n);
  }
};

const std::string CLOSING = std::string("\r\r--- ZAMP/Win32 2.2\r") + " * Origin:" +
                            std::string(12, ' ') + "ZAMP personal mail scanner" +
                            std::string(39 - 26, ' ') + "(0:0/0)" + "\r";

std::string blanks(size_t n) { return std::string(n, ' '); }

TEST(SummaryText, HeadingsEntriesAndClosing) {
  FoundList list;
  addFoundMessage("A", 7, "Ann", "Hello");
  addFoundMessage("a", 12345, std::string(35, 'S').c_str(), "Re: x");
  addFoundMessage("B", 3, "Bob", "");
  addFoundMessage("A", 4, "Ann", "Again");
  // Entries are cut to 78 characters and keep their line break; the cut
  // falls inside the right-aligned subject.
  const std::string entry7 = "#0007 From: " + blanks(23) + "Ann (" + blanks(35) + "Hel\r";
  const std::string entry12345 = "#12345 From: " + std::string(35, 'S') + " (" + blanks(28) + "\r";
  const std::string entry3 = "#0003 From: " + blanks(23) + "Bob (" + blanks(38) + "\r";
  const std::string entry4 = "#0004 From: " + blanks(23) + "Ann (" + blanks(35) + "Aga\r";
  EXPECT_EQ(entry7.size(), 79u);
  EXPECT_EQ(entry12345.size(), 79u);
  EXPECT_EQ(list.text(), "You have the following personal messages:\r"
                         "\rArea: A\r\r" + entry7 + entry12345 +
                         "\rArea: B\r\r" + entry3 +
                         "\rArea: A\r\r" + entry4 + CLOSING);
}

TEST(SummaryText, TooLongIsCutAfterTheLimit) {
  FoundList list;
  for (uint32_t i = 1; i <= 400; i++) addFoundMessage("AREA", i, "Sender", "Subject");
  std::string text = list.text();
  const std::string overflow = "\rText too long, message aborted..\r";
  ASSERT_GE(text.size(), overflow.size());
  EXPECT_EQ(text.substr(text.size() - overflow.size()), overflow);
  size_t body = text.size() - overflow.size();
  EXPECT_GT(body, SUMMARY_TEXT_LIMIT);
  EXPECT_LE(body, SUMMARY_TEXT_LIMIT + 79);
  EXPECT_EQ(text.find("--- ZAMP"), std::string::npos);
  EXPECT_LT(text.size(), SUMMARY_TEXT_SIZE);
}

}  // namespace

namespace {

TEST(RunLog, StampedLinesCutAndSingleWriter) {
  TempDir dir;
  const std::string path = dir.file("zamp.log");
  writeTextFile(path, "earlier run\n");
  ASSERT_EQ(openLog(path.c_str()), 0);
  EXPECT_TRUE(logIsOpen());
  EXPECT_EQ(openLog(path.c_str()), -1);  // a second writer is refused
  EXPECT_TRUE(logIsOpen());
  char text[] = "Personal mail found in A.VERY.LONG.AREA.TAG.THAT.GOES.ON.AND.ON!";
  logLine(text);
  EXPECT_EQ(std::strlen(text), 50u);  // cut in place
  closeLog();
  EXPECT_FALSE(logIsOpen());
  char ignored[] = "not written";
  logLine(ignored);

  std::regex want(
      "earlier run\n"
      "\n  \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d\\d:\\d\\d:\\d\\d ZAMP "
      "Personal mail found in A.VERY.LONG.AREA.TAG.THAT.G\n");
  std::string log = readLogText(path);
  EXPECT_TRUE(std::regex_match(log, want)) << log;
  EXPECT_EQ(openLog(dir.file("no/such/dir/zamp.log").c_str()), -1);
}

}  // namespace

namespace {

struct JamScan {
  JamScanResult result;
  std::vector<uint32_t> uids;
};

JamScan scanJam(ParsedConfig& p, const std::string& base) {
  ScanArea area{};
  std::snprintf(area.tag, sizeof area.tag, "JAM");
  std::snprintf(area.path, sizeof area.path, "%s", base.c_str());
  area.type = AREA_TYPE_JAM;
  CandidateList list;
  JamScan scan;
  scan.result = collectJamCandidates(p.cfg, area, &list);
  scan.uids.assign(list.uids, list.uids + list.count);
  releaseCandidates(&list);
  return scan;
}

// The index is trusted while the newest headers and every confirmed
// candidate agree with it; one disagreement and the headers decide.
TEST(JamIndexScan, TrustedIndexDisagreeingCandidateAndLastRead) {
  TempDir dir;
  std::string base = dir.file("area");
  std::vector<TestMessage> messages;
  for (const char* to : {"Somebody", "John Doe", "Other", "JOHN DOE", "Sysop", "Zed", "Zed",
                         "Zed", "Zed"}) {
    TestMessage m;
    m.to = to;
    messages.push_back(m);
  }
  ASSERT_TRUE(addMessages(base, AREA_TYPE_JAM, messages));
  ParsedConfig p({"NAME \"John Doe\"", "NAME \"sysop\""});
  JamScan scan = scanJam(p, base);
  EXPECT_EQ(scan.result.records, 9);
  EXPECT_FALSE(scan.result.headersRead);
  EXPECT_EQ(scan.uids, (std::vector<uint32_t>{2, 4, 5}));

  // Record 1 (not among the newest) claims John Doe's CRC for "Somebody":
  // its header disagrees, and every header is read instead.
  jamtest::patchLe32(base + ".jdx", 0, jamCrcString("John Doe"));
  scan = scanJam(p, base);
  EXPECT_TRUE(scan.result.headersRead);
  EXPECT_EQ(scan.uids, (std::vector<uint32_t>{2, 4, 5}));

  // The .jlr: John Doe has read up to 3, Sysop nothing of it: the lowest
  // record of a configured name decides.
  std::vector<uint8_t> jlr(2 * JAM_LASTREAD_SIZE);
  encodeJamLastRead(JamLastRead{jamCrcString("john doe"), 7, 3, 3}, jlr.data());
  encodeJamLastRead(JamLastRead{jamCrcString("Somebody"), 8, 1, 1}, jlr.data() + JAM_LASTREAD_SIZE);
  writeFileBytes(base + ".jlr", jlr);
  scan = scanJam(p, base);
  EXPECT_EQ(scan.uids, (std::vector<uint32_t>{4, 5}));
  ParsedConfig all({"NAME \"John Doe\"", "NAME \"sysop\"", "SCANFROM ALL"});
  EXPECT_EQ(scanJam(all, base).uids, (std::vector<uint32_t>{2, 4, 5}));
  // A missing index is an empty area.
  EXPECT_EQ(scanJam(p, dir.file("none")).result.records, -1);
}

}  // namespace
