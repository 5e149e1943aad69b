// Consistency walk of a JAM base from its files alone, and the repairs the
// format allows. Used by the zampmsg tool and by the tests as the one
// statement of what a sound base is:
//   - the base header carries the signature and a baseMsgNum other than 0;
//   - the .jdx holds whole records, the .jlr whole last-read records;
//   - every record that is not empty names a header inside the .jhr with the
//     signature and revision 1; a live one (Deleted clear) carries its own
//     number, its subfields tile subfieldLen inside the .jhr, its text lies
//     inside the .jdt, no other live record names the same header, and the
//     record's CRC is the CRC of its RECEIVERNAME (0xFFFFFFFF without one);
//   - activeMsgs equals the number of live messages.
// Deleted headers are not looked into (that is where damaged lengths
// appear), nor are headers that no record names.
#pragma once

#include <cstdint>

struct JamCheckReport {
  bool opened;              // the files were found and the base header read
  uint32_t baseMsgNum;
  uint32_t modCounter;
  uint32_t activeMsgs;
  uint32_t records;         // index records
  uint32_t live;
  uint32_t deleted;
  uint32_t empty;           // records that name no header
  uint32_t damaged;         // records whose header cannot be used
  uint32_t crcMismatches;   // live records whose CRC is not their recipient's
  uint32_t lastReadRecords;
  uint32_t repaired;        // changes made by jamRepairBase
};

// What a finding means for the base's readers.
enum class JamFinding {
  DAMAGE,     // the base is damaged: readers may miss or misread messages
  TOLERATED,  // what other writers leave in every base they touch (index CRCs
              // not those of the recipients, activeMsgs not the live count):
              // readers that go by the headers cope, repair mends it
};

// Receives one finding (a complete sentence, no line end).
using JamFindingFn = void (*)(void* context, JamFinding kind, const char* text);

// Walks the base read-only; returns the number of findings (0: consistent).
uint32_t jamCheckBase(const char* basePath, JamCheckReport* report, JamFindingFn finding,
                      void* context);

// Under the byte-0 lock: sets every live record's CRC to its recipient's,
// cuts a torn record off the .jdx and sets activeMsgs to the live count;
// modCounter is raised when anything changed. Damage it cannot mend is
// left alone. Then walks the base again and returns the findings that
// remain (`report` describes the base after the repairs); -1 when the base
// cannot be opened or locked.
int64_t jamRepairBase(const char* basePath, JamCheckReport* report, JamFindingFn finding,
                      void* context);
