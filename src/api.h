// The message API: the one door through which the tool touches message bases.
//
// Three storage formats sit behind one table of 18 operations: Squish bases,
// JAM bases and *.MSG directories. Every open area carries its own copy of
// its backend's table (`opTable`); callers always call through it:
//
//     AreaHandle* a = apiOpenArea("mail/general", AREA_MUST_EXIST, AREA_TYPE_SQUISH);
//     MsgHandle* m = a->opTable->msgOpen(a, ACCESS_READ, 1);
//
// Results: operations return a status (0 success, -1 failure), a pointer
// (null on failure) or a value (0 or 0xFFFFFFFF on failure, per operation) and
// set the process-wide `apiError`. Read `apiError` only after a failure.
// No exceptions are used anywhere in the library.
//
// Single-threaded: `apiError`, `apiFallbackZone`, `apiSharingOn` and the list
// of open Squish and JAM areas are process-wide and unguarded.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Area type flags (16-bit word given to apiOpenArea, apiDeleteArea,
// apiAreaExists). When several type bits are set, Squish wins, then JAM.
// Other bits are carried without effect (the tool sets 0x0100 on its
// personal area).
constexpr uint16_t AREA_TYPE_MSGDIR = 0x0001;
constexpr uint16_t AREA_TYPE_SQUISH = 0x0002;
constexpr uint16_t AREA_TYPE_JAM = 0x0004;
constexpr uint16_t AREA_TYPE_ECHO = 0x0080;

// Area open modes.
constexpr uint16_t AREA_MUST_EXIST = 0;
constexpr uint16_t AREA_MAKE_NEW = 1;
constexpr uint16_t AREA_OPEN_OR_MAKE = 2;

// Message open modes. ACCESS_CREATE with number 0 makes a new message at the
// end of the area; with number n it replaces message n.
constexpr uint16_t ACCESS_CREATE = 0;
constexpr uint16_t ACCESS_READ = 1;
constexpr uint16_t ACCESS_WRITE = 2;
constexpr uint16_t ACCESS_READWRITE = 3;

// Special message numbers accepted by msgOpen, relative to currentMessage.
constexpr uint32_t REL_CURRENT = 0xFFFFFFFFu;
constexpr uint32_t REL_PREVIOUS = 0xFFFFFFFEu;
constexpr uint32_t REL_NEXT = 0xFFFFFFFDu;

// uidToNumber modes: what to return when no message has exactly the uid.
constexpr uint16_t MATCH_EXACT = 0;  // 0
constexpr uint16_t MATCH_ABOVE = 1;  // first greater uid; messageCount when none
constexpr uint16_t MATCH_BELOW = 2;  // last smaller uid; 0 when none

// Attribute bits of XMSG::attributes. Bits 0-15 are the FTS-0001 attribute
// word; Squish stores all 32 bits.
constexpr uint32_t ATTR_PRIVATE = 0x00000001;
constexpr uint32_t ATTR_CRASH = 0x00000002;
constexpr uint32_t ATTR_RECEIVED = 0x00000004;
constexpr uint32_t ATTR_SENT = 0x00000008;
constexpr uint32_t ATTR_LOCAL = 0x00000100;
constexpr uint32_t ATTR_UID_IN_REPLIES = 0x00020000;

// Handle magic numbers ("MA" 01 02 and "MH" 02 03 read little-endian).
constexpr uint32_t AREA_MAGIC = 0x0201414D;
constexpr uint32_t MSG_MAGIC = 0x0302484D;

