// Squish area open, create, close, delete and existence, against bases
// written by another program and against damaged headers.
#include <fcntl.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "src/backends.h"
#include "src/le.h"
#include "src/squish/internal.h"
#include "tests/support/testutil.h"

namespace fs = std::filesystem;
using squish::areaData;

namespace {

// A missing file shows up twice: the EXPECT names the directory, then parse throws on the empty
// stream and ends the calling test. ASSERT cannot be used here, since it returns without a value.
nlohmann::json manifest() {
  std::ifstream in(fixturesDir() + "/squish/general.json");
  EXPECT_TRUE(in) << "fixtures missing at " << fixturesDir();
  return nlohmann::json::parse(in);
}

// Copies the fixture base into `dir` as "general"; returns the base path.
std::string copyGeneral(const TempDir& dir) {
  // Tests get their own copy, so they may cut, lock or delete the files without touching the
  // fixture. A second call on the same directory brings back whatever a test has removed from it.
  for (const char* ext : {".sqd", ".sqi", ".sql"}) {
    copyFixture(std::string("squish/general") + ext, dir.file(std::string("general") + ext));
  }
  // A base is named without an extension; the library and the tests add ".sqd", ".sqi", ".sql" or
  // ".lck" to it.
  return dir.file("general");
}

// The header as it stands on disk, for writing a base as well as for comparing a whole data file
// with what it should hold.
std::vector<uint8_t> headerBytes(const SquishBaseHeader& h) {
  std::vector<uint8_t> b(SQUISH_BASE_HEADER_SIZE);
  encodeBaseHeader(h, b.data());
  return b;
}

// Writes a base: the header followed by `tail` bytes of the data file, and an
// index of `entries` filler-free entries.
void writeBase(const std::string& base, const SquishBaseHeader& h, uint32_t entries = 0) {
  // The header goes out unchecked, so a test can write one that the library must refuse. Nothing
  // follows it in the data file, whatever offsets it claims.
  writeFileBytes(base + ".sqd", headerBytes(h));
  std::vector<uint8_t> sqi(entries * SQUISH_INDEX_ENTRY_SIZE);
  for (uint32_t k = 0; k < entries; ++k) {
    // The second field counts up from 1 and the other two stay zero: with three entries it holds
    // 1, 2 and 3, in step with the uidNext of count + 1 that validHeader sets.
    encodeIndexEntry({0, k + 1, 0}, sqi.data() + k * SQUISH_INDEX_ENTRY_SIZE);
  }
  writeFileBytes(base + ".sqi", sqi);
}

// Starting point for tests that then spoil one field: validHeader(5) has count 5, high 5 and
// uidNext 6. The remaining fields stay as newBaseHeader leaves them.
SquishBaseHeader validHeader(uint32_t count) {
  SquishBaseHeader h = newBaseHeader();
  h.messageCount = count;
  h.highMessage = count;
  h.uidNext = count + 1;
  return h;
}

// Closes the area when the scope ends, also when a failed ASSERT returns early. Declare it after
// the TempDir, so that it runs first and the files are closed before their directory goes. Tests
// that hold one leave the closing to it.
struct AreaCloser {
  AreaHandle* area;
  ~AreaCloser() {
    if (area != nullptr && area->magic == AREA_MAGIC) squish::areaClose(area);
  }
};

}  // namespace

