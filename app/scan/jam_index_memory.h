// What zamp remembers between runs about the JAM indexes whose CRCs it has
// checked against their headers, so that an area whose index has not changed
// since is scanned from its ".jdx" alone, without opening its ".jhr".
//
// An index is remembered by its file stamp (identity, length, modification
// and change times): any write to the ".jdx" (a new message, a kill, a
// rewrite by a packer or a tosser that stores wrong CRCs) gives another
// stamp, and the area is checked again. Only indexes that last changed a
// while before the run are remembered, so that a write within the same tick
// of the file system's clock cannot go unnoticed.
//
// The memory is kept in a small file in zamp's state directory, named after
// the configuration file: "zamp.cfg" -> "zamp.jamcheck" (state_path.h). It
// is only ever a shortcut: a missing, unreadable or damaged file means every
// index is checked again, and a failure to write it only makes the next run
// slower. It is replaced whole through a temporary file of its own, created
// exclusively, and a rename; never written in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// Indexes changed less than this before the run are not remembered: more
// than the coarsest file-time resolution in use (2 seconds).
constexpr int64_t JAM_MEMORY_SETTLE_SECONDS = 3;
// An entry that no run has used for this long is dropped.
constexpr int64_t JAM_MEMORY_KEEP_SECONDS = 30 * 24 * 3600;

struct JamIndexEntry {
  FileStamp stamp;
  int64_t lastUsed;  // seconds since 1970; 0: the slot is free
};

struct JamIndexMemory {
  char path[512] = "";         // the memory's file; "" keeps nothing between runs
  int64_t settledBefore = 0;   // ns: an index changed at or after this is not remembered
  int64_t now = 0;             // seconds: the run's time, stamped on entries used
  JamIndexEntry* slots = nullptr;  // open addressing by identity, capacity a power of two
  size_t capacity = 0;
  size_t count = 0;
  bool loaded = false;
  bool changed = false;  // differs from the file
};

// Reads the memory's file (missing: an empty memory) and sets the run's
// times from `now` (seconds since 1970). A damaged file is reported on
// standard error and ignored.
void loadJamIndexMemory(JamIndexMemory* memory, const char* path, int64_t now);

// True when an index with exactly this stamp was found to agree with its
// headers in an earlier run.
bool jamIndexRemembered(JamIndexMemory* memory, const FileStamp& stamp);

// Records that the index with this stamp agrees with its headers (unless it
// changed too recently to be sure of its stamp).
void rememberJamIndex(JamIndexMemory* memory, const FileStamp& stamp);

// Drops what is remembered about the index with this identity (its CRCs were
// found wrong).
void forgetJamIndex(JamIndexMemory* memory, const FileIdentity& identity);

// Writes the memory's file when anything changed. False when it could not
// be written (the file is then as before, or missing; errno tells why, 0
// when memory ran out).
bool saveJamIndexMemory(JamIndexMemory* memory);

// Empties the memory (the file is left as it is).
void releaseJamIndexMemory(JamIndexMemory* memory);
