// JAM on-disk records, the subfield walk and the JAM CRC.
//
// A JAM base is four files sharing one base path (extensions in lower case
// as written on Unix-like systems; the upper-case names are found too):
//   base.jhr  base header (1024 bytes), then message headers with subfields
//   base.jdt  message texts, back to back
//   base.jdx  index: one 8-byte record per message number
//   base.jlr  last-read records, 16 bytes each
// Every integer is little-endian; no record has padding. Records are encoded
// field by field into a buffer of their exact size and moved with one read
// or write. The sizes and offsets are shared with other mail programs: never
// change them.
//
// JamBaseHeader, 1024 bytes at offset 0 of the .jhr:
//     0 4 signature "JAM" NUL   4 u32 dateCreated   8 u32 modCounter
//    12 u32 activeMsgs         16 u32 passwordCrc  20 u32 baseMsgNum
//    24 1000 reserved
// JamMsgHeader, 76 bytes at the offset its index record gives, followed
// directly by subfieldLen bytes of subfields:
//     0 4 signature   4 u16 revision (1)   6 u16 reservedWord   8 u32 subfieldLen
//    12 u32 timesRead  16 u32 msgIdCrc  20 u32 replyCrc  24 u32 replyTo
//    28 u32 reply1st   32 u32 replyNext 36 u32 dateWritten  40 u32 dateReceived
//    44 u32 dateProcessed  48 u32 messageNumber  52 u32 attribute
//    56 u32 attribute2  60 u32 textOffset  64 u32 textLength
//    68 u32 passwordCrc 72 u32 cost
// Subfield: 0 u16 loId, 2 u16 hiId, 4 u32 datLen, 8 datLen bytes of data (no
// terminator). Subfields follow each other until subfieldLen bytes are used.
// JamIndexRecord, 8 bytes; record k is message number baseMsgNum + k:
//     0 u32 toCrc (CRC of the recipient; JAM_NO_CRC without one)
//     4 u32 headerOffset      both 0xFFFFFFFF: no message has that number
// JamLastRead, 16 bytes: 0 u32 userCrc, 4 u32 userId, 8 u32 lastReadMsg,
//    12 u32 highReadMsg; userCrc and userId both 0xFFFFFFFF: a deleted record.
//
// Worked example: the index record 8F CA FC 54 00 04 00 00 is toCrc
// 0x54FCCA8F ("John Doe") with its header at 1024, the first byte after the
// base header; in a new base that is message number 1 (baseMsgNum 1).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t JAM_BASE_HEADER_SIZE = 1024;
constexpr size_t JAM_MSG_HEADER_SIZE = 76;
constexpr size_t JAM_SUBFIELD_HEAD_SIZE = 8;
constexpr size_t JAM_INDEX_RECORD_SIZE = 8;
constexpr size_t JAM_LASTREAD_SIZE = 16;
constexpr size_t JAM_RESERVED_SIZE = 1000;

constexpr uint32_t JAM_SIGNATURE = 0x004D414Au;  // bytes 4A 41 4D 00
constexpr uint16_t JAM_REVISION = 1;
constexpr uint32_t JAM_NO_CRC = 0xFFFFFFFFu;     // CRC of "": no name, no password
constexpr uint32_t JAM_EMPTY = 0xFFFFFFFFu;      // both fields of an empty index record

// Attribute bits of JamMsgHeader::attribute. They are not the FTS-0001 bits.
constexpr uint32_t JAM_ATTR_LOCAL = 0x00000001u;
constexpr uint32_t JAM_ATTR_INTRANSIT = 0x00000002u;
constexpr uint32_t JAM_ATTR_PRIVATE = 0x00000004u;
constexpr uint32_t JAM_ATTR_READ = 0x00000008u;
constexpr uint32_t JAM_ATTR_SENT = 0x00000010u;
constexpr uint32_t JAM_ATTR_KILLSENT = 0x00000020u;
constexpr uint32_t JAM_ATTR_ARCHIVESENT = 0x00000040u;
constexpr uint32_t JAM_ATTR_HOLD = 0x00000080u;
constexpr uint32_t JAM_ATTR_CRASH = 0x00000100u;
constexpr uint32_t JAM_ATTR_IMMEDIATE = 0x00000200u;
constexpr uint32_t JAM_ATTR_DIRECT = 0x00000400u;
constexpr uint32_t JAM_ATTR_GATE = 0x00000800u;
constexpr uint32_t JAM_ATTR_FILEREQUEST = 0x00001000u;
constexpr uint32_t JAM_ATTR_FILEATTACH = 0x00002000u;
constexpr uint32_t JAM_ATTR_TRUNCFILE = 0x00004000u;
constexpr uint32_t JAM_ATTR_KILLFILE = 0x00008000u;
constexpr uint32_t JAM_ATTR_RECEIPTREQ = 0x00010000u;
constexpr uint32_t JAM_ATTR_CONFIRMREQ = 0x00020000u;
constexpr uint32_t JAM_ATTR_ORPHAN = 0x00040000u;
constexpr uint32_t JAM_ATTR_ENCRYPT = 0x00080000u;
constexpr uint32_t JAM_ATTR_COMPRESS = 0x00100000u;
constexpr uint32_t JAM_ATTR_ESCAPED = 0x00200000u;
constexpr uint32_t JAM_ATTR_FORCEPICKUP = 0x00400000u;
constexpr uint32_t JAM_ATTR_TYPELOCAL = 0x00800000u;
constexpr uint32_t JAM_ATTR_TYPEECHO = 0x01000000u;
constexpr uint32_t JAM_ATTR_TYPENET = 0x02000000u;
constexpr uint32_t JAM_ATTR_NODISPLAY = 0x20000000u;
constexpr uint32_t JAM_ATTR_LOCKED = 0x40000000u;
constexpr uint32_t JAM_ATTR_DELETED = 0x80000000u;

