// The index manager: batches, loaded and unloaded changes, write-back.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "src/squish/internal.h"
#include "tests/support/testutil.h"

using squish::areaData;
using squish::SquishIndex;

// Global, so that the comparison of vectors of entries finds it.
static bool operator==(const SquishIndexEntry& a, const SquishIndexEntry& b) {
  return a.frameOffset == b.frameOffset && a.uid == b.uid && a.nameHash == b.nameHash;
}

namespace {

constexpr SquishIndexEntry FILLER = {0, FILLER_UID, FILLER_HASH};

// Entry of message k in the bases built here.
SquishIndexEntry entryOf(uint32_t k) { return {256 + 100 * k, 10 + k, 0x1000 + k}; }

std::vector<uint8_t> indexBytes(const std::vector<SquishIndexEntry>& entries) {
  std::vector<uint8_t> b(entries.size() * SQUISH_INDEX_ENTRY_SIZE);
  for (size_t k = 0; k < entries.size(); ++k) {
    encodeIndexEntry(entries[k], b.data() + k * SQUISH_INDEX_ENTRY_SIZE);
  }
  return b;
}

std::vector<SquishIndexEntry> entriesOf(std::initializer_list<uint32_t> ks) {
  std::vector<SquishIndexEntry> v;
  for (uint32_t k : ks) v.push_back(k == 0 ? FILLER : entryOf(k));
  return v;
}

// An area of `count` messages whose .sqi holds `entries` entries (1..entries).
class IndexArea {
 public:
  IndexArea(uint32_t count, uint32_t entries) {
    base_ = dir_.file("area");
    SquishBaseHeader h = newBaseHeader();
    h.messageCount = h.highMessage = count;
    h.uidNext = count + 11;
    h.endOfData = 100000;
    std::vector<uint8_t> sqd(SQUISH_BASE_HEADER_SIZE);
    encodeBaseHeader(h, sqd.data());
    writeFileBytes(base_ + ".sqd", sqd);
    std::vector<SquishIndexEntry> v;
    for (uint32_t k = 1; k <= entries; ++k) v.push_back(entryOf(k));
    writeFileBytes(base_ + ".sqi", indexBytes(v));
    area_ = apiOpenArea(base_.c_str(), AREA_MUST_EXIST, AREA_TYPE_SQUISH);
    EXPECT_NE(area_, nullptr) << apiErrorName(apiError);
  }
  ~IndexArea() {
    if (area_ != nullptr) squish::areaClose(area_);
  }
  AreaHandle* area() { return area_; }
  SquishIndex* ix() { return areaData(area_)->index; }
  std::vector<uint8_t> sqi() const { return readFileBytes(base_ + ".sqi"); }
  const std::string& base() const { return base_; }

 private:
  TempDir dir_;
  std::string base_;
  AreaHandle* area_ = nullptr;
};

}  // namespace

TEST(SquishIndexBatches, SizesAndBytes) {
  TempDir dir;
  for (uint32_t count : {1u, 2u, 2730u, 2731u, 5461u}) {
    SCOPED_TRACE(count);
    std::vector<SquishIndexEntry> v;
    for (uint32_t k = 0; k < count; ++k) v.push_back({k * 3, 0xA0000000u + k, ~k});
    std::string path = dir.file("batch.sqi");
    int fd = fileOpen(path.c_str(), O_RDWR | O_CREAT | O_TRUNC);
    ASSERT_GE(fd, 0);
    uint32_t expected =
        count < 2 ? count : (count + squish::INDEX_BATCH_ENTRIES - 1) / squish::INDEX_BATCH_ENTRIES;
    uint32_t before = squish::indexTransferCount;
    ASSERT_EQ(squish::writeIndexEntries(fd, v.data(), count), 1);
    EXPECT_EQ(squish::indexTransferCount - before, expected);
    EXPECT_EQ(readFileBytes(path), indexBytes(v));  // little-endian, field by field

    std::vector<SquishIndexEntry> back(count);
    ASSERT_EQ(fileSeek(fd, 0, SEEK_SET), 0);
    before = squish::indexTransferCount;
    ASSERT_EQ(squish::readIndexEntries(fd, back.data(), count), 1);
    EXPECT_EQ(squish::indexTransferCount - before, expected);
    EXPECT_TRUE(back == v);

    // One entry more than the file holds is a short read.
    ASSERT_EQ(fileSeek(fd, 0, SEEK_SET), 0);
    back.resize(count + 1);
    EXPECT_EQ(squish::readIndexEntries(fd, back.data(), count + 1), 0);
    fileClose(fd);
  }
}

