// The personal-mail scan of JAM areas on a synthetic node, next to a floor
// measured in the same run on the same files: reading every ".jdx" with
// plain calls and comparing every record's CRC with one name's. The node's
// JAM personal area exists, as it does after the first run.
//
// The first scan of an index opens its ".jhr" to compare the newest headers
// with the index before trusting it, and remembers the outcome beside the
// configuration file; a repeat scan of unchanged areas reads the ".jdx"
// alone. Both are timed: "first scan" without the memory file (every index
// checked), "repeat scan" with it. A second node whose index CRCs are all
// wrong (as one widely used tosser writes them) shows what reading every
// header instead costs.
//
// Usage: jam_scan_bench [areas=500 messages=2000]
// ZAMP_BENCH_REPS=n sets the number of timed runs (default 9). The node is
// built under the system's temporary directory and removed at the end.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/config.h"
#include "app/config_keywords.h"
#include "app/scan/jam_index_memory.h"
#include "app/scan/scan.h"
#include "src/api.h"
#include "src/jam/format.h"
#include "src/le.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock time and the process's CPU time (user and system) of one run,
// or the least of several. On a loaded machine the wall-clock time also
// counts the waits for a processor; both subjects here work on files in the
// page cache, so the CPU time is the steadier measure of their work.
struct Timing {
  double wall = 1e30;
  double cpu = 1e30;
  void keepBest(const Timing& t) {
    wall = std::min(wall, t.wall);
    cpu = std::min(cpu, t.cpu);
  }
};

double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Stopwatch {
  Clock::time_point wallStart = Clock::now();
  double cpuStart = cpuSeconds();
  Timing stop() const {
    return Timing{std::chrono::duration<double>(Clock::now() - wallStart).count(), cpuSeconds() - cpuStart};
  }
};

constexpr char PERSONAL_NAME[] = "John Doe";
constexpr size_t TEXT_BYTES = 64;

void die(const char* what) {
  std::perror(what);
  std::exit(2);
}

void put(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())) {
    die(path.c_str());
  }
  std::fclose(f);
}

// A JAM base written directly: base header, headers with their subfields,
// texts, index (with the right CRCs, or with wrong ones) and an empty .jlr.
void writeBase(const std::string& base, int messages, bool wrongCrcs, bool personalLast) {
  std::vector<uint8_t> jhr(JAM_BASE_HEADER_SIZE), jdt, jdx;
  JamBaseHeader bh = newJamBaseHeader(1796120430);
  bh.activeMsgs = static_cast<uint32_t>(messages);
  encodeJamBaseHeader(bh, jhr.data());
  for (int i = 0; i < messages; i++) {
    char to[36], from[36], subject[72];
    if (personalLast && i == messages - 1) std::snprintf(to, sizeof to, "%s", PERSONAL_NAME);
    else std::snprintf(to, sizeof to, "Reader %d", i % 97);
    std::snprintf(from, sizeof from, "Sender %d", i);
    std::snprintf(subject, sizeof subject, "Subject of message %d", i);
    uint8_t sub[512];
    uint8_t* p = putJamSubfield(sub, JAM_SF_SENDERNAME, from, uint32_t(std::strlen(from)));
    p = putJamSubfield(p, JAM_SF_RECEIVERNAME, to, uint32_t(std::strlen(to)));
    p = putJamSubfield(p, JAM_SF_SUBJECT, subject, uint32_t(std::strlen(subject)));
    p = putJamSubfield(p, JAM_SF_OADDRESS, "2:250/1", 7);
    JamMsgHeader h{};
    h.signature = JAM_SIGNATURE;
    h.revision = JAM_REVISION;
    h.subfieldLen = static_cast<uint32_t>(p - sub);
    h.msgIdCrc = h.replyCrc = h.passwordCrc = JAM_NO_CRC;
    h.dateWritten = h.dateProcessed = 1796120430;
    h.messageNumber = static_cast<uint32_t>(i + 1);
    h.attribute = JAM_ATTR_SENT | JAM_ATTR_TYPEECHO;
    h.textOffset = static_cast<uint32_t>(jdt.size());
    h.textLength = TEXT_BYTES;
    jdt.resize(jdt.size() + TEXT_BYTES, 'x');
    uint32_t offset = static_cast<uint32_t>(jhr.size());
    jhr.resize(jhr.size() + JAM_MSG_HEADER_SIZE);
    encodeJamMsgHeader(h, jhr.data() + offset);
    jhr.insert(jhr.end(), sub, p);
    uint8_t rec[JAM_INDEX_RECORD_SIZE];
    uint32_t crc = wrongCrcs ? 0x00FFFFFFu ^ static_cast<uint32_t>(i) : jamCrcString(to);
    encodeJamIndexRecord(JamIndexRecord{crc, offset}, rec);
    jdx.insert(jdx.end(), rec, rec + sizeof rec);
  }
  put(base + ".jhr", jhr);
  put(base + ".jdt", jdt);
  put(base + ".jdx", jdx);
  put(base + ".jlr", {});
}

