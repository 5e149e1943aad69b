/*
 * Lets JAM tests work on a base from two sides: through the API, and directly on the bytes of its
 * files. Bases come from copied fixtures or from openJam with addMessage, and readMessage returns
 * what the API gives back. The raw readers decode headers and index records from disk, and
 * patchLe32 and truncateFile alter the files so that a test can see how the library or
 * checkFindings responds. All of them take the base path without an extension and add the
 * extension themselves, except the two that alter files, which take a full file path.
 */
#include "tests/support/jam_testutil.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "src/jam/check.h"
#include "src/le.h"

namespace jamtest {

void initApi() {
  // The flag makes repeated calls cheap, so openJam can call this on every open and tests need no
  // set-up of their own.
  static bool done = false;
  if (done) return;
  ApiInitInfo info{0, 0, 0, 0, 0};
  apiInit(&info);
  done = true;
}

std::string copyJamFixture(const std::string& name, const TempDir& dir) {
  std::string base = dir.file(name);
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    copyFixture("jam/" + name + ext, base + ext);
  }
  return base;
}

AreaHandle* openJam(const std::string& base, uint16_t mode) {
  initApi();
  return apiOpenArea(base.c_str(), mode, AREA_TYPE_JAM);
}

XMSG makeHeader(const char* from, const char* to, const char* subject, uint32_t attributes) {
  XMSG x;
  std::memset(&x, 0, sizeof x);
  x.attributes = attributes;
  // Copying at most size - 1 bytes into a zeroed header leaves the last byte 0, so a name that is
  // too long is cut but still NUL-ended.
  std::strncpy(x.senderName, from, sizeof x.senderName - 1);
  std::strncpy(x.recipientName, to, sizeof x.recipientName - 1);
  std::strncpy(x.subjectLine, subject, sizeof x.subjectLine - 1);
  return x;
}

int16_t addMessage(AreaHandle* area, const XMSG& header, const std::string& text,
                   const std::string& control) {
  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_CREATE, 0);
  if (m == nullptr) return -1;
  // msgWrite gets a writable header, so it works on a copy and the caller can reuse its own for
  // further messages.
  XMSG x = header;
  uint32_t length = static_cast<uint32_t>(text.size());
  int16_t r = area->opTable->msgWrite(m, 0, &x, text.data(), length, length,
                                      control.empty() ? 0 : static_cast<uint32_t>(control.size() + 1),
                                      control.empty() ? nullptr : control.c_str());
  // Closing may change apiError, so the value left by the write is put back for the caller to
  // check along with `r`. Only when the write succeeded and the close failed does the close's own
  // error remain, with -1 returned.
  uint16_t err = apiError;
  if (area->opTable->msgClose(m) != 0 && r == 0) return -1;
  apiError = err;
  return r;
}

int16_t addMessage(AreaHandle* area, const char* to, const std::string& text) {
  return addMessage(area, makeHeader("Sender", to, "subject"), text);
}

ReadBack readMessage(AreaHandle* area, uint32_t n, uint16_t mode) {
  ReadBack rb;
  MsgHandle* m = area->opTable->msgOpen(area, mode, n);
  if (m == nullptr) {
    rb.error = apiError;
    return rb;
  }
  rb.opened = true;
  uint32_t textLength = area->opTable->msgTextLength(m);
  uint32_t controlLength = area->opTable->msgControlLength(m);
  rb.text.assign(textLength, '\0');
  std::string control(controlLength + 1, '\0');
  int32_t got = area->opTable->msgRead(m, &rb.header, 0, textLength, rb.text.data(), controlLength,
                                       control.data());
  // After a failed read `opened` is still true and `text` keeps its full requested size, so a test
  // must look at `error` before the contents.
  if (got < 0) {
    rb.error = apiError;
  } else {
    rb.text.resize(static_cast<size_t>(got));
    rb.control = control.c_str();
  }
  area->opTable->msgClose(m);
  return rb;
}

std::string fileOf(const std::string& base, const char* ext) { return base + ext; }

namespace {

std::vector<uint8_t> readRange(const std::string& path, uint64_t offset, size_t size) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> out(size, 0);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
  // The result shrinks to the bytes really read: asking for 76 bytes where 10 remain gives 10, and
  // a missing file gives none. The callers compare the size to detect this and return a zeroed
  // header.
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

}  // namespace

JamBaseHeader rawBaseHeader(const std::string& base) {
  JamBaseHeader h{};
  auto b = readRange(base + ".jhr", 0, JAM_BASE_HEADER_SIZE);
  if (b.size() == JAM_BASE_HEADER_SIZE) decodeJamBaseHeader(b.data(), &h);
  return h;
}

std::vector<JamIndexRecord> rawIndex(const std::string& base) {
  auto b = readFileBytes(base + ".jdx");
  std::vector<JamIndexRecord> out;
  // A partial record at the end of the index is ignored, so a file of two records and three stray
  // bytes gives two entries.
  for (size_t at = 0; at + JAM_INDEX_RECORD_SIZE <= b.size(); at += JAM_INDEX_RECORD_SIZE) {
    JamIndexRecord r;
    decodeJamIndexRecord(b.data() + at, &r);
    out.push_back(r);
  }
  return out;
}

JamMsgHeader rawMsgHeader(const std::string& base, uint32_t offset) {
  JamMsgHeader h{};
  auto b = readRange(base + ".jhr", offset, JAM_MSG_HEADER_SIZE);
  if (b.size() == JAM_MSG_HEADER_SIZE) decodeJamMsgHeader(b.data(), &h);
  return h;
}

void patchLe32(const std::string& path, uint64_t offset, uint32_t value) {
  uint8_t b[4];
  putLe32(b, value);
  // Opening for both input and output keeps the existing contents, so only these four bytes
  // change. The file must already exist, as this mode does not create one.
  std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(static_cast<std::streamoff>(offset));
  io.write(reinterpret_cast<const char*>(b), 4);
}

void truncateFile(const std::string& path, uint64_t size) { std::filesystem::resize_file(path, size); }

std::vector<std::string> checkFindings(const std::string& base) {
  std::vector<std::string> out;
  JamCheckReport report;
  // The lambda captures nothing so that it can be passed as a plain function pointer; `out`
  // reaches it through the context argument. Only the finding texts are returned, not their kinds
  // or the report.
  jamCheckBase(
      base.c_str(), &report,
      [](void* context, JamFinding, const char* text) {
        static_cast<std::vector<std::string>*>(context)->push_back(text);
      },
      &out);
  return out;
}

}  // namespace jamtest
