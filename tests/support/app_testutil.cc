/*
 * Supports tests that run a real built program and compare what it leaves behind with what they
 * expect. A test prepares its input with writeTextFile, addMessages or a ParsedConfig, starts the
 * program through runZamp or runProgramIn, and then looks at the RunResult, the log, the areas or
 * a snapshotTree of the directory. The area helpers reach the message base through the opTable of
 * an open area, and that area must stay open until its last message is closed. Where a helper
 * cannot return an error in its result, it reports a GoogleTest failure and goes on.
 */
#include "tests/support/app_testutil.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/config_keywords.h"
#include "tests/support/process.h"
#include "tests/support/testutil.h"

// GoogleTest calls this before each test of the fixture, so apiInit runs again for every one of
// them.
void NodeTest::SetUp() {
  ApiInitInfo info = {0, 0, 0, 0, 0};
  apiInit(&info);
}

bool makeDirectory(const std::string& path) {
  std::error_code ec;
  // False covers both a directory that already exists and a failed creation, since the error code
  // is dropped. Passing it keeps the call from throwing a filesystem error.
  return std::filesystem::create_directory(path, ec);
}

void writeTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string readTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads raw bytes, embedded NULs included. A file that cannot be opened gives "", so callers
  // cannot tell a missing file from an empty one.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string readLogText(const std::string& path) {
  std::string text = readTextFile(path);
#ifdef _WIN32
  // Lines of the log end in CR LF; a bare LF can only come from a line the
  // test wrote itself before the run ("earlier run\n").
  const std::string stamp = "ZAMP ";
  // Each stamp marks a line the program wrote, and the next LF is that line's end. "ZAMP x\r\n"
  // passes, while "ZAMP x\n" is reported. A last line with no LF yet is not checked.
  for (size_t at = text.find(stamp); at != std::string::npos; at = text.find(stamp, at + 1)) {
    size_t end = text.find('\n', at);
    if (end != std::string::npos && (end == 0 || text[end - 1] != '\r')) {
      ADD_FAILURE() << "log line without CR LF: " << text.substr(at, end - at);
    }
  }
  return consoleText(text);
#else
  return text;
#endif
}

ParsedConfig::ParsedConfig(const std::vector<std::string>& lines, bool reportUnknown) {
  for (const std::string& line : lines) parse(line, reportUnknown);
}

void ParsedConfig::parse(const std::string& line, bool reportUnknown) {
  // parseConfigLine takes a writable, NUL-ended buffer, so each line is parsed from a private copy
  // and the caller's string stays as it was.
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back('\0');
  parseConfigLine(cfg, buf.data(), reportUnknown);
}

std::vector<std::string> ParsedConfig::areaList() const {
  std::vector<std::string> out;
  for (const ScanArea* a = cfg.areas; a != nullptr; a = a->next) {
    // An area with tag NET, path /m, type 2 and flags 0 becomes "NET:/m:2:0", so one string
    // comparison covers all four fields.
    out.push_back(std::string(a->tag) + ":" + a->path + ":" + std::to_string(a->type) + ":" +
                  std::to_string(a->flags));
  }
  return out;
}

std::vector<std::string> ParsedConfig::names() const {
  std::vector<std::string> out;
  for (const UserName* u = cfg.userNames; u != nullptr; u = u->next) out.push_back(u->name);
  return out;
}

RunResult runZamp(const std::string& cwd, const std::vector<std::string>& args,
                  const std::vector<std::string>& env, bool killable) {
  return runProgramIn("zamp", cwd, args, env, killable);
}

RunResult runProgramIn(const std::string& name, const std::string& cwd,
                       const std::vector<std::string>& args, const std::vector<std::string>& env,
                       bool killable) {
  RunResult result;
  // The captured streams live outside `cwd`, so that a test can check that
  // nothing else in the tree changed.
  TempDir streams;
  // The empty first field gives the child the null device as standard input. Both output files
  // must be read before `streams` goes out of scope.
  ProcessIo io{"", streams.file("out"), streams.file("err")};
  ChildProcess child;
  // After a failed start the result keeps its defaults: exitStatus -1 and empty output, the same
  // status a killed run gives.
  if (!child.start(builtProgram(name), args, cwd, env, io)) {
    ADD_FAILURE() << "cannot start " << name;
    return result;
  }
  result.exitStatus = child.wait();
  if (result.exitStatus == -1 && !killable) ADD_FAILURE() << name << " was killed";
  result.out = consoleText(readTextFile(io.out));
  result.err = consoleText(readTextFile(io.err));
  return result;
}

