// Writing a Squish base through the API, each phase next to a floor of plain
// calls measured in the same run:
//   create   messages of 1 to 4 KB created and written under one areaLock;
//            floor: per message one pwrite of its frame (frame header, header
//            record, text), one of its 12-byte index entry and one of the
//            256-byte base header
//   read     every message opened, read whole and closed (no lock);
//            floor: per message a pread of its index entry, its frame header
//            and its body
//   mark     every message opened read-write, its header read and marked
//            received with a header-only rewrite (under one areaLock);
//            floor: per message a pread of its index entry, frame header and
//            header record, a pwrite of the header record, of the index
//            entry and of the base header
//   kill     every third message killed (ascending, under one areaLock);
//            floor: per kill the three frame headers and the base header a
//            kill rewrites, and one write of the whole index at the end
//   replace  every tenth message replaced by a new body of its old size
//            (under one areaLock; free frames are reused first fit); floor:
//            per message its new frame at the end, the two neighbour frame
//            headers, the old frame header, its index entry and the base
//            header
//   more     further messages created and written under one areaLock (free
//            frames are reused first fit); floor as for create
// The floors do not walk the free chain or look anything up: the ratios say
// what the library's checks, locking and ordering cost over the bare I/O.
//
// Usage: squish_write_bench [messages=20000 more=5000]
// ZAMP_BENCH_REPS=n sets the number of runs (default 3); the best time of
// each phase and floor is printed. The bases are made under the system's
// temporary directory and removed at the end.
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

#include "src/api.h"
#include "src/squish/format.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "squish_write_bench: %s (apiError %u)\n", what, apiError);
  std::exit(2);
}

// Text lengths of 1 to 4 KB (less the header record), the same in every run.
std::vector<uint32_t> textLengths(uint32_t count, uint32_t seed) {
  std::vector<uint32_t> out(count);
  uint32_t x = seed;
  for (uint32_t i = 0; i < count; ++i) {
    x = x * 1664525u + 1013904223u;
    out[i] = 1024 + (x >> 8) % 3073 - XMSG_SIZE;
  }
  return out;
}

XMSG makeHeader(uint32_t n) {
  XMSG m;
  std::memset(&m, 0, sizeof m);
  std::snprintf(m.senderName, sizeof m.senderName, "Sender %u", n);
  std::snprintf(m.recipientName, sizeof m.recipientName, "Reader %u", n % 97);
  std::snprintf(m.subjectLine, sizeof m.subjectLine, "Subject of message %u", n);
  m.originAddr = FidoAddress{2, 250, 1, 0};
  m.destAddr = FidoAddress{2, 250, 2, 0};
  std::snprintf(m.dateText, sizeof m.dateText, "01 Jan 25  12:00:00");
  return m;
}

void writeMessages(AreaHandle* area, const std::vector<uint32_t>& lengths, const char* text,
                   uint32_t first) {
  ApiTable* ops = area->opTable;
  if (ops->areaLock(area) != 0) die("areaLock");
  for (size_t i = 0; i < lengths.size(); ++i) {
    MsgHandle* m = ops->msgOpen(area, ACCESS_CREATE, 0);
    if (m == nullptr) die("msgOpen create");
    XMSG h = makeHeader(first + static_cast<uint32_t>(i));
    if (ops->msgWrite(m, 0, &h, text, lengths[i], lengths[i], 0, nullptr) != 0) die("msgWrite");
    if (ops->msgClose(m) != 0) die("msgClose");
  }
  if (ops->areaUnlock(area) != 0) die("areaUnlock");
}

void readMessages(AreaHandle* area, char* buffer) {
  ApiTable* ops = area->opTable;
  for (uint32_t n = 1; n <= area->messageCount; ++n) {
    MsgHandle* m = ops->msgOpen(area, ACCESS_READ, n);
    if (m == nullptr) die("msgOpen read");
    XMSG h;
    uint32_t length = ops->msgTextLength(m);
    if (ops->msgRead(m, &h, 0, length, buffer, 0, nullptr) != static_cast<int32_t>(length)) {
      die("msgRead");
    }
    ops->msgClose(m);
  }
}

