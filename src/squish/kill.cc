// Message deletion, the message-limit purge and the area limits.
//
// Kills are made in batches, one update each: msgKill is a batch of one, the
// purge and apiKillMessages kill many at once. A batch unlinks the frames of
// its messages from the message chain (relinking the messages around each
// run of them), removes their index entries with one compaction of the index
// behind the first of them, appends the frames to the free chain and commits.
//
// Crash safety: before anything committed is touched, the base header is
// written with a pending change naming the batch (its first message and its
// count), and the frames and uids of the messages killed are written where
// the next writer finds them: in the record itself for a small batch, else
// in a journal at endOfData (written before the record, sealed by its
// checksum). Every later step writes definite values computed from the
// journal and the index, so the next writer (or opener) carries a batch cut
// short anywhere forward and commits it. Where an index compaction stopped
// needs no record: the compaction writes the survivors of its region in
// order from the first changed entry, and every survivor it has not reached
// is still in its old place behind the write's front (each moves at least
// one place down), so the survivors are the entries of the region that are
// neither killed nor fillers, each uid once; a torn entry at the front is the
// one that agrees with another entry in only some of its fields, and the
// frame's own header record tells which of the two is whole.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "src/backends.h"
#include "src/le.h"
#include "src/squish/check.h"

namespace squish {
namespace {

// The frame of a message named by an index entry, checked as a stored
// message that may be unlinked and reused.
int fetchStoredFrame(AreaHandle* area, const SquishIndexEntry& e, SquishFrameHeader* f) {
  if (e.frameOffset == NULL_FRAME) {
    apiError = AERR_NO_ENTRY;
    return 0;
  }
  if (!fetchFrameChecked(area, e.frameOffset, f)) return 0;
  if (!checkFrameForRead(area, *f)) return 0;
  return checkMessageLengths(*f);
}

// The frame's own header record does not name another uid than the index.
int frameNamesUid(AreaHandle* area, uint32_t fo, uint32_t uid) {
  bool hasUid = false;
  uint32_t own = 0;
  if (!frameRecordUid(area, fo, &hasUid, &own)) return 0;
  if (hasUid && own != uid) {
    apiError = AERR_SHARE;
    return 0;
  }
  return 1;
}

constexpr SquishIndexEntry FILLER = {0, FILLER_UID, FILLER_HASH};

// Index entries first..last (message numbers), read with as few reads as
// the index manager moves; malloc'd, null with apiError set.
SquishIndexEntry* readEntries(AreaHandle* area, uint32_t first, uint32_t last) {
  uint32_t count = last - first + 1;
  auto* e = static_cast<SquishIndexEntry*>(std::malloc(size_t{count} * sizeof(SquishIndexEntry)));
  if (e == nullptr) {
    apiError = AERR_NO_MEMORY;
    return nullptr;
  }
  int fd = areaData(area)->sqiFile;
  int64_t at = (int64_t{first} - 1) * SQUISH_INDEX_ENTRY_SIZE;
  if (fileSeek(fd, at, SEEK_SET) != at || !readIndexEntries(fd, e, count)) {
    std::free(e);
    apiError = AERR_BAD_FILE;
    return nullptr;
  }
  return e;
}

bool byUid(const SquishIndexEntry& a, const SquishIndexEntry& b) {
  if (a.uid != b.uid) return a.uid < b.uid;
  if (a.frameOffset != b.frameOffset) return a.frameOffset < b.frameOffset;
  return a.nameHash < b.nameHash;
}

bool byFrame(const SquishIndexEntry& a, const SquishIndexEntry& b) {
  return a.frameOffset < b.frameOffset;
}

bool sameEntry(const SquishIndexEntry& a, const SquishIndexEntry& b) {
  return a.frameOffset == b.frameOffset && a.uid == b.uid && a.nameHash == b.nameHash;
}

// The entry is the one its frame holds: a stored message whose header
// record carries the entry's uid (when it carries one) and its hash.
bool entryMatchesFrame(AreaHandle* area, const SquishIndexEntry& e) {
  SquishFrameHeader f;
  XMSG x;
  uint16_t err = apiError;
  bool ok = frameOffsetInData(areaData(area), e.frameOffset) &&
            fetchFrameChecked(area, e.frameOffset, &f) && f.frameType == FRAME_TYPE_MESSAGE &&
            checkMessageLengths(f) && readFrameRecord(area, e.frameOffset, &x);
  if (ok) {
    uint32_t attributes = x.attributes;
    uint32_t own = x.answerUids[9];
    ok = ((attributes & ATTR_UID_IN_REPLIES) == 0 || own == e.uid) && headerHash(x) == e.nameHash;
  }
  apiError = err;
  return ok;
}

// The messages a batch kills, looked up by frame or by uid.
struct KillSet {
  uint32_t* frames = nullptr;
  uint32_t* uids = nullptr;
  uint32_t count = 0;
  ~KillSet() {
    std::free(frames);
    std::free(uids);
  }
  int build(const KilledMessage* kills, uint32_t k) {
    frames = static_cast<uint32_t*>(std::malloc(size_t{k} * sizeof(uint32_t)));
    uids = static_cast<uint32_t*>(std::malloc(size_t{k} * sizeof(uint32_t)));
    if (frames == nullptr || uids == nullptr) {
      apiError = AERR_NO_MEMORY;
      return 0;
    }
    for (uint32_t i = 0; i < k; ++i) {
      frames[i] = kills[i].frame;
      uids[i] = kills[i].uid;
    }
    count = k;
    std::sort(frames, frames + k);
    std::sort(uids, uids + k);
    return 1;
  }
  bool has(const SquishIndexEntry& e) const {
    return std::binary_search(frames, frames + count, e.frameOffset) ||
           std::binary_search(uids, uids + count, e.uid);
  }
  // Distinct frames and uids.
  bool distinct() const {
    return std::adjacent_find(frames, frames + count) == frames + count &&
           std::adjacent_find(uids, uids + count) == uids + count;
  }
};

// The survivors of the index region `region` (m entries, messages
// first..count) in message order, into `out`; their number, or -1 with
// AERR_BAD_FILE. A region the batch has not touched yet holds them in order
// already; one a compaction cut short holds each of them at least once (see
// the top of this file), `settled` false.
int64_t survivorsOf(AreaHandle* area, const SquishIndexEntry* region, uint32_t m,
                    const KillSet& killed, bool settled, SquishIndexEntry* out) {
  // Fillers, killed messages and (in a torn entry) frames outside the data
  // are no survivors.
  SquishAreaData* sd = areaData(area);
  uint32_t n = 0;
  for (uint32_t i = 0; i < m; ++i) {
    const SquishIndexEntry& e = region[i];
    if (e.uid == FILLER_UID || killed.has(e) || !frameOffsetInData(sd, e.frameOffset)) continue;
    out[n++] = e;
  }
  if (!settled) {
    std::sort(out, out + n, byUid);
    n = static_cast<uint32_t>(std::unique(out, out + n, sameEntry) - out);
    // Entries that agree with another in only some fields: keep the one
    // its frame holds.
    bool* suspect = static_cast<bool*>(std::calloc(n > 0 ? n : 1, sizeof(bool)));
    if (suspect == nullptr) {
      apiError = AERR_NO_MEMORY;
      return -1;
    }
    for (uint32_t i = 0; i + 1 < n; ++i) {
      if (out[i].uid == out[i + 1].uid) suspect[i] = suspect[i + 1] = true;
    }
    uint32_t* order = static_cast<uint32_t*>(std::malloc((n > 0 ? n : 1) * sizeof(uint32_t)));
    if (order == nullptr) {
      std::free(suspect);
      apiError = AERR_NO_MEMORY;
      return -1;
    }
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order, order + n, [out](uint32_t a, uint32_t b) { return byFrame(out[a], out[b]); });
    for (uint32_t i = 0; i + 1 < n; ++i) {
      if (out[order[i]].frameOffset == out[order[i + 1]].frameOffset) {
        suspect[order[i]] = suspect[order[i + 1]] = true;
      }
    }
    std::free(order);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (!suspect[i] || entryMatchesFrame(area, out[i])) out[kept++] = out[i];
    }
    std::free(suspect);
    n = kept;
  }
  // Whatever was read, the survivors must be unique and in uid order.
  for (uint32_t i = 0; i + 1 < n; ++i) {
    if (out[i].uid >= out[i + 1].uid) {
      apiError = AERR_BAD_FILE;
      return -1;
    }
  }
  return n;
}

