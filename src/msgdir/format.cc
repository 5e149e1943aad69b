/*
 * Converts a message header between three forms: the 190 stored bytes, the field-by-field
 * MsgFileHeader and the XMSG that API callers see. Reading goes through decodeMsgHeader and then
 * headerToXmsg; writing goes through xmsgToHeader and then encodeMsgHeader. The two directions
 * mirror each other, so a change to field order, an answerUids slot or the point pair must be made
 * in both.
 */
#include "src/msgdir/format.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "src/date_stamp.h"
#include "src/le.h"

namespace {

uint8_t* putStamp(uint8_t* p, DosStamp s) {
  p = putLe16(p, s.dosDate);
  return putLe16(p, s.dosTime);
}

DosStamp takeStamp(const uint8_t*& p) {
  DosStamp s;
  s.dosDate = takeLe16(p);
  s.dosTime = takeLe16(p);
  return s;
}

// Copies at most `size` bytes of a string that may lack a NUL and ends the
// field with one.
void copyField(char* dst, const char* src, size_t size) {
  // The bounded length keeps an unterminated source from being read past `size`. A source that
  // fills the field loses its last character to the NUL: 36 characters keep 35. Clearing first
  // leaves no stale bytes after a short string.
  size_t n = strnlen(src, size);
  std::memset(dst, 0, size);
  std::memcpy(dst, src, n);
  dst[size - 1] = '\0';
}

}  // namespace

void encodeMsgHeader(const MsgFileHeader& h, uint8_t out[MSG_HEADER_SIZE]) {
  uint8_t* p = out;
  p = putBytes(p, h.fromUserName, sizeof h.fromUserName);
  p = putBytes(p, h.toUserName, sizeof h.toUserName);
  p = putBytes(p, h.subjectLine, sizeof h.subjectLine);
  p = putBytes(p, h.dateTime, sizeof h.dateTime);
  p = putLe16(p, h.timesRead);
  p = putLe16(p, h.destNode);
  p = putLe16(p, h.origNode);
  p = putLe16(p, h.cost);
  p = putLe16(p, h.origNet);
  p = putLe16(p, h.destNet);
  p = putStamp(p, h.writtenStamp);
  p = putStamp(p, h.arrivedStamp);
  p = putLe16(p, h.answersUid);
  p = putLe16(p, h.attribute);
  p = putLe16(p, h.nextReply);
  // 164 bytes of strings, nine 16-bit words and two 4-byte stamps make 190. This catches a dropped
  // or resized field, but not two swapped fields of equal width.
  assert(p - out == static_cast<ptrdiff_t>(MSG_HEADER_SIZE));
}

void decodeMsgHeader(const uint8_t in[MSG_HEADER_SIZE], MsgFileHeader* h) {
  const uint8_t* p = in;
  takeBytes(p, h->fromUserName, sizeof h->fromUserName);
  takeBytes(p, h->toUserName, sizeof h->toUserName);
  takeBytes(p, h->subjectLine, sizeof h->subjectLine);
  takeBytes(p, h->dateTime, sizeof h->dateTime);
  h->timesRead = takeLe16(p);
  h->destNode = takeLe16(p);
  h->origNode = takeLe16(p);
  h->cost = takeLe16(p);
  h->origNet = takeLe16(p);
  h->destNet = takeLe16(p);
  h->writtenStamp = takeStamp(p);
  h->arrivedStamp = takeStamp(p);
  h->answersUid = takeLe16(p);
  h->attribute = takeLe16(p);
  h->nextReply = takeLe16(p);
  assert(p - in == static_cast<ptrdiff_t>(MSG_HEADER_SIZE));
}

