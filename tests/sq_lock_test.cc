// The base lock, updates and areaLock, seen from this process and from
// another one: this test program started again in a role, which opens the
// files itself.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "src/squish/internal.h"
#include "tests/support/process.h"
#include "tests/support/testutil.h"

using squish::areaData;

namespace {

std::string copyGeneral(const TempDir& dir) {
  for (const char* ext : {".sqd", ".sqi", ".sql"}) {
    copyFixture(std::string("squish/general") + ext, dir.file(std::string("general") + ext));
  }
  return dir.file("general");
}

// True when byte 0 of the file is locked through some other descriptor.
bool byteZeroLocked(const std::string& sqd) {
  int fd = fileOpen(sqd.c_str(), O_RDWR);
  EXPECT_GE(fd, 0);
  bool locked = tryLockRegion(fd, 0, 1) != 0;
  if (!locked) unlockRegion(fd, 0, 1);
  fileClose(fd);
  return locked;
}

// Runs role `name` with `args` in another process; returns its exit status
// (0 = success).
int inChild(const char* name, const std::vector<std::string>& args) {
  ChildProcess child;
  if (!startRole(child, name, args)) return 98;
  return child.wait();
}

// The other process of LockHolder: locks byte 0 of args[0], says so through
// the signal file args[1] and holds the lock until args[2] appears.
int holdByteZero(const std::vector<std::string>& args) {
  if (args.size() != 3) return 2;
  int fd = fileOpen(args[0].c_str(), O_RDWR);
  if (fd < 0 || tryLockRegion(fd, 0, 1) != 0) return 1;
  Signal(args[1]).raise();
  Signal(args[2]).await();
  fileClose(fd);
  return 0;
}
const TestRole kHoldByteZero("hold-byte-zero", holdByteZero);

// Another process holding byte 0 of a data file until release().
class LockHolder {
 public:
  explicit LockHolder(const std::string& sqd) {
    EXPECT_TRUE(startRole(child_, "hold-byte-zero", {sqd, signals_.file("locked"),
                                                     signals_.file("release")}));
    EXPECT_TRUE(Signal(signals_.file("locked")).await(&child_))
        << "child could not lock: status " << child_.wait();
  }
  ~LockHolder() { release(); }
  void release() {
    if (!child_.started()) return;
    Signal(signals_.file("release")).raise();
    EXPECT_EQ(child_.wait(), 0);
  }

 private:
  TempDir signals_;
  ChildProcess child_;
};

// Writes a header into the data file through a descriptor of our own, as
// another program would.
int rewriteHeader(const std::string& sqd, const std::function<void(SquishBaseHeader*)>& change) {
  int fd = fileOpen(sqd.c_str(), O_RDWR);
  if (fd < 0) return 1;
  SquishBaseHeader h;
  if (!squish::readBaseHeader(fd, &h)) return 2;
  change(&h);
  if (fileSeek(fd, 0, SEEK_SET) != 0 || !squish::writeBaseHeader(fd, h)) return 3;
  fileClose(fd);
  return 0;
}

// Another program adds a sixth message to the fixture: its header and index
// entry (the frame itself does not matter here).
int addSixthMessage(const std::string& base) {
  int r = rewriteHeader(base + ".sqd", [](SquishBaseHeader* h) {
    h->messageCount = h->highMessage = 6;
    h->uidNext = 42;
  });
  if (r != 0) return r;
  int fd = fileOpen((base + ".sqi").c_str(), O_RDWR);
  SquishIndexEntry e = {3086, 41, 0x1234};
  if (fd < 0 || fileSeek(fd, 60, SEEK_SET) != 60 || !squish::writeIndexEntries(fd, &e, 1)) return 4;
  fileClose(fd);
  return 0;
}
const TestRole kAddSixthMessage("add-sixth-message", [](const std::vector<std::string>& args) {
  return args.size() == 1 ? addSixthMessage(args[0]) : 9;
});

// Header damage another program may leave, by number for the role below.
struct HeaderDamage {
  const char* what;
  void (*change)(SquishBaseHeader*);
};
const HeaderDamage kHeaderDamage[] = {
    {"count beyond the limit",
     [](SquishBaseHeader* h) { h->messageCount = h->highMessage = 2000000, h->uidNext = 2000001; }},
    {"count and high differ", [](SquishBaseHeader* h) { h->messageCount = 4; }},
    {"endOfData 0", [](SquishBaseHeader* h) { h->endOfData = 0; }},
};
// args: the data file and the number of the damage.
const TestRole kDamageHeader("damage-header", [](const std::vector<std::string>& args) {
  if (args.size() != 2) return 9;
  return rewriteHeader(args[0], kHeaderDamage[std::stoul(args[1])].change);
});

struct OpenArea {
  AreaHandle* area;
  explicit OpenArea(const std::string& base)
      : area(apiOpenArea(base.c_str(), AREA_MUST_EXIST, AREA_TYPE_SQUISH)) {
    EXPECT_NE(area, nullptr) << apiErrorName(apiError);
  }
  ~OpenArea() {
    if (area != nullptr && area->magic == AREA_MAGIC) squish::areaClose(area);
  }
};

}  // namespace

