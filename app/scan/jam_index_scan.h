// The JAM index scan: finds the messages addressed to a configured name from
// the area's ".jdx", whose records hold the CRC of each recipient's name,
// and confirms every candidate by its header (live, not yet received, the
// recipient equal to a configured name ignoring ASCII case).
//
// Real writers store wrong CRCs (one widely used tosser writes none right),
// so the index is trusted only after the headers of the newest records
// agree with it, and only while every confirmed candidate agrees too;
// otherwise every header from the scan's start on is read, so that no
// personal message is missed. The last-read record of a configured name in
// the ".jlr" (the lowest, when several names have one) decides where the
// scan starts. The area is opened through the message API only when a
// candidate was found.
//
// An index found to agree with its headers is remembered between runs
// (app/scan/jam_index_memory.h); while it stays unchanged, an area without a
// record for a configured name is scanned from its .jdx alone.
#pragma once

#include <cstdint>

struct ZampConfig;
struct ScanArea;
struct CandidateList;
struct JamIndexMemory;

// Records whose headers are compared with the index before it is trusted.
constexpr uint32_t JAM_SAMPLE_RECORDS = 4;

// How one area was scanned.
struct JamScanResult {
  long records = -1;         // index records examined; -1: no index or an empty one
  bool headersRead = false;  // the index CRCs disagreed with the headers
  bool remembered = false;   // trusted as checked in an earlier run, unchanged since
};

// Collects the candidate uids (JAM message numbers) of the area into `list`.
// With a memory, an index remembered there is trusted without comparing it
// with the headers, and the outcome of a comparison is recorded in it.
JamScanResult collectJamCandidates(const ZampConfig& cfg, const ScanArea& area, CandidateList* list,
                                   JamIndexMemory* memory = nullptr);

// Scans one JAM area, unless it is the personal area under another spelling:
// prints the tag column and the result line, and hands the candidates to the
// transfer step. Uses the run's memory of checked indexes, read from the
// state directory (state_path.h) at the first JAM area.
void scanJamIndex(const ZampConfig& cfg, const ScanArea& area);

// Writes the run's memory of checked indexes back (a failure is reported and
// only makes the next run slower) and empties it.
void finishJamScans(const ZampConfig& cfg);
