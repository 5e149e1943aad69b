// Console output helpers shared by the scanner's steps.
#pragma once

#include <cstdio>

#include "platform/printf_format.h"

// Prints to standard error after flushing standard output, so that an error
// shows up after the progress text it belongs to when both streams go to
// the same place.
void errorf(const char* format, ...) PRINTF_FORMAT(1, 2);

// Opens a text file for reading; "\" in the path is taken as "/". A
// directory is refused (null, errno EISDIR); a UTF-8 byte-order mark at the
// start of the file is passed over.
FILE* openTextFile(const char* path);

// Copies at most `max` characters of the NUL-terminated field `field`
// (which may lack its NUL within `fieldSize` bytes) into `out` (capacity
// fieldSize + 1), always NUL-terminated. Used for header strings read from
// disk.
void copyField(char* out, const char* field, size_t fieldSize);
