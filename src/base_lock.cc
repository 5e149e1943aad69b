/*
 * Nests byte-0 locking through a caller-held depth count, and settles which error an update
 * reports.
 */
#include "src/base_lock.h"

#include "platform/platform.h"
#include "src/api.h"

int enterBaseLock(int fd, int16_t* depth) {
  if ((*depth)++ > 0) return 1;
  if (lockRegionRetry(fd, 0, 1, BASE_LOCK_SECONDS) != 0) {
    --*depth;
    apiError = AERR_SHARE;
    return 0;
  }
  return 1;
}

int leaveBaseLock(int fd, int16_t* depth) {
  // At depth 0 an unmatched leave unlocks nothing and still returns 1, so the count never goes
  // negative.
  if (*depth > 0 && --*depth == 0) return unlockRegion(fd, 0, 1) == 0 ? 1 : 0;
  return 1;
}

int updateResult(int ok, int ended, uint16_t operationError) {
  if (!ok) {
    apiError = operationError;
    return 0;
  }
  return ended;
}
