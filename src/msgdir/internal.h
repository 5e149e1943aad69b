// Internals of the *.MSG backend, shared by its area side (src/msgdir/area.cc)
// and its message side (msg.cc).
//
// An area is a directory of message files "<uid>.msg". Opening it scans the
// directory into a sorted table of uids; message number n is entry n-1.
// Other programs (the tosser, editors) write the same directory meanwhile and
// may name files in any case ("12.MSG"), so file names are resolved without
// regard to case, and new files are created exclusively.
//
// Internal routines return 1 on success and 0 on failure, with apiError set.
#pragma once

#include <cstdint>

#include "src/api.h"

namespace msgdir {

// Uids are the numbers in the file names, cut to 16 bits as other programs
// read them; a file beyond this number would be seen by nobody.
constexpr uint32_t MAX_UID = 0xFFFF;

// Files with more text than this are refused by reads that need the text
// (AERR_BAD_FILE); no message comes near it, and reading stays bounded.
constexpr uint32_t MAX_TEXT_BYTES = 64u * 1024 * 1024;

// The sender name of the high-water message: "-=|" 0xFF "SquishMail" 0xFF "|=-".
extern const char HIGH_WATER_NAME[19];

// backendData of a *.MSG AreaHandle.
struct MsgDirAreaData {
  char* directory;        // the path as given, with "/" appended unless it is
                          // empty or ends in "/" or "\"; malloc'd, any length
  uint32_t* uidTable;     // ascending, no duplicates; entry i is message i+1
  uint32_t uidCapacity;   // entries allocated
  uint16_t highWaterChanged;  // highWaterSet changed the mark: close writes it
  uint32_t openCount;     // message handles open on this area
};

// A *.MSG message handle.
struct MsgDirMsg : MsgHandle {
  uint32_t textPos;        // what msgTell reports
  int32_t controlLength;   // loaded control information incl. its NUL; -1: not loaded
  char* control;           // loaded control information (null when none)
  int32_t textTotal;       // file length - 190; -1 until computed
  uint32_t kludgeSkip;     // bytes of kludge lines and line ends before the body
  uint16_t kludgeWritten;  // bytes of address kludges written after the header
  int fileHandle;
  bool created;            // opened with ACCESS_CREATE: the file was empty
  // A new message is written under a temporary name that no scan takes for a
  // message and gets its number's name only when it is closed complete.
  char* pendingPath;       // the temporary file (malloc'd); null otherwise
  uint32_t pendingUid;     // the number it is meant to get
  uint16_t writeError;     // apiError of a failed write: it is never published
};

inline MsgDirAreaData* areaData(AreaHandle* area) {
  return static_cast<MsgDirAreaData*>(area->backendData);
}

// Rebuilds the uid table from the directory; raises highMessage, never lowers
// it. On failure (AERR_NO_MEMORY) the previous table is kept.
int scanDirectory(AreaHandle* area);

// Opens the file of message `uid` with the O_* `flags` (no O_CREAT), finding
// it without regard to the case of its name ("5.MSG") or leading zeros
// ("0005.msg"), as the directory scan does. -1 when there is no such file or
// it cannot be opened.
int openMessageFile(const MsgDirAreaData* data, uint32_t uid, int flags);

// Creates "<uid>.msg" exclusively: -1 (errno EEXIST) when a file of that
// number exists under any case of its name.
int createMessageFile(const MsgDirAreaData* data, uint32_t uid);

// Nonzero when a file for `uid` exists as "<uid>.msg" or "<uid>.MSG".
int messageFileTaken(const MsgDirAreaData* data, uint32_t uid);

// Creates an empty temporary file in the area's directory, under a name
// that no directory scan takes for a message; returns its descriptor and
// its path (malloc'd) or -1 with AERR_BAD_FILE / AERR_NO_MEMORY.
int createPendingFile(const MsgDirAreaData* data, char** pathOut);

// Gives the written temporary file of a new message its number's name,
// without ever replacing a file: when another program took the number
// meanwhile, the directory is scanned again and the next free number taken.
// Keeps the uid table in step. 1, or 0 with apiError (the file stays).
int publishPendingFile(AreaHandle* area, const char* pendingPath, uint32_t* uid);

// Removes `uid` from the area's table when it is there.
void dropUid(AreaHandle* area, uint32_t uid);

// Removes the file of message `uid`; 0 or -1.
int removeMessageFile(const MsgDirAreaData* data, uint32_t uid);

// Wraps an open file in a message handle and counts it as open on the area.
// Null with AERR_NO_MEMORY (the file is then closed).
MsgDirMsg* newMessageHandle(AreaHandle* area, int fd, bool created);

// The message-level operations (msg.cc).
MsgHandle* msgOpen(AreaHandle* area, uint16_t mode, uint32_t number);
int16_t msgClose(MsgHandle* msg);
int32_t msgRead(MsgHandle* msg, XMSG* header, uint32_t textOffset, uint32_t textBytes, char* text,
                uint32_t controlBytes, char* control);
int16_t msgWrite(MsgHandle* msg, uint16_t append, XMSG* header, const char* text,
                 uint32_t textLength, uint32_t totalTextLength, uint32_t controlLength,
                 const char* control);
int16_t msgSeek(MsgHandle* msg, uint32_t textOffset);
uint32_t msgTell(MsgHandle* msg);
uint32_t msgTextLength(MsgHandle* msg);
uint32_t msgControlLength(MsgHandle* msg);

// True when the file of `uid` starts with a header whose sender is the
// high-water name (only the 190-byte header is read).
bool fileHoldsHighWater(const MsgDirAreaData* data, uint32_t uid);

}  // namespace msgdir
