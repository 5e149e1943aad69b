// Message text in the terminal's UTF-8: each message is decoded by the
// charset its CHRS kludge names, or by a default when it names none.
//
// The conversion itself (decodeToUtf8) is the one system-specific piece:
// charset_iconv.cc uses the C library's iconv; a system without it supplies
// its own file with the same function.
#pragma once

#include <cstddef>
#include <string>

// The converter name for a CHRS value or a charset given by the user: the
// first word, upper-cased, with the FidoNet names mapped ("IBMPC" -> "CP437",
// "+7_FIDO" -> "CP866", "LATIN-1" -> "ISO-8859-1", ...). Empty for no word.
std::string charsetName(const std::string& value);

// The charset named by the CHRS (or CHARSET) kludge of the control
// information (at most `length` bytes, up to a NUL); empty when none.
std::string messageCharset(const char* control, size_t length);

// Appends `length` bytes in charset `charset` to `out` as UTF-8. A byte that
// does not convert is appended as the text "\xNN". False (nothing appended)
// when the charset is unknown to the converter.
bool decodeToUtf8(const std::string& charset, const char* bytes, size_t length, std::string* out);