bool addMessages(const std::string& path, uint16_t type, const std::vector<TestMessage>& messages) {
  AreaHandle* area = apiOpenArea(path.c_str(), AREA_OPEN_OR_MAKE, type);
  if (area == nullptr) return false;
  bool ok = true;
  for (const TestMessage& m : messages) {
    XMSG header;
    std::memset(&header, 0, sizeof header);
    header.attributes = m.attributes;
    // A name as long as the field or longer is cut and fills it with no NUL; a shorter one is
    // ended by the zeros from memset. readMessages uses strnlen for the same reason.
    std::memcpy(header.senderName, m.from.data(), std::min(m.from.size(), sizeof header.senderName));
    std::memcpy(header.recipientName, m.to.data(), std::min(m.to.size(), sizeof header.recipientName));
    std::memcpy(header.subjectLine, m.subject.data(),
                std::min(m.subject.size(), sizeof header.subjectLine));
    header.originAddr = FidoAddress{2, 250, 1, 0};
    header.destAddr = FidoAddress{2, 250, 2, 0};
    header.writtenStamp = DosStamp{0x5A21, 0x6000};
    header.arrivedStamp = DosStamp{0x5A21, 0x6100};
    header.answersUid = m.answersUid;
    header.answerUids[0] = m.firstAnswer;
    std::snprintf(header.dateText, sizeof header.dateText, "01 Jan 25  12:00:00");
    // A failed open ends the loop, but a failed write or close only clears `ok` and the next
    // message is still tried. Either way the area is closed below, so earlier messages may be
    // stored although the result is false.
    MsgHandle* msg = area->opTable->msgOpen(area, ACCESS_CREATE, 0);
    if (msg == nullptr) {
      ok = false;
      break;
    }
    // The control length counts the closing NUL: "ABC" is passed as 4. No control information is
    // passed as length 0 with a null pointer.
    uint32_t controlLength = m.control.empty() ? 0 : static_cast<uint32_t>(m.control.size() + 1);
    if (area->opTable->msgWrite(msg, 0, &header, m.text.c_str(),
                                static_cast<uint32_t>(m.text.size()),
                                static_cast<uint32_t>(m.text.size()), controlLength,
                                m.control.empty() ? nullptr : m.control.c_str()) != 0) {
      ok = false;
    }
    // The message is closed even when its write failed, because the area is closed after the loop.
    if (area->opTable->msgClose(msg) != 0) ok = false;
  }
  if (area->opTable->areaClose(area) != 0) ok = false;
  return ok;
}

std::vector<StoredMessage> readMessages(const std::string& path, uint16_t type) {
  std::vector<StoredMessage> out;
  AreaHandle* area = apiOpenArea(path.c_str(), AREA_MUST_EXIST, type);
  if (area == nullptr) return out;
  ApiTable* ops = area->opTable;
  for (uint32_t n = 1; n <= area->messageCount; n++) {
    MsgHandle* msg = ops->msgOpen(area, ACCESS_READ, n);
    // A deleted JAM message keeps its number until the base is packed.
    if (msg == nullptr && type == AREA_TYPE_JAM && apiError == AERR_NO_ENTRY) continue;
    if (msg == nullptr) {
      ADD_FAILURE() << "cannot open message " << n << " of " << path;
      continue;
    }
    uint32_t textLength = ops->msgTextLength(msg);
    uint32_t controlLength = ops->msgControlLength(msg);
    // The extra zero byte ends the control text for the std::string built from it below, and keeps
    // both buffers non-empty when a length is 0.
    std::vector<char> text(textLength + 1, 0), control(controlLength + 1, 0);
    XMSG header;
    std::memset(&header, 0, sizeof header);
    int32_t got = ops->msgRead(msg, &header, 0, textLength, text.data(), controlLength,
                               control.data());
    ops->msgClose(msg);
    // A message that cannot be read is reported and left out, so the position in the result need
    // not match the message number.
    if (got < 0) {
      ADD_FAILURE() << "cannot read message " << n << " of " << path;
      continue;
    }
    StoredMessage s;
    s.uid = ops->numberToUid(area, n);
    s.attributes = header.attributes;
    s.from = std::string(header.senderName, strnlen(header.senderName, sizeof header.senderName));
    s.to = std::string(header.recipientName,
                       strnlen(header.recipientName, sizeof header.recipientName));
    s.subject = std::string(header.subjectLine, strnlen(header.subjectLine, sizeof header.subjectLine));
    // Only the `got` bytes that were read are kept, then NULs at the end are stripped: "Hi\0\0" is
    // stored as "Hi". NULs in the middle stay.
    s.text.assign(text.data(), static_cast<size_t>(got));
    while (!s.text.empty() && s.text.back() == '\0') s.text.pop_back();
    s.control = std::string(control.data());
    s.answersUid = header.answersUid;
    for (int i = 0; i < 10; i++) s.answerUids[i] = header.answerUids[i];
    s.written = header.writtenStamp;
    s.arrived = header.arrivedStamp;
    out.push_back(s);
  }
  ops->areaClose(area);
  return out;
}

std::map<std::string, std::string> snapshotTree(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    // Keys use '/' on every platform, so tests can name files the same way everywhere. Directories
    // get no entry, which means a new empty directory does not show up in a comparison.
    files[std::filesystem::relative(entry.path(), root).generic_string()] = readTextFile(entry.path().string());
  }
  return files;
}