TEST(SquishIndexLoad, EmptyShortAndNested) {
  {
    IndexArea a(0, 0);
    ASSERT_EQ(squish::indexLoad(a.ix()), 1);
    EXPECT_EQ(a.ix()->segmentCount, 1);
    EXPECT_EQ(a.ix()->segments[0].dwUsed, 0u);
    EXPECT_EQ(a.ix()->segments[0].dwMax, 256u);
    EXPECT_EQ(squish::indexSize(a.ix()), 0);
    ASSERT_EQ(squish::indexRelease(a.ix()), 1);
    EXPECT_EQ(squish::indexRelease(a.ix()), 0);  // not loaded
    EXPECT_EQ(squish::indexDiscard(a.ix()), 0);
  }
  {
    // An index shorter than the message count cannot be loaded.
    IndexArea a(5, 4);
    apiError = AERR_NONE;
    EXPECT_EQ(squish::indexLoad(a.ix()), 0);
    EXPECT_API_ERROR(AERR_BAD_FILE);
    EXPECT_EQ(a.ix()->loadDepth, 0);
    EXPECT_EQ(a.ix()->segments, nullptr);
    EXPECT_EQ(a.area()->opTable->areaLock(a.area()), -1);
    EXPECT_API_ERROR(AERR_BAD_FILE);
    EXPECT_EQ(a.sqi().size(), 48u);
  }
  {
    // A changed entry is written through at once (a header counting it may
    // be committed before the load ends); inner releases write nothing, the
    // outer one writes the changed range back once.
    IndexArea a(5, 5);
    ASSERT_EQ(squish::indexLoad(a.ix()), 1);
    ASSERT_EQ(squish::indexLoad(a.ix()), 1);
    SquishIndexEntry e = entryOf(2);
    e.nameHash |= HASH_RECEIVED_BIT;
    ASSERT_EQ(squish::indexPut(a.ix(), 2, e), 1);
    std::vector<SquishIndexEntry> want = entriesOf({1, 2, 3, 4, 5});
    want[1] = e;
    EXPECT_EQ(a.sqi(), indexBytes(want));
    uint32_t before = squish::indexTransferCount;
    ASSERT_EQ(squish::indexRelease(a.ix()), 1);
    EXPECT_EQ(squish::indexTransferCount, before);
    ASSERT_EQ(squish::indexRelease(a.ix()), 1);
    EXPECT_EQ(squish::indexTransferCount - before, 1u);
    EXPECT_EQ(a.sqi(), indexBytes(want));
    EXPECT_EQ(a.area()->opTable->msgHash(a.area(), 2), e.nameHash);
  }
  {
    // A discarded load writes nothing back (its readers change nothing).
    IndexArea a(3, 3);
    ASSERT_EQ(squish::indexLoad(a.ix()), 1);
    uint32_t before = squish::indexTransferCount;
    ASSERT_EQ(squish::indexDiscard(a.ix()), 1);
    EXPECT_EQ(squish::indexTransferCount, before);
    EXPECT_EQ(a.sqi(), indexBytes(entriesOf({1, 2, 3})));
    SquishIndexEntry e;
    ASSERT_EQ(squish::indexGet(a.ix(), 1, &e), 1);
    EXPECT_TRUE(e == entryOf(1));
  }
}

TEST(SquishIndexGetPut, LoadedAndUnloaded) {
  IndexArea a(3, 4);  // a filler-length entry 4 beyond the count
  SquishIndex* ix = a.ix();
  SquishIndexEntry e;
  // Unloaded: straight from the file.
  ASSERT_EQ(squish::indexGet(ix, 3, &e), 1);
  EXPECT_TRUE(e == entryOf(3));
  apiError = AERR_NONE;
  EXPECT_EQ(squish::indexGet(ix, 5, &e), 0);
  EXPECT_API_ERROR(AERR_BAD_FILE);
  EXPECT_EQ(squish::indexGet(ix, 0, &e), 0);
  ASSERT_EQ(squish::indexPut(ix, 2, entryOf(7)), 1);
  EXPECT_EQ(a.sqi(), indexBytes(entriesOf({1, 7, 3, 4})));

  // Loaded: only messages 1..count are held; count + 1 appends.
  ASSERT_EQ(squish::indexLoad(ix), 1);
  EXPECT_EQ(squish::indexSize(ix), 36);
  apiError = AERR_SHARE;
  EXPECT_EQ(squish::indexGet(ix, 4, &e), 0);
  EXPECT_EQ(squish::indexPut(ix, 5, entryOf(5)), 0);
  EXPECT_EQ(apiError, AERR_SHARE);  // left as it was
  // A count that no longer matches what is held: the entry would be
  // appended under the wrong number.
  a.area()->messageCount = 4;
  EXPECT_EQ(squish::indexPut(ix, 5, entryOf(5)), 0);
  EXPECT_API_ERROR(AERR_BAD_FILE);
  EXPECT_EQ(squish::indexSize(ix), 36);
  a.area()->messageCount = 3;
  ASSERT_EQ(squish::indexPut(ix, 4, entryOf(8)), 1);
  ASSERT_EQ(squish::indexGet(ix, 4, &e), 1);
  EXPECT_TRUE(e == entryOf(8));
  a.area()->messageCount = 4;
  ASSERT_EQ(squish::indexRelease(ix), 1);
  EXPECT_EQ(a.sqi(), indexBytes(entriesOf({1, 7, 3, 8})));
}

