// *.MSG directories: the input becomes message files 1.msg, 2.msg, ... (split
// at each "#NEXT#\n"; a piece that begins "@name\n" is stored under that name
// instead, so that odd names reach the directory scan too); the area is opened and every message is read, marked
// received by a header rewrite, and finally one is killed.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "fuzz/fuzz_util.h"
#include "src/api.h"

namespace {

constexpr char SEPARATOR[] = "#NEXT#\n";
constexpr size_t SEPARATOR_LENGTH = sizeof SEPARATOR - 1;
constexpr int MAX_FILES = 8;
constexpr size_t MAX_NAME = 24;
constexpr size_t MSG_HEADER_BYTES = 190;

// The file name a piece asks for, or "<i>.msg". Only characters a directory
// entry may hold are kept; the piece then starts after the name line.
std::string pieceName(int i, const uint8_t** at, const uint8_t* end) {
  const uint8_t* p = *at;
  if (p == end || *p != '@') return std::to_string(i) + ".msg";
  const uint8_t* eol = static_cast<const uint8_t*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
  if (eol == nullptr || eol - p - 1 > static_cast<ptrdiff_t>(MAX_NAME)) {
    return std::to_string(i) + ".msg";
  }
  std::string name;
  for (const uint8_t* c = p + 1; c < eol; ++c) {
    if (*c != '/' && *c != '\0') name += static_cast<char>(*c);
  }
  *at = eol + 1;
  if (name.empty() || name == "." || name == "..") name = std::to_string(i) + ".msg";
  return name;
}

// The key of a written file: its name, in one case where the file system
// ignores case (two names differing in case are then one file).
std::string fileKey(std::string name) {
#ifdef _WIN32
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#endif
  return name;
}

void readMessage(AreaHandle* a, uint32_t n) {
  MsgHandle* m = a->opTable->msgOpen(a, ACCESS_READWRITE, n);
  if (m == nullptr) m = a->opTable->msgOpen(a, ACCESS_READ, n);
  if (m == nullptr) return;
  uint32_t textLength = a->opTable->msgTextLength(m);
  uint32_t controlLength = a->opTable->msgControlLength(m);
  // Buffers as the contract asks: the wanted bytes plus one for the NUL.
  uint32_t wantText = textLength == 0xFFFFFFFFu ? 0 : textLength;
  uint32_t wantControl = controlLength == 0xFFFFFFFFu ? 0 : controlLength;
  if (wantText > fuzzutil::MAX_BUFFER) wantText = fuzzutil::MAX_BUFFER;
  if (wantControl > fuzzutil::MAX_BUFFER) wantControl = fuzzutil::MAX_BUFFER;
  char* text = static_cast<char*>(std::malloc(wantText + 1));
  char* control = static_cast<char*>(std::malloc(wantControl + 1));
  XMSG header;
  int32_t got = a->opTable->msgRead(m, &header, 0, wantText, text, wantControl, control);
  if (got > static_cast<int32_t>(wantText)) std::abort();
  if (got >= 0) {
    // A second read from the middle, then the header alone.
    a->opTable->msgRead(m, nullptr, wantText / 2, wantText, text, 0, nullptr);
    a->opTable->msgRead(m, &header, 0, 0, nullptr, 0, nullptr);
    header.attributes = header.attributes | ATTR_RECEIVED;
    a->opTable->msgWrite(m, 0, &header, nullptr, 0, 0, 0, nullptr);
  }
  std::free(text);
  std::free(control);
  if (a->opTable->msgClose(m) != 0) std::abort();
}

// A new message (number 0) or a replacement of message `number`, written in
// two parts.
void createMessage(AreaHandle* a, uint32_t number) {
  MsgHandle* m = a->opTable->msgOpen(a, ACCESS_CREATE, number);
  if (m == nullptr) return;
  XMSG x;
  std::memset(&x, 0, sizeof x);
  std::strcpy(x.senderName, "Fuzz");
  std::strcpy(x.recipientName, "Sysop");
  x.originAddr = {2, 5020, 1, 3};
  x.destAddr = {1, 2, 3, 4};
  static const char control[] = "\x01MSGID: 2:5020/1 1\x01" "AREA:X";
  a->opTable->msgWrite(m, 0, &x, "Hello", 5, 10, sizeof control, control);
  a->opTable->msgWrite(m, 1, nullptr, "World", 5, 10, 0, nullptr);
  if (a->opTable->msgClose(m) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::WorkDir& dir = fuzzutil::WorkDir::fresh();
  std::map<std::string, std::string> written;
  const uint8_t* at = data;
  const uint8_t* end = data + size;
  for (int i = 1; i <= MAX_FILES; ++i) {
    const uint8_t* cut = fuzzutil::findBytes(at, end, SEPARATOR, SEPARATOR_LENGTH);
    if (cut == nullptr || i == MAX_FILES) cut = end;
    const uint8_t* body = at;
    std::string name = pieceName(i, &body, cut);
    if (fuzzutil::tryWriteFile(dir.file(name), body, static_cast<size_t>(cut - body))) {
      written[fileKey(name)].assign(reinterpret_cast<const char*>(body), static_cast<size_t>(cut - body));
    }
    if (cut == end) break;
    at = cut + SEPARATOR_LENGTH;
  }

  apiFallbackZone = 2;
  AreaHandle* a = apiOpenArea(dir.path().c_str(), AREA_MUST_EXIST, AREA_TYPE_MSGDIR);
  if (a == nullptr) return 0;
  a->opTable->highWaterGet(a);
  for (uint32_t n = 1; n <= a->messageCount && n <= MAX_FILES; ++n) {
    readMessage(a, n);
    a->opTable->numberToUid(a, n);
  }
  a->opTable->uidToNumber(a, 2, MATCH_ABOVE);
  // Reading and marking changed no file's length and no byte after a header.
  for (const auto& [name, bytes] : written) {
    std::string now = fuzzutil::readFile(dir.file(name));
    if (now.size() != bytes.size()) std::abort();
    if (now.size() > MSG_HEADER_BYTES && now.compare(MSG_HEADER_BYTES, std::string::npos, bytes,
                                                     MSG_HEADER_BYTES, std::string::npos) != 0) {
      std::abort();
    }
  }
  uint32_t count = a->messageCount;
  if (count > 0) createMessage(a, count);
  createMessage(a, 0);
  a->opTable->highWaterSet(a, 1);
  a->opTable->msgKill(a, 1);
  if (a->opTable->areaClose(a) != 0) std::abort();
  return 0;
}
