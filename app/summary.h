// The summary message "Your mail!" of LIST mode: one message in the personal
// area that lists every personal message found in the run, grouped by area.
#pragma once

#include <cstddef>

struct ZampConfig;
struct FoundMessage;

constexpr size_t SUMMARY_TEXT_SIZE = 16000;
constexpr size_t SUMMARY_TEXT_LIMIT = 15500;  // no entry is added once the text is longer

// Builds the summary text for `list` into `text` (SUMMARY_TEXT_SIZE bytes):
// the opening line, an "Area:" heading whenever the tag changes, one line per
// message, and the closing lines (or the overflow line when the text grew
// too long). Returns the text length.
size_t buildSummaryText(const FoundMessage* list, char* text);

// Writes the summary message into the personal area and releases
// foundMessages. Sets the exit status to 1.
void writeSummary(const ZampConfig& cfg);