TEST(SquishLock, AreaLockNestsAndLoadsTheIndexOnce) {
  TempDir dir;
  std::string base = copyGeneral(dir);
  OpenArea a(base);
  ASSERT_NE(a.area, nullptr);
  AreaHandle* area = a.area;
  squish::SquishIndex* ix = areaData(area)->index;

  uint32_t before = squish::indexTransferCount;
  ASSERT_API_OK(area->opTable->areaLock(area));
  ASSERT_API_OK(area->opTable->areaLock(area));
  EXPECT_EQ(squish::indexTransferCount - before, 1u);  // five entries, one read
  EXPECT_TRUE(byteZeroLocked(base + ".sqd"));
  EXPECT_EQ(ix->loadDepth, 1);

  SquishIndexEntry e;
  ASSERT_EQ(squish::indexGet(ix, 2, &e), 1);
  e.nameHash |= HASH_RECEIVED_BIT;
  ASSERT_EQ(squish::indexPut(ix, 2, e), 1);

  before = squish::indexTransferCount;
  ASSERT_API_OK(area->opTable->areaUnlock(area));
  EXPECT_TRUE(byteZeroLocked(base + ".sqd"));
  EXPECT_EQ(squish::indexTransferCount, before);  // nothing written yet
  ASSERT_API_OK(area->opTable->areaUnlock(area));
  EXPECT_FALSE(byteZeroLocked(base + ".sqd"));
  EXPECT_EQ(squish::indexTransferCount - before, 1u);  // one write, entry 2 only
  EXPECT_EQ(ix->loadDepth, 0);
  EXPECT_EQ(area->opTable->msgHash(area, 2), e.nameHash);

  EXPECT_EQ(area->opTable->areaUnlock(area), -1);
  EXPECT_API_ERROR(AERR_NO_LOCK);
  EXPECT_EQ(areaData(area)->updateLockDepth, 0);
}