// A survivor's links, set with one read and one write.
int setLinks(AreaHandle* area, uint32_t fo, bool setPrev, uint32_t prev, bool setNext,
             uint32_t next) {
  SquishFrameHeader f;
  if (!fetchFrameChecked(area, fo, &f) || f.frameType == FRAME_TYPE_FREE) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  if (setPrev) f.prevFrame = prev;
  if (setNext) f.nextFrame = next;
  return storeFrameHeader(area, fo, f);
}

// Carries out the batch that kills `kills` (k messages in message order, the
// first of them message `first` when the batch began) and commits it.
// `lengths` gives the frames' lengths when the caller has their headers
// (null: read from the frames). `known`: the index entries first - 1 (or 1)
// to messageCount as they are on disk, when the caller has read them and
// nothing of the batch has been written yet; null: read here, the region
// perhaps half compacted by a batch cut short.
int applyKills(AreaHandle* area, uint32_t first, const KilledMessage* kills, uint32_t k,
               const uint32_t* lengths, const SquishIndexEntry* known) {
  SquishAreaData* sd = areaData(area);
  uint32_t count = area->messageCount;
  KillSet killed;
  if (k == 0 || first == 0 || first > count || count - first + 1 < k || !killed.build(kills, k) ||
      !killed.distinct()) {
    if (apiError != AERR_NO_MEMORY) apiError = AERR_BAD_FILE;
    return 0;
  }
  // The message in front of the first one killed is untouched: it is read
  // with the region, to be relinked.
  uint32_t lo = first > 1 ? first - 1 : 1;
  uint32_t m = count - first + 1;
  SquishIndexEntry* read = known == nullptr ? readEntries(area, lo, count) : nullptr;
  const SquishIndexEntry* entries = known != nullptr ? known : read;
  if (entries == nullptr) return 0;
  const SquishIndexEntry* region = entries + (first - lo);
  // The region as the compaction writes it (survivors, then fillers), and
  // whether each message of it in the order it had is killed.
  auto* rewritten = static_cast<SquishIndexEntry*>(std::malloc(size_t{m} * sizeof(SquishIndexEntry)));
  auto* frames = static_cast<uint32_t*>(std::malloc(size_t{m} * sizeof(uint32_t)));
  auto* gone = static_cast<bool*>(std::malloc(size_t{m} * sizeof(bool)));
  int ok = rewritten != nullptr && frames != nullptr && gone != nullptr;
  if (!ok) apiError = AERR_NO_MEMORY;
  int64_t survivors = ok ? survivorsOf(area, region, m, killed, known != nullptr, rewritten) : -1;
  if (ok && survivors != static_cast<int64_t>(m - k)) {
    if (survivors >= 0) apiError = AERR_BAD_FILE;
    ok = 0;
  }
  if (ok) {
    // Killed and surviving messages merged back by uid: the order they had.
    for (uint32_t i = 0, s = 0, x = 0; i < m; ++i) {
      gone[i] = x < k && (s >= m - k || kills[x].uid < rewritten[s].uid);
      frames[i] = gone[i] ? kills[x++].frame : rewritten[s++].frameOffset;
    }
    for (uint32_t i = m - k; i < m; ++i) rewritten[i] = FILLER;
  }
  // Relink the messages around each run of killed ones.
  uint32_t before = first > 1 ? entries[0].frameOffset : NULL_FRAME;
  uint32_t newFirst = sd->foFirst;
  uint32_t newLast = sd->foLast;
  bool inRun = false;
  for (uint32_t i = 0; ok && i < m; ++i) {
    if (gone[i]) {
      inRun = true;
      continue;
    }
    if (inRun) {
      if (before != NULL_FRAME) {
        ok = setLinks(area, before, false, 0, true, frames[i]);
      } else {
        newFirst = frames[i];
      }
      ok = ok && setLinks(area, frames[i], true, before, false, 0);
      inRun = false;
    }
    before = frames[i];
  }
  if (ok && inRun) {
    if (before != NULL_FRAME) ok = setLinks(area, before, false, 0, true, NULL_FRAME);
    newLast = before;
    if (before == NULL_FRAME) newFirst = NULL_FRAME;
  }
  if (ok) testPoint("sq.kill.afterRelink");
  // The compaction: from the first entry that differs, one ascending write.
  if (ok) {
    uint32_t d = 0;
    while (d < m && sameEntry(region[d], rewritten[d])) ++d;
    int fd = sd->sqiFile;
    int64_t at = (int64_t{first} - 1 + d) * SQUISH_INDEX_ENTRY_SIZE;
    if (d < m && (fileSeek(fd, at, SEEK_SET) != at || !writeIndexEntries(fd, rewritten + d, m - d))) {
      apiError = AERR_NO_DISK_SPACE;
      ok = 0;
    }
  }
  if (ok) testPoint("sq.kill.afterIndexShift");
  std::free(read);
  std::free(rewritten);
  std::free(frames);
  std::free(gone);
  // The frames join the end of the free chain, in message order.
  uint32_t tail = sd->lastFreeOffset;
  for (uint32_t i = 0; ok && i < k; ++i) {
    uint32_t length = 0;
    if (lengths != nullptr) {
      length = lengths[i];
    } else {
      SquishFrameHeader f;
      ok = fetchFrameChecked(area, kills[i].frame, &f);
      length = f.frameLength;
    }
    SquishFrameHeader freed{FRAME_SIGNATURE, i + 1 < k ? kills[i + 1].frame : NULL_FRAME,
                            i > 0 ? kills[i - 1].frame : tail, length, 0, 0, FRAME_TYPE_FREE, 0};
    ok = ok && storeFrameHeader(area, kills[i].frame, freed);
  }
  if (ok && tail != NULL_FRAME) ok = setFrameNext(area, tail, kills[0].frame);
  if (!ok) return 0;
  testPoint("sq.kill.afterFree");
  if (tail == NULL_FRAME) sd->firstFreeOffset = kills[0].frame;
  sd->lastFreeOffset = kills[k - 1].frame;
  sd->foFirst = newFirst;
  sd->foLast = newLast;
  area->messageCount -= k;
  area->highMessage -= k;
  return storeBaseHeader(area, buildBaseHeader(area));
}

