// *.MSG message files: the 190-byte FTS-0001 header and its conversion to and
// from XMSG.
//
// A *.MSG area is a directory of files named "<number>.msg", one message per
// file. Every file starts with this header (integers little-endian, strings
// NUL-padded); the message text follows at offset 190, kludge lines first
// (SOH "MSGID: ..." CR, "AREA:TAG" CR), normally ending with a NUL. The layout
// is shared with other mail programs: never change it.
//
//     0 char[36] fromUserName      36 char[36] toUserName
//    72 char[72] subjectLine      144 char[20] dateTime ("01 Jan 03  12:34:56")
//   164 u16 timesRead            166 u16 destNode      168 u16 origNode
//   170 u16 cost                 172 u16 origNet       174 u16 destNet
//   176 u16 u16 writtenStamp     180 u16 u16 arrivedStamp (dosDate, dosTime)
//   184 u16 answersUid           186 u16 attribute     188 u16 nextReply
//   190 text
//
// Zones and points have no place in the header. Zones come from the fallback
// zone and the INTL kludge, points from FMPT and TOPT; the origin point also
// travels as the "point pair": timesRead = point, cost = its 16-bit
// complement (point 7 gives timesRead 0x0007, cost 0xFFF8).
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/api.h"

constexpr size_t MSG_HEADER_SIZE = 190;
constexpr uint32_t MSG_TEXT_OFFSET = 190;

struct MsgFileHeader {
  char fromUserName[36];
  char toUserName[36];
  char subjectLine[72];
  char dateTime[20];
  uint16_t timesRead;
  uint16_t destNode;
  uint16_t origNode;
  uint16_t cost;
  uint16_t origNet;
  uint16_t destNet;
  DosStamp writtenStamp;
  DosStamp arrivedStamp;
  uint16_t answersUid;
  uint16_t attribute;
  uint16_t nextReply;
};

// Buffer codecs: exactly MSG_HEADER_SIZE bytes. Decoding copies the string
// fields as stored (they may lack a NUL); headerToXmsg terminates them.
void encodeMsgHeader(const MsgFileHeader& h, uint8_t out[MSG_HEADER_SIZE]);
void decodeMsgHeader(const uint8_t in[MSG_HEADER_SIZE], MsgFileHeader* h);

// The header as a reader hands it out. Forces a NUL into the last byte of
// each string field of `h` (so 35, 35, 71 and 19 characters at most), puts
// `zone` into both addresses, chooses each stamp between the stored one and
// the date string (which may be filled with the current time when both are
// unusable), and recovers the origin point from the point pair. Kludge lines
// are applied by the caller.
void headerToXmsg(MsgFileHeader* h, XMSG* msg, uint16_t zone);

// The header that a writer stores for `msg`. The date string is `dateText`
// when it is not empty, else made from `writtenStamp`. A nonzero origin point
// is stored as the point pair.
void xmsgToHeader(const XMSG& msg, MsgFileHeader* h);
