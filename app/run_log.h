// The run's log file and exit status.
//
// The log holds stamped lines "\n  DD Mon HH:MM:SS ZAMP text": the line break
// comes before each line, and closing the log adds one final line feed. Only
// one instance writes a log at a time: the file is locked as a whole right
// after opening, and a second instance runs without a log.
#pragma once

// 1 once any area yielded a candidate personal message (or a summary was
// written); the process exit status.
extern int exitStatus;

// Opens `path` for appending (created when missing) and locks it. 0 on
// success; -1 when it cannot be opened or is in use by another writer.
int openLog(const char* path);

// True while the log is open.
bool logIsOpen();

// Writes one stamped line when the log is open. `text` is cut to 50
// characters in place.
void logLine(char* text);

// Writes the final line feed and closes the log (nothing when not open).
void closeLog();