// The pending batch fits the base as its header says, and its list of
// messages is whole: read into `kills` (count entries, malloc'd).
int takeKills(AreaHandle* area, const PendingChange& c, KilledMessage** kills) {
  SquishAreaData* sd = areaData(area);
  *kills = nullptr;
  bool fits = c.count >= 1 && c.number >= 1 && c.number <= area->messageCount &&
              area->messageCount - c.number + 1 >= c.count;
  if (!fits) return 0;
  auto* list = static_cast<KilledMessage*>(std::malloc(size_t{c.count} * sizeof(KilledMessage)));
  if (list == nullptr) return 0;
  if (c.count <= KILLS_INLINE) {
    std::memcpy(list, c.inlineKills, c.count * sizeof(KilledMessage));
  } else {
    size_t bytes = size_t{c.count} * 8;
    auto* raw = static_cast<uint8_t*>(std::malloc(bytes));
    int64_t pos = -1;
    bool read = raw != nullptr && readAt(sd->sqdFile, &pos, sd->endOfData, raw, static_cast<uint32_t>(bytes)) &&
                journalChecksum(raw, bytes) == c.journalSum;
    for (uint32_t i = 0; read && i < c.count; ++i) {
      list[i] = KilledMessage{getLe32(raw + 8 * i), getLe32(raw + 8 * i + 4)};
    }
    std::free(raw);
    if (!read) fits = false;
  }
  for (uint32_t i = 0; fits && i < c.count; ++i) {
    uint32_t fo = list[i].frame;
    fits = frameOffsetInData(sd, fo) && list[i].uid != 0 && list[i].uid != FILLER_UID &&
           fo != sd->firstFreeOffset && fo != sd->lastFreeOffset &&
           (i == 0 || list[i - 1].uid < list[i].uid);
  }
  if (!fits) {
    std::free(list);
    return 0;
  }
  *kills = list;
  return 1;
}

