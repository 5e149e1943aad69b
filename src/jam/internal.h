// Internals of the JAM backend, shared by its files in src/jam:
//   format  records, subfield walk, CRC    io     positioned access, records
//   area    open, create, close, delete    lock   byte-0 lock, updates, areaLock
//   xmsg    XMSG <-> header and subfields  read   message open/read, numbering
//   write   msgWrite: create, replace, rewrite
//   kill    msgKill
//   check   consistency walk and repairs, for zampmsg and the tests (check.h)
// The byte-0 lock's nesting and the open modes are shared with Squish
// (src/base_lock.h, src/open_areas.h), the name hash with every format
// (src/name_hash.h).
//
// Numbering. A message's uid is its JAM message number (baseMsgNum +
// position in the .jdx), stable until another program packs the base. API
// number n is position n - 1, so messageCount is the number of index
// records: numbers stay dense as the format keeps them, and a deleted
// message keeps its number (opening it fails with AERR_NO_ENTRY) until the
// base is packed.
//
// Sharing. Every write happens under the lock on byte 0 of the .jhr (the
// convention of every program writing JAM), inside beginUpdate / endUpdate,
// which re-read the base header and the .jdx length after locking. What a
// handle learnt before the lock (a message's uid and header offset) is
// checked again under it before anything is written. Each update has one
// commit point, the write other readers trust:
//   new message       text and header appended first, then the index record
//   replaced message  new copy appended, then the index record pointed at it
//   header rewrite    the 76-byte fixed header written in place
//   kill              the Deleted bit written in place, then the index CRC
// A crash before the commit leaves only bytes no index record reaches; the
// next writer cuts a torn index record off the end of the .jdx.
//
// Internal routines return 1 for success and 0 for failure with apiError set;
// API slots return what the API defines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/api.h"
#include "src/jam/format.h"
#include "src/open_areas.h"

