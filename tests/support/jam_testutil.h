// Helpers for the JAM tests: bases copied from the fixtures or written
// through the API, raw views of the four files, and byte-level patches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/api.h"
#include "src/jam/format.h"
#include "tests/support/testutil.h"

namespace jamtest {

// apiInit once per process.
void initApi();

// Copies fixture base `name` ("general", "badcrc") into `dir`; returns the
// base path.
std::string copyJamFixture(const std::string& name, const TempDir& dir);

AreaHandle* openJam(const std::string& base, uint16_t mode = AREA_OPEN_OR_MAKE);

// A header with the given names and subject, everything else zero.
XMSG makeHeader(const char* from, const char* to, const char* subject, uint32_t attributes = 0);

// Creates a message at the end in one write; returns the msgWrite status (-1
// when the open failed). `control` is passed with its NUL counted.
int16_t addMessage(AreaHandle* area, const XMSG& header, const std::string& text,
                   const std::string& control = "");
int16_t addMessage(AreaHandle* area, const char* to, const std::string& text = "Hello.\r");

struct ReadBack {
  bool opened = false;
  uint16_t error = 0;  // apiError after a failed open or read
  XMSG header{};
  std::string control;  // up to its NUL
  std::string text;
};
ReadBack readMessage(AreaHandle* area, uint32_t n, uint16_t mode = ACCESS_READ);

// Raw file views (plain file I/O).
std::string fileOf(const std::string& base, const char* ext);
JamBaseHeader rawBaseHeader(const std::string& base);
std::vector<JamIndexRecord> rawIndex(const std::string& base);
JamMsgHeader rawMsgHeader(const std::string& base, uint32_t offset);
void patchLe32(const std::string& path, uint64_t offset, uint32_t value);
void truncateFile(const std::string& path, uint64_t size);

// Offsets of message header fields, for patching.
constexpr uint32_t MSG_SUBFIELD_LEN = 8;
constexpr uint32_t MSG_NUMBER = 48;
constexpr uint32_t MSG_ATTRIBUTE = 52;
constexpr uint32_t MSG_TEXT_OFFSET = 60;
constexpr uint32_t MSG_TEXT_LENGTH = 64;

// Findings of the library's consistency walk (empty when the base is
// consistent).
std::vector<std::string> checkFindings(const std::string& base);

}  // namespace jamtest
