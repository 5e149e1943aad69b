// The *.MSG area scan (open the area, collect the candidates after the
// last-read message, close) on a warm cache, in interleaved pairs against a
// floor of plain calls on the same directories: one listing of each
// directory (opendir, readdir to the end, closedir) and, per message file,
// open, one read of its 190-byte header at offset 0 (a shorter file is no
// message: the short read says so), close. Each pair gives one ratio; min /
// median / max of the ratios are printed with the median times.
//
// Two cases: the areas without a "lastread" file (the scan starts at message
// 1) and with one naming message 1.
//
//   msg_scan_bench [areas=20 messages=500]
// ZAMP_BENCH_PAIRS=n sets the pairs per case (default 15). The directories
// are made under the system's temporary directory and removed at the end.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/area_list.h"
#include "app/config.h"
#include "app/config_keywords.h"
#include "app/scan/msg_scan.h"
#include "app/transfer.h"
#include "src/api.h"
#include "src/msgdir/format.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(2);
}

void makeArea(const std::string& dir, unsigned count) {
  fs::create_directories(dir);
  const char text[] = "\1MSGID: 2:250/1 12345678\rHello, this is a message.\r";
  for (unsigned i = 1; i <= count; ++i) {
    MsgFileHeader h;
    std::memset(&h, 0, sizeof h);
    std::snprintf(h.fromUserName, sizeof h.fromUserName, "Sender %u", i);
    std::snprintf(h.toUserName, sizeof h.toUserName, "Recipient %u", i % 97);
    std::snprintf(h.subjectLine, sizeof h.subjectLine, "Subject %u", i);
    std::memcpy(h.dateTime, "01 Jan 03  12:34:56", 19);
    uint8_t buf[MSG_HEADER_SIZE + sizeof text];
    encodeMsgHeader(h, buf);
    std::memcpy(buf + MSG_HEADER_SIZE, text, sizeof text);
    std::string path = dir + "/" + std::to_string(i) + ".msg";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, buf, sizeof buf) != static_cast<ssize_t>(sizeof buf)) die(path.c_str());
    close(fd);
  }
}

unsigned floorRun(const std::vector<std::string>& dirs) {
  unsigned read = 0;
  uint8_t buf[MSG_HEADER_SIZE];
  std::string path;
  for (const std::string& dir : dirs) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) die("opendir");
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      path = dir + "/" + e->d_name;
      int fd = open(path.c_str(), O_RDONLY);
      if (fd < 0) continue;
      if (pread(fd, buf, sizeof buf, 0) == static_cast<ssize_t>(sizeof buf)) ++read;
      close(fd);
    }
    closedir(d);
  }
  return read;
}

unsigned scanRun(const ZampConfig& cfg, const std::vector<ScanArea>& areas) {
  unsigned read = 0;
  for (const ScanArea& area : areas) {
    AreaHandle* handle = apiOpenArea(area.path, AREA_MUST_EXIST, AREA_TYPE_MSGDIR);
    if (handle == nullptr) die("apiOpenArea");
    CandidateList list;
    long n = collectMsgCandidates(cfg, handle, area, &list);
    if (n > 0) read += static_cast<unsigned>(n);
    releaseCandidates(&list);
    handle->opTable->areaClose(handle);
  }
  return read;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned areaCount = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 20;
  unsigned messages = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 500;
  const char* pairsText = std::getenv("ZAMP_BENCH_PAIRS");
  int pairs = pairsText != nullptr ? std::max(1, std::atoi(pairsText)) : 15;
  std::string root =
      (fs::temp_directory_path() / ("msg_scan_bench." + std::to_string(getpid()))).string();
  std::vector<std::string> dirs;
  std::vector<ScanArea> areas;
  for (unsigned a = 0; a < areaCount; ++a) {
    dirs.push_back(root + "/area" + std::to_string(a));
    makeArea(dirs.back(), messages);
    ScanArea area{};
    std::snprintf(area.tag, sizeof area.tag, "AREA%u", a);
    std::snprintf(area.path, sizeof area.path, "%s", dirs.back().c_str());
    area.type = AREA_TYPE_MSGDIR;
    areas.push_back(area);
  }
  ApiInitInfo info = {0, 0, 0, 0, 0};
  apiInit(&info);
  ZampConfig cfg;
  char name[] = "NAME \"John Doe\"";
  parseConfigLine(cfg, name, true);

  std::printf("*.MSG scan of %u areas x %u messages, warm, %d interleaved pairs; "
              "median per message:\n",
              areaCount, messages, pairs);
  for (bool lastRead : {false, true}) {
    if (lastRead) {
      for (const std::string& dir : dirs) {
        uint8_t one[4] = {1, 0, 0, 0};
        FILE* f = std::fopen((dir + "/lastread").c_str(), "wb");
        if (f == nullptr || std::fwrite(one, 1, 4, f) != 4) die("lastread");
        std::fclose(f);
      }
    }
    floorRun(dirs);  // warm the cache
    scanRun(cfg, areas);
    std::vector<double> scan, floor, ratio;
    for (int i = 0; i < pairs; ++i) {
      double s = 0, f = 0;
      for (int side = 0; side < 2; ++side) {
        bool scanNow = (side == 0) == (i % 2 == 0);
        Clock::time_point start = Clock::now();
        unsigned read = scanNow ? scanRun(cfg, areas) : floorRun(dirs);
        (scanNow ? s : f) = secondsSince(start);
        unsigned expected = areaCount * (scanNow && lastRead ? messages - 1 : messages);
        if (read != expected) {
          std::fprintf(stderr, "%s read %u headers, expected %u\n", scanNow ? "scan" : "floor",
                       read, expected);
          return 1;
        }
      }
      double perMessage = static_cast<double>(areaCount) * messages;
      scan.push_back(s / perMessage);
      floor.push_back(f / perMessage);
      ratio.push_back(s / f);
    }
    std::printf("  %-22s %8.2f us   floor %8.2f us   ratio min %5.2f  median %5.2f  max %5.2f\n",
                lastRead ? "lastread at message 1" : "no lastread file", median(scan) * 1e6,
                median(floor) * 1e6, *std::min_element(ratio.begin(), ratio.end()),
                median(ratio), *std::max_element(ratio.begin(), ratio.end()));
  }
  releaseConfig(cfg);
  apiShutdown();
  fs::remove_all(root);
  return 0;
}
