// Transfer of the personal messages one scan found in one source area:
// check, mark received, and copy, move or list each one.
#pragma once

#include <cstdint>

#include "src/api.h"

struct ZampConfig;

// The uids that a scan found, in scan order (a uid appears once per
// configured name that matched it).
struct CandidateList {
  uint32_t* uids = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
};

// Appends a uid; false (after a message) when memory runs out.
bool addCandidate(CandidateList* list, uint32_t uid);
void releaseCandidates(CandidateList* list);

// One message listed in LIST mode, for the summary message.
struct FoundMessage {
  char tag[60];
  char senderName[36];
  char subjectLine[80];
  uint32_t number;  // in the source area
  FoundMessage* next;
};

// The run's list, in the order the messages were handled.
extern FoundMessage* foundMessages;

void addFoundMessage(const char* tag, uint32_t number, const char* senderName,
                     const char* subjectLine);
void releaseFoundMessages();

// First place where `word` occurs in `text`, letters compared without regard
// to case; null when it does not occur.
const char* findTextNoCase(const char* text, const char* word);

// Handles every candidate of `source` (an open area) as the configured mode
// says, writing copies into the personal area. Problems are printed and the
// work goes on with the next candidate.
void transferPersonal(const ZampConfig& cfg, AreaHandle* source, const CandidateList& list,
                      const char* tag);
