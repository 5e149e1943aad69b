/*
 * Builds message files byte by byte and reads areas back through the API, so that tests can
 * compare the two. msgHeader and msgFileBytes produce the contents that putMessage writes into a
 * directory, which openMsgArea then opens as an area. uidsOf and readMessage query that open area,
 * and the caller remains responsible for closing it.
 */
#include "tests/support/msg_testutil.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "tests/support/testutil.h"

MsgFileHeader msgHeader(const std::string& from, const std::string& to,
                        const std::string& subject) {
  MsgFileHeader h;
  std::memset(&h, 0, sizeof h);
  // A name that fills its field is stored without a NUL; a shorter one is ended by the zeros set
  // above.
  std::memcpy(h.fromUserName, from.data(), std::min(from.size(), sizeof h.fromUserName));
  std::memcpy(h.toUserName, to.data(), std::min(to.size(), sizeof h.toUserName));
  std::memcpy(h.subjectLine, subject.data(), std::min(subject.size(), sizeof h.subjectLine));
  std::memcpy(h.dateTime, "01 Jan 03  12:34:56", 19);
  return h;
}

std::vector<uint8_t> msgFileBytes(const MsgFileHeader& header, const std::string& text) {
  std::vector<uint8_t> bytes(MSG_HEADER_SIZE);
  encodeMsgHeader(header, bytes.data());
  // The text follows the header unchanged and nothing is added, so a closing NUL must be part of
  // `text`, as in putMessage's default.
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

void putMessage(const std::string& dir, const std::string& name, const std::string& to,
                const std::string& text) {
  writeFileBytes(dir + "/" + name, msgFileBytes(msgHeader("Sender", to, "Subject"), text));
}

void putFiller(const std::string& path, size_t size) {
  writeFileBytes(path, std::vector<uint8_t>(size, 'x'));
}

std::string showBytes(const std::string& s) {
  std::string out;
  // Going through unsigned char makes bytes from 0x80 up compare as 128 to 255 instead of as
  // negative numbers where char is signed.
  for (unsigned char c : s) {
    if (c == 1) out += "^A";
    else if (c == '\r') out += "\\r";
    else if (c == 0) out += "\\0";
    else if (c < 0x20 || c >= 0x7F) out += "\\x" + std::to_string(c);
    else out += static_cast<char>(c);
  }
  return out;
}

AreaHandle* openMsgArea(const std::string& dir, uint16_t mode, uint16_t type) {
  return apiOpenArea(dir.c_str(), mode, type);
}

std::vector<uint32_t> uidsOf(AreaHandle* area) {
  std::vector<uint32_t> uids;
  for (uint32_t n = 1; n <= area->messageCount; ++n) uids.push_back(area->opTable->numberToUid(area, n));
  return uids;
}

ReadMessage readMessage(AreaHandle* area, uint32_t number) {
  ReadMessage r;
  std::memset(&r.header, 0, sizeof r.header);
  MsgHandle* msg = area->opTable->msgOpen(area, ACCESS_READ, number);
  if (msg == nullptr) {
    r.error = apiError;
    return r;
  }
  r.controlLength = area->opTable->msgControlLength(msg);
  r.textLength = area->opTable->msgTextLength(msg);
  // The buffer is one byte larger than the size given to msgRead, so a zero remains at the end.
  // With a control length of 20 it holds 120 bytes and 119 are offered.
  std::vector<char> control(r.controlLength + 100, '\0');
  std::vector<char> text(r.textLength + 1, '\0');
  int32_t got = area->opTable->msgRead(msg, &r.header, 0, r.textLength, text.data(),
                                       r.controlLength + 99, control.data());
  // Taken before msgClose, which may set apiError itself. It is copied after a good read too, so
  // `ok` decides whether the read succeeded.
  r.error = apiError;
  area->opTable->msgClose(msg);
  if (got < 0) return r;
  r.ok = true;
  r.control = std::string(control.data());
  r.text = std::string(text.data(), static_cast<size_t>(got));
  return r;
}
