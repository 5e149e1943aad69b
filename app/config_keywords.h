// The keyword table of zamp.cfg, which squish.cfg shares: one line applied
// to the settings.
//
// Keywords are case-insensitive. ECHOAREA, BADAREA, DUPEAREA and NAME take the
// rest of the line; every other keyword takes only the first word after it.
// A keyword without a value is ignored silently.
#pragma once

#include <cstddef>
#include <cstdint>

struct ZampConfig;
struct AreaPattern;

// Applies one configuration line (cut into words in place). Unknown keywords
// are reported on standard error when `reportUnknown` is set.
void parseConfigLine(ZampConfig& cfg, char* line, bool reportUnknown);

// Adds a UserName from the rest of a NAME line: the text between the first
// two double quotes. Returns false (after a message) when the line is refused.
bool addUserName(ZampConfig& cfg, const char* rest);

// Appends a pattern, cut to 59 characters; words shorter than 2 characters
// are ignored.
void addPattern(AreaPattern** list, const char* word);

// The names a run uses for the settings, in warnings and in the setup
// check: "Copy", "LastRead", the ATTRIBUTES letters ("CPS", "(none)"; `out`
// holds at least 7 bytes).
const char* modeName(int mode);
const char* scanFromName(int scanFrom);
const char* attributeLetters(uint32_t bits, char* out, size_t size);