TEST(SquishOpen, FixtureGivesManifestCounters) {
  TempDir dir;
  std::string base = copyGeneral(dir);
  nlohmann::json j = manifest();
  const auto& h = j["header"];
  // Taken before the open, so that the comparison at the end covers the open, the hash reads and
  // the close together.
  std::vector<uint8_t> sqdBefore = readFileBytes(base + ".sqd");
  std::vector<uint8_t> sqiBefore = readFileBytes(base + ".sqi");

  // The echo bit is passed along with the type to show that the two are taken apart: areaType
  // comes back as plain AREA_TYPE_SQUISH and the bit turns up as echoFlag 1.
  AreaHandle* area = apiOpenArea(base.c_str(), AREA_MUST_EXIST, AREA_TYPE_SQUISH | AREA_TYPE_ECHO);
  ASSERT_NE(area, nullptr) << apiErrorName(apiError);
  EXPECT_EQ(apiError, AERR_NONE);
  EXPECT_EQ(area->magic, AREA_MAGIC);
  EXPECT_EQ(area->handleSize, sizeof(AreaHandle));
  EXPECT_EQ(area->areaType, AREA_TYPE_SQUISH);
  EXPECT_EQ(area->echoFlag, 1);
  EXPECT_EQ(area->headerSize, XMSG_SIZE);
  EXPECT_EQ(area->currentMessage, 0u);
  EXPECT_EQ(area->messageCount, h["messageCount"].get<uint32_t>());
  EXPECT_EQ(area->highMessage, h["highMessage"].get<uint32_t>());
  EXPECT_EQ(area->highWater, h["highWater"].get<uint32_t>());
  squish::SquishAreaData* sqd = areaData(area);
  EXPECT_EQ(sqd->uidNext, h["uidNext"].get<uint32_t>());
  EXPECT_EQ(sqd->foFirst, h["firstFrameOffset"].get<uint32_t>());
  EXPECT_EQ(sqd->foLast, h["lastFrameOffset"].get<uint32_t>());
  EXPECT_EQ(sqd->firstFreeOffset, h["firstFreeOffset"].get<uint32_t>());
  EXPECT_EQ(sqd->lastFreeOffset, h["lastFreeOffset"].get<uint32_t>());
  EXPECT_EQ(sqd->endOfData, h["endOfData"].get<uint32_t>());
  EXPECT_EQ(sqd->frameHeaderLength, h["frameHeaderLength"].get<uint16_t>());
  // The read position starts at the first frame, matching a currentMessage of 0, which stands
  // before message 1.
  EXPECT_EQ(sqd->foNextMsg, sqd->foFirst);
  EXPECT_EQ(std::memcmp(area->opTable, &squish::squishApiTable, sizeof(ApiTable)), 0);
  EXPECT_NE(area->opTable, &squish::squishApiTable);  // the area's own copy
  EXPECT_EQ(squish::openSquishAreas.first, area);

  // The index is read in place: each hash as the other writer stored it,
  // the received message's with bit 31.
  for (const auto& m : j["messages"]) {
    // The manifest keeps hashes as hexadecimal text, hence base 16. The received bit is part of
    // the stored value and must not be masked off before comparing.
    uint32_t n = m["number"].get<uint32_t>();
    uint32_t hash =
        static_cast<uint32_t>(std::stoul(m["nameHash"].get<std::string>(), nullptr, 16));
    EXPECT_EQ(area->opTable->msgHash(area, n), hash) << n;
  }
  EXPECT_NE(area->opTable->msgHash(area, 3) & HASH_RECEIVED_BIT, 0u);
  // Zero is returned for a number outside the base, so apiError has to be looked at too. The base
  // has five messages, which makes 0 and 6 the nearest numbers on either side.
  EXPECT_EQ(area->opTable->msgHash(area, 0), 0u);
  EXPECT_EQ(apiError, AERR_NO_ENTRY);
  EXPECT_EQ(area->opTable->msgHash(area, 6), 0u);
  EXPECT_EQ(apiError, AERR_NO_ENTRY);

  ASSERT_API_OK(area->opTable->areaClose(area));
  EXPECT_EQ(squish::openSquishAreas.first, nullptr);
  // Opening and closing without a change writes nothing.
  EXPECT_EQ(readFileBytes(base + ".sqd"), sqdBefore);
  EXPECT_EQ(readFileBytes(base + ".sqi"), sqiBefore);
}

