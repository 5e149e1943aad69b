// The scan driver (full and echotoss order), the Squish index scan over
// hand-made index files, the summary text and findTextNoCase.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/run_log.h"
#include "app/scan/jam_index_memory.h"
#include "app/scan/jam_index_scan.h"
#include "app/scan/scan.h"
#include "app/scan/sq_index_scan.h"
#include "app/state_path.h"
#include "app/summary.h"
#include "app/transfer.h"
#include "platform/test_hooks.h"
#include "src/le.h"
#include "src/squish/format.h"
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

JamScan scanJam(ParsedConfig& p, const std::string& base, JamIndexMemory* memory = nullptr) {
  ScanArea area{};
  std::snprintf(area.tag, sizeof area.tag, "JAM");
  std::snprintf(area.path, sizeof area.path, "%s", base.c_str());
  area.type = AREA_TYPE_JAM;
  CandidateList list;
  JamScan scan;
  scan.result = collectJamCandidates(p.cfg, area, &list, memory);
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

namespace {

// A memory of checked indexes for one test, its file at `path` ("": none).
// Every index counts as settled unless `settled` is false.
struct Memory {
  JamIndexMemory m;
  explicit Memory(const std::string& path = "", bool settled = true) {
    loadJamIndexMemory(&m, path.c_str(), 1800000000);
    if (settled) m.settledBefore = INT64_MAX;
  }
  ~Memory() { releaseJamIndexMemory(&m); }
};

FileStamp stampOf(const std::string& file) {
  FileStamp stamp{};
  int fd = fileOpen(file.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0) << file;
  if (fd >= 0) {
    EXPECT_EQ(fileStamp(fd, &stamp), 0);
    fileClose(fd);
  }
  return stamp;
}

void writeBase(const std::string& base, const std::vector<const char*>& recipients) {
  std::vector<TestMessage> messages;
  for (const char* to : recipients) {
    TestMessage m;
    m.to = to;
    messages.push_back(m);
  }
  ASSERT_TRUE(addMessages(base, AREA_TYPE_JAM, messages));
}

// An index that agreed with its headers is trusted while it is unchanged:
// without a record for a configured name the .jhr is not even opened, and a
// candidate is still confirmed by its header. Any change to the index (here
// a writer that stores wrong CRCs) has it checked again, and every personal
// message is found from the headers.
TEST(JamIndexMemory, RememberedIndexIsTrustedUntilItChanges) {
  TempDir dir;
  const std::string quiet = dir.file("quiet"), mail = dir.file("mail");
  writeBase(quiet, {"Somebody", "Other", "Zed"});
  writeBase(mail, {"Somebody", "John Doe", "Zed"});
  ParsedConfig p({"NAME \"John Doe\"", "MARKRECEIVED NO"});
  Memory memory;
  for (int run = 1; run <= 2; run++) {
    SCOPED_TRACE(run);
    JamScan q = scanJam(p, quiet, &memory.m);
    JamScan m = scanJam(p, mail, &memory.m);
    EXPECT_EQ(q.result.remembered, run == 2);
    EXPECT_EQ(m.result.remembered, run == 2);
    EXPECT_FALSE(m.result.headersRead);
    EXPECT_EQ(m.uids, (std::vector<uint32_t>{2}));
  }
  EXPECT_EQ(memory.m.count, 2u);
  std::filesystem::rename(quiet + ".jhr", quiet + ".away");
  JamScan q = scanJam(p, quiet, &memory.m);
  EXPECT_TRUE(q.result.remembered);
  EXPECT_EQ(q.result.records, 3);
  std::filesystem::rename(quiet + ".away", quiet + ".jhr");

  // New mail for John Doe, its index CRC wrong.
  writeBase(quiet, {"John Doe"});
  jamtest::patchLe32(quiet + ".jdx", 3 * JAM_INDEX_RECORD_SIZE, 0x12345678);
  for (int run = 1; run <= 2; run++) {
    q = scanJam(p, quiet, &memory.m);
    EXPECT_FALSE(q.result.remembered);
    EXPECT_TRUE(q.result.headersRead);
    EXPECT_EQ(q.uids, (std::vector<uint32_t>{4}));
  }
  EXPECT_FALSE(jamIndexRemembered(&memory.m, stampOf(quiet + ".jdx")));

  // The candidate's header rewritten in place by a program that leaves the
  // index alone: it disagrees with the remembered index, the headers decide,
  // and the index is forgotten.
  std::vector<uint8_t> headers = readFileBytes(mail + ".jhr");
  const std::string john = "John Doe";
  auto at = std::search(headers.begin(), headers.end(), john.begin(), john.end());
  ASSERT_NE(at, headers.end());
  at[7] = 'x';
  writeFileBytes(mail + ".jhr", headers);
  JamScan m = scanJam(p, mail, &memory.m);
  EXPECT_TRUE(m.result.headersRead);
  EXPECT_TRUE(m.uids.empty());
  EXPECT_FALSE(jamIndexRemembered(&memory.m, stampOf(mail + ".jdx")));
}

// The index is searched for every configured name, however many there are
// and wherever the one with mail stands in the list.
TEST(JamIndexScan, EveryConfiguredNameIsLookedFor) {
  TempDir dir;
  writeBase(dir.file("area"), {"Somebody", "Name 6", "Other", "Zed"});
  for (int names = 1; names <= 6; names++) {
    std::vector<std::string> lines;
    // "Name 6", the one with mail, comes last.
    for (int n = 7 - names; n <= 6; n++) lines.push_back("NAME \"Name " + std::to_string(n) + "\"");
    ParsedConfig p(lines);
    EXPECT_EQ(scanJam(p, dir.file("area")).uids, (std::vector<uint32_t>{2})) << names << " names";
  }
}

// A stamp taken within the settling time of the index's last write might
// not change with the next write: such an index is checked every time.
TEST(JamIndexMemory, JustWrittenIndexIsNotRemembered) {
  TempDir dir;
  writeBase(dir.file("area"), {"Somebody", "Other"});
  ParsedConfig p({"NAME \"John Doe\""});
  JamIndexMemory memory;
  loadJamIndexMemory(&memory, "", static_cast<int64_t>(std::time(nullptr)));
  for (int run = 1; run <= 2; run++) EXPECT_FALSE(scanJam(p, dir.file("area"), &memory).result.remembered);
  EXPECT_EQ(memory.count, 0u);
  EXPECT_FALSE(memory.changed);
  releaseJamIndexMemory(&memory);
}

// The file keeps what was checked from one run to the next; a damaged file
// is reported, ignored (every index checked again) and written anew.
TEST(JamIndexMemory, FileRoundTripAndDamagedFilesIgnored) {
  TempDir dir;
  const std::string base = dir.file("area"), file = dir.file("zamp.jamcheck");
  writeBase(base, {"Somebody", "Other"});
  ParsedConfig p({"NAME \"John Doe\""});
  {
    Memory first(file);
    EXPECT_FALSE(scanJam(p, base, &first.m).result.remembered);
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_TRUE(saveJamIndexMemory(&first.m));
  }
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
  const std::vector<uint8_t> sound = readFileBytes(file);
  {
    CaptureStderr();
    Memory next(file);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_TRUE(scanJam(p, base, &next.m).result.remembered);
    EXPECT_FALSE(next.m.changed);
    EXPECT_TRUE(saveJamIndexMemory(&next.m));  // nothing to write
  }

  struct Damage {
    const char* what;
    void (*apply)(std::vector<uint8_t>&);
  };
  const Damage damages[] = {
      {"empty", [](std::vector<uint8_t>& b) { b.clear(); }},
      {"cut short", [](std::vector<uint8_t>& b) { b.pop_back(); }},
      {"one byte longer", [](std::vector<uint8_t>& b) { b.push_back(0); }},
      {"entry changed", [](std::vector<uint8_t>& b) { b[20] ^= 1; }},
      {"signature", [](std::vector<uint8_t>& b) { b[0] ^= 0x20; }},
      {"version", [](std::vector<uint8_t>& b) { putLe32(b.data() + 4, 2); }},
      {"huge count", [](std::vector<uint8_t>& b) { putLe32(b.data() + 8, 0xFFFFFFFFu); }},
      {"other text", [](std::vector<uint8_t>& b) { b.assign(64, 'Z'); }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> bytes = sound;
    d.apply(bytes);
    writeFileBytes(file, bytes);
    CaptureStderr();
    Memory memory(file);
    EXPECT_EQ(GetCapturedStderr(), "Ignoring damaged " + file + ": every JAM index is checked again.\n");
    EXPECT_EQ(memory.m.count, 0u);
    EXPECT_FALSE(scanJam(p, base, &memory.m).result.remembered);
    ASSERT_TRUE(saveJamIndexMemory(&memory.m));
    EXPECT_EQ(readFileBytes(file), sound);
  }
  // An entry that no run used for a month is dropped.
  Memory later(file);
  later.m.now += JAM_MEMORY_KEEP_SECONDS;
  later.m.changed = true;
  ASSERT_TRUE(saveJamIndexMemory(&later.m));
  EXPECT_EQ(readFileBytes(file).size(), 16u);
}

// A failed write, set-length or rename of the memory's file leaves the file
// it replaces as it was, and no temporary file behind.
TEST(JamIndexMemory, FailedSaveLeavesTheOldFile) {
  if (!testHooksEnabled()) GTEST_SKIP() << "built without ZAMP_TEST_HOOKS";
  TempDir dir;
  const std::string file = dir.file("zamp.jamcheck");
  writeBase(dir.file("area"), {"Somebody"});
  writeBase(dir.file("other"), {"Other"});
  ParsedConfig p({"NAME \"John Doe\""});
  Memory memory(file);
  scanJam(p, dir.file("area"), &memory.m);
  ASSERT_TRUE(saveJamIndexMemory(&memory.m));
  const std::vector<uint8_t> old = readFileBytes(file);
  scanJam(p, dir.file("other"), &memory.m);
  const unsigned ops = FAULT_WRITE | FAULT_SET_LENGTH | FAULT_CREATE | FAULT_RENAME;
  faultArm(ops, 0, FAULT_EIO);
  JamIndexMemory copy = memory.m;  // the entries are only read
  copy.changed = true;
  ASSERT_TRUE(saveJamIndexMemory(&copy));
  const uint32_t calls = faultCallCount();
  faultDisarm();
  writeFileBytes(file, old);
  ASSERT_GE(calls, 3u);  // create, write, rename
  auto leftovers = [&] {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      n += entry.path().extension() == ".tmp" ? 1 : 0;
    }
    return n;
  };
  for (uint32_t nth = 1; nth <= calls; nth++) {
    for (FaultKind kind : {FAULT_EIO, FAULT_SHORT}) {
      SCOPED_TRACE(testing::Message() << "call " << nth << " kind " << kind);
      faultArm(ops, nth, kind);
      copy.changed = true;
      EXPECT_FALSE(saveJamIndexMemory(&copy));
      faultDisarm();
      EXPECT_TRUE(copy.changed);
      EXPECT_EQ(readFileBytes(file), old);
      EXPECT_EQ(leftovers(), 0u);
    }
  }
  // A directory that cannot be written to.
  std::snprintf(copy.path, sizeof copy.path, "%s", dir.file("missing/zamp.jamcheck").c_str());
  EXPECT_FALSE(saveJamIndexMemory(&copy));
  EXPECT_EQ(errno, ENOENT);
}

#ifndef _WIN32
// The memory's file is replaced by a rename, never written through its name:
// a symbolic link planted there (and under the old fixed temporary name) is
// replaced, its target left as it was.
TEST(JamIndexMemory, PlantedLinksAreNotFollowed) {
  TempDir dir;
  const std::string file = dir.file("zamp.jamcheck");
  const std::string target = dir.file("target");
  writeTextFile(target, "precious\n");
  std::filesystem::create_symlink(target, file);
  std::filesystem::create_symlink(target, file + ".tmp");
  writeBase(dir.file("area"), {"Somebody"});
  ParsedConfig p({"NAME \"John Doe\""});
  Memory memory(file);
  scanJam(p, dir.file("area"), &memory.m);
  ASSERT_TRUE(saveJamIndexMemory(&memory.m));
  EXPECT_EQ(readTextFile(target), "precious\n");
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_EQ(getLe32(readFileBytes(file).data()), 0x4D434A5Au);
}
#endif

// State files lie in StateDir, else where the personal area's files are (a
// *.MSG area's own directory, a base's directory), named after the
// configuration file.
TEST(StatePath, InStateDirOrBesideThePersonalArea) {
  struct Case {
    const char* config;
    const char* stateDir;
    const char* personal;
    uint16_t type;
    const char* want;  // null: no state file
  };
  const Case cases[] = {
      {"zamp.cfg", "", "/fido/me", AREA_TYPE_MSGDIR, "/fido/me/zamp.jamcheck"},
      {"/etc/zamp/zamp.cfg", "", "/fido/base/me", AREA_TYPE_SQUISH, "/fido/base/zamp.jamcheck"},
      {"node.cfg", "", "me", AREA_TYPE_JAM, "./node.jamcheck"},
      {"zamp.cfg", "", "/me", AREA_TYPE_SQUISH, "/zamp.jamcheck"},
      {"C:\\FIDO\\ZAMP.CFG", "", "C:\\MAIL\\ME", AREA_TYPE_JAM, "C:\\MAIL/ZAMP.jamcheck"},
      {"/etc/zamp/zamp.cfg", "/var/lib/zamp", "/fido/me", AREA_TYPE_SQUISH,
       "/var/lib/zamp/zamp.jamcheck"},
      {"node.d/zamp", "/", "me", AREA_TYPE_MSGDIR, "/zamp.jamcheck"},
      {".zamprc", "state", "", AREA_TYPE_MSGDIR, "state/.zamprc.jamcheck"},
      {"zamp.cfg", "", "", AREA_TYPE_MSGDIR, nullptr},
      {"node/", "/var/lib/zamp", "me", AREA_TYPE_MSGDIR, nullptr},
  };
  for (const Case& c : cases) {
    ZampConfig cfg;
    std::snprintf(cfg.configPath, sizeof cfg.configPath, "%s", c.config);
    std::snprintf(cfg.stateDir, sizeof cfg.stateDir, "%s", c.stateDir);
    std::snprintf(cfg.personalAreaPath, sizeof cfg.personalAreaPath, "%s", c.personal);
    cfg.personalAreaType = c.type;
    char out[64];
    bool named = statePath(cfg, "jamcheck", out, sizeof out);
    EXPECT_EQ(named, c.want != nullptr) << c.config << " " << c.personal;
    if (named && c.want != nullptr) {
      EXPECT_STREQ(out, c.want);
    }
  }
  ZampConfig cfg;
  std::snprintf(cfg.personalAreaPath, sizeof cfg.personalAreaPath, "me");
  char small[8];
  EXPECT_FALSE(statePath(cfg, "jamcheck", small, sizeof small));
}

}  // namespace