// The record of a batch; for more than KILLS_INLINE messages the journal is
// written first, at endOfData, where nothing committed reaches.
int recordKills(AreaHandle* area, uint32_t first, const KilledMessage* kills, uint32_t k) {
  SquishAreaData* sd = areaData(area);
  PendingChange c{CHANGE_KILLS, first, 0, 0, 0, 0, 0};
  c.count = k;
  if (k <= KILLS_INLINE) {
    std::memcpy(c.inlineKills, kills, k * sizeof(KilledMessage));
  } else {
    size_t bytes = size_t{k} * 8;
    int64_t length = fileLength(sd->sqdFile);
    if (uint64_t{sd->endOfData} + bytes > MAX_DATA_END) {
      apiError = AERR_NO_DISK_SPACE;
      return 0;
    }
    // A data file shorter than endOfData has lost frames: nothing is
    // written behind such a hole.
    if (length < 0 || length < sd->endOfData) {
      apiError = AERR_BAD_FILE;
      return 0;
    }
    auto* raw = static_cast<uint8_t*>(std::malloc(bytes));
    if (raw == nullptr) {
      apiError = AERR_NO_MEMORY;
      return 0;
    }
    for (uint32_t i = 0; i < k; ++i) {
      putLe32(raw + 8 * i, kills[i].frame);
      putLe32(raw + 8 * i + 4, kills[i].uid);
    }
    c.journalSum = journalChecksum(raw, bytes);
    int64_t pos = -1;
    int written = writeAt(sd->sqdFile, &pos, sd->endOfData, raw, static_cast<uint32_t>(bytes));
    std::free(raw);
    if (!written) {
      apiError = AERR_NO_DISK_SPACE;
      return 0;
    }
    testPoint("sq.kill.afterJournal");
  }
  return recordPendingChange(area, buildBaseHeader(area), c);
}

}  // namespace
namespace {

// The pending reuse fits the base: a free frame in the data whose free-chain
// neighbours are where the header's chain ends say.
bool reuseFits(AreaHandle* area, const PendingChange& c) {
  SquishAreaData* sd = areaData(area);
  auto inData = [sd](uint32_t fo) { return frameOffsetInData(sd, fo); };
  return c.kind == CHANGE_REUSE && c.number == area->messageCount + 1 && inData(c.frame) &&
         (c.prev == NULL_FRAME ? sd->firstFreeOffset == c.frame : inData(c.prev)) &&
         (c.next == NULL_FRAME ? sd->lastFreeOffset == c.frame : inData(c.next)) &&
         c.prev != c.frame && c.next != c.frame && sd->foLast != c.frame &&
         uint64_t{c.frame} + sd->frameHeaderLength + c.frameLength <= sd->endOfData;
}

// Undoes a message put into a free frame and not committed: the frame goes
// back between its free-chain neighbours, the last message ends the chain
// again, and the header is committed unchanged.
int undoReuse(AreaHandle* area, const PendingChange& c) {
  SquishAreaData* sd = areaData(area);
  SquishFrameHeader freed{FRAME_SIGNATURE, c.next,  c.prev, c.frameLength, 0, 0,
                          FRAME_TYPE_FREE, 0};
  if (!storeFrameHeader(area, c.frame, freed)) return 0;
  if (c.prev != NULL_FRAME && !setFrameNext(area, c.prev, c.frame)) return 0;
  if (c.next != NULL_FRAME && !setFramePrev(area, c.next, c.frame)) return 0;
  if (sd->foLast != NULL_FRAME && !setFrameNext(area, sd->foLast, NULL_FRAME)) return 0;
  return storeBaseHeader(area, buildBaseHeader(area));
}

}  // namespace

