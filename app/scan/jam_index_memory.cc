#include "app/scan/jam_index_memory.h"

#include <fcntl.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/console.h"
#include "src/jam/format.h"
#include "src/le.h"

namespace {

// The file: a 16-byte header (signature, version, entry count, CRC of the
// entries) and the entries, every field little-endian.
constexpr uint32_t MEMORY_SIGNATURE = 0x4D434A5A;  // "ZJCM"
constexpr uint32_t MEMORY_VERSION = 1;
constexpr size_t MEMORY_HEADER_SIZE = 16;
constexpr size_t MEMORY_ENTRY_SIZE = 48;
// More areas than any node has; a count above it marks a damaged file.
constexpr uint32_t MEMORY_MAX_ENTRIES = 1u << 18;
// A remembered entry is stamped again (and the file rewritten) at most once
// a day, so that an unchanged node does not rewrite it on every run.
constexpr int64_t RESTAMP_SECONDS = 24 * 3600;

size_t slotOf(const JamIndexMemory& m, const FileIdentity& id) {
  uint64_t h = (id.file ^ (id.device * 0x9E3779B97F4A7C15ull)) * 0xFF51AFD7ED558CCDull;
  return static_cast<size_t>(h >> 17) & (m.capacity - 1);
}

// The slot holding `id`, or the free slot where it belongs; null when the
// table has no slots.
JamIndexEntry* find(JamIndexMemory* m, const FileIdentity& id) {
  if (m->capacity == 0) return nullptr;
  for (size_t i = slotOf(*m, id);; i = (i + 1) & (m->capacity - 1)) {
    JamIndexEntry* e = &m->slots[i];
    if (e->lastUsed == 0 || sameIdentity(e->stamp.identity, id)) return e;
  }
}

// Room for `more` entries beyond those held; false when memory runs out
// (nothing more is then remembered, which only costs time).
bool reserve(JamIndexMemory* m, size_t more = 1) {
  if ((m->count + more) * 2 <= m->capacity) return true;
  size_t capacity = m->capacity == 0 ? 64 : m->capacity * 2;
  while (capacity < (m->count + more) * 2) capacity *= 2;
  auto* slots = static_cast<JamIndexEntry*>(std::calloc(capacity, sizeof(JamIndexEntry)));
  if (slots == nullptr) return false;
  JamIndexEntry* old = m->slots;
  size_t oldCapacity = m->capacity;
  m->slots = slots;
  m->capacity = capacity;
  for (size_t i = 0; i < oldCapacity; ++i) {
    if (old[i].lastUsed != 0) *find(m, old[i].stamp.identity) = old[i];
  }
  std::free(old);
  return true;
}

bool sameStamp(const FileStamp& a, const FileStamp& b) {
  return sameIdentity(a.identity, b.identity) && a.length == b.length && a.modified == b.modified &&
         a.changed == b.changed;
}

// Fills the memory from the file's bytes; false when they are not a sound
// memory file.
bool decode(JamIndexMemory* m, const uint8_t* bytes, size_t size) {
  if (size < MEMORY_HEADER_SIZE) return false;
  const uint8_t* p = bytes;
  uint32_t signature = takeLe32(p);
  uint32_t version = takeLe32(p);
  uint32_t count = takeLe32(p);
  uint32_t crc = takeLe32(p);
  if (signature != MEMORY_SIGNATURE || version != MEMORY_VERSION || count > MEMORY_MAX_ENTRIES ||
      size != MEMORY_HEADER_SIZE + size_t{count} * MEMORY_ENTRY_SIZE ||
      crc != jamCrc(p, size - MEMORY_HEADER_SIZE)) {
    return false;
  }
  // Room for this run's new areas too.
  reserve(m, size_t{count} + 64);
  for (uint32_t i = 0; i < count; ++i) {
    JamIndexEntry e;
    e.stamp.identity.device = takeLe64(p);
    e.stamp.identity.file = takeLe64(p);
    e.stamp.length = static_cast<int64_t>(takeLe64(p));
    e.stamp.modified = static_cast<int64_t>(takeLe64(p));
    e.stamp.changed = static_cast<int64_t>(takeLe64(p));
    e.lastUsed = static_cast<int64_t>(takeLe64(p));
    if (e.lastUsed <= 0 || e.stamp.length < 0) return false;
    if (!reserve(m)) return true;  // what fits is kept
    JamIndexEntry* slot = find(m, e.stamp.identity);
    if (slot->lastUsed == 0) m->count++;
    *slot = e;
  }
  return true;
}

// Whether the entry goes into the file: alive and used lately.
bool kept(const JamIndexMemory& m, const JamIndexEntry& e) {
  return e.lastUsed != 0 && e.stamp.length >= 0 && e.lastUsed > m.now - JAM_MEMORY_KEEP_SECONDS;
}

}  // namespace

