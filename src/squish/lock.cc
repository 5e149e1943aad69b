// The base lock (byte 0 of the .sqd), exclusive updates and areaLock.
//
// Every program sharing a Squish base takes the lock on byte 0 of its data
// file before it changes anything. The lock overlaps the base header, so
// while it is held nobody else can read or write the header. Nesting is
// counted in the area: the region is locked on the 0 -> 1 transition of
// updateLockDepth and unlocked on 1 -> 0.
#include "platform/platform.h"
#include "src/base_lock.h"
#include "src/squish/internal.h"

namespace squish {

namespace {

// A writer that died in the middle of appending a message may have linked
// the committed last frame to its new frame already: the link points at
// endOfData, where the uncommitted frame lies. Nothing counts that frame, so
// the link is set back; later appends would otherwise be refused. Runs with
// the lock held, before anything else of the update.
int dropUncommittedAppend(AreaHandle* area) {
  SquishAreaData* sd = areaData(area);
  if (sd->foLast == NULL_FRAME) return 1;
  SquishFrameHeader last;
  uint16_t err = apiError;
  if (!fetchFrameHeader(area, sd->foLast, &last)) {
    apiError = err;  // damage of another kind: the update's own checks report it
    return 1;
  }
  if (last.nextFrame == NULL_FRAME || last.nextFrame < sd->endOfData) return 1;
  last.nextFrame = NULL_FRAME;
  return storeFrameHeader(area, sd->foLast, last);
}

// Re-reads the base header into the area state. The header may have been
// rewritten by another program since we last looked, so it is checked again
// before anything (the index size, frame offsets) is taken from it.
int refreshHeader(AreaHandle* area) {
  SquishBaseHeader h;
  if (!fetchBaseHeader(area, &h)) return 0;
  if (!baseHeaderValid(h)) {
    apiError = AERR_BAD_FILE;
    return 0;
  }
  // Another program committed since we last looked: the frames cached
  // around the position may be stale.
  SquishBaseHeader known = buildBaseHeader(area);
  bool changed = known.messageCount != h.messageCount || known.uidNext != h.uidNext ||
                 known.firstFrameOffset != h.firstFrameOffset ||
                 known.lastFrameOffset != h.lastFrameOffset ||
                 known.firstFreeOffset != h.firstFreeOffset ||
                 known.lastFreeOffset != h.lastFreeOffset || known.endOfData != h.endOfData;
  loadAreaState(area, h);
  if (changed) dropCachedFrames(area);
  // A kill that another writer began and did not commit is finished first.
  areaData(area)->changePending = 0;
  if (!finishPendingChange(area)) return 0;
  return dropUncommittedAppend(area);
}

}  // namespace

int finishCutShortUpdate(AreaHandle* area) {
  SquishAreaData* sqd = areaData(area);
  if (sqd->updateLockDepth != 0) return 1;
  // While the writer that left the record is alive it holds the lock and
  // commits the change itself: one attempt, no wait.
  if (tryLockRegion(sqd->sqdFile, 0, 1) != 0) return 1;
  sqd->updateLockDepth = 1;
  int done = refreshHeader(area);
  uint16_t err = apiError;
  releaseBaseLock(area);
  apiError = err;
  return done;
}

int acquireBaseLock(AreaHandle* area) {
  SquishAreaData* sqd = areaData(area);
  return enterBaseLock(sqd->sqdFile, &sqd->updateLockDepth);
}

int releaseBaseLock(AreaHandle* area) {
  SquishAreaData* sqd = areaData(area);
  // The region is given back whether or not sharing was switched on: holding
  // it until close would stall every other program using the base. A region
  // left locked would stall every other program until we close the file: a
  // failed unlock is tried once more.
  if (!leaveBaseLock(sqd->sqdFile, &sqd->updateLockDepth)) unlockRegion(sqd->sqdFile, 0, 1);
  return 1;
}

int beginUpdate(AreaHandle* area) {
  SquishAreaData* sqd = areaData(area);
  if (sqd->fHaveExclusive) {
    apiError = AERR_SHARE;
    return 0;
  }
  if (!acquireBaseLock(area)) return 0;
  if (!refreshHeader(area)) {
    releaseBaseLock(area);
    return 0;
  }
  sqd->fHaveExclusive = 1;
  return 1;
}

int endUpdate(AreaHandle* area) {
  SquishAreaData* sqd = areaData(area);
  if (!sqd->fHaveExclusive) {
    apiError = AERR_NO_LOCK;
    return 0;
  }
  // A pending change that could not be finished keeps the header on disk,
  // record included, for the next writer.
  int written = sqd->changePending ? 0 : storeBaseHeader(area, buildBaseHeader(area));
  if (sqd->changePending) apiError = AERR_NO_DISK_SPACE;
  sqd->changePending = 0;
  releaseBaseLock(area);
  sqd->fHaveExclusive = 0;
  return written;
}

int finishUpdate(AreaHandle* area, int ok) {
  uint16_t err = apiError;
  return updateResult(ok, endUpdate(area), err);
}

int16_t areaLock(AreaHandle* area) {
  if (validateArea(area)) return -1;
  SquishAreaData* sqd = areaData(area);
  if (sqd->areaLockDepth++ > 0) return 0;
  if (!acquireBaseLock(area)) {
    --sqd->areaLockDepth;
    return -1;
  }
  // The index is loaded with the current message count: another program
  // may have added messages since our last look at the header, and a load
  // sized from a stale count would drop their index entries at write-back.
  // Inside an update the header was just read under this same lock.
  if ((!sqd->fHaveExclusive && !refreshHeader(area)) || !indexLoad(sqd->index)) {
    releaseBaseLock(area);
    --sqd->areaLockDepth;
    return -1;
  }
  return 0;
}

int16_t areaUnlock(AreaHandle* area) {
  if (validateArea(area)) return -1;
  SquishAreaData* sqd = areaData(area);
  if (sqd->areaLockDepth <= 0) {
    apiError = AERR_NO_LOCK;
    return -1;
  }
  if (--sqd->areaLockDepth == 0) {
    indexRelease(sqd->index);
    releaseBaseLock(area);
  }
  return 0;
}

}  // namespace squish