int finishPendingChange(AreaHandle* area) {
  SquishAreaData* sd = areaData(area);
  SquishBaseHeader h;
  PendingChange c;
  if (!fetchBaseHeader(area, &h)) return 0;
  if (!takePendingChange(h, &c)) return 1;
  loadAreaState(area, h);
  // A kill recorded by an earlier version is a batch of one.
  KilledMessage* kills = nullptr;
  if (c.kind == CHANGE_KILL) {
    c.kind = CHANGE_KILLS;
    c.count = 1;
    c.inlineKills[0] = KilledMessage{c.frame, c.uid};
  }
  bool fits = c.kind == CHANGE_KILLS ? takeKills(area, c, &kills) != 0
                                     : reuseFits(area, c) || replaceFits(area, c) || rehashFits(area, c);
  int done = 0;
  if (!fits) {
    apiError = AERR_BAD_FILE;
  } else {
    done = c.kind == CHANGE_KILLS     ? applyKills(area, c.number, kills, c.count, nullptr, nullptr)
           : c.kind == CHANGE_REUSE   ? undoReuse(area, c)
           : c.kind == CHANGE_REPLACE ? undoReplace(area, c)
                                      : redoHash(area, c);
  }
  std::free(kills);
  if (!done) {
    loadAreaState(area, h);
    sd->changePending = 1;
  }
  if (c.kind == CHANGE_KILLS && fits) indexReloadHeld(sd->index);
  resetPosition(area);
  return done;
}

