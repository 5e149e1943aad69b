// msgKill: the Deleted bit, then the index CRC.
//
// Of the deletion styles in use this writes the one every reader
// understands and that loses least: the Deleted bit in the header (the
// commit; readers test it before anything else), then the recipient CRC of
// the index record set to 0xFFFFFFFF with the header offset kept, so that a
// program scanning the index for a name never offers the message, packing
// still finds the header (and frees its text), and the message can still be
// undeleted. activeMsgs is lowered and modCounter raised.
#include "platform/test_hooks.h"
#include "src/jam/internal.h"

namespace jam {

int16_t msgKill(AreaHandle* area, uint32_t n) {
  if (validateArea(area) != 0) return -1;
  JamAreaData* jd = areaData(area);
  // The number as the caller knows it: from the base number last read.
  if (n == 0 || n > area->messageCount) {
    apiError = AERR_NO_ENTRY;
    return -1;
  }
  const uint32_t uid = jd->header.baseMsgNum + (n - 1);
  if (!beginUpdate(area)) return -1;
  // Under the lock the uid decides: another program may have packed the
  // base and moved the numbers meanwhile.
  uint32_t base = jd->header.baseMsgNum;
  JamIndexRecord r;
  JamMsgHeader h;
  int ok = 1;
  if (uid < base || uid - base >= area->messageCount) {
    apiError = AERR_NO_ENTRY;
    ok = 0;
  }
  ok = ok && fetchLiveMessage(area, uid - base, &r, &h);
  // The header must be the one the caller last opened under that uid, or
  // at least carry that number.
  if (ok && (jd->lastOpenedUid == uid ? r.headerOffset != jd->lastOpenedOffset
                                       : h.messageNumber != uid)) {
    apiError = AERR_SHARE;
    ok = 0;
  }
  if (ok) {
    h.attribute |= JAM_ATTR_DELETED;
    ok = storeMsgHeader(area, r.headerOffset, h);
  }
  testPoint("jam.kill.header");
  if (ok) {
    jd->headerChanged = 1;
    // The message is gone once its header says so; a CRC left in the index
    // is the other deletion style, which every reader handles too.
    uint16_t err = apiError;
    storeIndexRecord(area, uid - base, JamIndexRecord{JAM_NO_CRC, r.headerOffset});
    apiError = err;
    testPoint("jam.kill.index");
  }
  if (!ok) {
    finishUpdate(area, 0, 0);
    return -1;
  }
  // The deletion is committed: a base header that cannot be written back
  // does not undo it.
  endUpdate(area, -1);
  apiError = AERR_NONE;
  return 0;
}

}  // namespace jam
