// Helpers for the *.MSG tests: message files built byte by byte, and areas
// opened through the API.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/api.h"
#include "src/msgdir/format.h"

// A header with the given names and subject, nets and nodes 0, and the date
// "01 Jan 03  12:34:56" with zero stamps.
MsgFileHeader msgHeader(const std::string& from, const std::string& to,
                        const std::string& subject);

// The bytes of a message file: the encoded header followed by `text`.
std::vector<uint8_t> msgFileBytes(const MsgFileHeader& header, const std::string& text);

// Writes "<dir>/<name>" as a message from "Sender" to `to` with `text`.
void putMessage(const std::string& dir, const std::string& name, const std::string& to = "Someone",
                const std::string& text = std::string("Hello\r", 7));

// Writes a file of `size` bytes of filler.
void putFiller(const std::string& path, size_t size);

// The text as it is written in tests' failure output: SOH as ^A, CR as \r.
std::string showBytes(const std::string& s);

AreaHandle* openMsgArea(const std::string& dir, uint16_t mode = AREA_MUST_EXIST,
                        uint16_t type = AREA_TYPE_MSGDIR);

// The uids of messages 1..messageCount, through numberToUid.
std::vector<uint32_t> uidsOf(AreaHandle* area);

// Everything a reader gets from message `number`: header, control
// information and text, through msgControlLength / msgTextLength / msgRead.
struct ReadMessage {
  bool ok = false;
  uint16_t error = AERR_NONE;  // apiError of the failing call
  XMSG header;
  std::string control;
  std::string text;
  uint32_t textLength = 0;
  uint32_t controlLength = 0;
};
ReadMessage readMessage(AreaHandle* area, uint32_t number);
