// The lock on byte 0 of a base file (the .sqd of a Squish base, the .jhr of
// a JAM base) that every program takes before it changes the base. Each
// backend counts the levels in its area data, so that its updates and
// areaLock nest inside each other and the byte is locked once.
#pragma once

#include <cstdint>

// How long a writer waits for another program's lock before AERR_SHARE.
constexpr int BASE_LOCK_SECONDS = 5;

// One level more, counted in `depth`: the first takes the lock on byte 0 of
// `fd`, waiting up to BASE_LOCK_SECONDS. 0 with AERR_SHARE (and `depth` as
// it was) when another program held it all that time.
int enterBaseLock(int fd, int16_t* depth);

// One level less; the last gives the byte back. 0 only when that unlock
// failed.
int leaveBaseLock(int fd, int16_t* depth);

// What an operation made inside an update returns once the update is ended:
// `ok` its own result, `ended` endUpdate's, `operationError` the apiError
// the operation left. A failed operation keeps its own error, not the one
// the ending may have set.
int updateResult(int ok, int ended, uint16_t operationError);