void loadJamIndexMemory(JamIndexMemory* memory, const char* path, int64_t now) {
  releaseJamIndexMemory(memory);
  memory->loaded = true;
  memory->now = now;
  memory->settledBefore = (now - JAM_MEMORY_SETTLE_SECONDS) * 1000000000;
  if (std::snprintf(memory->path, sizeof memory->path, "%s", path) >= static_cast<int>(sizeof memory->path)) {
    memory->path[0] = '\0';
    return;
  }
  if (memory->path[0] == '\0') return;
  int fd = fileOpen(path, O_RDONLY);
  if (fd < 0) return;  // none yet: every index is checked
  int64_t length = fileLength(fd);
  bool sound = false;
  if (length >= 0 && length <= static_cast<int64_t>(MEMORY_HEADER_SIZE + MEMORY_ENTRY_SIZE * MEMORY_MAX_ENTRIES)) {
    size_t size = static_cast<size_t>(length);
    auto* bytes = static_cast<uint8_t*>(std::malloc(size + 1));
    if (bytes != nullptr && fileReadAt(fd, bytes, static_cast<uint32_t>(size), 0) == static_cast<int32_t>(size)) {
      sound = decode(memory, bytes, size);
    }
    std::free(bytes);
  }
  fileClose(fd);
  if (!sound) {
    // Rewritten whole at the end of the run.
    releaseJamIndexMemory(memory);
    memory->loaded = true;
    memory->changed = true;
    warnf("Ignoring damaged %s: every JAM index is checked again.\n", path);
  }
}

bool jamIndexRemembered(JamIndexMemory* memory, const FileStamp& stamp) {
  JamIndexEntry* e = find(memory, stamp.identity);
  if (e == nullptr || e->lastUsed == 0 || !sameStamp(e->stamp, stamp)) return false;
  if (memory->now - e->lastUsed >= RESTAMP_SECONDS) {
    e->lastUsed = memory->now;
    memory->changed = true;
  }
  return true;
}

void rememberJamIndex(JamIndexMemory* memory, const FileStamp& stamp) {
  // A stamp taken within a tick of the index's last write might not change
  // with the next write.
  if (stamp.modified >= memory->settledBefore || stamp.changed >= memory->settledBefore) {
    forgetJamIndex(memory, stamp.identity);
    return;
  }
  if (memory->now <= 0 || !reserve(memory)) return;
  JamIndexEntry* e = find(memory, stamp.identity);
  if (e->lastUsed == 0) memory->count++;
  e->stamp = stamp;
  e->lastUsed = memory->now;
  memory->changed = true;
}

void forgetJamIndex(JamIndexMemory* memory, const FileIdentity& identity) {
  JamIndexEntry* e = find(memory, identity);
  if (e == nullptr || e->lastUsed == 0 || e->stamp.length < 0) return;
  // The slot stays taken (a free one would cut the chain of later entries);
  // a negative length matches no file and is not written.
  e->stamp.length = -1;
  memory->changed = true;
}

bool saveJamIndexMemory(JamIndexMemory* memory) {
  if (!memory->changed || memory->path[0] == '\0') return true;
  uint32_t count = 0;
  for (size_t i = 0; i < memory->capacity; ++i) count += kept(*memory, memory->slots[i]) ? 1 : 0;
  size_t size = MEMORY_HEADER_SIZE + size_t{count} * MEMORY_ENTRY_SIZE;
  auto* bytes = static_cast<uint8_t*>(std::malloc(size));
  if (bytes == nullptr) return false;
  uint8_t* p = bytes + MEMORY_HEADER_SIZE;
  for (size_t i = 0; i < memory->capacity; ++i) {
    const JamIndexEntry& e = memory->slots[i];
    if (!kept(*memory, e)) continue;
    p = putLe64(p, e.stamp.identity.device);
    p = putLe64(p, e.stamp.identity.file);
    p = putLe64(p, static_cast<uint64_t>(e.stamp.length));
    p = putLe64(p, static_cast<uint64_t>(e.stamp.modified));
    p = putLe64(p, static_cast<uint64_t>(e.stamp.changed));
    p = putLe64(p, static_cast<uint64_t>(e.lastUsed));
  }
  p = bytes;
  p = putLe32(p, MEMORY_SIGNATURE);
  p = putLe32(p, MEMORY_VERSION);
  p = putLe32(p, count);
  putLe32(p, jamCrc(bytes + MEMORY_HEADER_SIZE, size - MEMORY_HEADER_SIZE));

  // Written beside it under a name of its own, created exclusively (never
  // through a link planted there, never over another run's file), then
  // renamed over it: a reader sees the old file or the new one, and a crash
  // leaves at worst a temporary file that no run reads.
  char temporary[sizeof memory->path + 16];
  bool saved = false;
  int fd = -1;
  // Names differ from process to process (the time and where the program
  // was loaded), so that two runs rarely meet; the exclusive create settles
  // it when they do.
  static uint32_t sequence = static_cast<uint32_t>(std::time(nullptr)) * 2654435761u ^
                             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&sequence) >> 4);
  for (int attempt = 0; attempt < 16 && fd < 0; attempt++) {
    std::snprintf(temporary, sizeof temporary, "%s.%08x.tmp", memory->path, sequence++);
    fd = fileCreateExclusive(temporary, O_WRONLY);
    if (fd < 0 && errno != EEXIST) break;
  }
  int reason = errno;
  if (fd >= 0) {
    int32_t written = fileWrite(fd, bytes, static_cast<uint32_t>(size));
    saved = written == static_cast<int32_t>(size);
    reason = written < 0 ? errno : ENOSPC;
    if (fileClose(fd) != 0 && saved) {
      saved = false;
      reason = errno;
    }
    if (saved && renameReplace(temporary, memory->path) != 0) {
      saved = false;
      reason = errno;
    }
    if (!saved) unlinkFile(temporary);
  }
  std::free(bytes);
  if (saved) memory->changed = false;
  errno = saved ? 0 : reason;
  return saved;
}

void releaseJamIndexMemory(JamIndexMemory* memory) {
  std::free(memory->slots);
  memory->slots = nullptr;
  memory->capacity = 0;
  memory->count = 0;
  memory->loaded = false;
  memory->changed = false;
}
