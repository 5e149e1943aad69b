// The scan driver: which areas are scanned, in which order, and by which
// scan. Full scan: every area in list order. Echotoss mode: the areas that
// echotoss.log names, in its order, then the forced areas. Every area is
// handled at most once per run.
#pragma once

struct ZampConfig;
struct ScanArea;

// Scans one area unless it was already handled in this run, is passthru or
// is excluded. Prints the tag column; the area's scan completes the line.
void scanArea(const ZampConfig& cfg, ScanArea* area);

// The system's reason why the directory `path` cannot be listed; 0 when it
// can (or does not exist).
int directoryUnreadable(const char* path);
// The same for a file: the reason it cannot be opened for reading; 0 when it
// can or does not exist (an area without its index is an empty one).
int fileUnreadable(const char* path);

void scanAllAreas(const ZampConfig& cfg);
void scanEchotossAreas(const ZampConfig& cfg);

// The run step: the chosen scan, then the summary message when LIST mode
// found messages.
void runScan(const ZampConfig& cfg);

// Tag of the area being scanned ("" before the first).
const char* currentAreaTag();
