// The personal-mail scan on a synthetic node, next to a floor measured in the
// same run on the same files:
//   Squish: reading every ".sqi" in 12000-byte blocks with plain calls and
//   comparing every entry's hash with one name's;
//   *.MSG: listing every directory and reading each message file's 190-byte
//   header with plain calls.
// Then 1,000 personal messages are copied (and marked) in one run, into a
// *.MSG and into a Squish personal area, next to a floor of plain copies.
// The scan runs in a child process each time (fresh settings, its own peak
// memory), with standard output sent to /dev/null.
//
// Usage: scan_bench [squishAreas=500 squishMessages=2000 msgAreas=50 msgMessages=500]
// ZAMP_BENCH_REPS=n in the environment sets the number of timed runs of each
// floor and scan (default 9; more give steadier best times on a busy machine).
// The node is built under the system's temporary directory and removed at
// the end.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/config_keywords.h"
#include "app/scan/scan.h"
#include "platform/platform.h"
#include "src/api.h"
#include "src/le.h"
#include "src/squish/format.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char PERSONAL_NAME[] = "John Doe";
constexpr size_t SQUISH_TEXT = 64;
constexpr size_t MSG_TEXT = 1000;
constexpr size_t MSG_HEADER = 190;

struct Node {
  std::string root;
  int squishAreas, squishMessages, msgAreas, msgMessages;
  std::string squishBase(int i) const { return root + "/sq" + std::to_string(i); }
  std::string msgDir(int i) const { return root + "/msg" + std::to_string(i); }
};

void die(const char* what) {
  std::perror(what);
  std::exit(2);
}

XMSG makeHeader(const char* to, uint32_t n) {
  XMSG m;
  std::memset(&m, 0, sizeof m);
  std::snprintf(m.senderName, sizeof m.senderName, "Sender %u", n);
  std::snprintf(m.recipientName, sizeof m.recipientName, "%s", to);
  std::snprintf(m.subjectLine, sizeof m.subjectLine, "Subject of message %u", n);
  m.originAddr = FidoAddress{2, 250, 1, 0};
  m.destAddr = FidoAddress{2, 250, 2, 0};
  m.writtenStamp = DosStamp{0x5A21, 0x6000};
  m.arrivedStamp = DosStamp{0x5A21, 0x6000};
  std::snprintf(m.dateText, sizeof m.dateText, "01 Jan 25  12:00:00");
  return m;
}

// A Squish base written directly: header, linked frames, index, last-read.
void writeSquishBase(const std::string& base, int messages) {
  std::vector<uint8_t> data(SQUISH_BASE_HEADER_SIZE);
  std::vector<uint8_t> index;
  const uint32_t frameSize = SQUISH_FRAME_HEADER_SIZE + XMSG_SIZE + SQUISH_TEXT;
  for (int i = 0; i < messages; i++) {
    uint32_t offset = static_cast<uint32_t>(data.size());
    char to[36];
    std::snprintf(to, sizeof to, "Reader %d", i % 97);
    SquishFrameHeader f{};
    f.frameId = FRAME_SIGNATURE;
    f.nextFrame = i + 1 < messages ? offset + frameSize : NULL_FRAME;
    f.prevFrame = i > 0 ? offset - frameSize : NULL_FRAME;
    f.frameLength = XMSG_SIZE + SQUISH_TEXT;
    f.messageLength = XMSG_SIZE + SQUISH_TEXT;
    f.controlLength = 0;
    f.frameType = FRAME_TYPE_MESSAGE;
    data.resize(offset + frameSize, 0);
    encodeFrameHeader(f, data.data() + offset);
    XMSG m = makeHeader(to, static_cast<uint32_t>(i + 1));
    encodeMessageHeader(m, data.data() + offset + SQUISH_FRAME_HEADER_SIZE);
    std::memset(data.data() + offset + SQUISH_FRAME_HEADER_SIZE + XMSG_SIZE, 'x', SQUISH_TEXT - 1);
    uint8_t entry[SQUISH_INDEX_ENTRY_SIZE];
    encodeIndexEntry(SquishIndexEntry{offset, static_cast<uint32_t>(i + 1), hashName(to)}, entry);
    index.insert(index.end(), entry, entry + sizeof entry);
  }
  SquishBaseHeader h = newBaseHeader();
  h.messageCount = h.highMessage = static_cast<uint32_t>(messages);
  h.uidNext = static_cast<uint32_t>(messages + 1);
  if (messages > 0) {
    h.firstFrameOffset = SQUISH_BASE_HEADER_SIZE;
    h.lastFrameOffset = static_cast<uint32_t>(data.size()) - frameSize;
  }
  h.endOfData = static_cast<uint32_t>(data.size());
  encodeBaseHeader(h, data.data());
  auto put = [](const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) die(path.c_str());
    std::fclose(f);
  };
  put(base + ".sqd", data);
  put(base + ".sqi", index);
  put(base + ".sql", std::vector<uint8_t>(4, 0));
}

