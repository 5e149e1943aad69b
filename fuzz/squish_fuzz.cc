// Squish bases: the first four bytes give the length of the data file (.sqd),
// the next that many bytes are its contents and the rest is the index (.sqi).
// Bit 31 of the length word set: the walk runs without areaLock, so that the
// index is read entry by entry instead of loaded.
// The base is opened, locked, walked, marked, extended, cut and closed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_util.h"
#include "src/api.h"

namespace {

// Messages walked per input: a hostile count must not turn into a hang.
constexpr uint32_t MAX_WALK = 64;

void walkMessage(AreaHandle* a, uint32_t n, bool mark) {
  MsgHandle* m = a->opTable->msgOpen(a, mark ? ACCESS_READWRITE : ACCESS_READ, n);
  if (m == nullptr) return;
  uint32_t textLength = a->opTable->msgTextLength(m);
  uint32_t controlLength = a->opTable->msgControlLength(m);
  // The harness trusts no length it is given.
  uint32_t wantText = textLength > fuzzutil::MAX_BUFFER ? fuzzutil::MAX_BUFFER : textLength;
  uint32_t wantControl =
      controlLength > fuzzutil::MAX_BUFFER ? fuzzutil::MAX_BUFFER : controlLength;
  char* text = static_cast<char*>(std::malloc(wantText + 1));
  char* control = static_cast<char*>(std::malloc(wantControl + 1));
  XMSG header;
  int32_t got = a->opTable->msgRead(m, &header, 0, wantText, text, wantControl, control);
  if (got > static_cast<int32_t>(wantText)) std::abort();
  if (got >= 0) {
    a->opTable->msgSeek(m, wantText / 2);
    a->opTable->msgRead(m, nullptr, a->opTable->msgTell(m), wantText, text, 0, nullptr);
    if (mark) {
      header.attributes = header.attributes | ATTR_RECEIVED;
      a->opTable->msgWrite(m, 0, &header, nullptr, 0, 0, 0, nullptr);
    }
  }
  std::free(text);
  std::free(control);
  if (a->opTable->msgClose(m) != 0) std::abort();
}

// A new message (number 0) or a replacement of message `number`.
void createMessage(AreaHandle* a, uint32_t number) {
  MsgHandle* m = a->opTable->msgOpen(a, ACCESS_CREATE, number);
  if (m == nullptr) return;
  XMSG x;
  std::memset(&x, 0, sizeof x);
  std::strcpy(x.senderName, "Fuzz");
  std::strcpy(x.recipientName, "Sysop");
  std::strcpy(x.subjectLine, "new");
  static const char control[] = "\x01MSGID: 2:5020/1 1";
  static const char text[] = "Hello\r";
  a->opTable->msgWrite(m, 0, &x, text, sizeof text - 1, sizeof text - 1, sizeof control,
                       control);
  if (a->opTable->msgClose(m) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ApiInitInfo info = {0, 2, 0, 0, 0};
  apiInit(&info);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t word = fuzzutil::le32(data);
  bool lock = (word & 0x80000000u) == 0;
  size_t dataLength = word & 0x7FFFFFFFu;
  if (dataLength > size - 4) dataLength = size - 4;
  fuzzutil::WorkDir& dir = fuzzutil::WorkDir::fresh();
  std::string base = dir.file("base");
  fuzzutil::writeFile(base + ".sqd", data + 4, dataLength);
  fuzzutil::writeFile(base + ".sqi", data + 4 + dataLength, size - 4 - dataLength);

  AreaHandle* a = apiOpenArea(base.c_str(), AREA_MUST_EXIST, AREA_TYPE_SQUISH);
  if (a == nullptr) return 0;
  bool locked = lock && a->opTable->areaLock(a) == 0;
  uint32_t count = a->messageCount;
  for (uint32_t n = 1; n <= count && n <= MAX_WALK; ++n) {
    walkMessage(a, n, n % 2 == 1);
    uint32_t uid = a->opTable->numberToUid(a, n);
    a->opTable->uidToNumber(a, uid, MATCH_EXACT);
    a->opTable->uidToNumber(a, uid + 1, MATCH_ABOVE);
    a->opTable->uidToNumber(a, uid - 1, MATCH_BELOW);
    a->opTable->msgHash(a, n);
  }
  // Relative opens walk from the current message.
  for (int i = 0; i < 4; ++i) walkMessage(a, REL_NEXT, false);
  a->opTable->highWaterGet(a);
  a->opTable->nextUid(a);
  createMessage(a, count);
  createMessage(a, 0);
  a->opTable->highWaterSet(a, 1);
  a->opTable->msgKill(a, 1);
  if (locked) a->opTable->areaUnlock(a);
  if (a->opTable->areaClose(a) != 0) std::abort();

  // The base header opened once; whatever the library wrote back must open
  // again.
  a = apiOpenArea(base.c_str(), AREA_MUST_EXIST, AREA_TYPE_SQUISH);
  if (a == nullptr) std::abort();
  if (a->opTable->areaClose(a) != 0) std::abort();
  return 0;
}