TEST(SquishLock, UpdatesRereadAndWriteTheHeader) {
  TempDir dir;
  std::string base = copyGeneral(dir);
  OpenArea a(base);
  ASSERT_NE(a.area, nullptr);
  AreaHandle* area = a.area;
  squish::SquishAreaData* sqd = areaData(area);

  EXPECT_EQ(squish::endUpdate(area), 0);
  EXPECT_API_ERROR(AERR_NO_LOCK);

  ASSERT_EQ(squish::beginUpdate(area), 1);
  EXPECT_EQ(squish::beginUpdate(area), 0);
  EXPECT_API_ERROR(AERR_SHARE);
  EXPECT_EQ(sqd->fHaveExclusive, 1);  // the first update stands
  EXPECT_EQ(sqd->updateLockDepth, 1);
  EXPECT_TRUE(byteZeroLocked(base + ".sqd"));
  ASSERT_EQ(squish::endUpdate(area), 1);
  EXPECT_EQ(sqd->fHaveExclusive, 0);
  EXPECT_FALSE(byteZeroLocked(base + ".sqd"));

  // Inside areaLock an update writes the header and keeps the region.
  ASSERT_API_OK(area->opTable->areaLock(area));
  ASSERT_EQ(squish::beginUpdate(area), 1);
  sqd->uidNext = 77;
  ASSERT_EQ(squish::endUpdate(area), 1);
  EXPECT_TRUE(byteZeroLocked(base + ".sqd"));
  std::vector<uint8_t> onDisk = readFileBytes(base + ".sqd");
  SquishBaseHeader h;
  decodeBaseHeader(onDisk.data(), &h);
  EXPECT_EQ(h.uidNext, 77u);
  ASSERT_API_OK(area->opTable->areaUnlock(area));
  EXPECT_FALSE(byteZeroLocked(base + ".sqd"));

  // Taking and giving back the lock leaves the file position alone.
  ASSERT_EQ(fileSeek(sqd->sqdFile, 1234, SEEK_SET), 1234);
  ASSERT_EQ(squish::acquireBaseLock(area), 1);
  EXPECT_EQ(fileTell(sqd->sqdFile), 1234);
  squish::releaseBaseLock(area);
  EXPECT_EQ(fileTell(sqd->sqdFile), 1234);
}