TEST(SquishOpen, CreateWritesExactlyTheNewHeader) {
  TempDir dir;
  // Set down byte by byte instead of through encodeBaseHeader, so a mistake in the encoder cannot
  // cancel itself out. Apart from these four little-endian fields the header is zero.
  std::vector<uint8_t> want(SQUISH_BASE_HEADER_SIZE, 0);
  putLe16(want.data() + 0, 256);
  putLe32(want.data() + 20, 1);
  putLe32(want.data() + 120, 256);
  putLe16(want.data() + 130, 28);

  // A new base, then MAKE_NEW over an existing base with messages.
  std::string fresh = dir.file("fresh");
  std::string existing = copyGeneral(dir);
  for (const std::string& base : {fresh, existing}) {
    AreaHandle* area = apiOpenArea(base.c_str(), AREA_MAKE_NEW, AREA_TYPE_SQUISH);
    ASSERT_NE(area, nullptr) << base << " " << apiErrorName(apiError);
    EXPECT_EQ(area->messageCount, 0u);
    EXPECT_EQ(areaData(area)->uidNext, 1u);
    // Read while the area is still open: the header has to be on disk once the create returns, not
    // just after the close. The same comparison after the close shows that closing adds nothing.
    EXPECT_EQ(readFileBytes(base + ".sqd"), want) << base;
    EXPECT_EQ(readFileBytes(base + ".sqi").size(), 0u) << base;
    ASSERT_API_OK(area->opTable->areaClose(area));
    EXPECT_EQ(readFileBytes(base + ".sqd"), want) << base;
  }
  EXPECT_TRUE(fs::exists(existing + ".sql"));  // MAKE_NEW leaves the last-read file
}

