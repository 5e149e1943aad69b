// Opening a large *.MSG directory and reading every header through the API,
// next to a floor measured in the same run on the same files: list the
// directory with readdir, then open each file, read its 190-byte header and
// close it.
//
//   msg_open_bench [messages]   (default 50000)
//
// The directory scan stats every entry for its size (files shorter than a
// header are no messages), so its own floor is readdir + fstatat; that ratio
// is printed too.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/api.h"
#include "src/msgdir/format.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool makeArea(const std::string& dir, unsigned count) {
  const char text[] = "\1MSGID: 2:250/1 12345678\r\1PID: bench\rHello, this is a message.\r";
  for (unsigned i = 1; i <= count; ++i) {
    MsgFileHeader h;
    std::memset(&h, 0, sizeof h);
    std::snprintf(h.fromUserName, sizeof h.fromUserName, "Sender %u", i);
    std::snprintf(h.toUserName, sizeof h.toUserName, "Recipient %u", i % 97);
    std::snprintf(h.subjectLine, sizeof h.subjectLine, "Subject %u", i);
    std::memcpy(h.dateTime, "01 Jan 03  12:34:56", 19);
    h.writtenStamp = {0x2E21, 0x6440};
    h.arrivedStamp = h.writtenStamp;
    h.origNet = h.destNet = 250;
    h.origNode = 1;
    h.destNode = 2;
    uint8_t buf[MSG_HEADER_SIZE + sizeof text];
    encodeMsgHeader(h, buf);
    std::memcpy(buf + MSG_HEADER_SIZE, text, sizeof text);
    std::string path = dir + "/" + std::to_string(i) + ".msg";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, buf, sizeof buf) != static_cast<ssize_t>(sizeof buf)) {
      std::perror(path.c_str());
      if (fd >= 0) close(fd);
      return false;
    }
    close(fd);
  }
  return true;
}

void removeArea(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d != nullptr) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        unlink((dir + "/" + e->d_name).c_str());
      }
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

// readdir, then open / read 190 bytes / close per file. Returns the number of
// headers read.
unsigned floorRun(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  closedir(d);
  unsigned read = 0;
  uint8_t buf[MSG_HEADER_SIZE];
  for (const std::string& name : names) {
    int fd = open((dir + "/" + name).c_str(), O_RDONLY);
    if (fd < 0) continue;
    if (::read(fd, buf, sizeof buf) == static_cast<ssize_t>(sizeof buf)) ++read;
    close(fd);
  }
  return read;
}

// The listing part of the floor alone, and with each entry's size as the
// directory scan needs it (readdir + fstatat).
unsigned listRun(const std::string& dir, bool withSizes) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  unsigned seen = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat st;
    if (withSizes && fstatat(dirfd(d), e->d_name, &st, 0) != 0) continue;
    ++seen;
  }
  closedir(d);
  return seen;
}

// Opens the area and reads every header through the API.
unsigned apiRun(const std::string& dir, double* openSeconds) {
  Clock::time_point start = Clock::now();
  AreaHandle* area = apiOpenArea(dir.c_str(), AREA_MUST_EXIST, AREA_TYPE_MSGDIR);
  *openSeconds = secondsSince(start);
  if (area == nullptr) return 0;
  unsigned read = 0;
  XMSG header;
  for (uint32_t n = 1; n <= area->messageCount; ++n) {
    MsgHandle* msg = area->opTable->msgOpen(area, ACCESS_READ, n);
    if (msg == nullptr) continue;
    if (area->opTable->msgRead(msg, &header, 0, 0, nullptr, 0, nullptr) == 0) ++read;
    area->opTable->msgClose(msg);
  }
  area->opTable->areaClose(area);
  return read;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned count = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 50000;
  char tmpl[] = "/tmp/zamp-msg-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string dir = tmpl;
  ApiInitInfo info = {0, 0, 0, 0, 0};
  apiInit(&info);

  std::printf("building %u messages in %s\n", count, dir.c_str());
  if (!makeArea(dir, count)) {
    removeArea(dir);
    return 1;
  }

  // Best of three each, alternating, so that both see a warm cache.
  double floorBest = 1e9, apiBest = 1e9, openBest = 1e9, listBest = 1e9, statBest = 1e9;
  unsigned floorRead = 0, apiRead = 0;
  for (int round = 0; round < 3; ++round) {
    Clock::time_point start = Clock::now();
    floorRead = floorRun(dir);
    floorBest = std::min(floorBest, secondsSince(start));

    start = Clock::now();
    listRun(dir, false);
    listBest = std::min(listBest, secondsSince(start));
    start = Clock::now();
    listRun(dir, true);
    statBest = std::min(statBest, secondsSince(start));

    double openSeconds = 0;
    start = Clock::now();
    apiRead = apiRun(dir, &openSeconds);
    apiBest = std::min(apiBest, secondsSince(start));
    openBest = std::min(openBest, openSeconds);
  }
  removeArea(dir);
  apiShutdown();

  std::printf("floor (readdir, then open/read 190 bytes/close each): %.3f s, %u headers\n",
              floorBest, floorRead);
  std::printf("API (apiOpenArea, then msgOpen/msgRead header/msgClose each): %.3f s, %u headers\n",
              apiBest, apiRead);
  std::printf("  of which apiOpenArea (directory scan): %.3f s\n", openBest);
  std::printf("  listing floor: readdir %.3f s, readdir + fstatat %.3f s\n", listBest, statBest);
  std::printf("ratio API / floor: %.2f\n", floorBest > 0 ? apiBest / floorBest : 0.0);
  std::printf("ratio apiOpenArea / (readdir + fstatat): %.2f\n",
              statBest > 0 ? openBest / statBest : 0.0);
  // File numbers are 16-bit: beyond 65535 names wrap onto lower numbers and
  // count once.
  unsigned distinct = count < 65535 ? count : 65535;
  if (apiRead != distinct || floorRead != count) {
    std::printf("error: expected %u headers through the API, %u in the floor\n", distinct, count);
    return 1;
  }
  return 0;
}
