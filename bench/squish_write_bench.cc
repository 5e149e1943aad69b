// Squish writes measured in interleaved pairs: each pair runs the subject and
// its floor once, in alternating order, on bases built the same way, and
// gives one ratio; min / median / max of the ratios are printed, with the
// median time of one operation on each side. Where a case asks how a cost
// grows, the "floor" is the same operation on a smaller or simpler base.
//
// Cases (the floors use plain POSIX calls on plain files, doing only the
// I/O the format imposes):
//   move k       zamp's MOVE of k personal messages (transferPersonal) out of
//                a 20,000-message base into an empty Squish personal area,
//                source opened and closed. Floor: open the four files, lock
//                byte 0 of both data files, read both base headers and the
//                source index once; per message a read of its frame header
//                and of its body, then its copy committed on its own: one
//                write of the new frame, one of its index entry, one of the
//                previous last frame's link (4 bytes) and one of the base
//                header; per kill one write of the freed frame header and
//                one of each neighbour's link (4 bytes); then one write of
//                the compacted index tail and one of the source header.
//   copy k       the same with MODE COPY and MARKRECEIVED NO: no kill, no
//                mark. Floor: the move floor without its kill part.
//   post F       a standalone post (open, areaLock, post, areaUnlock, close)
//                on a 1,000-message base with F free frames none of which
//                fits, against the same post on that base without free
//                frames.
//   post N       a standalone post on a base of N messages against the same
//                on a base of 1,000.
//   kill last    a standalone kill (open, areaLock, kill, areaUnlock, close)
//                of the last message of a 100,000-message base. Floor: open
//                both files, lock byte 0, read the base header, the last
//                index entry and that frame's header, write the previous
//                frame's link (4 bytes), the freed frame header, the free
//                chain tail's link (4 bytes), a filler index entry and the
//                base header, unlock, close.
//   locked post  posts of 1 KB under one areaLock held by the caller. Floor:
//                per post one write of its frame (frame header, header
//                record, text), one of its index entry and one of the base
//                header.
//
// Usage:
//   squish_write_bench [case...]    cases: move copy post-free post-size kill
//                                   locked (default all)
//   squish_write_bench curves       post vs base size, post vs free frames,
//                                   MOVE vs k
//   squish_write_bench node DIR [N k]
//                                   writes a node (zamp.cfg, squish.cfg, a
//                                   base of N messages with k to the user, an
//                                   empty personal base) for a traced run
// ZAMP_BENCH_PAIRS=n sets the pairs per case (default 15). The bases are made
// under the system's temporary directory and removed at the end.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/config_keywords.h"
#include "app/transfer.h"
#include "src/api.h"
#include "src/le.h"
#include "src/squish/format.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char PERSONAL_NAME[] = "John Doe";
constexpr uint32_t FREE_DATA = 32;  // data length of a free frame: no post fits
constexpr uint32_t POST_TEXT = 1000;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "squish_write_bench: %s (apiError %u, errno %d)\n", what, apiError, errno);
  std::exit(2);
}

int pairs() {
  const char* text = std::getenv("ZAMP_BENCH_PAIRS");
  int n = text != nullptr ? std::atoi(text) : 15;
  return n > 0 ? n : 1;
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

// Text of message i: `text` bytes give or take a quarter, lines ending in CR.
uint32_t textLength(uint32_t text, uint32_t i) {
  uint32_t x = i * 2654435761u;
  return text - text / 4 + (x >> 8) % (text / 2 + 1);
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) die(path.c_str());
  std::fclose(f);
}

// Messages 0-based positions that go to the user: k of n, spread evenly.
std::vector<uint32_t> personalPositions(uint32_t n, uint32_t k) {
  std::vector<uint32_t> out;
  for (uint32_t j = 0; j < k; ++j) {
    out.push_back(static_cast<uint32_t>((uint64_t{j} * n + n / (2 * k)) / k));
  }
  return out;
}

