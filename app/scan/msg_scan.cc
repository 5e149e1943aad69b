#include "app/scan/msg_scan.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "app/config.h"
#include "app/console.h"
#include "app/scan/sq_index_scan.h"
#include "app/transfer.h"
#include "platform/platform.h"

namespace {

// The area's "lastread" file, found without regard to letter case like the
// message files ("LASTREAD" written by another program counts). The usual
// lower-case name is tried first; only when it is missing is the directory
// searched. False when there is none.
bool findLastRead(const ScanArea& area, char* path, size_t size) {
  std::snprintf(path, size, "%s%clastread", area.path, PATH_SEPARATOR);
  if (fileExists(path)) return true;
  DirSearch* search = dirSearchOpen(path, 0);
  if (search == nullptr) return false;
  int n = std::snprintf(path, size, "%s%c%s", area.path, PATH_SEPARATOR, search->name);
  dirSearchClose(search);
  return n > 0 && static_cast<size_t>(n) < size;
}

}  // namespace

uint32_t msgAreaStartNumber(const ScanArea& area, AreaHandle* handle) {
  char path[AREA_PATH_MAX + 16];
  // The "lastread" file starts like a Squish ".sql": the uid of the last
  // message read, four bytes little-endian; missing or short gives 0.
  uint32_t uid = findLastRead(area, path, sizeof path) ? readSquishLastRead(path) : 0;
  uint32_t number = handle->opTable->uidToNumber(handle, uid, MATCH_BELOW);
  if (number != 0) return number;
  number = handle->opTable->uidToNumber(handle, uid, MATCH_ABOVE);
  return number > 0 ? number - 1 : 0;
}

long collectMsgCandidates(const ZampConfig& cfg, AreaHandle* handle, const ScanArea& area,
                          CandidateList* list) {
  uint32_t start = cfg.scanFrom == SCAN_FROM_ALL ? 0 : msgAreaStartNumber(area, handle);
  if (start >= handle->highMessage) return -1;

  ApiTable* ops = handle->opTable;
  long count = 0;
  // Numbers run 1..messageCount; numbers above it cannot be opened, so the
  // walk stops there (also keeping clear of the relative numbers near
  // 0xFFFFFFFF when a file number is that high).
  for (uint32_t n = start + 1; n <= handle->highMessage && n <= handle->messageCount; n++) {
    MsgHandle* msg = ops->msgOpen(handle, ACCESS_READ, n);
    if (msg == nullptr) continue;
    XMSG header;
    if (ops->msgRead(msg, &header, 0, 0, nullptr, 0, nullptr) != -1) {
      count++;
      char recipient[sizeof header.recipientName + 1];
      copyField(recipient, header.recipientName, sizeof header.recipientName);
      for (const UserName* user = cfg.userNames; user != nullptr; user = user->next) {
        if (strcasecmp(recipient, user->name) == 0) addCandidate(list, ops->numberToUid(handle, n));
      }
    }
    ops->msgClose(msg);
  }
  return count;
}

void scanMsgArea(const ZampConfig& cfg, AreaHandle* handle, const ScanArea& area) {
  CandidateList list;
  long count = collectMsgCandidates(cfg, handle, area, &list);
  if (count < 0) {
    std::printf("No new messages...\n");
    return;
  }
  std::printf("Scanned %ld messages.\n", count);
  if (list.count > 0) transferPersonal(cfg, handle, list, area.tag);
  releaseCandidates(&list);
}
