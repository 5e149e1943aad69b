// FidoNet address parsing: zone:net/node.point, every part optional.
#pragma once

#include <cstdint>

// Start of the n-th (1-based) token of `text`, tokens being maximal runs of
// characters not in `separators`; null when the text is empty or has fewer
// than n tokens.
const char* findToken(const char* text, const char* separators, int n);

// Fills the parts of the address that `text` gives; parts it does not give
// keep their values. Any pointer may be null. Parsing stops where the address
// ends (a blank and more text may follow). Numbers follow atoi rules (stop at
// the first non-digit) and are stored as 16 bits; over-long digit runs wrap,
// they never overflow.
void parseAddress(const char* text, uint16_t* zone, uint16_t* net, uint16_t* node,
                  uint16_t* point);

// atoi rules without undefined behaviour: optional leading white space and
// sign, then decimal digits accumulated modulo 2^32.
int32_t parseDecimal(const char* text);