TEST(SquishLock, CloseUnwindsEveryLevel) {
  TempDir dir;
  std::string base = copyGeneral(dir);
  AreaHandle* area = apiOpenArea(base.c_str(), AREA_MUST_EXIST, AREA_TYPE_SQUISH);
  ASSERT_NE(area, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_API_OK(area->opTable->areaLock(area));
  ASSERT_EQ(squish::beginUpdate(area), 1);
  areaData(area)->uidNext = 50;
  SquishIndexEntry e = {256, 10, 0x0BADF00D};
  ASSERT_EQ(squish::indexPut(areaData(area)->index, 1, e), 1);
  EXPECT_TRUE(byteZeroLocked(base + ".sqd"));

  ASSERT_API_OK(area->opTable->areaClose(area));
  EXPECT_FALSE(byteZeroLocked(base + ".sqd"));
  std::vector<uint8_t> sqd = readFileBytes(base + ".sqd");
  SquishBaseHeader h;
  decodeBaseHeader(sqd.data(), &h);
  EXPECT_EQ(h.uidNext, 50u);  // the update in progress was ended
  std::vector<uint8_t> sqi = readFileBytes(base + ".sqi");
  ASSERT_EQ(sqi.size(), 60u);
  SquishIndexEntry first;
  decodeIndexEntry(sqi.data(), &first);
  EXPECT_EQ(first.nameHash, 0x0BADF00Du);  // the index was written back
}

// The open reads the header without waiting: refused at once while another
// process holds byte 0, and a busy base is never replaced.
TEST(SquishLock, OpenRefusedWhileAnotherProcessHoldsByteZero) {
  SKIP_UNLESS_LOCKS_REFUSE_IO();
  TempDir dir;
  std::string base = copyGeneral(dir);
  std::vector<uint8_t> before = readFileBytes(base + ".sqd");
  using Clock = std::chrono::steady_clock;
  LockHolder holder(base + ".sqd");
  auto start = Clock::now();
  EXPECT_EQ(apiOpenArea(base.c_str(), AREA_MUST_EXIST, AREA_TYPE_SQUISH), nullptr);
  EXPECT_API_ERROR(AERR_SHARE);
  EXPECT_EQ(apiOpenArea(base.c_str(), AREA_OPEN_OR_MAKE, AREA_TYPE_SQUISH), nullptr);
  EXPECT_API_ERROR(AERR_SHARE);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  holder.release();
  EXPECT_EQ(readFileBytes(base + ".sqd"), before);
}

// areaLock gives up after about five seconds and leaves no level behind.
TEST(SquishLock, AreaLockGivesUpWhileAnotherProcessHoldsByteZero) {
  TempDir dir;
  std::string base = copyGeneral(dir);
  OpenArea a(base);
  ASSERT_NE(a.area, nullptr);
  AreaHandle* area = a.area;
  using Clock = std::chrono::steady_clock;
  {
    LockHolder holder(base + ".sqd");
    auto start = Clock::now();
    EXPECT_EQ(area->opTable->areaLock(area), -1);
    EXPECT_API_ERROR(AERR_SHARE);
    auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_EQ(area->opTable->areaUnlock(area), -1);
    EXPECT_API_ERROR(AERR_NO_LOCK);
    EXPECT_EQ(areaData(area)->updateLockDepth, 0);
    EXPECT_EQ(areaData(area)->areaLockDepth, 0);
  }
  ASSERT_API_OK(area->opTable->areaLock(area));
  ASSERT_API_OK(area->opTable->areaUnlock(area));
  EXPECT_EQ(std::vector<uint8_t>(readFileBytes(base + ".sqi")).size(), 60u);
}

TEST(SquishLock, ChangesByAnotherProcessAreSeen) {
  TempDir dir;
  std::string base = copyGeneral(dir);
  OpenArea a(base);
  ASSERT_NE(a.area, nullptr);
  AreaHandle* area = a.area;

  // The next update sees the new message's counters.
  ASSERT_EQ(inChild("add-sixth-message", {base}), 0);
  EXPECT_EQ(area->messageCount, 5u);
  ASSERT_EQ(squish::beginUpdate(area), 1);
  EXPECT_EQ(area->messageCount, 6u);
  EXPECT_EQ(area->highMessage, 6u);
  EXPECT_EQ(areaData(area)->uidNext, 42u);
  ASSERT_EQ(squish::endUpdate(area), 1);

  // areaLock loads the index with the count now on disk, so the entry the
  // other program added survives the write-back.
  TempDir dir2;
  std::string base2 = copyGeneral(dir2);
  OpenArea b(base2);
  ASSERT_NE(b.area, nullptr);
  ASSERT_EQ(inChild("add-sixth-message", {base2}), 0);
  ASSERT_API_OK(b.area->opTable->areaLock(b.area));
  EXPECT_EQ(squish::indexSize(areaData(b.area)->index), 72);
  ASSERT_API_OK(b.area->opTable->areaUnlock(b.area));
  std::vector<uint8_t> sqi = readFileBytes(base2 + ".sqi");
  ASSERT_EQ(sqi.size(), 72u);
  SquishIndexEntry sixth;
  decodeIndexEntry(sqi.data() + 60, &sixth);
  EXPECT_EQ(sixth.uid, 41u);
}

TEST(SquishLock, HeaderDamagedByAnotherProcess) {
  for (size_t n = 0; n < std::size(kHeaderDamage); ++n) {
    SCOPED_TRACE(kHeaderDamage[n].what);
    TempDir dir;
    std::string base = copyGeneral(dir);
    OpenArea a(base);
    ASSERT_NE(a.area, nullptr);
    AreaHandle* area = a.area;
    ASSERT_EQ(inChild("damage-header", {base + ".sqd", std::to_string(n)}), 0);
    std::vector<uint8_t> damaged = readFileBytes(base + ".sqd");

    EXPECT_EQ(squish::beginUpdate(area), 0);
    EXPECT_API_ERROR(AERR_BAD_FILE);
    EXPECT_EQ(area->opTable->areaLock(area), -1);
    EXPECT_API_ERROR(AERR_BAD_FILE);
    EXPECT_EQ(areaData(area)->updateLockDepth, 0);
    EXPECT_EQ(areaData(area)->fHaveExclusive, 0);
    EXPECT_EQ(areaData(area)->areaLockDepth, 0);
    EXPECT_EQ(area->messageCount, 5u);
    EXPECT_FALSE(byteZeroLocked(base + ".sqd"));
    ASSERT_API_OK(area->opTable->areaClose(area));
    a.area = nullptr;
    EXPECT_EQ(readFileBytes(base + ".sqd"), damaged);
    EXPECT_EQ(readFileBytes(base + ".sqi").size(), 60u);
  }
}
