// Date and time stamps: DosStamp packing, FTS-0001 date strings
// ("%02d %s %02d  %02d:%02d:%02d", 19 characters in a 20-byte field), parsing
// of the date forms mail programs write, and the choice between the two
// copies of a *.MSG date. All times are local; no time-zone arithmetic.
#pragma once

#include <ctime>

#include "src/api.h"

// "Jan" .. "Dec"; index 0 is January.
extern const char monthNames[12][4];

// Packs a broken-down time; each value is masked to its field. Returns stamp.
DosStamp* tmToStamp(const struct tm* t, DosStamp* stamp);
// The current local time. Returns stamp.
DosStamp* stampNow(DosStamp* stamp);
// 1 January 1980 00:00:00 (dosDate 0x0021, dosTime 0).
void stampDefault(DosStamp* stamp);
// Formats the stamp in FTS-0001 form into `buf` (at least 20 bytes); a stamp
// dated 1980 gives "". Returns a pointer to the terminating NUL.
char* stampToFtsDate(const DosStamp* stamp, char* buf);
char* tmToFtsDate(char* buf, const struct tm* t);
// Parses `date` (a 20-byte field) into `stamp`. An empty string is filled
// with the current time in FTS-0001 form and gives the default stamp;
// unreadable text gives the default stamp.
void parseFtsDate(char* date, DosStamp* stamp);
// parseFtsDate with `now` in place of the current local time: it fills an
// empty string and centres the window two-digit years are placed in.
void parseFtsDateAt(char* date, DosStamp* stamp, const struct tm* now);
// Plausible: day not 0, year up to 2030, hours up to 23, minutes up to 59.
bool stampPlausible(const DosStamp* stamp);
// Keeps `stored` when plausible, else parses `date` (which may be filled).
void chooseStamp(DosStamp* out, const DosStamp* stored, char* date);
