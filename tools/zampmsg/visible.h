// Printing bytes that come from message headers and texts: fields may lack
// their NUL and any byte may be a terminal control, so everything is bounded
// and control characters are shown in caret form (^A for 0x01, ^? for 0x7F)
// or, for 0x80-0x9F, as \xNN.
//
// Text is shown decoded into UTF-8 by a charset (charset.h) or, raw, as the
// stored bytes with only the controls made visible.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// The bytes of `p` up to the first NUL or `size`, made visible, undecoded.
std::string visibleField(const char* p, size_t size);
// Appends one byte in visible form.
void appendVisible(std::string* out, unsigned char c);

// How the bytes of one message are shown.
struct TextView {
  bool raw = false;     // the stored bytes, controls made visible
  std::string charset;  // otherwise decoded from this charset
};

// `length` bytes shown as the view says; bytes that do not decode (or all of
// them, when the charset is unknown) come out as in the raw form.
std::string shownText(const TextView& view, const char* p, size_t length);
// The same for a header field: up to its first NUL or `size`.
std::string shownField(const TextView& view, const char* p, size_t size);
// `text` followed by blanks up to `width` characters (UTF-8 characters, not
// bytes); a longer text is left as it is.
std::string padded(const std::string& text, size_t width);

// Both print through writeOut (console_out.h).
// Control information as kludge lines: each SOH starts a new line shown as
// "^A"; reads at most `length` bytes and stops at a NUL.
void printControl(const TextView& view, const char* control, size_t length);
// Message text with CR (and CR LF, and a lone LF) shown as line ends; NULs
// at the end are dropped, other bytes shown as the view says.
void printText(const TextView& view, const char* text, size_t length);