TEST(SquishOpen, MakeNewLeavesABaseInUseAlone) {
  TempDir dir;
  std::string base = copyGeneral(dir);
  writeFileBytes(base + ".lck", {});
  std::vector<std::vector<uint8_t>> before;
  // The order of this list matters: the loop below walks it again with k, and before[2] is later
  // taken as the ".sql" contents.
  for (const char* ext : {".sqd", ".sqi", ".sql", ".lck"}) before.push_back(readFileBytes(base + ext));

  // A second descriptor holds byte 0 as another program would: the lock
  // belongs to the descriptor, so our create is refused like anyone else's.
  int holder = fileOpen((base + ".sqd").c_str(), O_RDWR);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(tryLockRegion(holder, 0, 1), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(apiOpenArea(base.c_str(), AREA_MAKE_NEW, AREA_TYPE_SQUISH), nullptr);
  EXPECT_API_ERROR(AERR_SHARE);
  // The create keeps trying for the lock before it gives up with AERR_SHARE. The bound proves that
  // it waited, and makes this test take at least 4.5 seconds.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
  int k = 0;
  for (const char* ext : {".sqd", ".sqi", ".sql", ".lck"}) {
    EXPECT_EQ(readFileBytes(base + ext), before[k++]) << ext;
  }
  // No unlock is needed, because the lock belongs to this descriptor and goes with it.
  fileClose(holder);

  // Once the base is free it is emptied; the last-read and lock files stay.
  AreaHandle* area = apiOpenArea(base.c_str(), AREA_MAKE_NEW, AREA_TYPE_SQUISH);
  ASSERT_NE(area, nullptr) << apiErrorName(apiError);
  ASSERT_API_OK(area->opTable->areaClose(area));
  EXPECT_EQ(fs::file_size(base + ".sqd"), SQUISH_BASE_HEADER_SIZE);
  EXPECT_EQ(readFileBytes(base + ".sql"), before[2]);
  EXPECT_TRUE(fs::exists(base + ".lck"));
}

// A POSIX file size limit makes the header write come up short.
#ifndef _WIN32
TEST(SquishOpen, FailedHeaderWriteRemovesOnlyWhatTheCreateMade) {
  TempDir dir;
  std::string fresh = dir.file("fresh");
  std::string existing = copyGeneral(dir);
  writeFileBytes(existing + ".lck", {});
  std::vector<uint8_t> sql = readFileBytes(existing + ".sql");
  // A child whose files may not grow past 100 bytes: the 256-byte header
  // write comes up short.
  for (const std::string& base : {fresh, existing}) {
    // The size limit holds for a whole process and, once the hard limit is lowered, an ordinary
    // process cannot raise it again. A child keeps it away from the other tests.
    pid_t pid = fork();
    if (pid == 0) {
      // The default action of SIGXFSZ would kill the child at the limit. Ignored, it lets the
      // write return to the library, which can then report the full disk.
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {100, 100};
      setrlimit(RLIMIT_FSIZE, &limit);
      AreaHandle* area = apiOpenArea(base.c_str(), AREA_MAKE_NEW, AREA_TYPE_SQUISH);
      // _exit runs no destructors or exit handlers, so the child cannot remove the temporary
      // directory that the parent still uses. The exit status is its only report: 0 when the
      // create failed with the expected error.
      _exit(area == nullptr && apiError == AERR_NO_DISK_SPACE ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // WIFEXITED comes first because the exit status means nothing for a child that a signal ended.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << base;
  }
  EXPECT_FALSE(fs::exists(fresh + ".sqd"));
  EXPECT_FALSE(fs::exists(fresh + ".sqi"));
  // The existing base was asked to be replaced, but its files are not ours
  // to remove.
  EXPECT_TRUE(fs::exists(existing + ".sqd"));
  EXPECT_TRUE(fs::exists(existing + ".sqi"));
  // The last-read file must be unchanged byte for byte, while for the data and index files only
  // their presence is tested.
  EXPECT_EQ(readFileBytes(existing + ".sql"), sql);
  EXPECT_TRUE(fs::exists(existing + ".lck"));
}
#endif

TEST(SquishOpen, OpenOrMakeCreatesMissingDirectories) {
  TempDir dir;
  // Both separators are accepted in a base path.
  std::string base = dir.path() + "/net\\echo/area";
  AreaHandle* area = apiOpenArea(base.c_str(), AREA_OPEN_OR_MAKE, AREA_TYPE_SQUISH);
  ASSERT_NE(area, nullptr) << apiErrorName(apiError);
  AreaCloser closer{area};
  EXPECT_EQ(area->messageCount, 0u);
  EXPECT_EQ(area->highWater, 0u);
  EXPECT_EQ(areaData(area)->uidNext, 1u);
  // The same base with plain separators. On POSIX a backslash may be part of a name, so finding
  // the files here proves that "net\echo" became two directories.
  std::string made = dir.path() + "/net/echo/area";
  EXPECT_EQ(fs::file_size(made + ".sqd"), SQUISH_BASE_HEADER_SIZE);
  EXPECT_EQ(fs::file_size(made + ".sqi"), 0u);
}

TEST(SquishOpen, OpenOrMakeKeepsExistingData) {
  TempDir dir;
  std::string base = copyGeneral(dir);
  // The data file of a base whose index is missing is never cut.
  fs::remove(base + ".sqi");
  // OPEN_OR_MAKE could take the missing index for a base still to be made. The data file has
  // contents, so the open must fail and leave both files as they are.
  std::vector<uint8_t> sqd = readFileBytes(base + ".sqd");
  EXPECT_EQ(apiOpenArea(base.c_str(), AREA_OPEN_OR_MAKE, AREA_TYPE_SQUISH), nullptr);
  EXPECT_API_ERROR(AERR_NO_ENTRY);
  EXPECT_EQ(readFileBytes(base + ".sqd"), sqd);
  EXPECT_FALSE(fs::exists(base + ".sqi"));

  // An empty data file without an index is a base still to be made.
  std::string empty = dir.file("empty");
  // The length makes the difference: with no bytes in the data file there is nothing to lose, and
  // the create may go ahead.
  writeFileBytes(empty + ".sqd", {});
  AreaHandle* area = apiOpenArea(empty.c_str(), AREA_OPEN_OR_MAKE, AREA_TYPE_SQUISH);
  ASSERT_NE(area, nullptr) << apiErrorName(apiError);
  EXPECT_EQ(fs::file_size(empty + ".sqd"), SQUISH_BASE_HEADER_SIZE);
  EXPECT_TRUE(fs::exists(empty + ".sqi"));
  ASSERT_API_OK(area->opTable->areaClose(area));

  // An existing, valid base is opened, not replaced.
  std::string other = copyGeneral(dir);
  area = apiOpenArea(other.c_str(), AREA_OPEN_OR_MAKE, AREA_TYPE_SQUISH);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->messageCount, 5u);
  ASSERT_API_OK(area->opTable->areaClose(area));
}

// Each case changes a sound header and tells on which side of a limit it falls. With count 5,
// uidNext 4 is accepted and 3 is not; headerLength passes from 256 to 1023.
TEST(SquishOpen, HeaderValidity) {
  struct Case {
    const char* what;
    void (*change)(SquishBaseHeader*);
    bool accepted;
  } cases[] = {
      {"count 5, high 6", [](SquishBaseHeader* h) { h->highMessage = 6; }, false},
      {"count above high", [](SquishBaseHeader* h) { h->messageCount = 6; }, false},
      {"uidNext far below count", [](SquishBaseHeader* h) { h->uidNext = 3; }, false},
      {"uidNext one below count", [](SquishBaseHeader* h) { h->uidNext = 4; }, true},
      {"headerLength 255", [](SquishBaseHeader* h) { h->headerLength = 255; }, false},
      {"headerLength 1024", [](SquishBaseHeader* h) { h->headerLength = 1024; }, false},
      {"headerLength 256", [](SquishBaseHeader* h) { h->headerLength = 256; }, true},
      {"headerLength 1023", [](SquishBaseHeader* h) { h->headerLength = 1023; }, true},
      {"count 1,000,001",
       [](SquishBaseHeader* h) {
         // All three counters move together, so the relations between them still hold and only the
         // upper limit can refuse the header.
         h->messageCount = h->highMessage = 1000001, h->uidNext = 1000002;
       },
       false},
      {"count 1,000,000",
       [](SquishBaseHeader* h) {
         // Accepted although the index written below has just five entries: opening does not hold
         // the header's count against the length of the index.
         h->messageCount = h->highMessage = 1000000, h->uidNext = 1000001;
       },
       true},
      {"endOfData 0",
       [](SquishBaseHeader* h) {
         h->endOfData = 0;
         // The offsets are cleared as well; otherwise a firstFrameOffset of 256 would lie beyond
         // the end, and the refusal would say nothing about endOfData itself.
         h->firstFrameOffset = h->lastFrameOffset = h->firstFreeOffset = h->lastFreeOffset = 0;
       },
       false},
      {"endOfData inside the header", [](SquishBaseHeader* h) { h->endOfData = 100; }, false},
      {"lastFreeOffset beyond endOfData",
       [](SquishBaseHeader* h) { h->lastFreeOffset = h->endOfData + 1; }, false},
      {"firstFrameOffset beyond endOfData",
       [](SquishBaseHeader* h) { h->firstFrameOffset = h->endOfData + 1; }, false},
      {"frame offset at 2 GiB", [](SquishBaseHeader* h) { h->lastFrameOffset = 0x80000000u; },
       true},
      {"frameHeaderLength 0", [](SquishBaseHeader* h) { h->frameHeaderLength = 0; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string base = dir.file("area");
    SquishBaseHeader h = validHeader(5);
    // The data file is only the header long, so the accepted cases also show that opening does not
    // compare endOfData with the file's size. It is set before the change runs, because some cases
    // compute endOfData + 1, here 4097.
    h.endOfData = 4096;
    h.firstFrameOffset = 256;
    h.lastFrameOffset = 1000;
    c.change(&h);
    writeBase(base, h, 5);
    std::vector<uint8_t> sqd = readFileBytes(base + ".sqd");
    std::vector<uint8_t> sqi = readFileBytes(base + ".sqi");
    // With OPEN_OR_MAKE a damaged base must be refused like with MUST_EXIST, not replaced by a new
    // one.
    for (uint16_t mode : {AREA_MUST_EXIST, AREA_OPEN_OR_MAKE}) {
      // Cleared each time, or the error left by the previous round could pass for this one's.
      apiError = AERR_NONE;
      AreaHandle* area = apiOpenArea(base.c_str(), mode, AREA_TYPE_SQUISH);
      if (c.accepted) {
        ASSERT_NE(area, nullptr) << "mode " << mode << " " << apiErrorName(apiError);
        EXPECT_EQ(area->messageCount, h.messageCount);
        ASSERT_API_OK(area->opTable->areaClose(area));
      } else {
        EXPECT_EQ(area, nullptr) << "mode " << mode;
        EXPECT_API_ERROR(AERR_BAD_FILE);
      }
      EXPECT_EQ(readFileBytes(base + ".sqd"), sqd);
      EXPECT_EQ(readFileBytes(base + ".sqi"), sqi);
    }
  }
  // A refused open must not leave its half-made area in the list of open ones.
  EXPECT_EQ(squish::openSquishAreas.first, nullptr);
}

TEST(SquishOpen, RefusalsCreateNothing) {
  TempDir dir;
  std::string missing = dir.file("missing");
  std::string shortSqd = dir.file("short");
  // One byte less than a base header.
  writeFileBytes(shortSqd + ".sqd", std::vector<uint8_t>(255, 0));
  writeFileBytes(shortSqd + ".sqi", {});
  std::string existing = copyGeneral(dir);
  struct Case {
    const char* base;
    uint16_t mode;
    uint16_t error;
  } cases[] = {
      {missing.c_str(), AREA_MUST_EXIST, AERR_NO_ENTRY},
      {existing.c_str(), 3, AERR_NO_ENTRY},
      {missing.c_str(), 3, AERR_NO_ENTRY},
      {shortSqd.c_str(), AREA_MUST_EXIST, AERR_BAD_FILE},
      {shortSqd.c_str(), AREA_OPEN_OR_MAKE, AERR_BAD_FILE},
      {nullptr, AREA_OPEN_OR_MAKE, AERR_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    // A std::string cannot be built from a null pointer, so the case without a base gets a name of
    // its own.
    SCOPED_TRACE(std::string(c.base ? c.base : "(null)") + " mode " + std::to_string(c.mode));
    apiError = AERR_NONE;
    // Called directly, not through apiOpenArea, so that the Squish code itself has to deal with
    // the null path and the unknown mode 3.
    EXPECT_EQ(squishOpenArea(c.base, c.mode, AREA_TYPE_SQUISH), nullptr);
    EXPECT_API_ERROR(c.error);
  }
  EXPECT_FALSE(fs::exists(missing + ".sqd"));
  EXPECT_FALSE(fs::exists(missing + ".sqi"));
  EXPECT_EQ(fs::file_size(shortSqd + ".sqd"), 255u);
  // The size of the fixture's data file: mode 3 has not emptied the existing base.
  EXPECT_EQ(fs::file_size(existing + ".sqd"), 3397u);
}

TEST(SquishOpen, BasePathLengthLimit) {
  TempDir dir;
  auto pathOfLength = [&](size_t n) {
    std::string p = dir.path() + "/";
    // n counts the whole path, directory included. With a directory of 20 characters the prefix is
    // 21 and 94 letters make up 115. The directory must leave room, or the unsigned subtraction
    // wraps.
    return p + std::string(n - p.size(), 'a');
  };
  std::string longest = pathOfLength(115);
  std::string tooLong = pathOfLength(116);

  AreaHandle* area = apiOpenArea(longest.c_str(), AREA_MAKE_NEW, AREA_TYPE_SQUISH);
  ASSERT_NE(area, nullptr) << apiErrorName(apiError);
  ASSERT_API_OK(area->opTable->areaClose(area));
  EXPECT_NE(apiAreaExists(AREA_TYPE_SQUISH, longest.c_str()), 0);

  // Files of the longer name exist but cannot be named through the library.
  writeFileBytes(tooLong + ".sqd", headerBytes(newBaseHeader()));
  writeFileBytes(tooLong + ".sqi", {});
  for (uint16_t mode : {AREA_MUST_EXIST, AREA_MAKE_NEW, AREA_OPEN_OR_MAKE}) {
    apiError = AERR_NONE;
    EXPECT_EQ(apiOpenArea(tooLong.c_str(), mode, AREA_TYPE_SQUISH), nullptr) << mode;
    EXPECT_API_ERROR(AERR_BAD_ARGUMENT);
  }
  EXPECT_EQ(apiAreaExists(AREA_TYPE_SQUISH, tooLong.c_str()), 0);
  EXPECT_EQ(apiDeleteArea(tooLong.c_str(), AREA_TYPE_SQUISH), 0);
  EXPECT_TRUE(fs::exists(tooLong + ".sqd"));
  EXPECT_TRUE(fs::exists(tooLong + ".sqi"));
}

TEST(SquishDelete, RemovesTheFourFiles) {
  TempDir dir;
  std::string two = dir.file("two");
  std::string four = dir.file("four");
  // A single byte is no valid base; deleting goes by file names and does not need a readable
  // header.
  for (const char* ext : {".sqd", ".sqi"}) writeFileBytes(two + ext, {1});
  for (const char* ext : {".sqd", ".sqi", ".sql", ".lck"}) writeFileBytes(four + ext, {1});

  // Only data and index: both go, but the result says not all four did.
  EXPECT_EQ(apiDeleteArea(two.c_str(), AREA_TYPE_SQUISH), 0);
  EXPECT_EQ(apiDeleteArea(four.c_str(), AREA_TYPE_SQUISH), 1);
  for (const std::string& base : {two, four}) {
    for (const char* ext : {".sqd", ".sqi", ".sql", ".lck"}) {
      EXPECT_FALSE(fs::exists(base + ext)) << base << ext;
    }
  }
  // Zero again, the same answer as for the partly complete base, so the result alone does not tell
  // whether anything was removed.
  EXPECT_EQ(apiDeleteArea(dir.file("none").c_str(), AREA_TYPE_SQUISH), 0);
}

TEST(SquishExists, NeedsDataAndIndexFiles) {
  TempDir dir;
  // Empty files will do, since existence is judged without reading a header. A directory bearing
  // the right name does not count as a file, on either side of the pair.
  writeFileBytes(dir.file("onlysqd.sqd"), {});
  writeFileBytes(dir.file("dirsqi.sqd"), {});
  fs::create_directory(dir.file("dirsqi.sqi"));
  writeFileBytes(dir.file("both.sqd"), {});
  writeFileBytes(dir.file("both.sqi"), {});
  fs::create_directory(dir.file("dirsqd.sqd"));
  writeFileBytes(dir.file("dirsqd.sqi"), {});
  struct Case {
    const char* name;
    int16_t exists;
  } cases[] = {{"onlysqd", 0}, {"dirsqi", 0}, {"dirsqd", 0}, {"both", 1}, {"none", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(apiAreaExists(AREA_TYPE_SQUISH, dir.file(c.name).c_str()), c.exists) << c.name;
  }
}

TEST(SquishClose, BadHandleAndShutdown) {
  EXPECT_EQ(squish::areaClose(nullptr), -1);
  EXPECT_API_ERROR(AERR_BAD_HANDLE);

  TempDir dir;
  AreaHandle* a = apiOpenArea(dir.file("a").c_str(), AREA_MAKE_NEW, AREA_TYPE_SQUISH);
  AreaHandle* b = apiOpenArea(dir.file("b").c_str(), AREA_MAKE_NEW, AREA_TYPE_SQUISH);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Newest first.
  EXPECT_EQ(squish::openSquishAreas.first, b);
  EXPECT_EQ(areaData(b)->nextOpenArea, a);
  // The lock is left in place on purpose: shutdown has to close an area that is still locked.
  // Afterwards neither a nor b may be used.
  ASSERT_API_OK(a->opTable->areaLock(a));
  ASSERT_API_OK(apiShutdown());
  EXPECT_EQ(squish::openSquishAreas.first, nullptr);
}

TEST(SquishHeaderRewrite, KeepsOnlyWhatTheLibraryOwns) {
  TempDir dir;
  std::string base = dir.file("area");
  SquishBaseHeader h = validHeader(0);
  // More than 16 bits hold: 70000 - 65536 = 4464, the value expected after the open.
  h.skipCount = 70000;
  h.maxMessages = 300;
  h.retentionParam = 14;
  h.reservedWord = 0x1234;
  // 31 is the length of the text without its NUL.
  std::memcpy(h.labelField, "label text from another program", 31);
  std::memset(h.reservedTail, 0x5A, sizeof h.reservedTail);
  writeBase(base, h);

  AreaHandle* area = apiOpenArea(base.c_str(), AREA_MUST_EXIST, AREA_TYPE_SQUISH);
  ASSERT_NE(area, nullptr) << apiErrorName(apiError);
  EXPECT_EQ(areaData(area)->skipCount, 4464u);
  // An update with no change in it is enough to have the header written again; a plain open and
  // close would leave the file as it was.
  ASSERT_EQ(squish::beginUpdate(area), 1);
  ASSERT_EQ(squish::endUpdate(area), 1);
  ASSERT_API_OK(area->opTable->areaClose(area));

  // The limits set by the other program survive, while the label, the reserved word and the
  // reserved tail go back to what a new header has there.
  SquishBaseHeader want = validHeader(0);
  want.skipCount = 4464;  // the low 16 bits, zero-extended
  want.maxMessages = 300;
  want.retentionParam = 14;
  EXPECT_EQ(readFileBytes(base + ".sqd"), headerBytes(want));
}

TEST(SquishAccessors, FrameHeaderOffsetsAreChecked) {
  TempDir dir;
  std::string base = copyGeneral(dir);
  AreaHandle* area = apiOpenArea(base.c_str(), AREA_MUST_EXIST, AREA_TYPE_SQUISH);
  ASSERT_NE(area, nullptr);
  AreaCloser closer{area};
  // The end of the data gives the cases their upper edge: at `end` no frame begins, and at end - 1
  // there is too little left for a header. The first frame may begin at 256, right behind the base
  // header.
  uint32_t end = areaData(area)->endOfData;
  struct Case {
    uint32_t fo;
    uint16_t error;  // AERR_NONE: read
  } cases[] = {
      {256, AERR_NONE},         {255, AERR_BAD_ARGUMENT},
      {0, AERR_BAD_ARGUMENT},   {0x80000000u, AERR_BAD_ARGUMENT},  // offsets are signed
      {end, AERR_BAD_FILE},     {257, AERR_BAD_FILE},              // no frame signature there
      {end - 1, AERR_BAD_FILE},  // a header cut short by the end of the file
  };
  for (const Case& c : cases) {
    // Filled only by a successful fetch, so it is looked at in that case alone.
    SquishFrameHeader f;
    apiError = AERR_NONE;
    EXPECT_EQ(squish::fetchFrameHeader(area, c.fo, &f), c.error == AERR_NONE ? 1 : 0) << c.fo;
    EXPECT_EQ(apiError, c.error) << c.fo;
    if (c.error == AERR_NONE) {
      EXPECT_EQ(f.frameId, FRAME_SIGNATURE);
    }
  }
  SquishFrameHeader f = {};
  // Writing has the same lower limit as reading; a frame stored at 255 would overwrite the last
  // byte of the base header.
  EXPECT_EQ(squish::storeFrameHeader(area, 255, f), 0);
  EXPECT_API_ERROR(AERR_BAD_ARGUMENT);
}

TEST(SquishClose, ClosesMessagesLeftOpen) {
  TempDir dir;
  std::string base = copyGeneral(dir);
  AreaHandle* area = apiOpenArea(base.c_str(), AREA_MUST_EXIST, AREA_TYPE_SQUISH);
  ASSERT_NE(area, nullptr);
  // Three messages stay open at once, so the close has to work through a list and not just a
  // single handle.
  for (uint32_t n : {1u, 2u, 5u}) {
    ASSERT_NE(area->opTable->msgOpen(area, ACCESS_READ, n), nullptr) << apiErrorName(apiError);
  }
  // Makes sure that there is something left to close; without it the test could pass with nothing
  // to do.
  ASSERT_NE(areaData(area)->openMessages, nullptr);
  // The handles are freed with the area (the leak checker would see them).
  ASSERT_API_OK(area->opTable->areaClose(area));
  EXPECT_EQ(squish::openSquishAreas.first, nullptr);
}