// A sound Squish base written directly: `freeFrames` small free frames at the
// start of the data, then `messages` message frames (those at `personal` to
// the user), the index and an empty last-read file.
void writeBase(const std::string& base, uint32_t messages, uint32_t freeFrames,
               const std::vector<uint32_t>& personal, uint32_t text) {
  std::vector<uint8_t> data(SQUISH_BASE_HEADER_SIZE);
  std::vector<uint8_t> index;
  SquishBaseHeader h = newBaseHeader();
  uint32_t prev = NULL_FRAME;
  for (uint32_t i = 0; i < freeFrames; ++i) {
    uint32_t at = static_cast<uint32_t>(data.size());
    SquishFrameHeader f{FRAME_SIGNATURE, i + 1 < freeFrames ? at + 28 + FREE_DATA : NULL_FRAME,
                        prev, FREE_DATA, 0, 0, FRAME_TYPE_FREE, 0};
    data.resize(at + 28 + FREE_DATA, 0);
    encodeFrameHeader(f, data.data() + at);
    if (i == 0) h.firstFreeOffset = at;
    h.lastFreeOffset = at;
    prev = at;
  }
  prev = NULL_FRAME;
  size_t p = 0;
  std::string filler(8192, 'x');
  for (size_t i = 70; i < filler.size(); i += 71) filler[i] = '\r';
  for (uint32_t i = 0; i < messages; ++i) {
    bool mine = p < personal.size() && personal[p] == i;
    if (mine) ++p;
    char to[36];
    std::snprintf(to, sizeof to, "%s", mine ? PERSONAL_NAME : "Reader");
    if (!mine) std::snprintf(to, sizeof to, "Reader %u", i % 97);
    uint32_t length = XMSG_SIZE + textLength(text, i);
    uint32_t at = static_cast<uint32_t>(data.size());
    SquishFrameHeader f{FRAME_SIGNATURE,
                        i + 1 < messages ? at + 28 + length : NULL_FRAME,
                        prev, length, length, 0, FRAME_TYPE_MESSAGE, 0};
    data.resize(at + 28 + length);
    encodeFrameHeader(f, data.data() + at);
    XMSG m = makeHeader(to, i + 1);
    m.attributes = ATTR_UID_IN_REPLIES;
    m.answerUids[9] = i + 1;
    encodeMessageHeader(m, data.data() + at + 28);
    std::memcpy(data.data() + at + 28 + XMSG_SIZE, filler.data(), length - XMSG_SIZE);
    uint8_t entry[SQUISH_INDEX_ENTRY_SIZE];
    encodeIndexEntry(SquishIndexEntry{at, i + 1, hashName(to)}, entry);
    index.insert(index.end(), entry, entry + sizeof entry);
    if (i == 0) h.firstFrameOffset = at;
    h.lastFrameOffset = at;
    prev = at;
  }
  h.messageCount = h.highMessage = messages;
  h.uidNext = messages + 1;
  h.endOfData = static_cast<uint32_t>(data.size());
  encodeBaseHeader(h, data.data());
  writeFile(base + ".sqd", data);
  writeFile(base + ".sqi", index);
  writeFile(base + ".sql", std::vector<uint8_t>(4, 0));
}

void copyBase(const std::string& from, const std::string& to) {
  for (const char* ext : {".sqd", ".sqi", ".sql"}) {
    fs::copy_file(from + ext, to + ext, fs::copy_options::overwrite_existing);
  }
}