// ---------------------------------------------------------------------------
// apiError codes.
constexpr uint16_t AERR_NONE = 0;
constexpr uint16_t AERR_BAD_HANDLE = 1;     // null handle or wrong magic
constexpr uint16_t AERR_BAD_FILE = 2;       // failed/short read, inconsistent data on disk
constexpr uint16_t AERR_NO_MEMORY = 3;      // allocation failed
constexpr uint16_t AERR_NO_DISK_SPACE = 4;  // failed/short write
constexpr uint16_t AERR_NO_ENTRY = 5;       // no such message, file or area
constexpr uint16_t AERR_BAD_ARGUMENT = 6;   // missing argument, handle not in its list
constexpr uint16_t AERR_OPEN_MESSAGES = 7;  // areaClose with messages open
constexpr uint16_t AERR_NO_LOCK = 8;        // operation needs a lock not held
constexpr uint16_t AERR_SHARE = 9;          // lock not obtainable, locked region, being replaced
constexpr uint16_t AERR_ACCESS = 10;        // operation not allowed in the open mode
constexpr uint16_t AERR_BAD_MESSAGE = 11;   // Squish frame is not a message
constexpr uint16_t AERR_TOO_BIG = 12;       // in-place rewrite needs more room

// Name of an AERR_* code ("AERR_NO_ENTRY"), for diagnostics and tests.
const char* apiErrorName(uint16_t code);

// ---------------------------------------------------------------------------
// Records.

// FidoNet address zone:net/node.point.
struct FidoAddress {
  uint16_t zone;
  uint16_t net;
  uint16_t node;
  uint16_t point;
};
static_assert(sizeof(FidoAddress) == 8);

// DOS file date and time: dosDate bits 0-4 day, 5-8 month, 9-15 years since
// 1980; dosTime bits 0-4 seconds/2, 5-10 minutes, 11-15 hours.
struct DosStamp {
  uint16_t dosDate;
  uint16_t dosTime;
};
static_assert(sizeof(DosStamp) == 4);

// The message header record handed to msgRead and msgWrite. Packed to exactly
// the 238-byte layout shared with Squish frames; the on-disk form is always
// encoded field by field (see src/squish/format.h), never copied from memory.
#pragma pack(push, 1)
struct XMSG {
  uint32_t attributes;
  char senderName[36];
  char recipientName[36];
  char subjectLine[72];
  FidoAddress originAddr;
  FidoAddress destAddr;
  DosStamp writtenStamp;
  DosStamp arrivedStamp;
  int16_t spareWord;
  uint32_t answersUid;
  uint32_t answerUids[10];  // *.MSG: [6] cost, [7] times read; Squish: [9] own uid
  char dateText[20];        // FTS-0001 date, NUL-terminated; empty when absent
};
#pragma pack(pop)

constexpr size_t XMSG_SIZE = 238;
static_assert(sizeof(XMSG) == XMSG_SIZE);
static_assert(offsetof(XMSG, attributes) == 0);
static_assert(offsetof(XMSG, senderName) == 4);
static_assert(offsetof(XMSG, recipientName) == 40);
static_assert(offsetof(XMSG, subjectLine) == 76);
static_assert(offsetof(XMSG, originAddr) == 148);
static_assert(offsetof(XMSG, destAddr) == 156);
static_assert(offsetof(XMSG, writtenStamp) == 164);
static_assert(offsetof(XMSG, arrivedStamp) == 168);
static_assert(offsetof(XMSG, spareWord) == 172);
static_assert(offsetof(XMSG, answersUid) == 174);
static_assert(offsetof(XMSG, answerUids) == 178);
static_assert(offsetof(XMSG, dateText) == 218);

struct ApiTable;

// One per open area; allocated by the backend's open, freed by areaClose.
struct AreaHandle {
  uint32_t magic;           // AREA_MAGIC while open, 0 once closed
  uint16_t handleSize;      // sizeof(AreaHandle)
  uint16_t areaType;        // Squish, JAM: type flags without 0x0080; *.MSG: 0
  uint32_t messageCount;    // messages are numbered 1..messageCount
  uint32_t currentMessage;  // number most recently opened
  uint32_t highMessage;     // Squish, JAM: = messageCount; *.MSG: highest file number
  uint32_t highWater;       // uid of the high-water message
  uint16_t headerSize;      // XMSG_SIZE
  uint8_t lockFlag;         // never set by this system
  uint8_t echoFlag;         // 1 when opened with AREA_TYPE_ECHO
  ApiTable* opTable;        // the area's own copy of its backend's table
  void* backendData;        // SquishAreaData, JamAreaData or MsgDirAreaData
};