// One scan of the node at `root`; `memory` false removes the memory of
// checked indexes first.
Timing timeScan(const std::string& root, int areas, bool memory) {
  if (!memory) std::filesystem::remove(root + "/zamp.jamcheck");
  ZampConfig cfg;
  std::snprintf(cfg.configPath, sizeof cfg.configPath, "%s/zamp.cfg", root.c_str());
  auto parse = [&cfg](const std::string& line) {
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    parseConfigLine(cfg, buf.data(), true);
  };
  parse(std::string("NAME \"") + PERSONAL_NAME + "\"");
  parse("ZAMPAREA " + root + "/personal");
  parse("ZAMPTYPE JAM");
  parse("MARKRECEIVED NO");
  for (int a = 0; a < areas; a++) {
    parse("ECHOAREA JAM" + std::to_string(a) + " " + root + "/jam" + std::to_string(a) + " -b Jam");
  }
  std::fflush(stdout);
  int saved = dup(1);
  int devNull = open("/dev/null", O_WRONLY);
  if (saved < 0 || devNull < 0 || dup2(devNull, 1) < 0) die("redirect");
  Stopwatch watch;
  runScan(cfg);
  Timing seconds = watch.stop();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(devNull);
  releaseConfig(cfg);
  return seconds;
}

// The least a scan must do: read each index whole with plain calls and look
// at every record's CRC.
Timing timeFloor(const std::string& root, int areas) {
  static uint8_t block[64 * 1024];
  static const uint32_t wanted = jamCrcString(PERSONAL_NAME);
  Stopwatch watch;
  uint64_t sum = 0;
  for (int a = 0; a < areas; a++) {
    int fd = open((root + "/jam" + std::to_string(a) + ".jdx").c_str(), O_RDONLY);
    if (fd < 0) die("open jdx");
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0) {
      for (ssize_t at = 0; at + 8 <= n; at += 8) sum += getLe32(block + at) == wanted;
    }
    close(fd);
  }
  Timing seconds = watch.stop();
  if (sum == 1) std::printf(" ");
  return seconds;
}

// The floor plus what verifying the index needs at the least: one read of
// the newest headers from each ".jhr".
Timing timeFloorWithSample(const std::string& root, int areas) {
  static uint8_t block[64 * 1024];
  static uint8_t headers[4096];
  static const uint32_t wanted = jamCrcString(PERSONAL_NAME);
  Stopwatch watch;
  uint64_t sum = 0;
  for (int a = 0; a < areas; a++) {
    std::string base = root + "/jam" + std::to_string(a);
    int fd = open((base + ".jdx").c_str(), O_RDONLY);
    if (fd < 0) die("open jdx");
    ssize_t n, last = 0;
    while ((n = read(fd, block, sizeof block)) > 0) {
      for (ssize_t at = 0; at + 8 <= n; at += 8) sum += getLe32(block + at) == wanted;
      last = n;
    }
    close(fd);
    uint32_t newest = last >= 8 ? getLe32(block + last - 4) : 0;
    int fh = open((base + ".jhr").c_str(), O_RDONLY);
    if (fh < 0) die("open jhr");
    if (pread(fh, headers, sizeof headers, newest > 1024 ? newest - 512 : 0) > 0) sum += headers[0];
    close(fh);
  }
  Timing seconds = watch.stop();
  if (sum == 1) std::printf(" ");
  return seconds;
}

