/*
 * Walks the index block by block, gathers matching uids in a CandidateList and passes that list to
 * transferPersonal. A hash match is only a hint, since different names can share a hash; the
 * recipient's name itself is compared later, in the transfer step. scanSquishIndex owns the list
 * and releases it once the area is closed.
 */
#include "app/sq_index_scan.h"

#include <fcntl.h>

#include <cstdio>

#include "app/config.h"
#include "app/console.h"
#include "app/transfer.h"
#include "platform/platform.h"
#include "src/api.h"
#include "src/le.h"
#include "src/sq_format.h"

uint32_t readSquishLastRead(const char* path) {
  int fd = fileOpen(path, O_RDONLY);
  if (fd < 0) return 0;
  uint8_t bytes[4];
  int32_t got = fileRead(fd, bytes, sizeof bytes);
  fileClose(fd);
  if (got != static_cast<int32_t>(sizeof bytes)) return 0;
  return getLe32(bytes);
}

long collectIndexCandidates(const ZampConfig& cfg, const ScanArea& area, CandidateList* list) {
  char indexPath[AREA_PATH_MAX + 8];
  char lastReadPath[AREA_PATH_MAX + 8];
  std::snprintf(indexPath, sizeof indexPath, "%s.sqi", area.path);
  std::snprintf(lastReadPath, sizeof lastReadPath, "%s.sql", area.path);

  int fd = fileOpen(indexPath, O_RDONLY);
  if (fd < 0) return -1;
  if (fileLength(fd) <= 0) {
    fileClose(fd);
    return -1;
  }

  // Static storage keeps the 12000 bytes off the stack, so two calls must not overlap.
  static uint8_t block[INDEX_BLOCK_SIZE];
  long count = 0;
  bool haveLastRead = false;
  uint32_t lastRead = 0;
  bool end = false;
  while (!end) {
    int32_t got = fileRead(fd, block, INDEX_BLOCK_SIZE);
    if (got < 0) {
      errorf("Error reading index file %s!\n", indexPath);
      break;
    }
    // Division drops a partial entry at the end: with 12-byte entries, 30 bytes give 2. End of
    // file gives 0 and stops the walk.
    uint32_t entries = static_cast<uint32_t>(got) / SQUISH_INDEX_ENTRY_SIZE;
    if (entries == 0) break;
    for (uint32_t i = 0; i < entries; i++) {
      SquishIndexEntry entry;
      decodeIndexEntry(block + i * SQUISH_INDEX_ENTRY_SIZE, &entry);
      // A filler uid ends the used part of the index; neither it nor anything behind it is
      // counted.
      if (entry.uid == FILLER_UID) {
        end = true;
        break;
      }
      count++;
      for (const UserName* user = cfg.userNames; user != nullptr; user = user->next) {
        if (user->hash != entry.nameHash) continue;
        // The last-read file is opened only when some entry matches.
        if (!haveLastRead) {
          lastRead = readSquishLastRead(lastReadPath);
          haveLastRead = true;
        }
        // A uid equal to the last-read one counts as read. Without a last-read file lastRead is 0,
        // which excludes no uid above 0.
        if (cfg.scanFrom == SCAN_FROM_LASTREAD && entry.uid <= lastRead) continue;
        addCandidate(list, entry.uid);
      }
    }
  }
  fileClose(fd);
  return count;
}

void scanSquishIndex(const ZampConfig& cfg, const ScanArea& area) {
  CandidateList list;
  long count = collectIndexCandidates(cfg, area, &list);
  if (count < 0) {
    std::printf("Empty area...\n");
    return;
  }
  std::printf("Scanned %ld index entries.\n", count);
  // No release is needed here: addCandidate allocates only when it goes on to store a uid.
  if (list.count == 0) return;

  AreaHandle* handle = apiOpenArea(area.path, AREA_MUST_EXIST, area.type);
  if (handle == nullptr) {
    errorf("Error opening %s! (message API returned NULL-handle)\n", area.path);
  } else {
    transferPersonal(cfg, handle, list, area.tag);
    if (handle->opTable->areaClose(handle) == -1) errorf("Error closing Area %s!\n", area.tag);
  }
  releaseCandidates(&list);
}