namespace {

// One message of a batch being prepared: where it is and what it is.
struct KillItem {
  uint32_t number;  // its number now
  uint32_t uid;     // 0: whatever message has that number
  uint32_t slot;    // the caller's index, for its result
  uint32_t frame;
  uint32_t frameLength;
};

// Keeps the position (Part of the area state readers use) on the same
// messages after the batch killed the messages at `numbers` (ascending, as
// they were numbered before; `entries` the index entries first - 1 ..
// count as they were, `lo` the number of the first of them).
void positionAfterKills(AreaHandle* area, const uint32_t* numbers, uint32_t k,
                        const SquishIndexEntry* entries, uint32_t lo) {
  SquishAreaData* sd = areaData(area);
  uint32_t c = area->currentMessage;
  uint32_t first = numbers[0];
  auto below = [numbers, k](uint32_t n) {
    return static_cast<uint32_t>(std::lower_bound(numbers, numbers + k, n) - numbers);
  };
  auto killedAt = [numbers, k](uint32_t n) { return std::binary_search(numbers, numbers + k, n); };
  if (c == 0 || (c < first - 1 && !killedAt(c))) {
    if (c == 0) sd->foNextMsg = sd->foFirst;
    return;
  }
  uint32_t keep = c;
  while (keep >= lo && keep >= 1 && killedAt(keep)) --keep;
  if (keep == 0 || keep < lo) {
    resetPosition(area);
    return;
  }
  SquishFrameHeader f;
  uint32_t fo = entries[keep - lo].frameOffset;
  uint16_t err = apiError;
  if (!fetchFrameHeader(area, fo, &f)) {
    apiError = err;
    resetPosition(area);
    return;
  }
  area->currentMessage = keep - below(keep);
  sd->foCurrentMsg = fo;
  sd->uidCurrentMsg = entries[keep - lo].uid;
  sd->foPrevMsg = f.prevFrame;
  sd->foNextMsg = f.nextFrame;
}

// Kills the messages `items` in one change and commits it; runs inside an
// update. Each is checked first (a stored message whose own header record
// names its uid and whose neighbours point back at it): one that fails is
// left out, its result 0. 1 when every message was killed; otherwise 0 with
// the first failure's apiError (those that passed are killed all the same).
int killItems(AreaHandle* area, KillItem* items, uint32_t k, uint8_t* results) {
  SquishAreaData* sd = areaData(area);
  uint32_t count = area->messageCount;
  std::sort(items, items + k, [](const KillItem& a, const KillItem& b) { return a.number < b.number; });
  uint16_t firstError = AERR_NONE;
  auto fail = [&firstError](uint16_t error) {
    if (firstError == AERR_NONE) firstError = error;
  };
  // Numbers beyond the count (or twice the same) are no message of the batch.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < k; ++i) {
    if (items[i].number == 0 || items[i].number > count ||
        (kept > 0 && items[kept - 1].number == items[i].number)) {
      fail(AERR_NO_ENTRY);
      continue;
    }
    items[kept++] = items[i];
  }
  k = kept;
  if (k == 0) {
    apiError = firstError;
    return 0;
  }
  uint32_t lo = items[0].number > 1 ? items[0].number - 1 : 1;
  SquishIndexEntry* entries = readEntries(area, lo, count);
  if (entries == nullptr) return 0;
  // The index behind the first message is what the compaction rewrites: it
  // must be sound before anything is recorded.
  int ok = 1;
  for (uint32_t n = lo; ok && n <= count; ++n) {
    const SquishIndexEntry& e = entries[n - lo];
    ok = frameOffsetInData(sd, e.frameOffset) && e.uid != FILLER_UID &&
         (n == lo || entries[n - lo - 1].uid < e.uid);
  }
  if (!ok) {
    std::free(entries);
    apiError = AERR_BAD_FILE;
    return 0;
  }
  kept = 0;
  for (uint32_t i = 0; i < k; ++i) {
    KillItem& it = items[i];
    const SquishIndexEntry& e = entries[it.number - lo];
    SquishFrameHeader f;
    uint16_t err = apiError;
    bool good = it.uid == 0 || it.uid == e.uid;
    if (!good) apiError = AERR_SHARE;
    good = good && fetchStoredFrame(area, e, &f) && frameNamesUid(area, e.frameOffset, e.uid) &&
           checkChainNeighbours(area, e.frameOffset, f);
    if (!good) {
      fail(apiError == AERR_NO_ENTRY || apiError == AERR_NONE ? AERR_BAD_FILE : apiError);
      apiError = err;
      continue;
    }
    it.uid = e.uid;
    it.frame = e.frameOffset;
    it.frameLength = f.frameLength;
    items[kept++] = it;
  }
  k = kept;
  auto* kills = static_cast<KilledMessage*>(std::malloc((k > 0 ? k : 1) * sizeof(KilledMessage)));
  auto* lengths = static_cast<uint32_t*>(std::malloc((k > 0 ? k : 1) * sizeof(uint32_t)));
  auto* numbers = static_cast<uint32_t*>(std::malloc((k > 0 ? k : 1) * sizeof(uint32_t)));
  ok = k > 0 && kills != nullptr && lengths != nullptr && numbers != nullptr;
  if (k > 0 && !ok) fail(AERR_NO_MEMORY);
  for (uint32_t i = 0; ok && i < k; ++i) {
    kills[i] = KilledMessage{items[i].frame, items[i].uid};
    lengths[i] = items[i].frameLength;
    numbers[i] = items[i].number;
  }
  if (ok) {
    ok = recordKills(area, numbers[0], kills, k);
    if (!ok) fail(apiError);
  }
  bool recorded = ok;
  if (ok) testPoint("sq.kill.afterIntent");
  if (ok) {
    ok = applyKills(area, numbers[0], kills, k, lengths, entries + (numbers[0] > 1 ? numbers[0] - 1 - lo : 0));
    if (!ok) {
      // Cut short by a failed write: finish it from the files as the next
      // writer would; if even that fails the record stays for the next
      // writer.
      fail(apiError);
      settleFailedChange(area);
    }
  }
  if (ok) {
    positionAfterKills(area, numbers, k, entries, lo);
    for (uint32_t i = 0; i < k; ++i) {
      if (results != nullptr) results[items[i].slot] = 1;
    }
  }
  if (recorded) indexReloadHeld(sd->index);
  std::free(entries);
  std::free(kills);
  std::free(lengths);
  std::free(numbers);
  apiError = firstError;
  return firstError == AERR_NONE ? 1 : 0;
}

}  // namespace

