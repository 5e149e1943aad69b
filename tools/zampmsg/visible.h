// Printing bytes that come from message headers and texts: fields may lack
// their NUL and any byte may be a terminal control, so everything is bounded
// and control bytes are shown in caret form (^A for 0x01, ^? for 0x7F) or,
// for 0x80-0x9F, as \xNN.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// The bytes of `p` up to the first NUL or `size`, made visible.
std::string visibleField(const char* p, size_t size);
// Appends one byte in visible form.
void appendVisible(std::string* out, unsigned char c);

// Control information as kludge lines: each SOH starts a new line shown as
// "^A"; reads at most `length` bytes and stops at a NUL.
void printControl(FILE* out, const char* control, size_t length);
// Message text with CR (and CR LF, and a lone LF) shown as line ends; NULs
// at the end are dropped, other bytes made visible.
void printText(FILE* out, const char* text, size_t length);