TEST(SquishIndexAppend, ExtendsTheFileAhead) {
  IndexArea a(10, 10);
  SquishIndex* ix = a.ix();
  AreaHandle* area = a.area();
  ASSERT_EQ(squish::indexLoad(ix), 1);
  EXPECT_EQ(ix->capacity, 10);

  ASSERT_EQ(squish::indexPut(ix, 11, entryOf(11)), 1);
  EXPECT_EQ(a.sqi().size(), 132u);  // still room: only the entry written through
  area->messageCount = area->highMessage = 11;
  ASSERT_EQ(squish::indexPut(ix, 12, entryOf(12)), 1);
  EXPECT_EQ(ix->capacity, 75);
  std::vector<uint8_t> sqi = a.sqi();
  ASSERT_EQ(sqi.size(), 900u);
  // The extension is fillers, never zeros a scanner would count.
  for (size_t at = 12 * 12; at < 900; at += 12) {
    SquishIndexEntry ahead;
    decodeIndexEntry(sqi.data() + at, &ahead);
    EXPECT_TRUE(ahead == FILLER) << at;
  }

  // Appends past the first segment's slack grow it.
  for (uint32_t n = 13; n <= 300; ++n) {
    area->messageCount = area->highMessage = n - 1;
    ASSERT_EQ(squish::indexPut(ix, n, entryOf(n)), 1) << n;
  }
  area->messageCount = area->highMessage = 300;
  EXPECT_EQ(ix->segmentCount, 1);
  EXPECT_GE(ix->segments[0].dwMax, 300u);
  EXPECT_EQ(squish::indexSize(ix), 300 * 12);

  // After appends only, the file holds exactly messageCount entries.
  ASSERT_EQ(squish::indexRelease(ix), 1);
  std::vector<SquishIndexEntry> want;
  for (uint32_t k = 1; k <= 300; ++k) want.push_back(entryOf(k));
  EXPECT_EQ(a.sqi(), indexBytes(want));
}

TEST(SquishIndexRemove, ThreeOfFive) {
  for (bool loaded : {true, false}) {
    SCOPED_TRACE(loaded ? "loaded" : "unloaded");
    IndexArea a(5, 5);
    SquishIndex* ix = a.ix();
    if (loaded) {
      ASSERT_EQ(squish::indexLoad(ix), 1);
    }
    ASSERT_EQ(squish::indexRemove(ix, 3), 1);
    a.area()->messageCount = a.area()->highMessage = 4;
    SquishIndexEntry e;
    ASSERT_EQ(squish::indexGet(ix, 3, &e), 1);
    EXPECT_TRUE(e == entryOf(4));  // numbers behind the removed one close up
    if (loaded) {
      EXPECT_EQ(squish::indexSize(ix), 60);
      ASSERT_EQ(squish::indexRelease(ix), 1);
    }
    EXPECT_EQ(a.sqi(), indexBytes(entriesOf({1, 2, 4, 5, 0})));
  }
}

TEST(SquishIndexRemove, EdgesAndLargeShift) {
  {
    // Unloaded: the last entry, one beyond the file, and a file of several
    // shift blocks.
    IndexArea a(6000, 6000);
    ASSERT_EQ(squish::indexRemove(a.ix(), 6000), 1);
    apiError = AERR_NONE;
    EXPECT_EQ(squish::indexRemove(a.ix(), 6001), 0);
    EXPECT_API_ERROR(AERR_BAD_FILE);
    EXPECT_EQ(squish::indexRemove(a.ix(), 0), 0);
    ASSERT_EQ(squish::indexRemove(a.ix(), 1), 1);
    std::vector<SquishIndexEntry> want;
    for (uint32_t k = 2; k < 6000; ++k) want.push_back(entryOf(k));
    want.push_back(FILLER);
    want.push_back(FILLER);
    EXPECT_EQ(a.sqi(), indexBytes(want));
  }
  {
    // Loaded: a number that is not held changes nothing.
    IndexArea a(2, 2);
    ASSERT_EQ(squish::indexLoad(a.ix()), 1);
    EXPECT_EQ(squish::indexRemove(a.ix(), 3), 0);
    ASSERT_EQ(squish::indexRelease(a.ix()), 1);
    EXPECT_EQ(a.sqi(), indexBytes(entriesOf({1, 2})));
  }
}

TEST(SquishIndexRelease, UnwrittenReservationLeavesAFiller) {
  // A creation discarded before its first write: the count went back down,
  // the reserved entry beyond it carries no message.
  IndexArea a(2, 2);
  ASSERT_EQ(squish::indexLoad(a.ix()), 1);
  ASSERT_EQ(squish::indexPut(a.ix(), 3, {0, 13, FILLER_HASH}), 1);
  ASSERT_EQ(squish::indexRelease(a.ix()), 1);
  EXPECT_EQ(a.sqi(), indexBytes(entriesOf({1, 2, 0})));
}