int16_t msgKill(AreaHandle* area, uint32_t n) {
  if (validateArea(area) != 0) return -1;
  if (n == 0 || n > area->messageCount) {
    apiError = AERR_NO_ENTRY;
    return -1;
  }
  SquishAreaData* sd = areaData(area);
  // The message meant is the one the caller last saw as number n: the
  // current message when it was just opened, else what the index holds now.
  uint32_t uid = 0;
  if (n == area->currentMessage && sd->uidCurrentMsg != 0) {
    uid = sd->uidCurrentMsg;
  } else {
    SquishIndexEntry e;
    if (!indexEntryWithFrame(area, n, &e, AERR_NO_ENTRY)) return -1;
    uid = e.uid;
  }
  testPoint("sq.kill.afterLookup");
  if (!beginUpdate(area)) return -1;
  // Under the lock the message is looked up afresh by its uid: another
  // program may have renumbered the messages, or killed this one and given
  // its frame and number to a new message.
  SquishIndexEntry e{};
  int ok = 1;
  if (!(n <= area->messageCount && indexGet(sd->index, n, &e) && e.uid == uid)) {
    n = findUid(area, uid, &e);
    if (n == 0) {
      apiError = AERR_SHARE;
      ok = 0;
    }
  }
  KillItem item{n, uid, 0, 0, 0};
  if (ok) ok = killItems(area, &item, 1, nullptr);
  if (!finishUpdate(area, ok)) return -1;
  apiError = AERR_NONE;
  return 0;
}