void markReceived(AreaHandle* area) {
  ApiTable* ops = area->opTable;
  if (ops->areaLock(area) != 0) die("areaLock");
  for (uint32_t n = 1; n <= area->messageCount; ++n) {
    MsgHandle* m = ops->msgOpen(area, ACCESS_READWRITE, n);
    if (m == nullptr) die("msgOpen readwrite");
    XMSG h;
    if (ops->msgRead(m, &h, 0, 0, nullptr, 0, nullptr) < 0) die("msgRead header");
    h.attributes |= ATTR_RECEIVED;
    if (ops->msgWrite(m, 0, &h, nullptr, 0, 0, 0, nullptr) != 0) die("msgWrite header");
    if (ops->msgClose(m) != 0) die("msgClose");
  }
  if (ops->areaUnlock(area) != 0) die("areaUnlock");
}

void replaceEveryTenth(AreaHandle* area, const char* text) {
  ApiTable* ops = area->opTable;
  if (ops->areaLock(area) != 0) die("areaLock");
  for (uint32_t n = 10; n <= area->messageCount; n += 10) {
    MsgHandle* r = ops->msgOpen(area, ACCESS_READ, n);
    if (r == nullptr) die("msgOpen read");
    uint32_t length = ops->msgTextLength(r);
    ops->msgClose(r);
    MsgHandle* m = ops->msgOpen(area, ACCESS_CREATE, n);
    if (m == nullptr) die("msgOpen replace");
    XMSG h = makeHeader(n);
    if (ops->msgWrite(m, 0, &h, text, length, length, 0, nullptr) != 0) die("msgWrite replace");
    if (ops->msgClose(m) != 0) die("msgClose");
  }
  if (ops->areaUnlock(area) != 0) die("areaUnlock");
}

void killEveryThird(AreaHandle* area, uint32_t count) {
  ApiTable* ops = area->opTable;
  if (ops->areaLock(area) != 0) die("areaLock");
  // Original numbers 3, 6, 9, ...: each kill moves the later ones down.
  for (uint32_t k = 0; 3 * (k + 1) <= count; ++k) {
    if (ops->msgKill(area, 3 * (k + 1) - k) != 0) die("msgKill");
  }
  if (ops->areaUnlock(area) != 0) die("areaUnlock");
}

// The floors: the same records moved with plain calls on plain files.
struct Floor {
  int data = -1;
  int index = -1;
  uint64_t end = SQUISH_BASE_HEADER_SIZE;
  std::vector<uint64_t> frames;  // offset of each message's frame
  std::vector<uint32_t> sizes;   // its data length