// A *.MSG message file: the 190-byte FTS-0001 header, the text and a NUL.
void writeMsgFile(const std::string& path, const char* to, uint32_t n) {
  uint8_t bytes[MSG_HEADER + MSG_TEXT + 1];
  std::memset(bytes, 0, sizeof bytes);
  XMSG m = makeHeader(to, n);
  std::memcpy(bytes + 0, m.senderName, 36);
  std::memcpy(bytes + 36, m.recipientName, 36);
  std::memcpy(bytes + 72, m.subjectLine, 72);
  std::memcpy(bytes + 144, m.dateText, 20);
  putLe16(bytes + 166, 2);    // destNode
  putLe16(bytes + 168, 1);    // origNode
  putLe16(bytes + 172, 250);  // origNet
  putLe16(bytes + 174, 250);  // destNet
  std::memset(bytes + MSG_HEADER, 'x', MSG_TEXT);
  for (size_t i = MSG_HEADER + 70; i < MSG_HEADER + MSG_TEXT; i += 71) bytes[i] = '\r';
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes, 1, sizeof bytes, f) != sizeof bytes) die(path.c_str());
  std::fclose(f);
}

void buildNode(const Node& node) {
  for (int a = 0; a < node.squishAreas; a++) writeSquishBase(node.squishBase(a), node.squishMessages);
  for (int a = 0; a < node.msgAreas; a++) {
    std::string dir = node.msgDir(a);
    if (mkdir(dir.c_str(), 0777) != 0) die(dir.c_str());
    for (int i = 1; i <= node.msgMessages; i++) {
      char to[36];
      std::snprintf(to, sizeof to, "Reader %d", i % 97);
      writeMsgFile(dir + "/" + std::to_string(i) + ".msg", to, static_cast<uint32_t>(i));
    }
  }
}

// One personal message at the end of every tenth area, written through the
// message API (which also proves the synthetic bases sound).
void addPersonalMail(const Node& node) {
  ApiInitInfo info = {0, 0, 0, 0, 0};
  apiInit(&info);
  auto add = [](const std::string& path, uint16_t type) {
    AreaHandle* area = apiOpenArea(path.c_str(), AREA_MUST_EXIST, type);
    if (area == nullptr) {
      std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), apiErrorName(apiError));
      std::exit(2);
    }
    MsgHandle* msg = area->opTable->msgOpen(area, ACCESS_CREATE, 0);
    XMSG m = makeHeader(PERSONAL_NAME, 0);
    const char text[] = "Personal.\r";
    if (msg == nullptr ||
        area->opTable->msgWrite(msg, 0, &m, text, sizeof text - 1, sizeof text - 1, 0, nullptr) != 0 ||
        area->opTable->msgClose(msg) != 0 || area->opTable->areaClose(area) != 0) {
      std::fprintf(stderr, "cannot write to %s: %s\n", path.c_str(), apiErrorName(apiError));
      std::exit(2);
    }
  };
  for (int a = 0; a < node.squishAreas; a += 10) add(node.squishBase(a), AREA_TYPE_SQUISH);
  for (int a = 0; a < node.msgAreas; a += 10) add(node.msgDir(a), AREA_TYPE_MSGDIR);
  apiShutdown();
}