// Every backend's message handle begins with these two fields (backends
// derive their handle from it).
struct MsgHandle {
  AreaHandle* area;
  uint32_t magic;  // MSG_MAGIC while open, 0 once closed
};

// The 18 operations, in slot order. Status results are 0 / -1; counts,
// positions, numbers and uids are u32.
struct ApiTable {
  int16_t (*areaClose)(AreaHandle* area);
  MsgHandle* (*msgOpen)(AreaHandle* area, uint16_t mode, uint32_t number);
  int16_t (*msgClose)(MsgHandle* msg);
  // Text bytes read, or -1. Null header / zero counts / null buffers mean
  // "not wanted". The *.MSG backend adds a NUL after text and control it
  // delivers (buffers must hold the wanted bytes plus one); Squish and JAM
  // add none.
  int32_t (*msgRead)(MsgHandle* msg, XMSG* header, uint32_t textOffset, uint32_t textBytes,
                     char* text, uint32_t controlBytes, char* control);
  // append 0 writes from the start (header, control, text); append 1 adds
  // text after what was written. The header may be changed in place (Squish
  // stores the message's own uid in it).
  int16_t (*msgWrite)(MsgHandle* msg, uint16_t append, XMSG* header, const char* text,
                      uint32_t textLength, uint32_t totalTextLength, uint32_t controlLength,
                      const char* control);
  int16_t (*msgKill)(AreaHandle* area, uint32_t number);
  int16_t (*areaLock)(AreaHandle* area);
  int16_t (*areaUnlock)(AreaHandle* area);
  int16_t (*msgSeek)(MsgHandle* msg, uint32_t textOffset);
  uint32_t (*msgTell)(MsgHandle* msg);
  uint32_t (*numberToUid)(AreaHandle* area, uint32_t number);
  uint32_t (*uidToNumber)(AreaHandle* area, uint32_t uid, uint16_t mode);
  uint32_t (*highWaterGet)(AreaHandle* area);
  int16_t (*highWaterSet)(AreaHandle* area, uint32_t number);
  uint32_t (*msgTextLength)(MsgHandle* msg);
  uint32_t (*msgControlLength)(MsgHandle* msg);
  uint32_t (*nextUid)(AreaHandle* area);
  uint32_t (*msgHash)(AreaHandle* area, uint32_t number);
};

// Parameter record of apiInit: five u16 in order.
struct ApiInitInfo {
  uint16_t requestedVersion;  // in
  uint16_t defaultZone;       // in
  uint16_t haveShare;         // out
  uint16_t apiVersion;        // out
  uint16_t apiSubVersion;     // out
};

// ---------------------------------------------------------------------------
// Process-wide state (zero-initialised).
extern uint16_t apiError;         // last error code
extern uint16_t apiFallbackZone;  // zone given to apiInit
extern uint16_t apiSharingOn;     // 1 after apiInit; Squish unlocks only when set

// Records the version and fallback zone, turns sharing on and registers the
// exit-time close of every Squish and JAM area still open. Always returns 0.
int16_t apiInit(ApiInitInfo* info);
// Closes every Squish and JAM area still open. Always returns 0.
int16_t apiShutdown();

// Handle checks: 0 when valid; otherwise AERR_BAD_HANDLE and 1.
int16_t validateArea(const AreaHandle* area);
int16_t validateMsg(const MsgHandle* msg);

// Area entry points; they dispatch on the type flags: Squish, JAM, *.MSG.
// Neither type bit: null / 0, apiError untouched.
AreaHandle* apiOpenArea(const char* name, uint16_t mode, uint16_t type);
int apiDeleteArea(const char* name, uint16_t type);

// Kills the messages with the given uids, `count` of them, in an open area:
// in a Squish base as one update (one lock, one index compaction, one
// commit), which a caller holding areaLock makes without letting the lock go;
// elsewhere one msgKill each. `killed` (may be null) receives 1 for each
// message killed, 0 for one left where it was (not there, or refused). 0 when
// every one was killed, else -1 with the first failure in apiError.
int16_t apiKillMessages(AreaHandle* area, const uint32_t* uids, uint32_t count, uint8_t* killed);
int16_t apiAreaExists(uint16_t type, const char* name);
