// The run's log file and exit status.
//
// The log holds stamped lines "\n  DD Mon HH:MM:SS ZAMP text": the line break
// comes before each line, and closing the log adds one final line feed. Only
// one instance writes a log at a time: the file is locked as a whole right
// after opening, and a second instance runs without a log.
//
// Every error and warning of the run reaches the log too (reportToRun is
// zamp's report sink); those printed before the log was opened (about the
// command line and the configuration) are held and written after the begin
// line.
#pragma once

#include "app/console.h"

// Exit statuses, the most serious outcome winning: a run that could not do
// its job, then one in which an area or a message failed, then one that
// handled new personal mail.
constexpr int EXIT_NOTHING_NEW = 0;  // ran, nothing new
constexpr int EXIT_NEW_MAIL = 1;     // new personal mail copied, moved or listed
constexpr int EXIT_NOT_DONE = 2;     // usage, configuration or personal area unusable
constexpr int EXIT_SOME_FAILED = 3;  // some area or message failed

// The exit status the run has earned so far.
int runExitStatus();

// A personal message was copied, moved or listed from the area `tag`: the
// first one of an area writes the log line "Personal mail found in %s!".
void noteMailHandled(const char* tag);

// zamp's report sink: counts the line towards the exit status and writes it
// to the log (held until the log is open).
void reportToRun(Report kind, const char* line);

// Opens `path` for appending (created when missing) and locks it. 0 on
// success; -1 when it cannot be opened (errno set; EBUSY: in use by another
// writer).
int openLog(const char* path);

// True while the log is open.
bool logIsOpen();

// Writes one stamped line when the log is open. `text` is cut to 50
// characters in place.
void logLine(char* text);

// Writes the held error and warning lines to the open log, or forgets them
// when there is no log.
void flushHeldReports();

// Writes the final line feed and closes the log (nothing when not open).
void closeLog();
