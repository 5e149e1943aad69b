#include "app/scan/sq_index_scan.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "app/config.h"
#include "app/console.h"
#include "app/scan/scan.h"
#include "app/transfer.h"
#include "platform/platform.h"
#include "src/api.h"
#include "src/le.h"
#include "src/squish/format.h"

namespace {

// Fields of a SquishIndexEntry record (layout in src/squish/format.h).
constexpr size_t INDEX_ENTRY_UID_OFFSET = 4;
constexpr size_t INDEX_ENTRY_HASH_OFFSET = 8;

}  // namespace

uint32_t readSquishLastRead(const char* path) {
  int fd = fileOpen(path, O_RDONLY);
  if (fd < 0) return 0;
  uint8_t bytes[4];
  // Nobody locks the last-read file: a positioned read without a lock test.
  int32_t got = fileReadAt(fd, bytes, sizeof bytes, 0);
  fileClose(fd);
  if (got != static_cast<int32_t>(sizeof bytes)) return 0;
  return getLe32(bytes);
}

long collectIndexCandidates(const ZampConfig& cfg, const ScanArea& area, CandidateList* list) {
  char indexPath[AREA_PATH_MAX + 8];
  char lastReadPath[AREA_PATH_MAX + 8];
  std::snprintf(indexPath, sizeof indexPath, "%s.sqi", area.path);
  std::snprintf(lastReadPath, sizeof lastReadPath, "%s.sql", area.path);

  // The index is never locked (only the data file is), so its blocks are
  // read with positioned reads that skip the lock test. An area without
  // personal mail costs open, one read per block and close: the first read
  // tells an empty index without asking for the file's length.
  static uint8_t block[INDEX_BLOCK_SIZE];
  int fd = fileOpen(indexPath, O_RDONLY);
  if (fd < 0) return -1;
  int32_t got = fileReadAt(fd, block, INDEX_BLOCK_SIZE, 0);
  if (got == 0) {
    fileClose(fd);
    return -1;
  }

  // The names' hashes in a plain array: the inner loop runs for every entry
  // of every index on the node.
  uint32_t nameCount = 0;
  for (const UserName* user = cfg.userNames; user != nullptr; user = user->next) nameCount++;
  uint32_t* hashes = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * (nameCount + 1)));
  if (hashes == nullptr) {
    errorf("Out of memory, area %s not scanned!\n", area.tag);
    fileClose(fd);
    return 0;
  }
  // One bit per low six bits of a name's hash: most entries are passed over
  // on a single test, whatever the number of names.
  uint64_t hashFilter = 0;
  nameCount = 0;
  for (const UserName* user = cfg.userNames; user != nullptr; user = user->next) {
    hashes[nameCount++] = user->hash;
    hashFilter |= uint64_t{1} << (user->hash & 63);
  }

  long count = 0;
  bool haveLastRead = false;
  uint32_t lastRead = 0;
  int64_t offset = 0;
  // A short block is the end of the file (the read goes on until the block is
  // full or the file ends), so it is the last one.
  for (;;) {
    if (got < 0) {
      errorf("Error reading index file %s!\n", indexPath);
      break;
    }
    uint32_t entries = static_cast<uint32_t>(got) / SQUISH_INDEX_ENTRY_SIZE;
    bool end = entries == 0 || static_cast<uint32_t>(got) < INDEX_BLOCK_SIZE;
    uint32_t i = 0;
    for (; i < entries; i++) {
      // Only the uid and the hash of an entry are needed here; they are read
      // in place rather than through decodeIndexEntry, which costs a call per
      // entry on a node with millions of them.
      const uint8_t* raw = block + i * SQUISH_INDEX_ENTRY_SIZE;
      uint32_t uid = getLe32(raw + INDEX_ENTRY_UID_OFFSET);
      if (uid == FILLER_UID) {
        end = true;
        break;
      }
      uint32_t nameHash = getLe32(raw + INDEX_ENTRY_HASH_OFFSET);
      if ((hashFilter >> (nameHash & 63) & 1) == 0) continue;
      for (uint32_t k = 0; k < nameCount; k++) {
        if (hashes[k] != nameHash) continue;
        // The last-read file is opened only when some entry matches.
        if (!haveLastRead) {
          lastRead = readSquishLastRead(lastReadPath);
          haveLastRead = true;
        }
        if (cfg.scanFrom == SCAN_FROM_LASTREAD && uid <= lastRead) continue;
        addCandidate(list, uid);
      }
    }
    count += i;  // the entries before the end or a filler
    if (end) break;
    offset += got;
    got = fileReadAt(fd, block, INDEX_BLOCK_SIZE, offset);
  }
  std::free(hashes);
  fileClose(fd);
  return count;
}

void scanSquishIndex(const ZampConfig& cfg, const ScanArea& area) {
  CandidateList list;
  long count = collectIndexCandidates(cfg, area, &list);
  if (count < 0) {
    char indexPath[AREA_PATH_MAX + 8];
    std::snprintf(indexPath, sizeof indexPath, "%s.sqi", area.path);
    int reason = fileUnreadable(indexPath);
    if (reason != 0) {
      errorf("Error opening %s! (%s)\n", indexPath, systemReason(reason));
    } else {
      std::printf("Empty area...\n");
    }
    return;
  }
  std::printf("Scanned %ld index entries.\n", count);
  if (list.count == 0) return;

  errno = 0;
  AreaHandle* handle = apiOpenArea(area.path, AREA_MUST_EXIST, area.type);
  if (handle == nullptr) {
    errorf("Error opening %s! (message API returned NULL-handle): %s\n", area.path,
           apiReason(apiError, errno));
  } else {
    transferPersonal(cfg, handle, list, area.tag);
    if (handle->opTable->areaClose(handle) == -1) errorf("Error closing Area %s!\n", area.tag);
  }
  releaseCandidates(&list);
}