void headerToXmsg(MsgFileHeader* h, XMSG* msg, uint16_t zone) {
  std::memset(msg, 0, sizeof *msg);
  h->fromUserName[sizeof h->fromUserName - 1] = '\0';
  h->toUserName[sizeof h->toUserName - 1] = '\0';
  h->subjectLine[sizeof h->subjectLine - 1] = '\0';
  h->dateTime[sizeof h->dateTime - 1] = '\0';

  // The counts are the sizes of the header's fields, so each XMSG field must be at least as large.
  std::memcpy(msg->senderName, h->fromUserName, sizeof h->fromUserName);
  std::memcpy(msg->recipientName, h->toUserName, sizeof h->toUserName);
  std::memcpy(msg->subjectLine, h->subjectLine, sizeof h->subjectLine);

  FidoAddress orig = {zone, h->origNet, h->origNode, 0};
  FidoAddress dest = {zone, h->destNet, h->destNode, 0};

  // The written stamp may fill an empty date string with the current time;
  // the arrived stamp then parses that string.
  const bool dateGiven = h->dateTime[0] != '\0';
  // chooseStamp gets a copy, so h->writtenStamp still holds the stored value for the plausibility
  // test below.
  DosStamp stored = h->writtenStamp;
  DosStamp chosen = {0, 0};
  chooseStamp(&chosen, &stored, h->dateTime);
  msg->writtenStamp = chosen;
  stored = h->arrivedStamp;
  if (dateGiven && !stampPlausible(&h->writtenStamp) && !stampPlausible(&stored)) {
    // Both stamps come from the same date string, just parsed (a scan meets
    // many headers whose stamps are both zero).
    msg->arrivedStamp = msg->writtenStamp;
  } else {
    chosen = DosStamp{0, 0};
    chooseStamp(&chosen, &stored, h->dateTime);
    msg->arrivedStamp = chosen;
  }
  h->dateTime[sizeof h->dateTime - 1] = '\0';
  std::memcpy(msg->dateText, h->dateTime, sizeof h->dateTime);

  msg->spareWord = 0;
  msg->answersUid = h->answersUid;
  msg->answerUids[0] = h->nextReply;
  msg->attributes = h->attribute;
  msg->answerUids[7] = h->timesRead;
  msg->answerUids[6] = h->cost;

  // The pair 7 and 0xFFF8 gives point 7; 7 with cost 0 is a plain read count and leaves the point
  // 0. The cast matters: ~ works on int, and a negative result would never equal a 16-bit cost.
  if (h->timesRead != 0 && h->cost == static_cast<uint16_t>(~h->timesRead)) {
    orig.point = h->timesRead;
  }
  msg->originAddr = orig;
  msg->destAddr = dest;
}

void xmsgToHeader(const XMSG& msg, MsgFileHeader* h) {
  std::memset(h, 0, sizeof *h);
  copyField(h->fromUserName, msg.senderName, sizeof h->fromUserName);
  copyField(h->toUserName, msg.recipientName, sizeof h->toUserName);
  copyField(h->subjectLine, msg.subjectLine, sizeof h->subjectLine);

  FidoAddress orig = msg.originAddr;
  FidoAddress dest = msg.destAddr;
  h->origNet = orig.net;
  h->origNode = orig.node;
  h->destNet = dest.net;
  h->destNode = dest.node;

  DosStamp written = msg.writtenStamp;
  if (msg.dateText[0] != '\0') {
    copyField(h->dateTime, msg.dateText, sizeof h->dateTime);
  } else {
    // Date 0x2E21 unpacks to day 1, month 1 and year 23 counted from 1980, which prints as "01 Jan
    // 03".
    unsigned day = written.dosDate & 0x1F;
    unsigned month = (written.dosDate >> 5) & 0x0F;
    unsigned year = (written.dosDate >> 9) & 0x7F;
    // Month fields outside 1-12 (only hand-made stamps have them) name
    // January rather than reading past the table.
    const char* monthName = (month >= 1 && month <= 12) ? monthNames[month - 1] : monthNames[0];
    // The text takes 19 characters and the NUL, filling dateTime exactly. An all-zero stamp gives
    // "01 Jan 80  00:00:00".
    std::snprintf(h->dateTime, sizeof h->dateTime, "%02u %s %02u  %02u:%02u:%02u",
                  day == 0 ? 1u : day, monthName, (year + 80) % 100,
                  static_cast<unsigned>((written.dosTime >> 11) & 0x1F),
                  static_cast<unsigned>((written.dosTime >> 5) & 0x3F),
                  static_cast<unsigned>((written.dosTime & 0x1F) * 2));
  }

  h->writtenStamp = written;
  h->arrivedStamp = msg.arrivedStamp;
  // Only the low 16 bits fit in the file: 70000 would be stored as 4464, and higher attribute bits
  // are dropped.
  h->answersUid = static_cast<uint16_t>(msg.answersUid);
  h->nextReply = static_cast<uint16_t>(msg.answerUids[0]);
  h->attribute = static_cast<uint16_t>(msg.attributes);
  h->timesRead = static_cast<uint16_t>(msg.answerUids[7]);
  h->cost = static_cast<uint16_t>(msg.answerUids[6]);
  // Must follow the two assignments above, because a point replaces whatever answerUids[7] and [6]
  // supplied.
  if (orig.point != 0) {
    h->timesRead = orig.point;
    h->cost = static_cast<uint16_t>(~orig.point);
  }
}
