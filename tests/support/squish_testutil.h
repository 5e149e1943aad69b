// Helpers for the Squish message tests: small bases built through the API,
// raw views of the files, byte-level damage, and a consistency walker that
// checks a base from its files alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/api.h"
#include "src/squish/format.h"
#include "tests/support/testutil.h"

namespace sqtest {

// apiInit once per process, so that locks are given back between calls.
void initApi();

// A fresh base "area" in a temporary directory, opened with
// AREA_OPEN_OR_MAKE before each test and closed after it (the close must
// succeed). A test that closes the area itself sets `area` to null.
class SquishAreaTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TempDir dir;
  std::string base;
  AreaHandle* area = nullptr;
};

// A header with the given names and subject, everything else zero.
XMSG makeHeader(const char* from, const char* to, const char* subject, uint32_t attributes = 0);

// Posts a message to `to` with `text` through `area`; its uid, or 0.
uint32_t postMessage(AreaHandle* area, const char* to, const std::string& text);

// Opens `base` (path without extension) with AREA_OPEN_OR_MAKE; null on failure.
AreaHandle* openBase(const std::string& base, uint16_t mode = AREA_OPEN_OR_MAKE);

// Creates a message at the end: header to `to`, the control information
// and text given (stored as is). `total` is the declared text length
// (default: text.size()). Returns the msgWrite status, or -1 when the open
// failed.
int16_t addMessage(AreaHandle* area, const char* to, const std::string& text,
                   const std::string& control = "", uint32_t attributes = 0,
                   uint32_t total = 0xFFFFFFFFu);

struct ReadBack {
  bool opened = false;
  uint16_t error = 0;  // apiError after a failed open or read
  XMSG header{};
  std::string control;
  std::string text;
};
// Opens message n for reading and reads all of it.
ReadBack readMessage(AreaHandle* area, uint32_t n, uint16_t mode = ACCESS_READ);

// Raw file views (plain file I/O).
SquishBaseHeader rawHeader(const std::string& base);
SquishFrameHeader rawFrame(const std::string& base, uint32_t fo);
std::vector<SquishIndexEntry> rawIndex(const std::string& base);
uint32_t fileLe32(const std::string& path, uint64_t offset);
void patchLe32(const std::string& path, uint64_t offset, uint32_t value);
void patchLe16(const std::string& path, uint64_t offset, uint16_t value);
void truncateFile(const std::string& path, uint64_t size);

// Offsets of the frame header fields, for patching.
constexpr uint32_t FRAME_NEXT = 4;
constexpr uint32_t FRAME_PREV = 8;
constexpr uint32_t FRAME_LENGTH = 12;
constexpr uint32_t FRAME_MESSAGE_LENGTH = 16;
constexpr uint32_t FRAME_CONTROL_LENGTH = 20;
constexpr uint32_t FRAME_TYPE = 24;
// Offsets in the base header.
constexpr uint32_t HEADER_FIRST_FREE = 112;
constexpr uint32_t HEADER_END_OF_DATA = 120;

// Empty when the base's files agree with one another: the message chain runs
// from first to last frame in index order with matching back links, every
// index entry of 1..messageCount names its frame and the hash of its
// recipient, the free chain holds only free frames, and the frames tile the
// data from 256 to endOfData with every frame on exactly one chain.
// Otherwise a description of the first disagreement.
std::string checkBase(const std::string& base);

}  // namespace sqtest
