// The Squish index scan: finds the messages addressed to a configured name by
// reading the area's ".sqi" file directly, comparing each entry's name hash
// with the hashes of the configured names. The area is opened through the
// message API only when a candidate was found.
#pragma once

#include <cstdint>

struct ZampConfig;
struct ScanArea;
struct CandidateList;

constexpr uint32_t INDEX_BLOCK_SIZE = 12000;  // 1000 entries per read

// Last-read uid from the first four bytes of a ".sql" file; 0 when the file
// cannot be opened or is shorter.
uint32_t readSquishLastRead(const char* path);

// Collects the candidate uids of the area's index into `list` and returns
// the number of index entries examined; -1 when the index is missing or
// empty. Prints an error when a read fails (the walk ends there).
long collectIndexCandidates(const ZampConfig& cfg, const ScanArea& area, CandidateList* list);

// Scans one Squish area and hands its candidates to the transfer step.
void scanSquishIndex(const ZampConfig& cfg, const ScanArea& area);
