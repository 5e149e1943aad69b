// Where zamp keeps what it remembers from one run to the next (its state
// files). Every state file gets its path here, so that all of them live in
// one place.
//
// The place is the directory StateDir names; without it, the directory the
// personal area's files are in (a *.MSG area's own directory, the directory
// of a Squish or JAM base), which zamp can write whenever it can write the
// personal area. A state file is named after the configuration file, so
// that two configurations never share one: "zamp.cfg" -> "zamp.jamcheck".
#pragma once

#include <cstddef>

#include "app/config.h"

// The path of the state file with the extension `extension` ("jamcheck"
// gives ".../zamp.jamcheck"). False when there is no such name (no StateDir
// and no personal area, or the configuration path names a directory) or it
// would not fit `size`.
bool statePath(const ZampConfig& cfg, const char* extension, char* out, size_t size);

// The directory statePath puts the state files in ("" when there is none).
bool stateDirectory(const ZampConfig& cfg, char* out, size_t size);