// The bases' files must be older than the memory's settling time before
// an index is remembered.
void letSettle() { std::this_thread::sleep_for(std::chrono::seconds(JAM_MEMORY_SETTLE_SECONDS + 1)); }

void createPersonalArea(const std::string& root) {
  AreaHandle* personal = apiOpenArea((root + "/personal").c_str(), AREA_OPEN_OR_MAKE, AREA_TYPE_JAM);
  if (personal == nullptr || personal->opTable->areaClose(personal) != 0) die("personal area");
}

void removePersonalArea(const std::string& root) {
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) std::filesystem::remove(root + "/personal" + ext);
}

void printRatio(const char* what, const Timing& scan, const Timing& floor) {
  std::printf("  %-12s %7.4f s  floor %7.4f s  ratio %5.2f   |  CPU %7.4f s  floor %7.4f s  ratio %5.2f\n",
              what, scan.wall, floor.wall, scan.wall / floor.wall, scan.cpu, floor.cpu, scan.cpu / floor.cpu);
}

}  // namespace

int main(int argc, char** argv) {
  int areas = argc > 1 ? std::atoi(argv[1]) : 500;
  int messages = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int reps = std::getenv("ZAMP_BENCH_REPS") ? std::atoi(std::getenv("ZAMP_BENCH_REPS")) : 9;
  std::string tmpl = (std::filesystem::temp_directory_path() / "zamp-jam-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) die("mkdtemp");
  const std::string good = tmpl + "/good", wrong = tmpl + "/wrong";
  std::filesystem::create_directories(good);
  std::filesystem::create_directories(wrong);
  std::printf("Building node: %d JAM areas x %d messages in %s\n", areas, messages, tmpl.c_str());
  std::fflush(stdout);
  for (int a = 0; a < areas; a++) {
    writeBase(good + "/jam" + std::to_string(a), messages, false, false);
    writeBase(wrong + "/jam" + std::to_string(a), messages, true, false);
  }
  ApiInitInfo info = {0, 0, 0, 0, 0};
  apiInit(&info);
  createPersonalArea(good);
  createPersonalArea(wrong);
  letSettle();
  timeFloor(good, areas);
  timeScan(good, areas, false);

  Timing floorGood, first, repeat, floorSample;
  for (int i = 0; i < reps; i++) {
    floorGood.keepBest(timeFloor(good, areas));
    floorSample.keepBest(timeFloorWithSample(good, areas));
    first.keepBest(timeScan(good, areas, false));
    repeat.keepBest(timeScan(good, areas, true));
  }
  std::printf("\nThe least of %d runs each, wall-clock and CPU time.\n", reps);
  std::printf("\nNo personal mail, index CRCs right (target: ratio <= 1.25):\n");
  printRatio("first scan", first, floorGood);
  printRatio("repeat scan", repeat, floorGood);
  std::printf("  The first scan against a floor that also reads each area's newest headers once:\n");
  printRatio("first scan", first, floorSample);

  Timing floorWrong, scanWrong;
  for (int i = 0; i < std::max(1, reps / 3); i++) {
    floorWrong.keepBest(timeFloor(wrong, areas));
    scanWrong.keepBest(timeScan(wrong, areas, true));
  }
  std::printf("No personal mail, every index CRC wrong (every header read, first or repeat):\n");
  printRatio("scan", scanWrong, floorWrong);

  // One personal message at the end of every tenth area (copied, not marked):
  // those areas are opened and their candidates copied on every scan.
  for (int a = 0; a < areas; a += 10) writeBase(good + "/jam" + std::to_string(a), messages, false, true);
  letSettle();
  Timing personalFirst, personalRepeat;
  for (int i = 0; i < std::max(1, reps / 3); i++) {
    removePersonalArea(good);
    createPersonalArea(good);
    personalFirst.keepBest(timeScan(good, areas, false));
    removePersonalArea(good);
    createPersonalArea(good);
    personalRepeat.keepBest(timeScan(good, areas, true));
  }
  std::printf("One personal message in every tenth area (copied, not marked):\n");
  printRatio("first scan", personalFirst, floorGood);
  printRatio("repeat scan", personalRepeat, floorGood);
  apiShutdown();
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return 0;
}