struct Measure {
  double seconds;
  long maxRssKb;
};

// One scan of the chosen areas with fresh settings; standard output must
// already go to /dev/null. Returns the time of runScan.
double timeScan(const Node& node, bool squish, bool msg, int areaDivisor) {
  ZampConfig cfg;
  auto parse = [&cfg](const std::string& line) {
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    parseConfigLine(cfg, buf.data(), true);
  };
  parse(std::string("NAME \"") + PERSONAL_NAME + "\"");
  parse("ZAMPAREA " + node.root + "/personal");
  parse("MARKRECEIVED NO");
  if (squish) {
    for (int a = 0; a < node.squishAreas / areaDivisor; a++) {
      parse("ECHOAREA SQ" + std::to_string(a) + " " + node.squishBase(a) + " -$");
    }
  }
  if (msg) {
    for (int a = 0; a < node.msgAreas / areaDivisor; a++) {
      parse("ECHOAREA MSG" + std::to_string(a) + " " + node.msgDir(a));
    }
  }
  Clock::time_point start = Clock::now();
  runScan(cfg);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::fflush(stdout);
  releaseConfig(cfg);
  return seconds;
}

// The scan in this process (warm, like the floors), output to /dev/null.
double timeScanHere(const Node& node, bool squish, bool msg) {
  std::fflush(stdout);
  int saved = dup(1);
  int devNull = open("/dev/null", O_WRONLY);
  if (saved < 0 || devNull < 0 || dup2(devNull, 1) < 0) die("redirect");
  double seconds = timeScan(node, squish, msg, 1);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(devNull);
  return seconds;
}

// The scan in a child process, for its peak memory.
Measure runScanChild(const Node& node, bool squish, bool msg, int areaDivisor) {
  std::fflush(stdout);  // the child must not print the parent's pending output
  int pipeFds[2];
  if (pipe(pipeFds) != 0) die("pipe");
  pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    close(pipeFds[0]);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(3);
    double seconds = timeScan(node, squish, msg, areaDivisor);
    if (write(pipeFds[1], &seconds, sizeof seconds) != sizeof seconds) _exit(4);
    _exit(0);
  }
  close(pipeFds[1]);
  Measure m{0, 0};
  if (read(pipeFds[0], &m.seconds, sizeof m.seconds) != sizeof m.seconds) m.seconds = -1;
  close(pipeFds[0]);
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "scan child failed (status %d)\n", status);
    std::exit(2);
  }
  m.maxRssKb = usage.ru_maxrss;
  return m;
}

// The least a scan must do with an index block: look at every entry's hash.
uint64_t countMatches(const uint8_t* block, ssize_t bytes) {
  static const uint32_t wanted = hashName(PERSONAL_NAME);
  uint64_t matches = 0;
  for (ssize_t at = 0; at + 12 <= bytes; at += 12) matches += getLe32(block + at + 8) == wanted;
  return matches;
}

double floorSquish(const Node& node) {
  static uint8_t block[12000];
  Clock::time_point start = Clock::now();
  uint64_t sum = 0;
  for (int a = 0; a < node.squishAreas; a++) {
    int fd = open((node.squishBase(a) + ".sqi").c_str(), O_RDONLY);
    if (fd < 0) die("open sqi");
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0) sum += countMatches(block, n);
    close(fd);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (sum == 1) std::printf(" ");
  return seconds;
}