// Subfield ids (loId).
constexpr uint16_t JAM_SF_OADDRESS = 0;
constexpr uint16_t JAM_SF_DADDRESS = 1;
constexpr uint16_t JAM_SF_SENDERNAME = 2;
constexpr uint16_t JAM_SF_RECEIVERNAME = 3;
constexpr uint16_t JAM_SF_MSGID = 4;
constexpr uint16_t JAM_SF_REPLYID = 5;
constexpr uint16_t JAM_SF_SUBJECT = 6;
constexpr uint16_t JAM_SF_PID = 7;
constexpr uint16_t JAM_SF_TRACE = 8;
constexpr uint16_t JAM_SF_ENCLOSEDFILE = 9;
constexpr uint16_t JAM_SF_ENCLOSEDFILEWALIAS = 10;
constexpr uint16_t JAM_SF_ENCLOSEDFREQ = 11;
constexpr uint16_t JAM_SF_ENCLOSEDFILEWCARD = 12;
constexpr uint16_t JAM_SF_ENCLOSEDINDIRECTFILE = 13;
constexpr uint16_t JAM_SF_EMBINDAT = 1000;
constexpr uint16_t JAM_SF_FTSKLUDGE = 2000;
constexpr uint16_t JAM_SF_SEENBY2D = 2001;
constexpr uint16_t JAM_SF_PATH2D = 2002;
constexpr uint16_t JAM_SF_FLAGS = 2003;
constexpr uint16_t JAM_SF_TZUTCINFO = 2004;

struct JamBaseHeader {
  uint32_t signature;
  uint32_t dateCreated;
  uint32_t modCounter;
  uint32_t activeMsgs;
  uint32_t passwordCrc;
  uint32_t baseMsgNum;
  uint8_t reserved[JAM_RESERVED_SIZE];  // kept as read, written back unchanged
};

struct JamMsgHeader {
  uint32_t signature;
  uint16_t revision;
  uint16_t reservedWord;
  uint32_t subfieldLen;
  uint32_t timesRead;
  uint32_t msgIdCrc;
  uint32_t replyCrc;
  uint32_t replyTo;
  uint32_t reply1st;
  uint32_t replyNext;
  uint32_t dateWritten;
  uint32_t dateReceived;
  uint32_t dateProcessed;
  uint32_t messageNumber;
  uint32_t attribute;
  uint32_t attribute2;
  uint32_t textOffset;
  uint32_t textLength;
  uint32_t passwordCrc;
  uint32_t cost;
};

struct JamIndexRecord {
  uint32_t toCrc;
  uint32_t headerOffset;
};

struct JamLastRead {
  uint32_t userCrc;
  uint32_t userId;
  uint32_t lastReadMsg;
  uint32_t highReadMsg;
};

// One subfield inside a buffer of subfields; `data` points into that buffer.
struct JamSubfield {
  uint16_t loId;
  uint16_t hiId;
  uint32_t datLen;
  const uint8_t* data;
};

// Buffer codecs: encode writes exactly the record's size into `out`; decode
// reads exactly that many bytes from `in`.
void encodeJamBaseHeader(const JamBaseHeader& h, uint8_t out[JAM_BASE_HEADER_SIZE]);
void decodeJamBaseHeader(const uint8_t in[JAM_BASE_HEADER_SIZE], JamBaseHeader* h);
void encodeJamMsgHeader(const JamMsgHeader& h, uint8_t out[JAM_MSG_HEADER_SIZE]);
void decodeJamMsgHeader(const uint8_t in[JAM_MSG_HEADER_SIZE], JamMsgHeader* h);
void encodeJamIndexRecord(const JamIndexRecord& r, uint8_t out[JAM_INDEX_RECORD_SIZE]);
void decodeJamIndexRecord(const uint8_t in[JAM_INDEX_RECORD_SIZE], JamIndexRecord* r);
void encodeJamLastRead(const JamLastRead& r, uint8_t out[JAM_LASTREAD_SIZE]);
void decodeJamLastRead(const uint8_t in[JAM_LASTREAD_SIZE], JamLastRead* r);

// Writes the 8-byte head of a subfield and its data at `out`; returns the
// position after it (JAM_SUBFIELD_HEAD_SIZE + datLen bytes on).
uint8_t* putJamSubfield(uint8_t* out, uint16_t loId, const void* data, uint32_t datLen);

// Steps through a buffer of `length` subfield bytes. Returns 1 with `*sf`
// filled and `*pos` moved past it, 0 at the end (pos == length), and -1 when
// the subfield at `pos` does not fit the buffer (a damaged header).
int nextJamSubfield(const uint8_t* buf, uint32_t length, uint32_t* pos, JamSubfield* sf);

// The header of a freshly created base: signature, dateCreated `now`,
// passwordCrc JAM_NO_CRC, baseMsgNum 1, everything else 0.
JamBaseHeader newJamBaseHeader(uint32_t now);

// An index record is empty when it names no header.
inline bool jamRecordEmpty(const JamIndexRecord& r) { return r.headerOffset == JAM_EMPTY; }

// The JAM CRC-32 (reflected polynomial 0xEDB88320, start 0xFFFFFFFF, no final
// XOR) of `length` bytes with A..Z folded to a..z; no other byte changes.
// jamCrc("John Doe") == 0x54FCCA8F, jamCrc("") == 0xFFFFFFFF.
uint32_t jamCrc(const void* bytes, size_t length);
uint32_t jamCrcString(const char* text);