namespace jam {

enum JamFileKind { JHR = 0, JDT = 1, JDX = 2, JLR = 3 };
extern const char* const fileExtensions[4];  // ".jhr", ".jdt", ".jdx", ".jlr"

// Base path + extension + NUL must fit.
constexpr size_t NAME_BUFFER = 260;
// A message header whose subfields or text exceed these is taken as damaged:
// no writer comes near them, and reading stays bounded.
constexpr uint32_t MAX_SUBFIELD_BYTES = 1u << 20;
constexpr uint32_t MAX_TEXT_BYTES = 64u << 20;
// Largest file offset this code writes: other programs compare offsets as
// signed 32-bit values.
constexpr uint64_t MAX_FILE_END = 0x7FFFFFFFu;
// Highest API number handed out; above it sit the relative numbers.
constexpr uint32_t MAX_MESSAGE_NUMBER = 0xFFFFFFF0u;

struct JamMsgHandle;

// Per-area state hanging from AreaHandle::backendData. `header` is the base
// header as last read (at open and at every lock); messageCount and
// highMessage in the AreaHandle come from the .jdx length read with it.
struct JamAreaData {
  char* basePath;  // malloc'd
  int files[3];    // .jhr, .jdt, .jdx descriptors; -1 when closed
  JamBaseHeader header;
  int64_t indexLength;       // .jdx length when the header was last read
  uint32_t lastOpenedUid;    // identity of the last message opened: a kill by
  uint32_t lastOpenedOffset; // number checks that it still finds that header
  int16_t lockDepth;         // nesting of the byte-0 lock
  int16_t areaLockDepth;     // nesting of areaLock
  int16_t inUpdate;          // between beginUpdate and endUpdate
  int16_t headerChanged;     // the update changed something: endUpdate counts it
  JamMsgHandle* openMessages;
  AreaHandle* nextOpenArea;
};

// The JAM message handle.
struct JamMsgHandle : MsgHandle {
  uint16_t openMode;
  uint32_t msgNumber;     // API number; 0 for a new message not stored yet
  uint32_t uid;           // JAM message number; 0 for a new message not stored yet
  uint32_t headerOffset;  // where the header read at open sits; 0 for a new message
  JamMsgHeader header;    // its fixed part as read
  uint8_t* subfields;     // its subfields as read (malloc'd, may be null)
  // What a reader gets, built at open.
  XMSG view;
  char* control;           // kludge lines from the subfields, NUL-terminated; null if none
  uint32_t controlLength;  // bytes including the NUL; 0 when none
  char* tail;              // SEEN-BY and PATH lines that follow the stored text
  uint32_t tailLength;
  uint32_t textPosition;
  // A message being written: everything is kept until the text is complete
  // (or the handle is closed), then stored in one update.
  int16_t writing;
  int16_t stored;
  XMSG pendingHeader;
  char* pendingControl;  // malloc'd copy, NUL-terminated
  char* pendingText;     // malloc'd
  uint32_t pendingTextLength;
  uint32_t pendingCapacity;
  uint32_t pendingTotal;
  JamMsgHandle* nextOpen;
};

inline JamAreaData* areaData(AreaHandle* area) {
  return static_cast<JamAreaData*>(area->backendData);
}

// ---- io: positioned access and the records of an open area ----------------
// Exact transfers: 1 when every byte moved, else 0 (apiError untouched).
int readAt(int fd, uint64_t offset, void* buf, uint32_t count);
int writeAt(int fd, uint64_t offset, const void* buf, uint32_t count);
// Length of one of the area's files, or -1 with AERR_BAD_FILE.
int64_t fileLengthOf(AreaHandle* area, JamFileKind kind);
// The base header: refused reads (another program's lock) are retried as
// long as the lock itself is (BASE_LOCK_SECONDS), then AERR_SHARE; a short
// read or a wrong signature or a baseMsgNum of 0 is AERR_BAD_FILE.
int fetchBaseHeader(AreaHandle* area, JamBaseHeader* h);
int storeBaseHeader(AreaHandle* area, const JamBaseHeader& h);
// Index record at `position`: AERR_NO_ENTRY when the .jdx ends before it.
int fetchIndexRecord(AreaHandle* area, uint32_t position, JamIndexRecord* r);
int storeIndexRecord(AreaHandle* area, uint32_t position, const JamIndexRecord& r);
// The fixed part at `offset`: AERR_BAD_FILE unless it lies after the base
// header inside the .jhr, carries the signature and revision 1.
int fetchMsgHeader(AreaHandle* area, uint32_t offset, JamMsgHeader* h);
int storeMsgHeader(AreaHandle* area, uint32_t offset, const JamMsgHeader& h);
// The subfields of a live header (malloc'd into *out, null when there are
// none): AERR_BAD_FILE when they run past the .jhr, exceed
// MAX_SUBFIELD_BYTES or do not tile subfieldLen.
int fetchSubfields(AreaHandle* area, uint32_t offset, const JamMsgHeader& h, uint8_t** out);
// AERR_BAD_FILE unless the text lies inside the .jdt and within MAX_TEXT_BYTES.
int checkTextBounds(AreaHandle* area, const JamMsgHeader& h);
// Records in the .jdx (its length / 8), capped so that every number and uid
// stays representable.
uint32_t recordCount(const JamAreaData* jd, int64_t indexLength);
// The live message at `position`: its record, header offset and fixed part,
// with the Deleted bit and the bounds checked (AERR_NO_ENTRY for an empty
// record or a deleted message, AERR_BAD_FILE for damage).
int fetchLiveMessage(AreaHandle* area, uint32_t position, JamIndexRecord* r, JamMsgHeader* h);

// ---- area --------------------------------------------------------------------
// Opens a file of the base with the O_* `flags` (no O_CREAT), under its
// lower-case name, else its upper-case one; -1 with errno.
int openJamFile(const char* basePath, JamFileKind kind, int flags);
extern OpenAreaList openJamAreas;
extern const ApiTable jamApiTable;
int16_t areaClose(AreaHandle* area);
// Takes the header and the .jdx length into the area state.
void loadAreaState(AreaHandle* area, const JamBaseHeader& h, int64_t indexLength);

// ---- lock --------------------------------------------------------------------
int acquireBaseLock(AreaHandle* area);
void releaseBaseLock(AreaHandle* area);
// Locks, re-reads the base header and the .jdx length, and cuts a torn
// record off the end of the .jdx.
int beginUpdate(AreaHandle* area);
// Raises modCounter (and adjusts activeMsgs by `activeChange`) when the
// update changed the base, writes the base header back and unlocks.
int endUpdate(AreaHandle* area, int activeChange);
// endUpdate for an operation whose own result is `ok`; a failed operation
// keeps its own apiError.
int finishUpdate(AreaHandle* area, int ok, int activeChange);
int16_t areaLock(AreaHandle* area);
int16_t areaUnlock(AreaHandle* area);

// ---- xmsg: the header record a reader gets, and back -------------------------
// The local wall-clock time as Unix seconds (the fields, no time-zone
// arithmetic): how this system stores every JAM time stamp.
uint32_t jamNow();
// FTS-0001 / XMSG attribute bits <-> JAM attribute bits; bits without a
// counterpart are left out.
uint32_t jamAttributesOf(uint32_t xmsgAttributes);
uint32_t xmsgAttributesOf(uint32_t jamAttributes);
// The JAM bits that jamAttributesOf can produce.
uint32_t mappedJamAttributes();
// Unix seconds (wall-clock fields, no time-zone arithmetic) <-> DosStamp.
// Times before 1980 or after 2107 give a zero stamp; a zero or impossible
// stamp gives 0.
void unixToStamp(uint32_t seconds, DosStamp* stamp);
uint32_t stampToUnix(const DosStamp& stamp);
// "DD Mon YY  HH:MM:SS" of the time, or "" for 0; `buf` holds 20 bytes.
void unixToFtsDate(uint32_t seconds, char* buf);
// The written time of `x`: its stamp, with the seconds of its date text when
// that text names the same minute (a stamp keeps only even seconds); the date
// text alone when the stamp is zero.
uint32_t writtenTimeOf(const XMSG& x);
// Fills the handle's view, control and tail from its header and subfields.
int buildReaderView(JamMsgHandle* msg);
// The subfields of a new message: names, subject, addresses, the kludges of
// `control` in their order, then SEEN-BY and PATH taken off the end of the
// text (`*bodyLength` is cut to the text that stays). Sets subfieldLen,
// msgIdCrc and replyCrc of `h`. *out is malloc'd (null when empty).
int buildSubfields(const XMSG& x, const char* control, const char* text, uint32_t* bodyLength,
                   JamMsgHeader* h, uint8_t** out);
// The subfields of `old` with the sender, recipient, subject and addresses
// that changed between `was` and `now` replaced; every other subfield is
// kept as stored. *changed says whether anything differs.
int rebuildSubfields(const uint8_t* old, uint32_t oldLength, const XMSG& was, const XMSG& now,
                     uint8_t** out, uint32_t* outLength, int* changed);
// CRC for the index: of the RECEIVERNAME data, JAM_NO_CRC without one.
uint32_t recipientCrc(const uint8_t* subfields, uint32_t length);

// ---- read / write / kill ------------------------------------------------------
MsgHandle* msgOpen(AreaHandle* area, uint16_t mode, uint32_t number);
int16_t msgClose(MsgHandle* msg);
int32_t msgRead(MsgHandle* msg, XMSG* header, uint32_t textOffset, uint32_t textBytes, char* text,
                uint32_t controlBytes, char* control);
int16_t msgSeek(MsgHandle* msg, uint32_t textOffset);
uint32_t msgTell(MsgHandle* msg);
uint32_t msgTextLength(MsgHandle* msg);
uint32_t msgControlLength(MsgHandle* msg);
uint32_t numberToUid(AreaHandle* area, uint32_t n);
uint32_t uidToNumber(AreaHandle* area, uint32_t uid, uint16_t mode);
uint32_t highWaterGet(AreaHandle* area);
int16_t highWaterSet(AreaHandle* area, uint32_t n);
uint32_t nextUid(AreaHandle* area);
uint32_t msgHash(AreaHandle* area, uint32_t n);
// Opens message `number` (1-based) into `msg`: record, header, subfields
// and the reader's view.
int openStored(JamMsgHandle* msg, uint32_t number);
void releaseHandleData(JamMsgHandle* msg);

int16_t msgWrite(MsgHandle* msg, uint16_t append, XMSG* header, const char* text,
                 uint32_t textLength, uint32_t totalTextLength, uint32_t controlLength,
                 const char* control);
// Stores a message written through the handle and not stored yet.
int storePending(JamMsgHandle* msg);

int16_t msgKill(AreaHandle* area, uint32_t n);

}  // namespace jam
