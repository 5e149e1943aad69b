// The base lock (byte 0 of the .jhr), updates and areaLock.
//
// Every program that writes a JAM base first takes a write lock on byte 0 of
// its .jhr and re-reads the base header; values read without the lock are
// only hints. Nesting is counted in the area: the byte is locked on the
// 0 -> 1 transition of lockDepth and unlocked on 1 -> 0.
#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "src/base_lock.h"
#include "src/jam/internal.h"

namespace jam {

namespace {

// Under the lock: the base header and the .jdx length as they are now. A
// .jdx whose length is not a whole number of records ends in a record that
// a writer died writing (or a short write left); no reader counts it, and
// it is cut off before anything is appended behind it.
int refreshUnderLock(AreaHandle* area) {
  JamBaseHeader h;
  if (!fetchBaseHeader(area, &h)) return 0;
  int64_t indexLength = fileLengthOf(area, JDX);
  if (indexLength < 0) return 0;
  int64_t whole = indexLength - indexLength % static_cast<int64_t>(JAM_INDEX_RECORD_SIZE);
  if (whole != indexLength) {
    if (fileSetLength(areaData(area)->files[JDX], whole) != 0) {
      apiError = AERR_NO_DISK_SPACE;
      return 0;
    }
    indexLength = whole;
  }
  loadAreaState(area, h, indexLength);
  return 1;
}

}  // namespace

int acquireBaseLock(AreaHandle* area) {
  JamAreaData* jd = areaData(area);
  return enterBaseLock(jd->files[JHR], &jd->lockDepth);
}

void releaseBaseLock(AreaHandle* area) {
  JamAreaData* jd = areaData(area);
  leaveBaseLock(jd->files[JHR], &jd->lockDepth);
}

int beginUpdate(AreaHandle* area) {
  JamAreaData* jd = areaData(area);
  if (jd->inUpdate) {
    apiError = AERR_SHARE;
    return 0;
  }
  // What was read before this point is a hint only: another program may
  // act here, and everything is checked again under the lock.
  testPoint("jam.update.lock");
  if (!acquireBaseLock(area)) return 0;
  if (!refreshUnderLock(area)) {
    releaseBaseLock(area);
    return 0;
  }
  jd->inUpdate = 1;
  jd->headerChanged = 0;
  return 1;
}

int endUpdate(AreaHandle* area, int activeChange) {
  JamAreaData* jd = areaData(area);
  if (!jd->inUpdate) {
    apiError = AERR_NO_LOCK;
    return 0;
  }
  int ok = 1;
  if (jd->headerChanged) {
    // Every change raises modCounter (wrapping), the signal other programs
    // watch. activeMsgs is kept in step where it is plausible at all; other
    // writers leave nonsense in it, and nobody counts by it.
    JamBaseHeader h = jd->header;
    h.modCounter++;
    int64_t records = static_cast<int64_t>(recordCount(jd, jd->indexLength));
    int64_t active = static_cast<int64_t>(h.activeMsgs) + activeChange;
    if (active >= 0 && active <= records) h.activeMsgs = static_cast<uint32_t>(active);
    testPoint("jam.update.baseheader");
    ok = storeBaseHeader(area, h);
    if (ok) jd->header = h;
  }
  jd->inUpdate = 0;
  jd->headerChanged = 0;
  releaseBaseLock(area);
  return ok;
}

int finishUpdate(AreaHandle* area, int ok, int activeChange) {
  uint16_t err = apiError;
  return updateResult(ok, endUpdate(area, ok ? activeChange : 0), err);
}

int16_t areaLock(AreaHandle* area) {
  if (validateArea(area)) return -1;
  JamAreaData* jd = areaData(area);
  if (jd->areaLockDepth++ > 0) return 0;
  if (!acquireBaseLock(area)) {
    --jd->areaLockDepth;
    return -1;
  }
  // What other programs added before the lock is counted from here on.
  if (!jd->inUpdate && !refreshUnderLock(area)) {
    releaseBaseLock(area);
    --jd->areaLockDepth;
    return -1;
  }
  apiError = AERR_NONE;
  return 0;
}

int16_t areaUnlock(AreaHandle* area) {
  if (validateArea(area)) return -1;
  JamAreaData* jd = areaData(area);
  if (jd->areaLockDepth <= 0) {
    apiError = AERR_NO_LOCK;
    return -1;
  }
  if (--jd->areaLockDepth == 0) releaseBaseLock(area);
  apiError = AERR_NONE;
  return 0;
}

}  // namespace jam
