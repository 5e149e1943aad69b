// Where zamp keeps what it remembers from one run to the next (its state
// files). Every state file gets its path here, so that all of them live in
// one place.
#pragma once

#include <cstddef>

#include "app/config.h"

// The path of the state file with the extension `extension` ("jamcheck"
// gives "zamp.jamcheck"): today the configuration file's path with its own
// extension replaced. False when there is no such name (the configuration
// path names a directory) or it would not fit `size`.
bool statePath(const ZampConfig& cfg, const char* extension, char* out, size_t size);