uint32_t messageCountOf(const std::string& base) {
  int fd = open((base + ".sqd").c_str(), O_RDONLY);
  uint8_t raw[SQUISH_BASE_HEADER_SIZE];
  if (fd < 0 || pread(fd, raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) die("header");
  close(fd);
  SquishBaseHeader h;
  decodeBaseHeader(raw, &h);
  return h.messageCount;
}

// Standard output to /dev/null while a transfer prints its lines.
struct Quiet {
  int saved = -1;
  Quiet() {
    std::fflush(stdout);
    saved = dup(1);
    int devNull = open("/dev/null", O_WRONLY);
    if (saved < 0 || devNull < 0 || dup2(devNull, 1) < 0) die("redirect");
    close(devNull);
  }
  ~Quiet() {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
};

// ---- the plain calls of the floors ----------------------------------------

void preadAll(int fd, void* buf, size_t size, uint64_t at) {
  if (pread(fd, buf, size, static_cast<off_t>(at)) != static_cast<ssize_t>(size)) die("floor pread");
}

void pwriteAll(int fd, const void* buf, size_t size, uint64_t at) {
  if (pwrite(fd, buf, size, static_cast<off_t>(at)) != static_cast<ssize_t>(size)) die("floor pwrite");
}

void lockByte0(int fd, short type) {
  struct flock l = {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = 0;
  l.l_len = 1;
  if (fcntl(fd, F_OFD_SETLK, &l) != 0) die("floor lock");
}

void writeLink(int fd, uint32_t frame, uint32_t field, uint32_t value) {
  uint8_t raw[4];
  putLe32(raw, value);
  pwriteAll(fd, raw, sizeof raw, uint64_t{frame} + field);
}

constexpr uint32_t LINK_NEXT = 4;
constexpr uint32_t LINK_PREV = 8;

// The floor of a MOVE (kill) or COPY of the messages at `positions` from
// dir/src into dir/personal; `note` bytes are added to each copy's text.
void moveFloor(const std::string& dir, const std::vector<uint32_t>& positions, bool kill,
               uint32_t note) {
  int sd = open((dir + "/src.sqd").c_str(), O_RDWR);
  int si = open((dir + "/src.sqi").c_str(), O_RDWR);
  int pd = open((dir + "/personal.sqd").c_str(), O_RDWR);
  int pi = open((dir + "/personal.sqi").c_str(), O_RDWR);
  if (sd < 0 || si < 0 || pd < 0 || pi < 0) die("floor open");
  lockByte0(sd, F_WRLCK);
  lockByte0(pd, F_WRLCK);
  uint8_t raw[SQUISH_BASE_HEADER_SIZE];
  SquishBaseHeader sh, ph;
  preadAll(sd, raw, sizeof raw, 0);
  decodeBaseHeader(raw, &sh);
  preadAll(pd, raw, sizeof raw, 0);
  decodeBaseHeader(raw, &ph);
  uint32_t n = sh.messageCount;
  std::vector<uint8_t> index(size_t{n} * 12);
  preadAll(si, index.data(), index.size(), 0);
  auto frameAt = [&index](uint32_t position) { return getLe32(index.data() + position * 12); };
  std::vector<uint8_t> buf;
  for (uint32_t p : positions) {
    uint32_t fo = frameAt(p);
    uint8_t fh[SQUISH_FRAME_HEADER_SIZE];
    preadAll(sd, fh, sizeof fh, fo);
    SquishFrameHeader f;
    decodeFrameHeader(fh, &f);
    uint32_t length = f.messageLength + note;
    buf.resize(SQUISH_FRAME_HEADER_SIZE + length);
    preadAll(sd, buf.data() + SQUISH_FRAME_HEADER_SIZE, f.messageLength, uint64_t{fo} + 28);
    uint32_t at = ph.endOfData;
    SquishFrameHeader w{FRAME_SIGNATURE, NULL_FRAME, ph.lastFrameOffset, length, length, 0,
                        FRAME_TYPE_MESSAGE, 0};
    encodeFrameHeader(w, buf.data());
    pwriteAll(pd, buf.data(), buf.size(), at);
    uint8_t entry[SQUISH_INDEX_ENTRY_SIZE];
    encodeIndexEntry(SquishIndexEntry{at, ph.uidNext, 1}, entry);
    pwriteAll(pi, entry, sizeof entry, uint64_t{ph.messageCount} * 12);
    if (ph.lastFrameOffset != NULL_FRAME) writeLink(pd, ph.lastFrameOffset, LINK_NEXT, at);
    if (ph.firstFrameOffset == NULL_FRAME) ph.firstFrameOffset = at;
    ph.lastFrameOffset = at;
    ph.endOfData = at + static_cast<uint32_t>(buf.size());
    ph.messageCount++;
    ph.highMessage++;
    ph.uidNext++;
    encodeBaseHeader(ph, raw);
    pwriteAll(pd, raw, sizeof raw, 0);
  }
  if (kill && !positions.empty()) {
    uint32_t tail = sh.lastFreeOffset;
    for (uint32_t p : positions) {
      uint32_t fo = frameAt(p);
      SquishFrameHeader freed{FRAME_SIGNATURE, NULL_FRAME, tail, 0, 0, 0, FRAME_TYPE_FREE, 0};
      uint8_t fh[SQUISH_FRAME_HEADER_SIZE];
      encodeFrameHeader(freed, fh);
      pwriteAll(sd, fh, sizeof fh, fo);
      if (p > 0) writeLink(sd, frameAt(p - 1), LINK_NEXT, p + 1 < n ? frameAt(p + 1) : 0);
      if (p + 1 < n) writeLink(sd, frameAt(p + 1), LINK_PREV, p > 0 ? frameAt(p - 1) : 0);
      tail = fo;
    }
    std::vector<uint8_t> kept;
    size_t next = 0;
    for (uint32_t i = positions.front(); i < n; ++i) {
      if (next < positions.size() && positions[next] == i) {
        ++next;
        continue;
      }
      kept.insert(kept.end(), index.begin() + i * 12, index.begin() + i * 12 + 12);
    }
    kept.resize((n - positions.front()) * size_t{12}, 0xFF);
    pwriteAll(si, kept.data(), kept.size(), uint64_t{positions.front()} * 12);
    sh.messageCount -= static_cast<uint32_t>(positions.size());
    sh.highMessage = sh.messageCount;
    sh.lastFreeOffset = tail;
    encodeBaseHeader(sh, raw);
    pwriteAll(sd, raw, sizeof raw, 0);
  }
  lockByte0(sd, F_UNLCK);
  lockByte0(pd, F_UNLCK);
  close(sd);
  close(si);
  close(pd);
  close(pi);
}

// The floor of a standalone kill of the last message of `base`.
void killLastFloor(const std::string& base) {
  int sd = open((base + ".sqd").c_str(), O_RDWR);
  int si = open((base + ".sqi").c_str(), O_RDWR);
  if (sd < 0 || si < 0) die("floor open");
  lockByte0(sd, F_WRLCK);
  uint8_t raw[SQUISH_BASE_HEADER_SIZE];
  SquishBaseHeader h;
  preadAll(sd, raw, sizeof raw, 0);
  decodeBaseHeader(raw, &h);
  uint8_t entry[SQUISH_INDEX_ENTRY_SIZE];
  uint64_t slot = uint64_t{h.messageCount - 1} * 12;
  preadAll(si, entry, sizeof entry, slot);
  uint32_t fo = getLe32(entry);
  uint8_t fh[SQUISH_FRAME_HEADER_SIZE];
  preadAll(sd, fh, sizeof fh, fo);
  SquishFrameHeader f;
  decodeFrameHeader(fh, &f);
  if (f.prevFrame != NULL_FRAME) writeLink(sd, f.prevFrame, LINK_NEXT, NULL_FRAME);
  SquishFrameHeader freed{FRAME_SIGNATURE, NULL_FRAME, h.lastFreeOffset, f.frameLength, 0, 0,
                          FRAME_TYPE_FREE, 0};
  encodeFrameHeader(freed, fh);
  pwriteAll(sd, fh, sizeof fh, fo);
  if (h.lastFreeOffset != NULL_FRAME) writeLink(sd, h.lastFreeOffset, LINK_NEXT, fo);
  encodeIndexEntry(SquishIndexEntry{0, FILLER_UID, FILLER_HASH}, entry);
  pwriteAll(si, entry, sizeof entry, slot);
  if (h.firstFreeOffset == NULL_FRAME) h.firstFreeOffset = fo;
  h.lastFreeOffset = fo;
  h.lastFrameOffset = f.prevFrame;
  h.messageCount--;
  h.highMessage--;
  encodeBaseHeader(h, raw);
  pwriteAll(sd, raw, sizeof raw, 0);
  lockByte0(sd, F_UNLCK);
  close(sd);
  close(si);
}

// The floor of `count` posts under a held lock: three writes each.
struct LockedPostFloor {
  int sd = -1, si = -1;
  uint32_t end = 0, count = 0;
  std::vector<uint8_t> frame;
  void open(const std::string& base) {
    sd = ::open((base + ".sqd").c_str(), O_RDWR);
    si = ::open((base + ".sqi").c_str(), O_RDWR);
    if (sd < 0 || si < 0) die("floor open");
    uint8_t raw[SQUISH_BASE_HEADER_SIZE];
    preadAll(sd, raw, sizeof raw, 0);
    SquishBaseHeader h;
    decodeBaseHeader(raw, &h);
    end = h.endOfData;
    count = h.messageCount;
    frame.assign(SQUISH_FRAME_HEADER_SIZE + XMSG_SIZE + POST_TEXT, 'x');
  }
  void post(uint32_t times) {
    uint8_t raw[SQUISH_BASE_HEADER_SIZE] = {};
    for (uint32_t i = 0; i < times; ++i) {
      SquishFrameHeader f{FRAME_SIGNATURE, 0, 0, XMSG_SIZE + POST_TEXT, XMSG_SIZE + POST_TEXT, 0,
                          FRAME_TYPE_MESSAGE, 0};
      encodeFrameHeader(f, frame.data());
      encodeMessageHeader(makeHeader("Reader", count + 1), frame.data() + 28);
      pwriteAll(sd, frame.data(), frame.size(), end);
      uint8_t entry[SQUISH_INDEX_ENTRY_SIZE];
      encodeIndexEntry(SquishIndexEntry{end, count + 1, 1}, entry);
      pwriteAll(si, entry, sizeof entry, uint64_t{count} * 12);
      pwriteAll(sd, raw, sizeof raw, 0);
      end += static_cast<uint32_t>(frame.size());
      ++count;
    }
  }
  void close() {
    ::close(sd);
    ::close(si);
  }
};

// ---- the library's side -----------------------------------------------------

const std::string& postText() {
  static std::string text = [] {
    std::string t(POST_TEXT, 'y');
    for (size_t i = 70; i < t.size(); i += 71) t[i] = '\r';
    return t;
  }();
  return text;
}

void postOne(AreaHandle* area, uint32_t n) {
  ApiTable* ops = area->opTable;
  MsgHandle* m = ops->msgOpen(area, ACCESS_CREATE, 0);
  if (m == nullptr) die("msgOpen create");
  XMSG h = makeHeader("Reader", n);
  const std::string& text = postText();
  uint32_t size = static_cast<uint32_t>(text.size());
  if (ops->msgWrite(m, 0, &h, text.data(), size, size, 0, nullptr) != 0) die("msgWrite");
  if (ops->msgClose(m) != 0) die("msgClose");
}

AreaHandle* openArea(const std::string& base) {
  AreaHandle* area = apiOpenArea(base.c_str(), AREA_MUST_EXIST, AREA_TYPE_SQUISH);
  if (area == nullptr) die("apiOpenArea");
  return area;
}

void closeArea(AreaHandle* area) {
  if (area->opTable->areaClose(area) != 0) die("areaClose");
}

// open, areaLock, post, areaUnlock, close
void standalonePosts(const std::string& base, uint32_t times) {
  for (uint32_t i = 0; i < times; ++i) {
    AreaHandle* area = openArea(base);
    if (area->opTable->areaLock(area) != 0) die("areaLock");
    postOne(area, i);
    if (area->opTable->areaUnlock(area) != 0) die("areaUnlock");
    closeArea(area);
  }
}

void standaloneKills(const std::string& base, uint32_t times) {
  for (uint32_t i = 0; i < times; ++i) {
    AreaHandle* area = openArea(base);
    if (area->opTable->areaLock(area) != 0) die("areaLock");
    if (area->opTable->msgKill(area, area->messageCount) != 0) die("msgKill");
    if (area->opTable->areaUnlock(area) != 0) die("areaUnlock");
    closeArea(area);
  }
}

struct Settings {
  ZampConfig cfg;
  explicit Settings(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      std::vector<char> buf(line.begin(), line.end());
      buf.push_back('\0');
      parseConfigLine(cfg, buf.data(), true);
    }
  }
  ~Settings() { releaseConfig(cfg); }
};

// transferPersonal of the messages with `uids` from dir/src into dir/personal.
void transferRun(const std::string& dir, const std::vector<uint32_t>& uids, bool move) {
  Settings s({std::string("NAME \"") + PERSONAL_NAME + "\"", "ZAMPAREA " + dir + "/personal",
              "ZAMPTYPE Squish", move ? "MODE MOVE" : "MODE COPY",
              move ? "MARKRECEIVED YES" : "MARKRECEIVED NO"});
  CandidateList list;
  for (uint32_t uid : uids) addCandidate(&list, uid);
  AreaHandle* area = openArea(dir + "/src");
  {
    Quiet quiet;
    transferPersonal(s.cfg, area, list, "BENCH.SOURCE");
  }
  closeArea(area);
  releaseCandidates(&list);
}

// ---- pairs and their report -------------------------------------------------

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct PairResults {
  std::vector<double> subject, floor, ratio;  // seconds per operation
  void add(double s, double f, uint32_t ops) {
    subject.push_back(s / ops);
    floor.push_back(f / ops);
    ratio.push_back(s / f);
  }
  void print(const std::string& name, const char* floorName) const {
    std::printf("  %-24s %10.1f us   %-8s %10.1f us   ratio min %7.2f  median %7.2f  max %7.2f\n",
                name.c_str(), median(subject) * 1e6, floorName, median(floor) * 1e6,
                *std::min_element(ratio.begin(), ratio.end()), median(ratio),
                *std::max_element(ratio.begin(), ratio.end()));
    std::fflush(stdout);
  }
};

// Runs `n` pairs: `prepare` untimed, then `subject` and `floor` timed in
// alternating order. Each returns the number of operations it made.
PairResults runPairs(int n, const std::function<void()>& prepare,
                     const std::function<uint32_t()>& subject,
                     const std::function<uint32_t()>& floor) {
  PairResults r;
  for (int i = 0; i < n; ++i) {
    if (prepare) prepare();
    double s = 0, f = 0;
    uint32_t ops = 1;
    for (int side = 0; side < 2; ++side) {
      bool subjectNow = (side == 0) == (i % 2 == 0);
      Clock::time_point start = Clock::now();
      ops = subjectNow ? subject() : floor();
      (subjectNow ? s : f) = secondsSince(start);
    }
    r.add(s, f, ops);
  }
  return r;
}

// How many operations make one side of a pair last about `seconds`, from one
// timed trial of `one` (between 1 and `most`).
uint32_t calibrate(const std::function<void()>& one, double seconds, uint32_t most) {
  Clock::time_point start = Clock::now();
  one();
  double t = secondsSince(start);
  double n = t > 0 ? seconds / t : most;
  return static_cast<uint32_t>(std::max(1.0, std::min(n, static_cast<double>(most))));
}

struct Bench {
  std::string root;
  int n = pairs();

  std::string dir(const std::string& name) {
    std::string d = root + "/" + name;
    fs::create_directories(d);
    return d;
  }

  // MOVE (or COPY) of k personal messages out of `messages`.
  PairResults transfer(uint32_t messages, uint32_t k, bool move, int count) {
    std::string pristine = dir("pristine-" + std::to_string(messages) + "-" + std::to_string(k));
    std::vector<uint32_t> positions = personalPositions(messages, k);
    writeBase(pristine + "/src", messages, 0, positions, 600);
    writeBase(pristine + "/personal", 0, 0, {}, 0);
    std::vector<uint32_t> uids;
    for (uint32_t p : positions) uids.push_back(p + 1);
    std::string lib = dir("lib"), flo = dir("floor");
    uint32_t note = static_cast<uint32_t>(std::strlen("-=> Note: Moved from BENCH.SOURCE by ZAMP/Win32 2.2\r\r"));
    auto prepare = [&] {
      for (const char* b : {"/src", "/personal"}) {
        copyBase(pristine + b, lib + b);
        copyBase(pristine + b, flo + b);
      }
    };
    bool checked = false;
    return runPairs(
        count, prepare,
        [&] {
          transferRun(lib, uids, move);
          if (!checked) {
            checked = true;
            if (messageCountOf(lib + "/personal") != k ||
                messageCountOf(lib + "/src") != (move ? messages - k : messages)) {
              die("the transfer did not move every message");
            }
          }
          return k;
        },
        [&] {
          moveFloor(flo, positions, move, note);
          return k;
        });
  }

  PairResults postWithFree(uint32_t freeFrames, int count) {
    std::string d = dir("free-" + std::to_string(freeFrames));
    writeBase(d + "/with", 1000, freeFrames, {}, 300);
    writeBase(d + "/without", 1000, 0, {}, 300);
    uint32_t m = calibrate([&] { standalonePosts(d + "/with", 1); }, 0.05, 40);
    return runPairs(
        count, nullptr, [&] { standalonePosts(d + "/with", m); return m; },
        [&] { standalonePosts(d + "/without", m); return m; });
  }

  PairResults postBySize(uint32_t messages, int count, const std::string& small) {
    std::string d = dir("size-" + std::to_string(messages));
    writeBase(d + "/base", messages, 0, {}, 64);
    uint32_t m = calibrate([&] { standalonePosts(d + "/base", 1); }, 0.05, 40);
    return runPairs(
        count, nullptr, [&] { standalonePosts(d + "/base", m); return m; },
        [&] { standalonePosts(small, m); return m; });
  }

  PairResults killLast(int count) {
    std::string d = dir("kill");
    writeBase(d + "/pristine", 100000, 0, {}, 64);
    copyBase(d + "/pristine", d + "/lib");
    copyBase(d + "/pristine", d + "/floor");
    const uint32_t m = 20;
    return runPairs(
        count, nullptr, [&] { standaloneKills(d + "/lib", m); return m; },
        [&] {
          for (uint32_t i = 0; i < m; ++i) killLastFloor(d + "/floor");
          return m;
        });
  }

  PairResults lockedPosts(int count) {
    std::string d = dir("locked");
    writeBase(d + "/lib", 20000, 0, {}, 300);
    writeBase(d + "/floor", 20000, 0, {}, 300);
    const uint32_t m = 200;
    AreaHandle* area = openArea(d + "/lib");
    LockedPostFloor floor;
    floor.open(d + "/floor");
    PairResults r = runPairs(
        count, nullptr,
        [&] {
          if (area->opTable->areaLock(area) != 0) die("areaLock");
          for (uint32_t i = 0; i < m; ++i) postOne(area, i);
          if (area->opTable->areaUnlock(area) != 0) die("areaUnlock");
          return m;
        },
        [&] {
          lockByte0(floor.sd, F_WRLCK);
          floor.post(m);
          lockByte0(floor.sd, F_UNLCK);
          return m;
        });
    closeArea(area);
    floor.close();
    return r;
  }
};

bool wanted(const std::vector<std::string>& cases, const char* name) {
  return cases.empty() || std::find(cases.begin(), cases.end(), name) != cases.end();
}

void runCases(Bench& b, const std::vector<std::string>& cases) {
  std::printf("Squish writes, %d interleaved pairs per case; median time of one operation\n", b.n);
  if (wanted(cases, "move")) {
    std::printf("zamp MOVE out of 20,000 messages into a Squish personal area, per message:\n");
    for (uint32_t k : {100u, 1000u}) {
      b.transfer(20000, k, true, b.n).print("MOVE k=" + std::to_string(k), "floor");
    }
  }
  if (wanted(cases, "copy")) {
    std::printf("zamp COPY (no mark) out of 20,000 messages, per message:\n");
    b.transfer(20000, 1000, false, b.n).print("COPY k=1000", "floor");
  }
  if (wanted(cases, "post-free")) {
    std::printf("standalone post fitting no free frame, F free frames vs none:\n");
    for (uint32_t f : {10u, 1000u, 10000u}) {
      b.postWithFree(f, b.n).print("post F=" + std::to_string(f), "F=0");
    }
  }
  if (wanted(cases, "post-size")) {
    std::printf("standalone post (open, lock, post, close), N messages vs 1,000:\n");
    std::string small = b.dir("size-small");
    writeBase(small + "/base", 1000, 0, {}, 64);
    b.postBySize(100000, b.n, small + "/base").print("post N=100000", "N=1000");
  }
  if (wanted(cases, "kill")) {
    std::printf("standalone kill of the last message of 100,000:\n");
    b.killLast(b.n).print("kill last", "floor");
  }
  if (wanted(cases, "locked")) {
    std::printf("posts under a held areaLock vs their three writes:\n");
    b.lockedPosts(b.n).print("post under lock", "3 writes");
  }
}

void runCurves(Bench& b) {
  int n = std::max(3, b.n / 3);
  std::printf("Cost curves (%d pairs per point; median per operation)\n", n);
  std::printf("standalone post vs base size (against N=1,000):\n");
  std::string small = b.dir("curve-small");
  writeBase(small + "/base", 1000, 0, {}, 64);
  for (uint32_t size : {1000u, 10000u, 100000u, 400000u}) {
    b.postBySize(size, n, small + "/base").print("post N=" + std::to_string(size), "N=1000");
  }
  std::printf("standalone post vs free frames none fits (against F=0):\n");
  for (uint32_t f : {0u, 10u, 100u, 1000u, 10000u, 50000u}) {
    b.postWithFree(f, n).print("post F=" + std::to_string(f), "F=0");
  }
  std::printf("MOVE out of 20,000 messages vs k, per moved message (against its floor):\n");
  for (uint32_t k : {10u, 100u, 1000u, 5000u}) {
    b.transfer(20000, k, true, n).print("MOVE k=" + std::to_string(k), "floor");
  }
  std::printf("MOVE of 100 vs base size, per moved message (against its floor):\n");
  for (uint32_t size : {2000u, 20000u, 200000u}) {
    b.transfer(size, 100, true, n).print("MOVE N=" + std::to_string(size), "floor");
  }
}

// A node for a traced run of the program: DIR/zamp.cfg moving the personal
// mail of DIR/src (N messages, k to the user) into DIR/personal.
void writeNode(const std::string& dir, uint32_t messages, uint32_t k) {
  fs::create_directories(dir);
  writeBase(dir + "/src", messages, 0, personalPositions(messages, k), 600);
  writeBase(dir + "/personal", 0, 0, {}, 0);
  std::string cfg = std::string("NAME \"") + PERSONAL_NAME +
                    "\"\nZAMPAREA personal\nZAMPTYPE Squish\nMODE MOVE\nECHOAREA SRC src -$\n";
  writeFile(dir + "/zamp.cfg", std::vector<uint8_t>(cfg.begin(), cfg.end()));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "node") {
    if (args.size() < 2) die("usage: squish_write_bench node DIR [N k]");
    uint32_t messages = args.size() > 2 ? static_cast<uint32_t>(std::stoul(args[2])) : 20000;
    uint32_t k = args.size() > 3 ? static_cast<uint32_t>(std::stoul(args[3])) : 100;
    writeNode(args[1], messages, k);
    return 0;
  }
  Bench b;
  b.root = (fs::temp_directory_path() / ("squish_write_bench." + std::to_string(getpid()))).string();
  fs::create_directories(b.root);
  ApiInitInfo info{};
  apiInit(&info);
  if (!args.empty() && args[0] == "curves") {
    runCurves(b);
  } else {
    runCases(b, args);
  }
  apiShutdown();
  fs::remove_all(b.root);
  return 0;
}
