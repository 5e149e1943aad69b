// The *.MSG area scan: reads the header of every message after the last-read
// one and collects those addressed to a configured name.
#pragma once

#include <cstdint>

#include "src/api.h"

struct ZampConfig;
struct ScanArea;
struct CandidateList;

// Number of the last message already read, from the uid in the first four
// bytes of the area's "lastread" file (the message itself, or the last one
// below it when it is gone); 0 for none.
uint32_t msgAreaStartNumber(const ScanArea& area, AreaHandle* handle);

// Collects the candidate uids of the open area into `list`. Returns the
// number of headers read, or -1 when there are no new messages.
long collectMsgCandidates(const ZampConfig& cfg, AreaHandle* handle, const ScanArea& area,
                          CandidateList* list);

// Scans the open area and hands its candidates to the transfer step.
void scanMsgArea(const ZampConfig& cfg, AreaHandle* handle, const ScanArea& area);
