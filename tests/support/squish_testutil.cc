/*
 * Builds small Squish bases through the area's operation table and looks at the same bases a
 * second time through plain file streams, so a test can compare what the API reports with the
 * bytes on disk. The raw views decode fixed-size records out of the .sqd and .sqi files, and the
 * patch functions overwrite bytes in place. checkBase sits on top of the raw views and walks the
 * message chain, the free chain and then the data from front to back. API failures travel through
 * the global apiError, so helpers that close a handle after a failure have to mind its value.
 */
#include "tests/support/squish_testutil.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace sqtest {

void initApi() {
  static bool done = false;
  if (done) return;
  ApiInitInfo info{0, 0, 0, 0, 0};
  apiInit(&info);
  done = true;
}

void SquishAreaTest::SetUp() {
  base = dir.file("area");
  area = openBase(base);
  // A fatal failure here makes gtest skip the test body but still run TearDown, which is why
  // TearDown tests `area` for null.
  ASSERT_NE(area, nullptr) << apiErrorName(apiError);
}

void SquishAreaTest::TearDown() {
  if (area != nullptr) {
    EXPECT_EQ(area->opTable->areaClose(area), 0);
  }
}

// Copying at most size - 1 bytes into zeroed fields leaves a terminating zero in each; longer
// names are cut without notice.
XMSG makeHeader(const char* from, const char* to, const char* subject, uint32_t attributes) {
  XMSG x;
  std::memset(&x, 0, sizeof x);
  x.attributes = attributes;
  std::strncpy(x.senderName, from, sizeof x.senderName - 1);
  std::strncpy(x.recipientName, to, sizeof x.recipientName - 1);
  std::strncpy(x.subjectLine, subject, sizeof x.subjectLine - 1);
  return x;
}

AreaHandle* openBase(const std::string& base, uint16_t mode) {
  initApi();
  return apiOpenArea(base.c_str(), mode, AREA_TYPE_SQUISH);
}

int16_t addMessage(AreaHandle* area, const char* to, const std::string& text,
                   const std::string& control, uint32_t attributes, uint32_t total) {
  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_CREATE, 0);
  if (m == nullptr) return -1;
  XMSG x = makeHeader("Sender", to, "subject", attributes);
  // The largest 32-bit value stands for "not given". A 5-byte text then declares 5, while an
  // explicit total of 10 declares 10 with only 5 bytes passed.
  if (total == 0xFFFFFFFFu) total = static_cast<uint32_t>(text.size());
  int16_t r = area->opTable->msgWrite(m, 0, &x, text.data(), static_cast<uint32_t>(text.size()),
                                      total, static_cast<uint32_t>(control.size()),
                                      control.data());
  // Closing the handle may set apiError again, so the value left by msgWrite is put back for the
  // caller to inspect.
  uint16_t err = apiError;
  area->opTable->msgClose(m);
  apiError = err;
  return r;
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
  // msgRead writes through raw pointers, so both strings must have their full size before the
  // call.
  rb.text.assign(textLength, '\0');
  rb.control.assign(controlLength, '\0');
  int32_t got = area->opTable->msgRead(m, &rb.header, 0, textLength, rb.text.data(), controlLength,
                                       rb.control.data());
  if (got < 0) {
    rb.error = apiError;
  } else {
    // Only the text shrinks to the count returned. After a failed read it keeps textLength bytes,
    // so check `error` before using it.
    rb.text.resize(static_cast<size_t>(got));
  }
  area->opTable->msgClose(m);
  return rb;
}

