// Damaged Squish bases: each corruption of a small base must give an error
// result, without a crash, without growing the files and without changing
// the messages the damage does not concern.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "src/squish/internal.h"
#include "tests/support/squish_testutil.h"

using namespace sqtest;

namespace {

// The base every case starts from: messages 1..4 in frames F[1..4], and a
// free chain of two frames G[0] -> G[1], both smaller than 500 bytes.
struct Layout {
  // The two file paths are the base path plus an extension. The helpers for opening and raw
  // reading take the path without an extension, while the patching and truncating helpers take the
  // full file name.
  std::string base, sqd, sqi;
  // F[0] stays 0 and unused, so that F[n] is the frame of message number n.
  uint32_t F[5] = {};
  uint32_t G[2] = {};
  // Read from the header after the kills. Cases add to it to make offsets that lie just past the
  // data, such as endOfData + 40.
  uint32_t endOfData = 0;
};

// Adds six messages and kills two of them, which leaves four messages and two free frames. If the
// base cannot be opened, the offsets stay 0, and the caller has to check for that before using
// them.
Layout buildBase(const TempDir& dir) {
  Layout l;
  l.base = dir.file("damaged");
  l.sqd = l.base + ".sqd";
  l.sqi = l.base + ".sqi";
  AreaHandle* a = openBase(l.base);
  EXPECT_NE(a, nullptr);
  if (a == nullptr) return l;
  for (int size : {50, 100, 60, 120, 70, 80}) {
    EXPECT_EQ(addMessage(a, "To", std::string(size, 'm'), "\001PID: d"), 0);
  }
  // The offsets must be taken before the kills, because a killed message no longer has an index
  // entry to read them from. Entries count from 0 and messages from 1, so entries 1 and 3 are
  // messages 2 and 4, with texts of 100 and 120 bytes.
  uint32_t free0 = rawIndex(l.base)[1].frameOffset;
  uint32_t free1 = rawIndex(l.base)[3].frameOffset;
  EXPECT_EQ(a->opTable->msgKill(a, 2), 0);
  // Message numbers close up after a kill: once number 2 is gone, the old message 4 is number 3.
  // The survivors are the texts of 50, 60, 70 and 80 bytes, now numbered 1 to 4.
  EXPECT_EQ(a->opTable->msgKill(a, 3), 0);
  EXPECT_EQ(a->opTable->areaClose(a), 0);
  std::vector<SquishIndexEntry> ix = rawIndex(l.base);
  for (int n = 1; n <= 4; ++n) l.F[n] = ix[n - 1].frameOffset;
  l.G[0] = free0;
  l.G[1] = free1;
  l.endOfData = rawHeader(l.base).endOfData;
  // The base must be consistent before any damage, or a later failure could not be put down to the
  // corruption.
  EXPECT_EQ(checkBase(l.base), "");
  return l;
}

// Operations, each 0 or -1 with apiError set.
int readN(AreaHandle* a, uint32_t n) {
  // The error comes back inside the ReadBack, so it is copied to apiError, where the case loop
  // looks for the error of every action alike. A read counts as good only if the message opened
  // and no error was recorded.
  ReadBack rb = readMessage(a, n);
  if (rb.opened && rb.error == 0) return 0;
  apiError = rb.error;
  return -1;
}
// The text size decides how the free chain is used. A text of 500 bytes fits neither free frame,
// so the search has to follow the chain onward, which is how the cyclic cases are reached; 10
// bytes is less than either killed message's text.
int create(AreaHandle* a, size_t textSize) { return addMessage(a, "New", std::string(textSize, 'n')); }
int kill(AreaHandle* a, uint32_t n) { return a->opTable->msgKill(a, n); }
// Opens message n for replacement and writes a new header and eight bytes of text. A refused open
// already gives -1 with apiError set, so damage may be reported at the open or at the write.
int replace(AreaHandle* a, uint32_t n) {
  MsgHandle* m = a->opTable->msgOpen(a, ACCESS_CREATE, n);
  if (m == nullptr) return -1;
  XMSG x = makeHeader("me", "Replaced", "r");
  int r = a->opTable->msgWrite(m, 0, &x, "new body", 8, 8, 0, nullptr);
  // Closing may change apiError, so the error of the write is kept across the close and put back
  // for the caller to compare.
  uint16_t err = apiError;
  EXPECT_EQ(a->opTable->msgClose(m), 0);
  apiError = err;
  return r;
}

// One row of the table: damage edits the closed files, then action runs on the reopened base and
// must return -1 with apiError equal to error.
struct Case {
  const char* name;
  std::function<void(const Layout&)> damage;
  std::function<int(AreaHandle*)> action;
  uint16_t error;
  std::set<int> touched;  // messages whose frames the damage or the action concerns
  bool consistentAfter = false;  // the base passes checkBase after the action
};

// Takes 28 + length bytes from offset fo, cut at the end of the file. A truncated file therefore
// gives a shorter result, and an offset at or past the end gives an empty one, instead of a read
// outside the vector.
std::vector<uint8_t> frameBytes(const std::vector<uint8_t>& file, uint32_t fo, uint32_t length) {
  size_t end = std::min<size_t>(file.size(), size_t{fo} + 28 + length);
  if (fo >= end) return {};
  return std::vector<uint8_t>(file.begin() + fo, file.begin() + end);
}

TEST(SquishDamage, CorruptionsGiveErrorsAndLeaveTheRestAlone) {
  const Case cases[] = {
      {"index frame offset below 256",
       [](const Layout& l) { patchLe32(l.sqi, 1 * 12, 100); },
       [](AreaHandle* a) { return readN(a, 2); }, AERR_BAD_FILE, {2}},
      {"index frame offset below 256, kill",
       [](const Layout& l) { patchLe32(l.sqi, 1 * 12, 100); },
       [](AreaHandle* a) { return kill(a, 2); }, AERR_BAD_FILE, {2}},
      {"index frame offset beyond endOfData",
       [](const Layout& l) { patchLe32(l.sqi, 1 * 12, l.endOfData + 100); },
       [](AreaHandle* a) { return readN(a, 2); }, AERR_BAD_FILE, {2}},
      {"index frame offset inside a frame, replace",
       [](const Layout& l) { patchLe32(l.sqi, 1 * 12, l.F[2] + 8); },
       [](AreaHandle* a) { return replace(a, 2); }, AERR_BAD_FILE, {2}},
      {"bad frame signature",
       [](const Layout& l) { patchLe32(l.sqd, l.F[2], 0x12345678); },
       [](AreaHandle* a) { return readN(a, 2); }, AERR_BAD_FILE, {2}},
      {"controlLength above messageLength",
       [](const Layout& l) {
         // The text and control part of a message is what is left of messageLength after the XMSG
         // header. Ten bytes more than that remainder makes the control text alone overrun the
         // message.
         uint32_t length = rawFrame(l.base, l.F[2]).messageLength;
         patchLe32(l.sqd, l.F[2] + FRAME_CONTROL_LENGTH, length - XMSG_SIZE + 10);
       },
       [](AreaHandle* a) { return readN(a, 2); }, AERR_BAD_FILE, {2}},
      {"messageLength above frameLength",
       [](const Layout& l) {
         // Still inside the file: only the check keeps the read in the frame.
         uint32_t length = rawFrame(l.base, l.F[2]).frameLength;
         patchLe32(l.sqd, l.F[2] + FRAME_MESSAGE_LENGTH, length + 30);
       },
       [](AreaHandle* a) { return readN(a, 2); }, AERR_BAD_FILE, {2}},
      {"messageLength below a header",
       [](const Layout& l) { patchLe32(l.sqd, l.F[2] + FRAME_MESSAGE_LENGTH, 100); },
       [](AreaHandle* a) { return readN(a, 2); }, AERR_BAD_FILE, {2}},
      {"frame end past endOfData",
       [](const Layout& l) { patchLe32(l.sqd, l.F[4] + FRAME_LENGTH, 100000); },
       [](AreaHandle* a) { return readN(a, 4); }, AERR_BAD_FILE, {4}},
      {"frame link beyond endOfData",
       [](const Layout& l) { patchLe32(l.sqd, l.F[2] + FRAME_NEXT, l.endOfData + 40); },
       [](AreaHandle* a) { return readN(a, 2); }, AERR_BAD_FILE, {2}},
      {"cyclic free chain",
       [](const Layout& l) { patchLe32(l.sqd, l.G[1] + FRAME_NEXT, l.G[0]); },
       [](AreaHandle* a) { return create(a, 500); }, AERR_BAD_FILE, {}},
      {"free frame linked to itself",
       [](const Layout& l) { patchLe32(l.sqd, l.G[0] + FRAME_NEXT, l.G[0]); },
       [](AreaHandle* a) { return create(a, 500); }, AERR_BAD_FILE, {}},
      {"free frame typed MESSAGE",
       [](const Layout& l) { patchLe16(l.sqd, l.G[0] + FRAME_TYPE, FRAME_TYPE_MESSAGE); },
       [](AreaHandle* a) { return create(a, 10); }, AERR_BAD_FILE, {}},
      {"free chain head is a message",
       [](const Layout& l) { patchLe32(l.sqd, HEADER_FIRST_FREE, l.F[1]); },
       [](AreaHandle* a) { return create(a, 10); }, AERR_BAD_FILE, {}},
      {"free frame longer than the data",
       [](const Layout& l) { patchLe32(l.sqd, l.G[0] + FRAME_LENGTH, 1000000); },
       [](AreaHandle* a) { return create(a, 10); }, AERR_BAD_FILE, {}},
      {"free chain damaged under a replacement: the message stays",
       [](const Layout& l) { patchLe16(l.sqd, l.G[0] + FRAME_TYPE, FRAME_TYPE_MESSAGE); },
       [](AreaHandle* a) { return replace(a, 2); }, AERR_BAD_FILE, {}},
      {"last frame pointer names a free frame",
       [](const Layout& l) { patchLe32(l.sqd, 108, l.G[1]); },
       [](AreaHandle* a) { return create(a, 500); }, AERR_BAD_FILE, {}},
      {"index names a free frame, kill",
       [](const Layout& l) { patchLe32(l.sqi, 1 * 12, l.G[0]); },
       [](AreaHandle* a) { return kill(a, 2); }, AERR_BAD_MESSAGE, {2}},
      {"index names a free frame, replace",
       [](const Layout& l) { patchLe32(l.sqi, 1 * 12, l.G[0]); },
       [](AreaHandle* a) { return replace(a, 2); }, AERR_BAD_MESSAGE, {2}},
      {"message frame linked to itself, kill",
       [](const Layout& l) { patchLe32(l.sqd, l.F[2] + FRAME_NEXT, l.F[2]); },
       [](AreaHandle* a) { return kill(a, 2); }, AERR_BAD_FILE, {2}},
      {"cyclic message chain, kill",
       [](const Layout& l) { patchLe32(l.sqd, l.F[3] + FRAME_NEXT, l.F[1]); },
       [](AreaHandle* a) { return kill(a, 3); }, AERR_BAD_FILE, {3}},
      {"cyclic message chain, replace",
       [](const Layout& l) { patchLe32(l.sqd, l.F[3] + FRAME_NEXT, l.F[1]); },
       [](AreaHandle* a) { return replace(a, 3); }, AERR_BAD_FILE, {3}},
      {"back link disagrees, kill",
       [](const Layout& l) { patchLe32(l.sqd, l.F[2] + FRAME_PREV, l.F[3]); },
       [](AreaHandle* a) { return kill(a, 2); }, AERR_BAD_FILE, {2}},
      {"purge meets a broken link and stops before it",
       [](const Layout& l) { patchLe32(l.sqd, l.F[1] + FRAME_NEXT, l.F[3]); },
       [](AreaHandle* a) {
         // With four messages and a limit of 3, one more message means purging two, numbers 1 and
         // 2. A failed limit call returns 0, which the loop rejects, so a setup error cannot pass
         // for the expected one.
         if (setAreaLimits(a, 3, 0, 0xFFFFFFFFu) != 0) return 0;
         return create(a, 10);
       },
       AERR_BAD_FILE, {1, 2}},
      {"purge meets an index entry beyond the data",
       [](const Layout& l) { patchLe32(l.sqi, 2 * 12, l.endOfData + 1000); },
       [](AreaHandle* a) {
         // A limit of 2 makes the purge want messages 1 to 3, and the damaged entry, at 2 * 12, is
         // the third.
         if (setAreaLimits(a, 2, 0, 0xFFFFFFFFu) != 0) return 0;
         return create(a, 10);
       },
       AERR_BAD_FILE, {1, 2, 3}},
      {"truncated data file, read",
       [](const Layout& l) { truncateFile(l.sqd, l.F[4] + 40); },
       [](AreaHandle* a) { return readN(a, 4); }, AERR_BAD_FILE, {4}},
      {"truncated data file, new frame",
       [](const Layout& l) { truncateFile(l.sqd, l.F[4] + 40); },
       [](AreaHandle* a) { return create(a, 500); }, AERR_BAD_FILE, {4}},
      {"truncated data file, header rewrite",
       [](const Layout& l) { truncateFile(l.sqd, l.F[4] + 100); },
       [](AreaHandle* a) {
         // A header-only write to the last message, whose frame is now cut off 100 bytes after its
         // start. As in replace, the error is saved over the close.
         MsgHandle* m = a->opTable->msgOpen(a, ACCESS_READWRITE, 4);
         if (m == nullptr) return -1;
         XMSG x = makeHeader("a", "b", "c", ATTR_RECEIVED);
         int r = a->opTable->msgWrite(m, 0, &x, nullptr, 0, 0, 0, nullptr);
         uint16_t err = apiError;
         a->opTable->msgClose(m);
         apiError = err;
         return r;
       },
       AERR_BAD_FILE, {4}},
      {"truncated index",
       [](const Layout& l) { truncateFile(l.sqi, 2 * 12 + 5); },
       [](AreaHandle* a) { return readN(a, 4); }, AERR_BAD_FILE, {}},
      {"truncated index, uid lookup",
       [](const Layout& l) { truncateFile(l.sqi, 2 * 12 + 5); },
       [](AreaHandle* a) { return a->opTable->uidToNumber(a, 3, MATCH_EXACT) == 0 ? -1 : 0; },
       AERR_BAD_FILE, {}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Layout l = buildBase(dir);
    // buildBase only records its failures and returns, so this stops the test before zero offsets
    // are used for patching.
    ASSERT_NE(l.F[4], 0u);
    std::vector<uint32_t> lengths(5);
    // Frame lengths are read before the damage, since some cases overwrite that very field.
    for (int n = 1; n <= 4; ++n) lengths[n] = rawFrame(l.base, l.F[n]).frameLength;
    c.damage(l);
    // The snapshots are taken after the damage, so the comparisons below show only what the
    // library changed.
    std::vector<uint8_t> sqd = readFileBytes(l.sqd);
    std::vector<SquishIndexEntry> index = rawIndex(l.base);
    size_t sqiSize = readFileBytes(l.sqi).size();

    AreaHandle* a = openBase(l.base, AREA_MUST_EXIST);
    ASSERT_NE(a, nullptr) << apiErrorName(apiError);
    // Looking around first must neither crash nor write anything.
    for (uint32_t n = 0; n <= 5; ++n) readN(a, n);
    // Six steps over four messages run past the end, and the loop below does the same past the
    // beginning.
    for (int step = 0; step < 6; ++step) readN(a, REL_NEXT);
    for (int step = 0; step < 6; ++step) readN(a, REL_PREVIOUS);
    a->opTable->uidToNumber(a, 3, MATCH_ABOVE);
    a->opTable->highWaterGet(a);
    EXPECT_EQ(readFileBytes(l.sqd), sqd);

    // Cleared so that an error left by the looking around cannot pass for the action's.
    apiError = AERR_NONE;
    EXPECT_EQ(c.action(a), -1);
    EXPECT_EQ(apiError, c.error) << apiErrorName(apiError);
    EXPECT_EQ(a->opTable->areaClose(a), 0);
    // Whatever the library wrote back, the base still opens.
    a = openBase(l.base, AREA_MUST_EXIST);
    EXPECT_NE(a, nullptr) << apiErrorName(apiError);
    if (a != nullptr) {
      EXPECT_EQ(a->opTable->areaClose(a), 0);
    }

    std::vector<uint8_t> now = readFileBytes(l.sqd);
    EXPECT_LE(now.size(), sqd.size());
    // The index may grow back to its four entries of 12 bytes: the truncated one has 29 bytes and
    // may reach 48, but no more.
    EXPECT_LE(readFileBytes(l.sqi).size(), std::max(sqiSize, size_t{4 * 12}));
    for (int n = 1; n <= 4; ++n) {
      if (c.touched.count(n)) continue;
      EXPECT_EQ(frameBytes(now, l.F[n], lengths[n]), frameBytes(sqd, l.F[n], lengths[n]))
          << "message " << n;
      // Its index entry too, wherever a purge moved it.
      if (index.size() < size_t(n)) continue;
      bool found = false;
      for (const SquishIndexEntry& e : rawIndex(l.base)) {
        // Entries are matched by uid, not by position, because a purge removes earlier entries and
        // shifts the later ones down.
        if (e.uid != index[n - 1].uid) continue;
        found = true;
        EXPECT_EQ(e.frameOffset, index[n - 1].frameOffset) << "message " << n;
        EXPECT_EQ(e.nameHash, index[n - 1].nameHash) << "message " << n;
        break;
      }
      EXPECT_TRUE(found) << "message " << n;
    }
    if (c.consistentAfter) {
      EXPECT_EQ(checkBase(l.base), "");
    }
  }
}

}  // namespace

namespace {

// A damaged header's uidNext may sit at the end of the uid range: the last
// usable uid is still given out, after that creation is refused, and the base
// the library leaves behind always opens again.
TEST(SquishDamage, NewMessagesStopBeforeTheUidsRunOut) {
  struct UidCase {
    uint32_t uidNext;
    int created;  // messages the two creations make
  };
  // From 0xFFFFFFFD the first creation takes that uid and the second is refused, so one message is
  // made. The two higher values and 0 allow none.
  const UidCase cases[] = {{0xFFFFFFFDu, 1}, {0xFFFFFFFEu, 0}, {0xFFFFFFFFu, 0}, {0, 0}};
  for (const UidCase& c : cases) {
    SCOPED_TRACE(c.uidNext);
    TempDir dir;
    std::string base = dir.file("uids");
    AreaHandle* a = openBase(base);
    ASSERT_NE(a, nullptr);
    // The base is closed before the patch, so the changed uidNext is read afresh by the next open.
    ASSERT_EQ(a->opTable->areaClose(a), 0);
    patchLe32(base + ".sqd", 20, c.uidNext);

    a = openBase(base, AREA_MUST_EXIST);
    ASSERT_NE(a, nullptr) << apiErrorName(apiError);
    int made = 0;
    for (int i = 0; i < 2; ++i) {
      if (create(a, 10) == 0) {
        ++made;
      } else {
        // A refused creation must report a bad file, whether it is the first or the second.
        EXPECT_API_ERROR(AERR_BAD_FILE);
      }
    }
    EXPECT_EQ(made, c.created);
    EXPECT_EQ(a->messageCount, uint32_t(c.created));
    ASSERT_EQ(a->opTable->areaClose(a), 0);

    a = openBase(base, AREA_MUST_EXIST);
    ASSERT_NE(a, nullptr) << apiErrorName(apiError);
    if (c.created) {
      // The one message made must still carry the last usable uid after the base has been closed
      // and reopened.
      EXPECT_EQ(a->opTable->numberToUid(a, 1), 0xFFFFFFFDu);
    }
    EXPECT_EQ(a->opTable->areaClose(a), 0);
    EXPECT_EQ(checkBase(base), "");
  }
}

}  // namespace
