// check for *.MSG directories: every "*.msg" file must be named by a message
// number, hold at least the 190-byte header, and have NUL-terminated header
// strings; the high-water message must be the first message and its mark must
// name a message that can exist.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/printf_format.h"
#include "src/le.h"
#include "tools/zampmsg/visible.h"
#include "tools/zampmsg/zampmsg.h"

namespace {

// The FTS-0001 message header at the start of every message file.
constexpr uint32_t kMsgHeaderSize = 190;
// Read as a 16-bit little-endian value, so the mark takes bytes 184 and 185 of the header.
constexpr size_t kAnswersUidOffset = 184;

struct HeaderString {
  const char* name;
  size_t offset;
  size_t size;
};
const HeaderString kHeaderStrings[] = {
    {"from-name", 0, 36}, {"to-name", 36, 36}, {"subject", 72, 72}, {"date", 144, 20}};

// Sender name of the high-water message.
const char kMarkerName[] = "-=|\xFFSquishMail\xFF|=-";

// One file that passed the number, size, duplicate and read tests. `mark` is filled for each of
// them but means something only where `marker` is set.
struct MessageFile {
  uint32_t uid;
  std::string name;
  bool marker;
  uint16_t mark;
};

// Shared by finding() and checkMsgDirectory, which resets it on entry, so counts do not carry over
// from one directory to the next.
int findings = 0;

// Declared apart from its definition to carry the format attribute: argument 2 is the format,
// argument 3 the first value.
void finding(const std::string& directory, const char* format, ...)
    PRINTF_FORMAT(2, 3);

void finding(const std::string& directory, const char* format, ...) {
  ++findings;
  std::printf("%s: ", directory.c_str());
  va_list ap;
  va_start(ap, format);
  std::vprintf(format, ap);
  va_end(ap);
  std::putchar('\n');
}

// The number of a file named "<digits>.msg" (any case), or -1.
int64_t fileNumber(const char* name) {
  // Only the part before the last four characters is tested; the caller's "*.msg" pattern vouches
  // for the suffix. Five characters is the least that leaves one digit.
  size_t len = std::strlen(name);
  if (len < 5) return -1;
  int64_t value = 0;
  for (size_t i = 0; i + 4 < len; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    // Growth stops once the value passes 32 bits, so a very long row of digits cannot overflow
    // int64_t, yet stays above the 65535 limit. The remaining characters are still tested for
    // being digits.
    if (value <= 0xFFFFFFFFLL) value = value * 10 + (name[i] - '0');
  }
  return value;
}

}  // namespace

// Works in two passes: the directory loop tests each file by itself and collects the accepted
// ones, then the sorted list is used for the high-water tests, which need every uid known. A file
// that fails an early test is skipped, so it neither claims a uid nor counts as a message.
int checkMsgDirectory(const std::string& directory) {
  findings = 0;
  std::string dir = directory;
  if (!isPathSeparator(dir.back())) dir.push_back(PATH_SEPARATOR);
  std::vector<MessageFile> messages;
  std::map<uint32_t, std::string> byUid;
  uint32_t files = 0;

  DirSearch* search = dirSearchOpen((dir + "*.msg").c_str(), 0);
  for (int more = search ? 0 : -1; more == 0; more = dirSearchNext(search)) {
    ++files;
    std::string name = search->name;
    // `shown` is for output only; the file is opened by its raw name.
    std::string shown = visibleField(name.c_str(), name.size());
    int64_t number = fileNumber(name.c_str());
    if (number < 0) {
      finding(directory, "%s: not named by a message number (readers ignore it)", shown.c_str());
      continue;
    }
    if (number == 0) {
      finding(directory, "%s: 0 is no message number (readers ignore it)", shown.c_str());
      continue;
    }
    // The low 16 bits are the uid: 65537.msg becomes uid 1, while 131072.msg becomes 0 and is
    // dropped after its finding.
    uint32_t uid = static_cast<uint32_t>(number & 0xFFFF);
    if (number > 0xFFFF) {
      finding(directory, "%s: number above 65535 (readers take it as %u)", shown.c_str(), uid);
      if (uid == 0) continue;
    }
    if (search->size < kMsgHeaderSize) {
      finding(directory, "%s: %u bytes, shorter than the %u-byte message header (readers skip it)",
              shown.c_str(), search->size, kMsgHeaderSize);
      continue;
    }
    // emplace keeps the first file for a uid and returns that entry in `at`, so both names can be
    // printed. 5.msg and 65541.msg collide this way, as do 5.msg and 05.msg.
    auto [at, fresh] = byUid.emplace(uid, shown);
    if (!fresh) {
      finding(directory, "%s and %s are both message uid %u", at->second.c_str(), shown.c_str(),
              uid);
      continue;
    }
    uint8_t header[kMsgHeaderSize];
    int fd = fileOpen((dir + name).c_str(), O_RDONLY);
    int32_t got = fd < 0 ? -1 : fileRead(fd, header, sizeof header);
    if (fd >= 0) fileClose(fd);
    if (got != static_cast<int32_t>(sizeof header)) {
      finding(directory, "%s: cannot read its header (%s)", shown.c_str(),
              got < 0 ? std::strerror(errno) : "short read");
      continue;
    }
    for (const HeaderString& s : kHeaderStrings) {
      if (std::memchr(header + s.offset, 0, s.size) == nullptr) {
        finding(directory, "%s: the %s field has no NUL in its %zu bytes", shown.c_str(), s.name,
                s.size);
      }
    }
    // The literal's own NUL is left out of memcmp and tested as a separate byte, so a longer name
    // that merely begins with the marker does not match.
    bool marker = std::memcmp(header, kMarkerName, sizeof kMarkerName - 1) == 0 &&
                  header[sizeof kMarkerName - 1] == 0;
    messages.push_back({uid, shown, marker, getLe16(header + kAnswersUidOffset)});
  }
  dirSearchClose(search);

  std::sort(messages.begin(), messages.end(),
            [](const MessageFile& a, const MessageFile& b) { return a.uid < b.uid; });
  uint32_t highest = messages.empty() ? 0 : messages.back().uid;
  for (size_t i = 0; i < messages.size(); ++i) {
    const MessageFile& m = messages[i];
    if (!m.marker) continue;
    // The test goes by position, not uid: a marker in 2.msg passes if no lower message was
    // accepted. A misplaced marker gets this finding only; its mark is not compared.
    if (i != 0) {
      finding(directory, "%s holds the high-water marker but is message %zu, not message 1",
              m.name.c_str(), i + 1);
    } else if (m.mark > highest) {
      finding(directory, "%s: high-water mark uid %u is above the highest message uid %u",
              m.name.c_str(), m.mark, highest);
    }
  }

  if (findings == 0) {
    std::printf("%s: *.MSG area OK: %zu messages, highest uid %u\n", directory.c_str(),
                messages.size(), highest);
    return EXIT_OK;
  }
  // `files` counts every match of the pattern, `messages` only the accepted ones: 1.msg and
  // readme.msg give 2 files, 1 message.
  std::printf("%s: %d problem%s found (%u files, %zu messages)\n", directory.c_str(), findings,
              findings == 1 ? "" : "s", files, messages.size());
  return EXIT_FINDINGS;
}
