// Console output helpers shared by the scanner's steps.
//
// Errors and warnings go to standard error and, through the report sink a
// program installs, to its log and exit status: zamp records every one of
// them, the setup check collects them as problems.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/printf_format.h"

// What a message on standard error means for the run.
enum class Report {
  NOTICE,   // nothing wrong as such: no squish.cfg (the areas come from elsewhere)
  WARNING,  // nothing failed: an unknown keyword or value, a shortcut lost
  ERROR,    // an area, a message or a line of the configuration failed
  SETUP,    // the run cannot do its job: usage, configuration, personal area
};

// Receives every error and warning line (without its line end).
using ReportSink = void (*)(Report kind, const char* line);
void setReportSink(ReportSink sink);

// Prints to standard error after flushing standard output, so that an error
// shows up after the progress text it belongs to when both streams go to
// the same place, and hands the line to the report sink.
void errorf(const char* format, ...) PRINTF_FORMAT(1, 2);    // Report::ERROR
void warnf(const char* format, ...) PRINTF_FORMAT(1, 2);     // Report::WARNING
void noticef(const char* format, ...) PRINTF_FORMAT(1, 2);   // Report::NOTICE
void setupErrorf(const char* format, ...) PRINTF_FORMAT(1, 2);  // Report::SETUP

// The system's reason for a failed call, for the end of a message: the
// text of `error`, with a file that another program holds for writing
// (EBUSY from fileOpenSingleWriter) said as such.
const char* systemReason(int error);

// Why a call of the message API failed: for a file that is missing or may
// not be read or written, the system's reason `error` (errno, cleared before
// the call, taken right after it); otherwise the meaning of the API's error
// code.
const char* apiReason(uint16_t code, int error);

// Opens a text file for reading; "\" in the path is taken as "/". A
// directory is refused (null, errno EISDIR); a UTF-8 byte-order mark at the
// start of the file is passed over.
FILE* openTextFile(const char* path);

// Copies at most `max` characters of the NUL-terminated field `field`
// (which may lack its NUL within `fieldSize` bytes) into `out` (capacity
// fieldSize + 1), always NUL-terminated. Used for header strings read from
// disk.
void copyField(char* out, const char* field, size_t fieldSize);
