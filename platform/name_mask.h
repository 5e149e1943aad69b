// File-name masks of the directory search ("*.msg", "?.sq?").
#pragma once

// True when `name` matches `mask`: "*" stands for any run of characters, "?"
// for exactly one, and letters match without regard to case (1.MSG is a
// message). Both directory searches use it, so a mask means the same on
// every system.
bool maskMatches(const char* mask, const char* name);
