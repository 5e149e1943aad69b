// Internals of the Squish backend, shared by its files in src/squish:
//   format   records                      io       descriptor codecs, accessors
//   area     open, create, close, delete  lock     base lock, updates, areaLock
//   idx      index manager, msgHash       read     message open/read, numbering
//   msg      creation, numbering          write    msgWrite, frame allocation
//   help     frame linking helpers        kill     msgKill, purge, bookkeeping
//   intent   the pending change           replace  replacing a message
// The name hash (src/name_hash.h) is shared with the other formats, the
// byte-0 lock's nesting and the open modes (src/base_lock.h,
// src/open_areas.h) with JAM.
//
// Internal routines return 1 for success and 0 for failure with apiError set
// (unless a routine says otherwise); API slots return what the API defines.
// Everything that changes the base's counters or frame chains runs between
// beginUpdate and endUpdate, which re-read the base header after taking the
// byte-0 lock and write it back before releasing it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/api.h"
#include "src/open_areas.h"
#include "src/squish/format.h"

namespace squish {

struct SquishIndex;

// Per-area state hanging from AreaHandle::backendData. The header fields are
// copies of the base header as last read (at open and at every beginUpdate);
// messageCount, highMessage and highWater live in the AreaHandle.
struct SquishAreaData {
  uint16_t headerLength;
  uint16_t frameHeaderLength;
  uint32_t maxMessages;
  uint16_t retentionParam;
  uint16_t skipCount;  // low 16 bits of the header's skipCount
  uint32_t uidNext;
  uint32_t foFirst;
  uint32_t foLast;
  uint32_t firstFreeOffset;
  uint32_t lastFreeOffset;
  uint32_t endOfData;
  uint32_t foNextMsg;     // frame of currentMessage + 1 (0: none or unknown)
  uint32_t foPrevMsg;     // frame of currentMessage - 1 (0: none or unknown)
  uint32_t foCurrentMsg;  // frame of currentMessage (0: none)
  uint32_t uidCurrentMsg; // uid of currentMessage (0: none or not known)
  int64_t sqdLength;      // length of the .sqd as last seen (frames must end inside it)
  int16_t changePending;  // a pending change on disk could not be finished: keep its header
  int16_t fHaveExclusive;
  int16_t updateLockDepth;
  int16_t areaLockDepth;
  int sqdFile;  // -1 when closed
  int sqiFile;  // -1 when closed
  AreaHandle* nextOpenArea;
  MsgHandle* openMessages;  // newest first, linked through SquishMsgHandle::nextOpen
  SquishIndex* index;
};

// One block of consecutive index entries, decoded to host form.
struct IndexSegment {
  uint32_t dwUsed;
  uint32_t dwMax;
  SquishIndexEntry* entries;
};

constexpr uint16_t ID_HIDX = 0x9FEE;
constexpr uint32_t SEGMENT_MAX_ENTRIES = 0xAAAAAAA;
constexpr uint32_t INDEX_SLACK_ENTRIES = 256;
constexpr uint32_t INDEX_GROWTH_ENTRIES = 256;
constexpr uint32_t INDEX_EXTEND_ENTRIES = 64;
constexpr uint32_t INDEX_BATCH_ENTRIES = 2730;
constexpr uint32_t INDEX_SHIFT_BUFFER = 32768;
constexpr uint32_t MAX_SQUISH_MESSAGES = 1000000;
// Largest data file this code builds: offsets are compared as signed 32-bit
// values by every program that shares the base.
constexpr uint64_t MAX_DATA_END = 0x7FFFFFFFu;
// Base path + ".sqd" + NUL must fit a 120-byte name buffer.
constexpr size_t MAX_BASE_PATH = 115;

struct SquishIndex {
  uint16_t id;  // ID_HIDX while valid
  AreaHandle* area;
  int32_t capacity;   // entries the .sqi holds (meaningful while loaded)
  int32_t firstDirty; // -1 when none
  int32_t lastDirty;  // -1 when none
  int32_t loadDepth;
  int32_t segmentCount;
  IndexSegment* segments;
};

// The Squish message handle.
struct SquishMsgHandle : MsgHandle {
  uint32_t textPosition;
  uint32_t msgNumber;
  uint32_t foRead;
  SquishFrameHeader readFrame;
  uint32_t foWrite;
  SquishFrameHeader writeFrame;
  uint32_t msgUid;
  uint32_t textWritten;
  uint16_t openMode;
  uint16_t hasWritten;
  SquishMsgHandle* nextOpen;
};

inline SquishAreaData* areaData(AreaHandle* area) {
  return static_cast<SquishAreaData*>(area->backendData);
}

// ---- io: descriptor codecs (1/0, apiError untouched) and accessors --------
int readBaseHeader(int fd, SquishBaseHeader* h);
int writeBaseHeader(int fd, const SquishBaseHeader& h);
int readFrameHeader(int fd, SquishFrameHeader* f);
int writeFrameHeader(int fd, const SquishFrameHeader& f);
int readMessageHeader(int fd, XMSG* m);
int writeMessageHeader(int fd, const XMSG& m);
int fetchBaseHeader(AreaHandle* area, SquishBaseHeader* h);
int storeBaseHeader(AreaHandle* area, const SquishBaseHeader& h);
int fetchFrameHeader(AreaHandle* area, uint32_t fo, SquishFrameHeader* f);
int storeFrameHeader(AreaHandle* area, uint32_t fo, const SquishFrameHeader& f);
// The validity rules for a base header read at open; 1 when acceptable.
int baseHeaderValid(const SquishBaseHeader& h);

// ---- area ------------------------------------------------------------------
extern OpenAreaList openSquishAreas;
int16_t areaClose(AreaHandle* area);
void loadAreaState(AreaHandle* area, const SquishBaseHeader& h);
SquishBaseHeader buildBaseHeader(AreaHandle* area);
void resetPosition(AreaHandle* area);
extern const ApiTable squishApiTable;

// ---- lock ------------------------------------------------------------------
int acquireBaseLock(AreaHandle* area);
int releaseBaseLock(AreaHandle* area);
// Run at open when the base header carries a pending change: a writer that
// died in the middle of a kill or a reuse left it, and a reader would meet
// its half-done links and index. Takes the lock only when it is free at
// once, finishes or undoes the change as the next writer would, and lets
// go. 1 when nothing was left pending by this call.
int finishCutShortUpdate(AreaHandle* area);
int beginUpdate(AreaHandle* area);
int endUpdate(AreaHandle* area);
// endUpdate for an operation whose own result is `ok`: the header is written
// back either way; 1 only when both succeeded. A failed operation keeps its
// own apiError rather than the write-back's.
int finishUpdate(AreaHandle* area, int ok);
int16_t areaLock(AreaHandle* area);
int16_t areaUnlock(AreaHandle* area);

// ---- idx -------------------------------------------------------------------
SquishIndex* indexOpen(AreaHandle* area);
int indexClose(SquishIndex* ix);
int indexLoad(SquishIndex* ix);
int indexRelease(SquishIndex* ix);
int indexDiscard(SquishIndex* ix);
int indexGet(SquishIndex* ix, uint32_t n, SquishIndexEntry* e);
int indexPut(SquishIndex* ix, uint32_t n, const SquishIndexEntry& e);
int indexRemove(SquishIndex* ix, uint32_t n);
// While loaded: the held entries read again from the file (after a batch of
// kills compacted it). 1 when not loaded.
int indexReloadHeld(SquishIndex* ix);
int64_t indexSize(SquishIndex* ix);
int readIndexEntries(int fd, SquishIndexEntry* entries, uint32_t count);
int writeIndexEntries(int fd, const SquishIndexEntry* entries, uint32_t count);
uint32_t msgHash(AreaHandle* area, uint32_t n);
// One count per read or write that readIndexEntries / writeIndexEntries
// issue (a batch each); lets the tests see how the index is moved.
extern uint32_t indexTransferCount;

// ---- intent: the pending change kept in the base header ------------------
constexpr uint16_t CHANGE_KILL = 1;
constexpr uint16_t CHANGE_REUSE = 2;
constexpr uint16_t CHANGE_REPLACE = 3;
constexpr uint16_t CHANGE_REHASH = 4;
constexpr uint16_t CHANGE_KILLS = 5;
// Kills a batch record carries itself; a larger batch keeps its list in a
// journal in the data file at endOfData.
constexpr uint32_t KILLS_INLINE = 10;
// CHANGE_KILL: a kill of message `number` (uid `uid`) in frame `frame` of
// `frameLength`, between `prev` and `next` in the message chain (written by
// earlier versions; finished as a batch of one).
// CHANGE_KILLS: `count` messages killed in one update, the first of them
// message `number`; their frames and uids in message order in `inlineKills`
// or, when more than KILLS_INLINE, in the journal (checksum `journalSum`).
// Carried forward when cut short.
// CHANGE_REUSE: a new message `number` (uid `uid`) put into the free frame
// `frame` of `frameLength`, taken from between `prev` and `next` of the free
// chain; undone when cut short.
// CHANGE_REPLACE: message `number` (uid `uid`), stored in `frame` (its
// header: `prev`, `next`, `frameLength`, `messageLength`, `controlLength`;
// its index hash `nameHash`), moved to the new body in `newFrame`: a free
// frame of `newFrameLength` taken from between `newPrev` and `newNext` of the
// free chain, or a new frame at endOfData. Undone when cut short.
// CHANGE_REHASH: the header record of message `number` (uid `uid`) in
// `frame` rewritten in place; its index hash is taken again from the frame.
struct KilledMessage {
  uint32_t frame;
  uint32_t uid;
};
struct PendingChange {
  uint16_t kind;
  uint32_t number;
  uint32_t frame;
  uint32_t uid;
  uint32_t prev;
  uint32_t next;
  uint32_t frameLength;
  uint32_t messageLength = 0;
  uint32_t controlLength = 0;
  uint32_t nameHash = 0;
  uint32_t newFrame = 0;
  uint32_t newPrev = 0;
  uint32_t newNext = 0;
  uint32_t newFrameLength = 0;
  uint32_t count = 0;
  uint32_t journalSum = 0;
  KilledMessage inlineKills[KILLS_INLINE] = {};
};
// Puts `c` into the reserved tail of `h`, sealed with a checksum over `h`.
void putPendingChange(SquishBaseHeader* h, const PendingChange& c);
// 1 when `h` carries a pending change sealed for exactly this header.
int takePendingChange(const SquishBaseHeader& h, PendingChange* c);
// Finishes the change pending in the base header on disk, if any, and
// commits it (kill.cc). 1 when there was none or it is done.
int finishPendingChange(AreaHandle* area);
// FNV-1a over a batch's journal.
uint32_t journalChecksum(const uint8_t* bytes, size_t size);
// Writes the base header as committed (`h`, built by the caller) carrying
// `c`: the first write of a change that touches reachable data.
int recordPendingChange(AreaHandle* area, SquishBaseHeader h, const PendingChange& c);
// After a write failed in the middle of a recorded change: the change is
// settled from the files at once, as the next writer would; when even that
// fails the record stays on disk for the next writer. Keeps apiError.
void settleFailedChange(AreaHandle* area);
// A replacement cut short (replace.cc) and a header rewrite cut short
// (write.cc): whether a record fits the base as its header says, and the
// step that settles it and commits.
bool replaceFits(AreaHandle* area, const PendingChange& c);
int undoReplace(AreaHandle* area, const PendingChange& c);
bool rehashFits(AreaHandle* area, const PendingChange& c);
int redoHash(AreaHandle* area, const PendingChange& c);

// ---- read ------------------------------------------------------------------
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
uint32_t frameOfMessage(AreaHandle* area, uint32_t n);
// Index entry n, which must name a frame: 0 with AERR_BAD_FILE (unless the
// index manager set another error) when it cannot be read, with `frameless`
// when it names no frame.
int indexEntryWithFrame(AreaHandle* area, uint32_t n, SquishIndexEntry* e, uint16_t frameless);
int openExisting(SquishMsgHandle* msg, uint32_t n);
int checkFrameForRead(AreaHandle* area, const SquishFrameHeader& f);
// The number of the message with `uid` under the current count (binary
// search through indexGet, which needs no load), 0 when it is not there.
uint32_t findUid(AreaHandle* area, uint32_t uid, SquishIndexEntry* e);
// Re-reads the base header outside an update, for a reader that met a frame
// or link beyond the endOfData it knew: another program may have appended.
// 1 when the header was read and taken.
int refreshForReader(AreaHandle* area);
// After another program changed the base: the cached neighbour frames are
// "not known". The current number and its uid stay: they are the caller's
// view, which a kill by number checks against.
void dropCachedFrames(AreaHandle* area);

// ---- write / help ----------------------------------------------------------
int16_t msgWrite(MsgHandle* msg, uint16_t append, XMSG* header, const char* text,
                 uint32_t textLength, uint32_t totalTextLength, uint32_t controlLength,
                 const char* control);
int prepareWrite(SquishMsgHandle* msg, uint32_t totalTextLength, uint32_t controlLength);
// The first write of a new message: number, uid, frame, body, index entry
// and links in one update (write.cc).
int createAtFirstWrite(SquishMsgHandle* msg, XMSG* header, const char* text, uint32_t textLength,
                       uint32_t totalTextLength, uint32_t controlLength, const char* control);
int findFreeFrame(AreaHandle* area, uint32_t dwTotal, uint32_t* fo, SquishFrameHeader* f);
int unlinkFreeFrame(AreaHandle* area, uint32_t fo, const SquishFrameHeader& f);
int appendFrame(AreaHandle* area, uint32_t dwTotal, uint32_t* fo);
int freeFrame(AreaHandle* area, uint32_t fo, const SquishFrameHeader& f);
int setFrameNext(AreaHandle* area, uint32_t fo, uint32_t value);
int setFramePrev(AreaHandle* area, uint32_t fo, uint32_t value);
int updateIndexEntry(SquishMsgHandle* msg, const XMSG& header);
// The first write of a message opened to replace message msgNumber: the new
// body in a frame of its own, then the old one freed, in one update
// (replace.cc).
int replaceAtFirstWrite(SquishMsgHandle* msg, XMSG* header, const char* text,
                        uint32_t textLength, uint32_t totalTextLength, uint32_t controlLength,
                        const char* control);
// Finds this handle's message under the lock: entry msgNumber while it still
// holds our uid, else wherever that uid is now (another writer renumbered the
// messages); msgNumber follows it. Its entry must still name `fo`, the frame
// this handle works on. Anything else means another program killed,
// replaced or reused it: AERR_SHARE, nothing written.
int locateOwnMessage(SquishMsgHandle* msg, uint32_t fo);
// The frame still holds the message this handle opened: a stored message
// whose own header record, when it carries a uid, carries ours. A rewrite
// also needs the frame header it captured at open (`expected`).
int frameStillOurs(SquishMsgHandle* msg, uint32_t fo, const SquishFrameHeader* expected);
// Header record, control information (first write only) and text into the
// handle's frame.
int writeBody(SquishMsgHandle* msg, uint16_t append, XMSG* header, const char* text,
              uint32_t textLength, uint32_t controlLength, const char* control);
// The index hash of a header record: its to-name, and the received bit.
uint32_t headerHash(const XMSG& header);

// ---- msg / kill --------------------------------------------------------------
int createMessage(SquishMsgHandle* msg, uint32_t n);
int purgeOverflow(AreaHandle* area);
int16_t msgKill(AreaHandle* area, uint32_t n);
// The messages with `uids` killed in one update (apiKillMessages).
int16_t killMessages(AreaHandle* area, const uint32_t* uids, uint32_t count, uint8_t* killed);

}  // namespace squish

// Message limits of a base; not in the operation table. -1 (0xFFFFFFFF)
// leaves a value unchanged. 0 on success, -1 on failure.
int16_t setAreaLimits(AreaHandle* area, uint32_t maxMessages, uint32_t skipCount,
                      uint32_t retentionParam);
int16_t getAreaLimits(AreaHandle* area, uint32_t* maxMessages, uint32_t* skipCount,
                      uint32_t* retentionParam);