namespace {

// Returns fewer bytes than asked when the file ends early, and none when it cannot be opened:
// asking for 4 bytes 2 before the end gives 2. Callers compare the size to notice this.
std::vector<uint8_t> readRange(const std::string& path, uint64_t offset, size_t size) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> out(size, 0);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

// Opening for both input and output keeps the existing content; output alone would empty the file.
// A missing file is not created.
void writeRange(const std::string& path, uint64_t offset, const uint8_t* bytes, size_t size) {
  std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(static_cast<std::streamoff>(offset));
  io.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

}  // namespace

// A file too short for the header yields an all-zero struct, not an error.
SquishBaseHeader rawHeader(const std::string& base) {
  SquishBaseHeader h{};
  auto b = readRange(base + ".sqd", 0, SQUISH_BASE_HEADER_SIZE);
  if (b.size() == SQUISH_BASE_HEADER_SIZE) decodeBaseHeader(b.data(), &h);
  return h;
}

SquishFrameHeader rawFrame(const std::string& base, uint32_t fo) {
  SquishFrameHeader f{};
  auto b = readRange(base + ".sqd", fo, SQUISH_FRAME_HEADER_SIZE);
  if (b.size() == SQUISH_FRAME_HEADER_SIZE) decodeFrameHeader(b.data(), &f);
  return f;
}

// Takes every whole entry in the file, including those past messageCount; a partial entry at the
// end is dropped.
std::vector<SquishIndexEntry> rawIndex(const std::string& base) {
  auto b = readFileBytes(base + ".sqi");
  std::vector<SquishIndexEntry> out;
  for (size_t at = 0; at + SQUISH_INDEX_ENTRY_SIZE <= b.size(); at += SQUISH_INDEX_ENTRY_SIZE) {
    SquishIndexEntry e;
    decodeIndexEntry(b.data() + at, &e);
    out.push_back(e);
  }
  return out;
}

// Bytes 78 56 34 12 give 0x12345678. A range not wholly inside the file gives 0, the same as a
// stored zero. The top byte is widened to unsigned first, because shifting it as an int could
// reach the sign bit.
uint32_t fileLe32(const std::string& path, uint64_t offset) {
  auto b = readRange(path, offset, 4);
  if (b.size() != 4) return 0;
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

void patchLe32(const std::string& path, uint64_t offset, uint32_t value) {
  uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  writeRange(path, offset, b, 4);
}

void patchLe16(const std::string& path, uint64_t offset, uint16_t value) {
  uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  writeRange(path, offset, b, 2);
}

// Throws std::filesystem::filesystem_error on failure, and a size above the current one extends
// the file with zeros.
void truncateFile(const std::string& path, uint64_t size) {
  std::filesystem::resize_file(path, size);
}

std::string checkBase(const std::string& base) {
  std::ostringstream why;
  SquishBaseHeader h = rawHeader(base);
  auto index = rawIndex(base);
  auto sqd = readFileBytes(base + ".sqd");
  const uint32_t fhl = h.frameHeaderLength;
  if (sqd.size() < h.endOfData) return "data file shorter than endOfData";
  if (index.size() < h.messageCount) return "index shorter than messageCount";
  if (h.highMessage != h.messageCount) return "highMessage differs from messageCount";
  // Relies on the earlier check that the file reaches endOfData, so that a header ending by
  // endOfData lies inside `sqd`. The sum is done in 64 bits because an offset near 0xFFFFFFFF
  // would wrap to a small number and pass.
  auto frameAt = [&](uint32_t fo, SquishFrameHeader* f) {
    if (fo < 256 || uint64_t{fo} + SQUISH_FRAME_HEADER_SIZE > h.endOfData) return false;
    decodeFrameHeader(sqd.data() + fo, f);
    return f->frameId == FRAME_SIGNATURE;
  };
  // Each offset may be entered once. A failed emplace exposes a frame shared by both chains, and
  // it also ends the free chain walk, which has no count to stop it, if that chain loops.
  std::map<uint32_t, char> owner;  // frame offset -> 'm' or 'f'
  // Message chain against the index.
  uint32_t fo = h.firstFrameOffset;
  uint32_t prev = NULL_FRAME;
  for (uint32_t n = 1; n <= h.messageCount; ++n) {
    SquishFrameHeader f;
    if (fo == NULL_FRAME || !frameAt(fo, &f)) {
      why << "message " << n << ": no frame at " << fo;
      return why.str();
    }
    if (index[n - 1].frameOffset != fo) {
      why << "message " << n << ": index names " << index[n - 1].frameOffset << ", chain " << fo;
      return why.str();
    }
    if (f.frameType != FRAME_TYPE_MESSAGE || f.prevFrame != prev) {
      why << "message " << n << ": type " << f.frameType << " prev " << f.prevFrame;
      return why.str();
    }
    // messageLength covers the XMSG header, control information and text. The first test must come
    // first, since the unsigned subtraction would wrap for a shorter message. With messageLength
    // XMSG_SIZE + 8, a controlLength of 10 is refused.
    if (f.messageLength < XMSG_SIZE || f.messageLength > f.frameLength ||
        f.controlLength > f.messageLength - XMSG_SIZE) {
      why << "message " << n << ": lengths";
      return why.str();
    }
    XMSG x;
    decodeMessageHeader(sqd.data() + fo + fhl, &x);
    // One byte more than is copied, so a name filling all 36 bytes still ends in zero for
    // hashName.
    char to[37] = {};
    std::memcpy(to, x.recipientName, 36);
    // The received flag is part of the expected index value, so changing the attribute without
    // updating the index entry shows up here.
    uint32_t hash = hashName(to) | ((x.attributes & ATTR_RECEIVED) ? HASH_RECEIVED_BIT : 0);
    if (index[n - 1].nameHash != hash) {
      why << "message " << n << ": index hash " << index[n - 1].nameHash << " want " << hash;
      return why.str();
    }
    if (n > 1 && index[n - 1].uid <= index[n - 2].uid) {
      why << "message " << n << ": uids out of order";
      return why.str();
    }
    if (!owner.emplace(fo, 'm').second) return "frame on the message chain twice";
    prev = fo;
    fo = f.nextFrame;
  }
  // With no messages the loop leaves `fo` at the first offset and `prev` at NULL_FRAME, so both
  // ends of the chain must then be NULL_FRAME.
  if (fo != NULL_FRAME) return "message chain longer than messageCount";
  if (h.lastFrameOffset != prev) return "lastFrameOffset is not the last message";
  // Free chain.
  fo = h.firstFreeOffset;
  prev = NULL_FRAME;
  while (fo != NULL_FRAME) {
    SquishFrameHeader f;
    if (!frameAt(fo, &f) || f.frameType != FRAME_TYPE_FREE || f.prevFrame != prev) {
      why << "free chain broken at " << fo;
      return why.str();
    }
    if (!owner.emplace(fo, 'f').second) return "frame on a chain twice";
    prev = fo;
    fo = f.nextFrame;
  }
  if (h.lastFreeOffset != prev) return "lastFreeOffset is not the end of the free chain";
  // Frames tile the data.
  uint64_t at = SQUISH_BASE_HEADER_SIZE;
  size_t seen = 0;
  while (at < h.endOfData) {
    SquishFrameHeader f;
    if (!frameAt(static_cast<uint32_t>(at), &f)) {
      why << "no frame at " << at << " while tiling";
      return why.str();
    }
    if (owner.count(static_cast<uint32_t>(at)) == 0) {
      why << "frame at " << at << " is on no chain";
      return why.str();
    }
    ++seen;
    // frameLength leaves out the frame header: a frame at 256 with a 28-byte header and
    // frameLength 300 puts the next at 584.
    at += fhl + f.frameLength;
  }
  if (at != h.endOfData) return "frames overrun endOfData";
  // Every tiled frame was found in `owner`, so a larger `owner` means a chain names an offset
  // inside another frame. Three owned offsets against two tiled frames would fail here.
  if (seen != owner.size()) return "chains name frames that do not tile the data";
  return "";
}

uint32_t postMessage(AreaHandle* area, const char* to, const std::string& text) {
  MsgHandle* m = area->opTable->msgOpen(area, ACCESS_CREATE, 0);
  if (m == nullptr) return 0;
  XMSG x = makeHeader("Other", to, "subject");
  auto size = static_cast<uint32_t>(text.size());
  int16_t r = area->opTable->msgWrite(m, 0, &x, text.data(), size, size, 0, nullptr);
  // The uid is read from the header after msgWrite, which received it by pointer; makeHeader had
  // left the field zero.
  uint32_t uid = r == 0 ? x.answerUids[9] : 0;
  area->opTable->msgClose(m);
  return uid;
}

}  // namespace sqtest
