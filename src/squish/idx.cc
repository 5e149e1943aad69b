// The index manager: all access to the .sqi file.
//
// Unloaded, every lookup or change moves one 12-byte entry at its place in
// the file. Loaded (loads nest), the entries of messages 1..messageCount are
// held in memory in segments; changes are made there and the changed range
// is written back when the outermost load ends.
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "src/squish/internal.h"

namespace squish {

uint32_t indexTransferCount = 0;

namespace {

constexpr SquishIndexEntry FILLER_ENTRY = {0, FILLER_UID, FILLER_HASH};
constexpr uint32_t ENTRY = SQUISH_INDEX_ENTRY_SIZE;

void checkIndex(const SquishIndex* ix) {
  (void)ix;
  assert(ix != nullptr && ix->id == ID_HIDX && "hix->id == ID_HIDX");
}

void checkSegment(const IndexSegment* pss) {
  (void)pss;
  assert(pss->dwMax >= pss->dwUsed && "pss->dwMax >= pss->dwUsed");
}

// Entries moved by one read or write: all of them when they fit below
// 32,768 bytes, else INDEX_BATCH_ENTRIES.
uint32_t batchSize(uint32_t count) {
  if (count < 2) return 1;
  if (static_cast<uint64_t>(count) * ENTRY >= 32768) return INDEX_BATCH_ENTRIES;
  return count;
}

int sqiFile(const SquishIndex* ix) { return areaData(ix->area)->sqiFile; }

uint32_t heldEntries(const SquishIndex* ix) {
  uint32_t n = 0;
  for (int32_t i = 0; i < ix->segmentCount; ++i) n += ix->segments[i].dwUsed;
  return n;
}

// The entry of message n while loaded, or null when n is not held.
SquishIndexEntry* findEntry(SquishIndex* ix, uint32_t n) {
  uint32_t base = 1;
  for (int32_t i = 0; i < ix->segmentCount; ++i) {
    IndexSegment* pss = &ix->segments[i];
    checkSegment(pss);
    if (n >= base && n - base < pss->dwUsed) return &pss->entries[n - base];
    base += pss->dwUsed;
  }
  return nullptr;
}

void freeSegments(SquishIndex* ix) {
  for (int32_t i = 0; i < ix->segmentCount; ++i) std::free(ix->segments[i].entries);
  std::free(ix->segments);
  ix->segments = nullptr;
  ix->segmentCount = 0;
}

void markDirty(SquishIndex* ix, uint32_t first, uint32_t last) {
  int32_t f = static_cast<int32_t>(first);
  int32_t l = static_cast<int32_t>(last);
  if (ix->firstDirty == -1 || ix->firstDirty > f) ix->firstDirty = f;
  if (ix->lastDirty == -1 || ix->lastDirty < l) ix->lastDirty = l;
}

int writeEntryAt(int fd, int64_t offset, const SquishIndexEntry& e) {
  return fileSeek(fd, offset, SEEK_SET) == offset && writeIndexEntries(fd, &e, 1);
}

// Adds an entry behind the last one held, extending the .sqi ahead of the
// entries that follow so that a run of appends grows the file rarely.
int appendEntry(SquishIndex* ix, const SquishIndexEntry& e) {
  uint32_t count = ix->area->messageCount;
  if (ix->capacity < 0 || static_cast<uint32_t>(ix->capacity) < count) {
    // The extension is written as fillers, not left as a hole of zeros: an
    // index scanner reads the file to its first filler, and entries of
    // zeros would count as messages.
    ix->capacity = static_cast<int32_t>(count + INDEX_EXTEND_ENTRIES);
    SquishIndexEntry fillers[INDEX_EXTEND_ENTRIES];
    for (SquishIndexEntry& f : fillers) f = FILLER_ENTRY;
    int64_t at = static_cast<int64_t>(count) * ENTRY;
    if (fileSeek(sqiFile(ix), at, SEEK_SET) != at ||
        !writeIndexEntries(sqiFile(ix), fillers, INDEX_EXTEND_ENTRIES)) {
      apiError = AERR_NO_DISK_SPACE;
      return 0;
    }
  }
  IndexSegment* last = ix->segmentCount > 0 ? &ix->segments[ix->segmentCount - 1] : nullptr;
  if (last != nullptr && last->dwUsed < last->dwMax) {
    last->entries[last->dwUsed++] = e;
    return 1;
  }
  if (last != nullptr && last->dwMax < SEGMENT_MAX_ENTRIES) {
    uint32_t grown = last->dwMax + INDEX_GROWTH_ENTRIES;
    if (grown > SEGMENT_MAX_ENTRIES) grown = SEGMENT_MAX_ENTRIES;
    auto* entries = static_cast<SquishIndexEntry*>(std::malloc(grown * sizeof(SquishIndexEntry)));
    if (entries == nullptr) {
      apiError = AERR_NO_MEMORY;
      return 0;
    }
    if (last->dwUsed > 0)
      std::memcpy(entries, last->entries, last->dwUsed * sizeof(SquishIndexEntry));
    entries[last->dwUsed++] = e;
    std::free(last->entries);
    last->entries = entries;
    last->dwMax = grown;
    return 1;
  }
  auto* table = static_cast<IndexSegment*>(
      std::malloc((static_cast<size_t>(ix->segmentCount) + 1) * sizeof(IndexSegment)));
  if (table == nullptr) {
    apiError = AERR_NO_MEMORY;
    return 0;
  }
  auto* entries =
      static_cast<SquishIndexEntry*>(std::malloc(INDEX_GROWTH_ENTRIES * sizeof(SquishIndexEntry)));
  if (entries == nullptr) {
    std::free(table);
    apiError = AERR_NO_MEMORY;
    return 0;
  }
  if (ix->segmentCount > 0)
    std::memcpy(table, ix->segments, ix->segmentCount * sizeof(IndexSegment));
  std::free(ix->segments);
  ix->segments = table;
  entries[0] = e;
  ix->segments[ix->segmentCount++] = IndexSegment{1, INDEX_GROWTH_ENTRIES, entries};
  return 1;
}

// Writes the held entries [first, last] (message numbers) from where the file
// position stands; used by the write-back. Entries beyond messageCount carry
// no message and go out as fillers (a reservation discarded unwritten, the
// slot vacated by a removal).
int writeBackRange(SquishIndex* ix, uint32_t first, uint32_t last) {
  int fd = sqiFile(ix);
  uint32_t count = ix->area->messageCount;
  uint32_t base = 1;
  for (int32_t i = 0; i < ix->segmentCount; ++i) {
    IndexSegment* pss = &ix->segments[i];
    checkSegment(pss);
    if (base + pss->dwUsed > first && last >= base) {
      uint32_t from = first > base ? first - base : 0;
      uint32_t to = last - base + 1 < pss->dwUsed ? last - base + 1 : pss->dwUsed;
      // Live entries first, then the fillers behind messageCount.
      uint32_t live = to;
      if (count < base + to - 1) live = count >= base ? count - base + 1 : 0;
      if (live < from) live = from;
      if (live > from && !writeIndexEntries(fd, pss->entries + from, live - from)) return 0;
      for (uint32_t k = live; k < to; ++k) {
        if (!writeIndexEntries(fd, &FILLER_ENTRY, 1)) return 0;
      }
    }
    base += pss->dwUsed;
  }
  return 1;
}

}  // namespace

int readIndexEntries(int fd, SquishIndexEntry* entries, uint32_t count) {
  uint32_t batch = batchSize(count);
  uint8_t one[ENTRY];
  uint8_t* buf = batch > 1 ? static_cast<uint8_t*>(std::malloc(batch * ENTRY)) : nullptr;
  if (buf == nullptr) batch = 1;
  uint8_t* io = buf != nullptr ? buf : one;
  int ok = 1;
  for (uint32_t done = 0; done < count && ok;) {
    uint32_t n = count - done < batch ? count - done : batch;
    ++indexTransferCount;
    if (fileRead(fd, io, n * ENTRY) != static_cast<int32_t>(n * ENTRY)) {
      ok = 0;
      break;
    }
    for (uint32_t k = 0; k < n; ++k) decodeIndexEntry(io + k * ENTRY, &entries[done + k]);
    done += n;
  }
  std::free(buf);
  return ok;
}

int writeIndexEntries(int fd, const SquishIndexEntry* entries, uint32_t count) {
  uint32_t batch = batchSize(count);
  uint8_t one[ENTRY];
  uint8_t* buf = batch > 1 ? static_cast<uint8_t*>(std::malloc(batch * ENTRY)) : nullptr;
  if (buf == nullptr) batch = 1;
  uint8_t* io = buf != nullptr ? buf : one;
  int ok = 1;
  for (uint32_t done = 0; done < count;) {
    uint32_t n = count - done < batch ? count - done : batch;
    for (uint32_t k = 0; k < n; ++k) encodeIndexEntry(entries[done + k], io + k * ENTRY);
    ++indexTransferCount;
    if (fileWrite(fd, io, n * ENTRY) != static_cast<int32_t>(n * ENTRY)) {
      ok = 0;
      break;
    }
    done += n;
  }
  std::free(buf);
  return ok;
}

SquishIndex* indexOpen(AreaHandle* area) {
  auto* ix = static_cast<SquishIndex*>(std::calloc(1, sizeof(SquishIndex)));
  if (ix == nullptr) {
    apiError = AERR_NO_MEMORY;
    return nullptr;
  }
  ix->id = ID_HIDX;
  ix->area = area;
  ix->firstDirty = -1;
  ix->lastDirty = -1;
  return ix;
}

int indexClose(SquishIndex* ix) {
  checkIndex(ix);
  int ok = 1;
  while (ix->loadDepth > 0) {
    if (!indexRelease(ix)) ok = 0;
  }
  if (!ok) return 0;
  ix->id = 0;
  std::free(ix);
  return 1;
}

int indexLoad(SquishIndex* ix) {
  checkIndex(ix);
  if (ix->loadDepth++ > 0) return 1;
  int fd = sqiFile(ix);
  uint32_t total = ix->area->messageCount;
  // The count comes from a checked header; the file must hold that many
  // entries before anything is allocated for them.
  int64_t length = fileSeek(fd, 0, SEEK_END);
  if (total > MAX_SQUISH_MESSAGES || length < 0 ||
      length / static_cast<int64_t>(ENTRY) < static_cast<int64_t>(total) ||
      fileSeek(fd, 0, SEEK_SET) != 0) {
    ix->loadDepth = 0;
    apiError = AERR_BAD_FILE;
    return 0;
  }
  int64_t cap = length / ENTRY;
  ix->capacity = cap > INT32_MAX ? INT32_MAX : static_cast<int32_t>(cap);
  int32_t segments = static_cast<int32_t>(total / SEGMENT_MAX_ENTRIES + 1);
  ix->segments = static_cast<IndexSegment*>(std::calloc(segments, sizeof(IndexSegment)));
  if (ix->segments == nullptr) {
    ix->loadDepth = 0;
    apiError = AERR_NO_MEMORY;
    return 0;
  }
  ix->segmentCount = 0;
  uint32_t remaining = total;
  for (int32_t i = 0; i < segments; ++i) {
    uint32_t size = remaining + INDEX_SLACK_ENTRIES;
    if (size > SEGMENT_MAX_ENTRIES) size = SEGMENT_MAX_ENTRIES;
    uint32_t take = remaining < SEGMENT_MAX_ENTRIES ? remaining : SEGMENT_MAX_ENTRIES;
    auto* entries = static_cast<SquishIndexEntry*>(std::malloc(size * sizeof(SquishIndexEntry)));
    uint16_t error = AERR_NONE;
    if (entries == nullptr) {
      error = AERR_NO_MEMORY;
    } else if (take > 0 && !readIndexEntries(fd, entries, take)) {
      std::free(entries);
      error = AERR_BAD_FILE;
    }
    if (error != AERR_NONE) {
      freeSegments(ix);
      ix->loadDepth = 0;
      apiError = error;
      return 0;
    }
    ix->segments[i] = IndexSegment{take, size, entries};
    ix->segmentCount = i + 1;
    remaining -= take;
  }
  return 1;
}

int indexRelease(SquishIndex* ix) {
  checkIndex(ix);
  if (ix->loadDepth == 0) return 0;
  if (--ix->loadDepth > 0) return 1;
  int fd = sqiFile(ix);
  fileSetLength(fd, static_cast<int64_t>(ix->area->messageCount) * ENTRY);
  int ok = 1;
  if (ix->firstDirty > 0 && ix->lastDirty >= ix->firstDirty) {
    int64_t at = (static_cast<int64_t>(ix->firstDirty) - 1) * ENTRY;
    if (fileSeek(fd, at, SEEK_SET) != at ||
        !writeBackRange(ix, static_cast<uint32_t>(ix->firstDirty),
                        static_cast<uint32_t>(ix->lastDirty))) {
      apiError = AERR_NO_DISK_SPACE;
      ok = 0;
    }
  }
  ix->firstDirty = -1;
  ix->lastDirty = -1;
  freeSegments(ix);
  return ok;
}

int indexDiscard(SquishIndex* ix) {
  checkIndex(ix);
  if (ix->loadDepth == 0) return 0;
  if (--ix->loadDepth > 0) return 1;
  ix->firstDirty = -1;
  ix->lastDirty = -1;
  freeSegments(ix);
  return 1;
}

int indexGet(SquishIndex* ix, uint32_t n, SquishIndexEntry* e) {
  checkIndex(ix);
  if (ix->loadDepth > 0) {
    SquishIndexEntry* held = findEntry(ix, n);
    if (held == nullptr) return 0;
    *e = *held;
    return 1;
  }
  int fd = sqiFile(ix);
  int64_t at = (static_cast<int64_t>(n) - 1) * ENTRY;
  if (n == 0 || fileSeek(fd, at, SEEK_SET) != at || !readIndexEntries(fd, e, 1)) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  return 1;
}

int indexPut(SquishIndex* ix, uint32_t n, const SquishIndexEntry& e) {
  checkIndex(ix);
  if (ix->loadDepth > 0) {
    SquishIndexEntry* held = findEntry(ix, n);
    if (held != nullptr) {
      *held = e;
    } else if (n == ix->area->messageCount + 1) {
      // The held entries must end at the count, or the new entry would land
      // under another number (the header changed behind the load).
      if (n != heldEntries(ix) + 1) {
        apiError = AERR_BAD_FILE;
        return 0;
      }
      if (!appendEntry(ix, e)) return 0;
    } else {
      return 0;
    }
    markDirty(ix, n, n);
    // Written through as well: the header that counts or names this entry
    // may be committed before the load ends, and a writer that dies holding
    // the lock must not leave a count without its entries.
    if (!writeEntryAt(sqiFile(ix), (static_cast<int64_t>(n) - 1) * ENTRY, e)) {
      apiError = AERR_NO_DISK_SPACE;
      return 0;
    }
    return 1;
  }
  int64_t at = (static_cast<int64_t>(n) - 1) * ENTRY;
  if (n == 0 || !writeEntryAt(sqiFile(ix), at, e)) {
    apiError = AERR_NO_DISK_SPACE;
    return 0;
  }
  return 1;
}

int indexRemove(SquishIndex* ix, uint32_t n) {
  checkIndex(ix);
  if (ix->loadDepth > 0) {
    uint32_t base = 1;
    IndexSegment* pss = nullptr;
    for (int32_t i = 0; i < ix->segmentCount && pss == nullptr; ++i) {
      IndexSegment* s = &ix->segments[i];
      checkSegment(s);
      if (n >= base && n - base < s->dwUsed) {
        pss = s;
      } else {
        base += s->dwUsed;
      }
    }
    if (pss == nullptr) return 0;
    uint32_t at = n - base;
    std::memmove(pss->entries + at, pss->entries + at + 1,
                 (pss->dwUsed - at - 1) * sizeof(SquishIndexEntry));
    --pss->dwUsed;
    int appended = appendEntry(ix, FILLER_ENTRY);
    markDirty(ix, n, heldEntries(ix));
    if (!appended) return 0;
  } else {
    // Shift every entry behind n one place towards the start, a block at a
    // time, then put the filler into the slot left free at the end. The
    // file length is taken first so that the loop is bounded even when the
    // file grows meanwhile.
    int fd = sqiFile(ix);
    int64_t length = fileLength(fd);
    int64_t from = static_cast<int64_t>(n) * ENTRY;
    if (n == 0 || length < from) {
      apiError = AERR_BAD_FILE;
      return 0;
    }
    auto* buf = static_cast<uint8_t*>(std::malloc(INDEX_SHIFT_BUFFER));
    if (buf == nullptr) {
      apiError = AERR_NO_MEMORY;
      return 0;
    }
    int ok = 1;
    for (int64_t pos = from; pos < length && ok;) {
      int64_t want = length - pos < INDEX_SHIFT_BUFFER ? length - pos : INDEX_SHIFT_BUFFER;
      int32_t got = -1;
      if (fileSeek(fd, pos, SEEK_SET) == pos) got = fileRead(fd, buf, static_cast<uint32_t>(want));
      if (got == 0) break;  // the file was cut meanwhile: nothing more to move
      if (got < 0 || fileSeek(fd, pos - ENTRY, SEEK_SET) != pos - ENTRY ||
          fileWrite(fd, buf, static_cast<uint32_t>(got)) != got) {
        ok = 0;
        break;
      }
      pos += got;
    }
    std::free(buf);
    if (!ok || !writeEntryAt(fd, length - ENTRY, FILLER_ENTRY)) {
      apiError = AERR_BAD_FILE;
      return 0;
    }
  }
  return 1;
}

int indexReloadHeld(SquishIndex* ix) {
  checkIndex(ix);
  if (ix->loadDepth == 0) return 1;
  int32_t depth = ix->loadDepth;
  freeSegments(ix);
  ix->loadDepth = 0;
  ix->firstDirty = ix->lastDirty = -1;
  if (!indexLoad(ix)) return 0;
  ix->loadDepth = depth;
  return 1;
}

int64_t indexSize(SquishIndex* ix) {
  checkIndex(ix);
  if (ix->loadDepth > 0) return static_cast<int64_t>(heldEntries(ix)) * ENTRY;
  return fileLength(sqiFile(ix));
}

uint32_t msgHash(AreaHandle* area, uint32_t n) {
  if (validateArea(area)) return 0;
  if (n == 0 || n > area->messageCount) {
    apiError = AERR_NO_ENTRY;
    return 0;
  }
  SquishIndexEntry e;
  if (!indexGet(areaData(area)->index, n, &e)) return 0;
  apiError = AERR_NONE;
  return e.nameHash;
}

}  // namespace squish
