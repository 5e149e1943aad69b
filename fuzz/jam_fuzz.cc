// JAM bases: two length words (little-endian) give the sizes of the .jhr and
// the .jdx that follow; the rest is the .jdt. The base is opened, every
// message read, the odd ones marked received and the even ones renamed
// (which moves a header whose subfields change size), one replaced, one
// added and one killed; the consistency walk runs over the result, and the
// base must open again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_util.h"
#include "src/api.h"
#include "src/jam/check.h"

namespace {

constexpr uint32_t MAX_WALK = 64;

void touch(AreaHandle* a, uint32_t n) {
  ApiTable* ops = a->opTable;
  MsgHandle* m = ops->msgOpen(a, ACCESS_READWRITE, n);
  if (m == nullptr) return;
  uint32_t textLength = ops->msgTextLength(m);
  uint32_t controlLength = ops->msgControlLength(m);
  uint32_t wantText = textLength > fuzzutil::MAX_BUFFER ? fuzzutil::MAX_BUFFER : textLength;
  uint32_t wantControl = controlLength > fuzzutil::MAX_BUFFER ? fuzzutil::MAX_BUFFER : controlLength;
  char* text = static_cast<char*>(std::malloc(wantText + 1));
  char* control = static_cast<char*>(std::malloc(wantControl + 1));
  XMSG x;
  int32_t got = ops->msgRead(m, &x, 0, wantText, text, wantControl, control);
  if (got > static_cast<int32_t>(wantText)) std::abort();
  if (got >= 0) {
    if (n % 2 == 1) {
      x.attributes = x.attributes | ATTR_RECEIVED;
    } else {
      std::strcpy(x.recipientName, "Renamed To A Longer Name");
    }
    ops->msgWrite(m, 0, &x, nullptr, 0, 0, 0, nullptr);
  }
  std::free(text);
  std::free(control);
  if (ops->msgClose(m) != 0) std::abort();
}

void writeOne(AreaHandle* a, uint32_t number) {
  MsgHandle* m = a->opTable->msgOpen(a, ACCESS_CREATE, number);
  if (m == nullptr) return;
  XMSG x;
  std::memset(&x, 0, sizeof x);
  std::strcpy(x.senderName, "Fuzz");
  std::strcpy(x.recipientName, "Sysop");
  static const char control[] = "\x01MSGID: 2:5020/1 1\x01PID: fuzz";
  static const char text[] = "Hello\rSEEN-BY: 5020/1\r\x01PATH: 5020/1\r";
  a->opTable->msgWrite(m, 0, &x, text, sizeof text - 1, sizeof text - 1, sizeof control, control);
  if (a->opTable->msgClose(m) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ApiInitInfo info = {0, 2, 0, 0, 0};
  apiInit(&info);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  size_t rest = size - 8;
  size_t jhr = fuzzutil::le32(data) % (rest + 1);
  size_t jdx = fuzzutil::le32(data + 4) % (rest - jhr + 1);
  fuzzutil::WorkDir& dir = fuzzutil::WorkDir::fresh();
  std::string base = dir.file("base");
  fuzzutil::writeFile(base + ".jhr", data + 8, jhr);
  fuzzutil::writeFile(base + ".jdx", data + 8 + jhr, jdx);
  fuzzutil::writeFile(base + ".jdt", data + 8 + jhr + jdx, rest - jhr - jdx);
  fuzzutil::writeFile(base + ".jlr", data, 0);

  AreaHandle* a = apiOpenArea(base.c_str(), AREA_MUST_EXIST, AREA_TYPE_JAM);
  if (a == nullptr) return 0;
  uint32_t count = a->messageCount;
  for (uint32_t n = 1; n <= count && n <= MAX_WALK; ++n) {
    touch(a, n);
    uint32_t uid = a->opTable->numberToUid(a, n);
    a->opTable->uidToNumber(a, uid, MATCH_EXACT);
    a->opTable->uidToNumber(a, uid + 1, MATCH_ABOVE);
    a->opTable->msgHash(a, n);
  }
  writeOne(a, count > 0 ? 1 : 0);
  writeOne(a, 0);
  a->opTable->msgKill(a, 1);
  if (a->opTable->areaClose(a) != 0) std::abort();
  JamCheckReport report;
  jamCheckBase(base.c_str(), &report, nullptr, nullptr);
  a = apiOpenArea(base.c_str(), AREA_MUST_EXIST, AREA_TYPE_JAM);
  if (a == nullptr) std::abort();
  if (a->opTable->areaClose(a) != 0) std::abort();
  return 0;
}