  void open(const std::string& base) {
    data = ::open((base + ".sqd").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    index = ::open((base + ".sqi").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (data < 0 || index < 0) die("floor open");
  }
  void close() {
    ::close(data);
    ::close(index);
  }
  void pwriteAll(int fd, const void* buf, size_t size, uint64_t at) {
    if (pwrite(fd, buf, size, static_cast<off_t>(at)) != static_cast<ssize_t>(size)) {
      die("floor pwrite");
    }
  }
  void preadAll(int fd, void* buf, size_t size, uint64_t at) {
    if (pread(fd, buf, size, static_cast<off_t>(at)) != static_cast<ssize_t>(size)) {
      die("floor pread");
    }
  }
  void create(const std::vector<uint32_t>& lengths, const char* text, uint32_t first) {
    std::vector<uint8_t> frame;
    uint8_t header[SQUISH_BASE_HEADER_SIZE] = {};
    for (size_t i = 0; i < lengths.size(); ++i) {
      uint32_t size = XMSG_SIZE + lengths[i];
      frame.assign(SQUISH_FRAME_HEADER_SIZE + size, 0);
      SquishFrameHeader f{FRAME_SIGNATURE, 0, 0, size, size, 0, FRAME_TYPE_MESSAGE, 0};
      encodeFrameHeader(f, frame.data());
      encodeMessageHeader(makeHeader(first + static_cast<uint32_t>(i)),
                          frame.data() + SQUISH_FRAME_HEADER_SIZE);
      std::memcpy(frame.data() + SQUISH_FRAME_HEADER_SIZE + XMSG_SIZE, text, lengths[i]);
      pwriteAll(data, frame.data(), frame.size(), end);
      uint8_t entry[SQUISH_INDEX_ENTRY_SIZE] = {};
      pwriteAll(index, entry, sizeof entry, frames.size() * SQUISH_INDEX_ENTRY_SIZE);
      pwriteAll(data, header, sizeof header, 0);
      frames.push_back(end);
      sizes.push_back(size);
      end += frame.size();
    }
  }
  void read(char* buffer) {
    for (size_t i = 0; i < frames.size(); ++i) {
      uint8_t entry[SQUISH_INDEX_ENTRY_SIZE];
      uint8_t frame[SQUISH_FRAME_HEADER_SIZE];
      preadAll(index, entry, sizeof entry, i * SQUISH_INDEX_ENTRY_SIZE);
      preadAll(data, frame, sizeof frame, frames[i]);
      preadAll(data, buffer, sizes[i], frames[i] + SQUISH_FRAME_HEADER_SIZE);
    }
  }
  void mark() {
    uint8_t entry[SQUISH_INDEX_ENTRY_SIZE];
    uint8_t frame[SQUISH_FRAME_HEADER_SIZE];
    uint8_t record[XMSG_SIZE];
    uint8_t header[SQUISH_BASE_HEADER_SIZE] = {};
    for (size_t i = 0; i < frames.size(); ++i) {
      preadAll(index, entry, sizeof entry, i * SQUISH_INDEX_ENTRY_SIZE);
      preadAll(data, frame, sizeof frame, frames[i]);
      preadAll(data, record, sizeof record, frames[i] + SQUISH_FRAME_HEADER_SIZE);
      pwriteAll(data, record, sizeof record, frames[i] + SQUISH_FRAME_HEADER_SIZE);
      pwriteAll(index, entry, sizeof entry, i * SQUISH_INDEX_ENTRY_SIZE);
      pwriteAll(data, header, sizeof header, 0);
    }
  }
  void replace(const char* text) {
    std::vector<uint8_t> body;
    uint8_t frame[SQUISH_FRAME_HEADER_SIZE] = {};
    uint8_t entry[SQUISH_INDEX_ENTRY_SIZE] = {};
    uint8_t header[SQUISH_BASE_HEADER_SIZE] = {};
    for (size_t i = 9; i < frames.size(); i += 10) {
      body.assign(SQUISH_FRAME_HEADER_SIZE + sizes[i], 0);
      std::memcpy(body.data() + SQUISH_FRAME_HEADER_SIZE + XMSG_SIZE, text, sizes[i] - XMSG_SIZE);
      pwriteAll(data, body.data(), body.size(), end);
      pwriteAll(data, frame, sizeof frame, frames[i - 1]);
      if (i + 1 < frames.size()) pwriteAll(data, frame, sizeof frame, frames[i + 1]);
      pwriteAll(data, frame, sizeof frame, frames[i]);
      pwriteAll(index, entry, sizeof entry, i * SQUISH_INDEX_ENTRY_SIZE);
      pwriteAll(data, header, sizeof header, 0);
      frames[i] = end;
      end += body.size();
    }
  }
  void kill() {
    uint8_t frame[SQUISH_FRAME_HEADER_SIZE] = {};
    uint8_t header[SQUISH_BASE_HEADER_SIZE] = {};
    size_t kept = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      if ((i + 1) % 3 != 0) {
        frames[kept] = frames[i];
        sizes[kept++] = sizes[i];
        continue;
      }
      pwriteAll(data, frame, sizeof frame, frames[i]);
      if (i > 0) pwriteAll(data, frame, sizeof frame, frames[i - 1]);
      if (i + 1 < frames.size()) pwriteAll(data, frame, sizeof frame, frames[i + 1]);
      pwriteAll(data, header, sizeof header, 0);
    }
    frames.resize(kept);
    sizes.resize(kept);
    std::vector<uint8_t> all(frames.size() * SQUISH_INDEX_ENTRY_SIZE, 0);
    pwriteAll(index, all.data(), all.size(), 0);
  }
};

struct Times {
  double create = 1e9, read = 1e9, mark = 1e9, kill = 1e9, replace = 1e9, more = 1e9;
  void best(const Times& t) {
    create = std::min(create, t.create);
    read = std::min(read, t.read);
    mark = std::min(mark, t.mark);
    kill = std::min(kill, t.kill);
    replace = std::min(replace, t.replace);
    more = std::min(more, t.more);
  }
};

Times runLibrary(const std::string& base, uint32_t count, uint32_t more, const char* text,
                 char* buffer) {
  Times t;
  AreaHandle* area = apiOpenArea(base.c_str(), AREA_MAKE_NEW, AREA_TYPE_SQUISH);
  if (area == nullptr) die("apiOpenArea");
  auto lengths = textLengths(count, 1);
  auto start = Clock::now();
  writeMessages(area, lengths, text, 1);
  t.create = secondsSince(start);
  start = Clock::now();
  readMessages(area, buffer);
  t.read = secondsSince(start);
  start = Clock::now();
  markReceived(area);
  t.mark = secondsSince(start);
  start = Clock::now();
  killEveryThird(area, count);
  t.kill = secondsSince(start);
  start = Clock::now();
  replaceEveryTenth(area, text);
  t.replace = secondsSince(start);
  auto moreLengths = textLengths(more, 2);
  start = Clock::now();
  writeMessages(area, moreLengths, text, count + 1);
  t.more = secondsSince(start);
  if (area->messageCount != count - count / 3 + more) die("message count after the run");
  if (area->opTable->areaClose(area) != 0) die("areaClose");
  return t;
}

Times runFloor(const std::string& base, uint32_t count, uint32_t more, const char* text,
               char* buffer) {
  Times t;
  Floor f;
  f.open(base);
  auto lengths = textLengths(count, 1);
  auto start = Clock::now();
  f.create(lengths, text, 1);
  t.create = secondsSince(start);
  start = Clock::now();
  f.read(buffer);
  t.read = secondsSince(start);
  start = Clock::now();
  f.mark();
  t.mark = secondsSince(start);
  start = Clock::now();
  f.kill();
  t.kill = secondsSince(start);
  start = Clock::now();
  f.replace(text);
  t.replace = secondsSince(start);
  auto moreLengths = textLengths(more, 2);
  start = Clock::now();
  f.create(moreLengths, text, count + 1);
  t.more = secondsSince(start);
  f.close();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t count = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 20000;
  uint32_t more = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 5000;
  const char* repsText = std::getenv("ZAMP_BENCH_REPS");
  int reps = repsText != nullptr ? std::atoi(repsText) : 3;
  if (count < 3 || reps < 1) {
    std::fprintf(stderr, "usage: squish_write_bench [messages>=3 more]\n");
    return 2;
  }
  std::string root =
      (std::filesystem::temp_directory_path() / ("squish_write_bench." + std::to_string(getpid())))
          .string();
  std::filesystem::create_directories(root);
  ApiInitInfo info{};
  apiInit(&info);

  std::vector<char> text(4096, 'x');
  for (size_t i = 0; i < text.size(); i += 64) text[i] = '\r';
  std::vector<char> buffer(8192);

  Times lib, floor;
  // Library and floor runs alternate, so that a busy moment of a shared
  // machine hits both alike; the best of each is kept.
  for (int r = 0; r < reps; ++r) {
    lib.best(runLibrary(root + "/lib", count, more, text.data(), buffer.data()));
    floor.best(runFloor(root + "/floor", count, more, text.data(), buffer.data()));
  }
  apiShutdown();
  std::filesystem::remove_all(root);

  std::printf("Squish write benchmark: %u messages of 1-4 KB, all marked, every third killed, "
              "every tenth then replaced, %u more; "
              "best of %d\n",
              count, more, reps);
  auto line = [](const char* name, double l, double f) {
    std::printf("  %-7s %8.3f s   floor %8.3f s   ratio %6.2f\n", name, l, f, l / f);
  };
  line("create", lib.create, floor.create);
  line("read", lib.read, floor.read);
  line("mark", lib.mark, floor.mark);
  line("kill", lib.kill, floor.kill);
  line("replace", lib.replace, floor.replace);
  line("more", lib.more, floor.more);
  return 0;
}