// The same reads through the platform's guarded calls, which probe for a
// conflicting byte-range lock before every read: shows how much of the
// distance to the floor is the guard and how much is the scan itself.
double floorSquishGuarded(const Node& node) {
  static uint8_t block[12000];
  Clock::time_point start = Clock::now();
  uint64_t sum = 0;
  for (int a = 0; a < node.squishAreas; a++) {
    int fd = fileOpen((node.squishBase(a) + ".sqi").c_str(), O_RDONLY);
    if (fd < 0) die("open sqi");
    int32_t n;
    while ((n = fileRead(fd, block, sizeof block)) > 0) sum += countMatches(block, n);
    fileClose(fd);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (sum == 1) std::printf(" ");
  return seconds;
}

double floorMsg(const Node& node) {
  uint8_t header[MSG_HEADER];
  Clock::time_point start = Clock::now();
  uint64_t sum = 0;
  for (int a = 0; a < node.msgAreas; a++) {
    std::string dirPath = node.msgDir(a);
    DIR* dir = opendir(dirPath.c_str());
    if (dir == nullptr) die("opendir");
    std::vector<std::string> names;
    while (struct dirent* e = readdir(dir)) {
      if (std::strstr(e->d_name, ".msg") != nullptr) names.push_back(e->d_name);
    }
    closedir(dir);
    for (const std::string& name : names) {
      int fd = open((dirPath + "/" + name).c_str(), O_RDONLY);
      if (fd < 0) die("open msg");
      if (read(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header)) sum += header[40];
      close(fd);
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (sum == 1) std::printf(" ");
  return seconds;
}

// The transfer: 1,000 personal messages (half in Squish bases, half in
// *.MSG directories) copied and marked received in one run, into a *.MSG and
// into a Squish personal area. Each timed run starts from a fresh copy of
// the node. The floor copies the same messages with plain calls: one read of
// each source message and one new file written for it.
constexpr int COPY_AREAS = 10;        // of each type
constexpr int COPY_PER_AREA = 50;     // personal messages per area
constexpr int COPY_MESSAGES = 2 * COPY_AREAS * COPY_PER_AREA;

std::string copyArea(const std::string& root, bool squish, int i) {
  return root + (squish ? "/csq" : "/cmsg") + std::to_string(i);
}

void buildCopyNode(const std::string& root) {
  if (mkdir(root.c_str(), 0777) != 0) die(root.c_str());
  for (int a = 0; a < COPY_AREAS; a++) {
    writeSquishBase(copyArea(root, true, a), 0);
    std::string dir = copyArea(root, false, a);
    if (mkdir(dir.c_str(), 0777) != 0) die(dir.c_str());
    for (int i = 1; i <= COPY_PER_AREA; i++) {
      writeMsgFile(dir + "/" + std::to_string(i) + ".msg", PERSONAL_NAME, static_cast<uint32_t>(i));
    }
  }
  ApiInitInfo info = {0, 0, 0, 0, 0};
  apiInit(&info);
  std::string text(MSG_TEXT, 'x');
  for (size_t i = 70; i < text.size(); i += 71) text[i] = '\r';
  for (int a = 0; a < COPY_AREAS; a++) {
    std::string base = copyArea(root, true, a);
    AreaHandle* area = apiOpenArea(base.c_str(), AREA_MUST_EXIST, AREA_TYPE_SQUISH);
    if (area == nullptr) die("open copy base");
    for (int i = 1; i <= COPY_PER_AREA; i++) {
      MsgHandle* msg = area->opTable->msgOpen(area, ACCESS_CREATE, 0);
      XMSG m = makeHeader(PERSONAL_NAME, static_cast<uint32_t>(i));
      if (msg == nullptr ||
          area->opTable->msgWrite(msg, 0, &m, text.c_str(), MSG_TEXT, MSG_TEXT, 0, nullptr) != 0 ||
          area->opTable->msgClose(msg) != 0) {
        die("write copy base");
      }
    }
    area->opTable->areaClose(area);
  }
  apiShutdown();
}

void copyTree(const std::string& from, const std::string& to) {
  std::filesystem::remove_all(to);
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

// One COPY run over the node at `root` into its personal area, in a child
// process with output to /dev/null; returns the time of runScan.
double timeCopyRun(const std::string& root, bool squishPersonal) {
  std::fflush(stdout);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) die("pipe");
  pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    close(pipeFds[0]);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(3);
    ApiInitInfo info = {0, 0, 0, 0, 0};
    apiInit(&info);
    ZampConfig cfg;
    auto parse = [&cfg](const std::string& line) {
      std::vector<char> buf(line.begin(), line.end());
      buf.push_back('\0');
      parseConfigLine(cfg, buf.data(), true);
    };
    parse(std::string("NAME \"") + PERSONAL_NAME + "\"");
    parse("ZAMPAREA " + root + "/personal");
    parse(squishPersonal ? "ZAMPTYPE Squish" : "ZAMPTYPE MSG");
    for (int a = 0; a < COPY_AREAS; a++) {
      parse("ECHOAREA CSQ" + std::to_string(a) + " " + copyArea(root, true, a) + " -$");
      parse("ECHOAREA CMSG" + std::to_string(a) + " " + copyArea(root, false, a));
    }
    Clock::time_point start = Clock::now();
    runScan(cfg);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::fflush(stdout);
    releaseConfig(cfg);
    apiShutdown();
    if (write(pipeFds[1], &seconds, sizeof seconds) != sizeof seconds) _exit(4);
    _exit(0);
  }
  close(pipeFds[1]);
  double seconds = -1;
  if (read(pipeFds[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || seconds < 0) die("copy run");
  return seconds;
}

// Plain calls: each personal message file read whole and written to a new
// file; each Squish base's data file read whole once and every message's
// bytes written to a new file.
double floorCopy(const std::string& root) {
  std::string out = root + "/floor";
  std::filesystem::remove_all(out);
  if (mkdir(out.c_str(), 0777) != 0) die("floor dir");
  static char buf[1 << 20];
  Clock::time_point start = Clock::now();
  int n = 0;
  auto put = [&](const char* bytes, size_t size) {
    std::string path = out + "/" + std::to_string(++n) + ".msg";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0 || write(fd, bytes, size) != static_cast<ssize_t>(size)) die("floor write");
    close(fd);
  };
  for (int a = 0; a < COPY_AREAS; a++) {
    for (int i = 1; i <= COPY_PER_AREA; i++) {
      std::string path = copyArea(root, false, a) + "/" + std::to_string(i) + ".msg";
      int fd = open(path.c_str(), O_RDONLY);
      ssize_t got = fd < 0 ? -1 : read(fd, buf, sizeof buf);
      if (got <= 0) die("floor read");
      close(fd);
      put(buf, static_cast<size_t>(got));
    }
    int fd = open((copyArea(root, true, a) + ".sqd").c_str(), O_RDONLY);
    ssize_t got = fd < 0 ? -1 : read(fd, buf, sizeof buf);
    if (got <= 0) die("floor read sqd");
    close(fd);
    size_t each = static_cast<size_t>(got) / COPY_PER_AREA;
    for (int i = 0; i < COPY_PER_AREA; i++) put(buf + i * each, each);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void benchCopy(const std::string& root, int reps) {
  std::string pristine = root + "/copy-node";
  buildCopyNode(pristine);
  std::string work = root + "/copy-work";
  std::printf("\nCOPY of %d personal messages (%d Squish, %d *.MSG), marked received:\n",
              COPY_MESSAGES, COPY_MESSAGES / 2, COPY_MESSAGES / 2);
  for (bool squishPersonal : {false, true}) {
    double best = 1e30, floor = 1e30;
    for (int i = 0; i < reps; i++) {
      copyTree(pristine, work);
      floor = std::min(floor, floorCopy(work));
      copyTree(pristine, work);
      best = std::min(best, timeCopyRun(work, squishPersonal));
    }
    std::printf("  into a %-7s personal area %8.3f s = %6.1f us per message   floor %6.1f us   "
                "ratio %.2f\n",
                squishPersonal ? "Squish" : "*.MSG", best, best * 1e6 / COPY_MESSAGES,
                floor * 1e6 / COPY_MESSAGES, best / floor);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Node node;
  node.squishAreas = argc > 1 ? std::atoi(argv[1]) : 500;
  node.squishMessages = argc > 2 ? std::atoi(argv[2]) : 2000;
  node.msgAreas = argc > 3 ? std::atoi(argv[3]) : 50;
  node.msgMessages = argc > 4 ? std::atoi(argv[4]) : 500;
  std::string tmpl = (std::filesystem::temp_directory_path() / "zamp-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) die("mkdtemp");
  node.root = tmpl;

  std::printf("Building node: %d Squish areas x %d messages, %d *.MSG areas x %d messages in %s\n",
              node.squishAreas, node.squishMessages, node.msgAreas, node.msgMessages,
              node.root.c_str());
  std::fflush(stdout);
  buildNode(node);

  // The machine may be shared: floors and scans are interleaved and the best
  // of several runs of each is kept. The scans run in this process, warm like
  // the floors; peak memory is taken from a scan in a child process.
  const int reps = std::getenv("ZAMP_BENCH_REPS") ? std::atoi(std::getenv("ZAMP_BENCH_REPS")) : 9;
  ApiInitInfo info = {0, 0, 0, 0, 0};
  apiInit(&info);
  floorSquish(node);  // warm the cache
  floorMsg(node);
  timeScanHere(node, true, true);

  std::printf("\nNo personal mail:\n");
  double sqFloor = 1e30, sqGuarded = 1e30, sqScan = 1e30;
  for (int i = 0; i < reps; i++) {
    sqFloor = std::min(sqFloor, floorSquish(node));
    sqGuarded = std::min(sqGuarded, floorSquishGuarded(node));
    sqScan = std::min(sqScan, timeScanHere(node, true, false));
  }
  std::printf("  Squish scan  %8.3f s   floor %8.3f s   ratio %.2f (target <= 1.25)\n", sqScan,
              sqFloor, sqScan / sqFloor);
  std::printf("               (floor through the guarded platform reads %8.3f s, ratio %.2f)\n",
              sqGuarded, sqScan / sqGuarded);

  double msgFloor = 1e30, msgScan = 1e30;
  for (int i = 0; i < reps; i++) {
    msgFloor = std::min(msgFloor, floorMsg(node));
    msgScan = std::min(msgScan, timeScanHere(node, false, true));
  }
  std::printf("  *.MSG scan   %8.3f s   floor %8.3f s   ratio %.2f (target <= 1.5)\n", msgScan,
              msgFloor, msgScan / msgFloor);
  Measure sqFull = runScanChild(node, true, false, 1);
  Measure sqSmall = runScanChild(node, true, false, 10);
  Measure msgFull = runScanChild(node, false, true, 1);
  Measure msgSmall = runScanChild(node, false, true, 10);
  std::printf("  peak memory: Squish scan %ld KiB (a tenth of the areas: %ld KiB), "
              "*.MSG scan %ld KiB (a tenth: %ld KiB)\n",
              sqFull.maxRssKb, sqSmall.maxRssKb, msgFull.maxRssKb, msgSmall.maxRssKb);
  apiShutdown();

  addPersonalMail(node);
  apiInit(&info);
  std::printf("\nOne personal message in every tenth area (copied, not marked):\n");
  Measure sqPersonal = runScanChild(node, true, false, 1);
  Measure msgPersonal = runScanChild(node, false, true, 1);
  sqPersonal.seconds = std::min(sqPersonal.seconds, timeScanHere(node, true, false));
  msgPersonal.seconds = std::min(msgPersonal.seconds, timeScanHere(node, false, true));
  std::printf("  Squish scan  %8.3f s   floor %8.3f s   ratio %.2f   peak %ld KiB\n",
              sqPersonal.seconds, sqFloor, sqPersonal.seconds / sqFloor, sqPersonal.maxRssKb);
  std::printf("  *.MSG scan   %8.3f s   floor %8.3f s   ratio %.2f   peak %ld KiB\n",
              msgPersonal.seconds, msgFloor, msgPersonal.seconds / msgFloor, msgPersonal.maxRssKb);

  apiShutdown();
  benchCopy(node.root, reps);
  std::error_code ec;
  std::filesystem::remove_all(node.root, ec);
  return 0;
}
