// The recipient-name hash that msgHash answers with in every format: the one
// a Squish index stores, so that a scan can compare names without reading
// headers.
#pragma once

#include <cstdint>

// Set in a stored hash when the message carries the received attribute.
constexpr uint32_t HASH_RECEIVED_BIT = 0x80000000u;

// The 31-bit name hash: A-Z folded to lower case, every other byte (128-255
// included) taken as is. Callers add HASH_RECEIVED_BIT.
uint32_t hashName(const char* name);