int16_t killMessages(AreaHandle* area, const uint32_t* uids, uint32_t count, uint8_t* killed) {
  if (validateArea(area) != 0) return -1;
  if (killed != nullptr) std::memset(killed, 0, count);
  if (count == 0) {
    apiError = AERR_NONE;
    return 0;
  }
  if (uids == nullptr) {
    apiError = AERR_BAD_ARGUMENT;
    return -1;
  }
  auto* items = static_cast<KillItem*>(std::malloc(size_t{count} * sizeof(KillItem)));
  if (items == nullptr) {
    apiError = AERR_NO_MEMORY;
    return -1;
  }
  if (!beginUpdate(area)) {
    std::free(items);
    return -1;
  }
  // Each uid is looked up under the lock; one that is not there is no
  // message of the batch.
  uint16_t missing = AERR_NONE;
  uint32_t k = 0;
  for (uint32_t i = 0; i < count; ++i) {
    SquishIndexEntry e;
    uint32_t n = uids[i] == 0 ? 0 : findUid(area, uids[i], &e);
    if (n == 0) {
      missing = AERR_NO_ENTRY;
      continue;
    }
    items[k++] = KillItem{n, uids[i], i, 0, 0};
  }
  int ok = k > 0 ? killItems(area, items, k, killed) : 1;
  if (ok && missing != AERR_NONE) {
    apiError = missing;
    ok = 0;
  }
  std::free(items);
  if (!finishUpdate(area, ok)) return -1;
  apiError = AERR_NONE;
  return 0;
}

int purgeOverflow(AreaHandle* area) {
  SquishAreaData* sd = areaData(area);
  uint32_t max = sd->maxMessages;
  uint32_t skip = sd->skipCount;
  if (!sd->fHaveExclusive) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  if (max == 0 || area->messageCount < max || area->messageCount <= skip) return 1;
  // The oldest messages after the first skipCount go in one batch, until a
  // new one fits under the limit.
  uint32_t keep = max - 1 > skip ? max - 1 : skip;
  uint32_t k = area->messageCount - keep;
  auto* items = static_cast<KillItem*>(std::malloc(size_t{k} * sizeof(KillItem)));
  if (items == nullptr) {
    apiError = AERR_NO_MEMORY;
    return 0;
  }
  for (uint32_t i = 0; i < k; ++i) items[i] = KillItem{skip + 1 + i, 0, i, 0, 0};
  int ok = killItems(area, items, k, nullptr);
  std::free(items);
  if (!ok && (apiError == AERR_NO_ENTRY || apiError == AERR_NONE)) apiError = AERR_BAD_FILE;
  return ok;
}

}  // namespace squish

using squish::areaData;

int16_t squishKillMessages(AreaHandle* area, const uint32_t* uids, uint32_t count, uint8_t* killed) {
  return squish::killMessages(area, uids, count, killed);
}

int16_t setAreaLimits(AreaHandle* area, uint32_t maxMessages, uint32_t skipCount,
                      uint32_t retentionParam) {
  if (validateArea(area) != 0) return -1;
  squish::SquishAreaData* sd = areaData(area);
  bool same = (maxMessages == 0xFFFFFFFFu || maxMessages == sd->maxMessages) &&
              (skipCount == 0xFFFFFFFFu || static_cast<uint16_t>(skipCount) == sd->skipCount) &&
              (retentionParam == 0xFFFFFFFFu ||
               static_cast<uint16_t>(retentionParam) == sd->retentionParam);
  if (same) {
    apiError = AERR_NONE;
    return 0;
  }
  if (!squish::beginUpdate(area)) return -1;
  if (maxMessages != 0xFFFFFFFFu) sd->maxMessages = maxMessages;
  if (skipCount != 0xFFFFFFFFu) sd->skipCount = static_cast<uint16_t>(skipCount);
  if (retentionParam != 0xFFFFFFFFu) sd->retentionParam = static_cast<uint16_t>(retentionParam);
  if (!squish::endUpdate(area)) return -1;
  apiError = AERR_NONE;
  return 0;
}

int16_t getAreaLimits(AreaHandle* area, uint32_t* maxMessages, uint32_t* skipCount,
                      uint32_t* retentionParam) {
  if (validateArea(area) != 0) return -1;
  squish::SquishAreaData* sd = areaData(area);
  if (maxMessages != nullptr) *maxMessages = sd->maxMessages;
  if (skipCount != nullptr) *skipCount = sd->skipCount;
  if (retentionParam != nullptr) *retentionParam = sd->retentionParam;
  apiError = AERR_NONE;
  return 0;
}
