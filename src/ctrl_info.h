// Control information: kludge lines held apart from the message text.
//
// Control information is a NUL-terminated byte string that is either empty or
// begins with SOH (0x01); every line is preceded by one SOH, and lines hold no
// CR, LF, soft CR (0x8D) or SOH. Example: "\1MSGID: 1:2/3 abcd\1PID: x".
// The echomail area line is held as a line beginning "AREA:".
//
// In a message file (the *.MSG form) each line is written as SOH, the line,
// CR; an "AREA:" line is written without its SOH.
//
// Buffers returned here are allocated with malloc and freed by the caller
// with free(). None of these functions sets apiError.
#pragma once

#include <cstdint>

#include "src/api.h"

constexpr char SOH = '\x01';

// Splits the kludge lines off the start of `text` (NUL-terminated). Returns
// the control information, or null when memory runs out. When `bodyStart` is
// given it receives the first body byte; when `remaining` is given it is
// reduced by the number of text bytes consumed (kludge lines and the line
// ends around them, including leading blank lines before the body).
char* extractControl(const char* text, const char** bodyStart, uint32_t* remaining);

// Copy of the first line whose text begins with `token` (exact case, prefix
// match), starting with the token itself; null when either argument is null,
// no line matches, or memory runs out.
char* findControlLine(const char* control, const char* token);

// Completes the two addresses in place from the INTL, FMPT and TOPT lines of
// `control` (may be null).
void applyAddressKludges(const char* control, FidoAddress* orig, FidoAddress* dest);

// Kludge lines in file form ("\1MSGID: x\r", "AREA:FOO\r"), or null when
// memory runs out. Control information that does not begin with SOH gives "".
char* controlToText(const char* control);

// Callback receiving one generated kludge line (file form, NUL-terminated).
using KludgeEmitFn = void (*)(void* context, const char* line);

// Emits the INTL, FMPT and TOPT lines that `msg` needs and that `control`
// (may be null) does not already hold. Returns the total bytes emitted.
uint32_t writeAddressKludges(const XMSG* msg, KludgeEmitFn emit, void* context,
                             const char* control);

// Replaces every byte below 0x20 by a blank, in place. Bytes 0x80 and above
// stay.
void blankControlChars(char* s);
