// The post verb: writes one new message dated now through the message API.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "src/api.h"
#include "src/date_stamp.h"
#include "tools/zampmsg/zampmsg.h"

namespace {

// Field widths of the message header, NUL excluded.
constexpr size_t kNameMax = sizeof(XMSG::senderName) - 1;
constexpr size_t kSubjectMax = sizeof(XMSG::subjectLine) - 1;
constexpr size_t kAreaTagMax = 59;

// The unsigned type matters: as signed char, bytes from 0x80 up would be negative and count as
// control bytes, which would refuse names in CP866 or UTF-8.
bool hasControlByte(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Reads the whole file ("-" is standard input) into `out`.
bool readTextFile(const std::string& path, std::string* out) {
  FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  // fread returns 0 at the end of the file and on an error alike; ferror tells them apart and has
  // to be asked before fclose.
  bool ok = !std::ferror(f);
  if (f != stdin) std::fclose(f);
  return ok;
}

// Message text ends its lines with CR: CR LF and LF become CR, and a text
// that does not end with a line end gets one. Lines that start with ^A (the
// byte 1) are control lines: they go to `kludges` (without the ^A), not
// into the text.
std::string toMessageText(const std::string& in, std::vector<std::string>* kludges) {
  // Each round takes one line and its line end. The input "^AX", LF, "Hi" puts "X" into kludges
  // and returns "Hi" with a CR. Empty lines are kept as a single CR, and empty input gives empty
  // text.
  std::string out;
  out.reserve(in.size() + 1);
  size_t start = 0;
  while (start < in.size()) {
    size_t end = in.find_first_of("\r\n", start);
    size_t next = end == std::string::npos ? in.size() : end + 1;
    // CR LF is one line end; without this step the LF would add an empty line.
    if (end != std::string::npos && in[end] == '\r' && next < in.size() && in[next] == '\n') {
      next++;
    }
    std::string line = in.substr(start, (end == std::string::npos ? in.size() : end) - start);
    if (!line.empty() && line[0] == '\1') {
      kludges->push_back(line.substr(1));
    } else {
      out += line;
      out.push_back('\r');
    }
    start = next;
  }
  return out;
}

// Cuts the last name and then the separators before it: "/a/b" gives "/a". The second loop stops
// at one character, so "/b" gives "/" and not an empty string; a bare name gives an empty string.
std::string parentDirectory(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && !isPathSeparator(path[end - 1])) --end;
  while (end > 1 && isPathSeparator(path[end - 1])) --end;
  return path.substr(0, end);
}

// As with usageError in main.cc, which is local to that file, the format takes exactly one %s.
int postUsage(const char* format, const char* arg) {
  std::fputs("zampmsg: ", stderr);
  std::fprintf(stderr, format, arg);
  std::fputs("\nTry 'zampmsg --help' for more information.\n", stderr);
  return EXIT_USAGE;
}

}  // namespace

// Checks the options first and reads the text file next, and only then resolves and opens the
// area, so a usage error or an unreadable file does not create one. The message is then created,
// written and closed under the area lock.
int runPost(const Options& opt) {
  if (!opt.haveFrom) return postUsage("%s", "post needs --from NAME");
  if (!opt.haveTo) return postUsage("%s", "post needs --to NAME");
  if (!opt.haveSubject) return postUsage("%s", "post needs --subject TEXT");
  // The rows refer to the strings in opt and do not copy them. An option that was not given is
  // checked as an empty string and passes.
  struct {
    const char* option;
    const std::string& value;
    size_t max;
  } const fields[] = {{"--from", opt.from, kNameMax},
                      {"--to", opt.to, kNameMax},
                      {"--subject", opt.subject, kSubjectMax},
                      {"--area-tag", opt.areaTag, kAreaTagMax}};
  for (const auto& f : fields) {
    // Sizes are in bytes. The memcpy calls into the header below have no check of their own and
    // rely on this one to fit with a NUL left over.
    if (f.value.size() > f.max) {
      std::string what = std::string(f.option) + " is longer than " + std::to_string(f.max) +
                         " characters";
      return postUsage("%s", what.c_str());
    }
    if (hasControlByte(f.value)) return postUsage("%s holds a control character", f.option);
  }
  // An empty subject is allowed; only the two names must have text.
  if (opt.from.empty() || opt.to.empty()) return postUsage("%s", "empty --from or --to name");
  // In the control information the byte 1 starts a new line, so one inside a kludge would split it
  // in two.
  for (const std::string& kludge : opt.kludges) {
    if (kludge.empty() || hasControlByte(kludge)) {
      return postUsage("%s", "--kludge needs a text without control characters");
    }
  }
  if (opt.haveAreaTag && (opt.areaTag.empty() || opt.areaTag.find(' ') != std::string::npos)) {
    return postUsage("%s", "--area-tag needs one word");
  }

  std::string raw;
  if (opt.haveTextFile && !readTextFile(opt.textFile, &raw)) {
    errorLine("cannot read '%s': %s", opt.textFile.c_str(), std::strerror(errno));
    return EXIT_FINDINGS;
  }
  // Stored with its terminating NUL; one more NUL after the given length
  // tells the *.MSG writer that the text is already terminated.
  std::vector<std::string> fileKludges;
  std::string text = toMessageText(raw, &fileKludges);
  // Computed before the NUL is added, hence the + 1: "Hi" with its CR gives 4. The further NUL
  // past that length is the one std::string keeps after its contents.
  uint32_t textLength = static_cast<uint32_t>(text.size() + 1);
  text.push_back('\0');

  AreaName area;
  std::string error;
  if (!resolveArea(opt.args[0], opt.forcedType, true, &area, &error)) {
    errorLine("%s", error.c_str());
    return EXIT_FINDINGS;
  }
  if (!area.exists && area.type == AREA_TYPE_SQUISH) {
    std::string parent = parentDirectory(area.name);
    // An empty parent means the current directory, so there is nothing to make.
    if (!parent.empty() && !dirExists(parent.c_str()) && makeDirPath(parent.c_str()) != 0) {
      errorLine("cannot create directory '%s'", parent.c_str());
      return EXIT_FINDINGS;
    }
  }
  // The echo flag goes only into the type used for opening; area.type stays plain for the
  // comparisons below.
  uint16_t type = area.type | (opt.haveAreaTag ? AREA_TYPE_ECHO : 0);
  errno = 0;
  AreaHandle* a = apiOpenArea(area.name.c_str(), AREA_OPEN_OR_MAKE, type);
  if (a == nullptr) {
    int reason = errno;
    errorLine("cannot open %s area '%s': %s", areaTypeName(area.type), opt.args[0].c_str(),
              apiErrorText(apiError, reason).c_str());
    return EXIT_FINDINGS;
  }
  // The flag was set before the open, so it still tells whether the area was there.
  if (!area.exists) {
    std::printf("Created %s area %s\n", areaTypeName(area.type), opt.args[0].c_str());
  }

  XMSG h;
  // The zeros also end the strings copied in below, since memcpy brings no NUL.
  std::memset(&h, 0, sizeof h);
  h.attributes = ATTR_LOCAL | (opt.privateFlag ? ATTR_PRIVATE : 0);
  std::memcpy(h.senderName, opt.from.data(), opt.from.size());
  std::memcpy(h.recipientName, opt.to.data(), opt.to.size());
  std::memcpy(h.subjectLine, opt.subject.data(), opt.subject.size());
  time_t now = std::time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  DosStamp stamp;
  tmToStamp(&local, &stamp);
  h.writtenStamp = stamp;
  h.arrivedStamp = stamp;
  char date[32] = {};
  tmToFtsDate(date, &local);
  std::memcpy(h.dateText, date, sizeof h.dateText - 1);

  std::string control;
  // Every line begins with the byte 1 and nothing else separates them; the area tag comes first,
  // then the kludges of the command line, then those of the file.
  if (opt.haveAreaTag) control = "\1AREA:" + opt.areaTag;
  for (const std::string& kludge : opt.kludges) control += "\1" + kludge;
  for (const std::string& kludge : fileKludges) control += "\1" + kludge;
  // Counts the closing NUL, but stays 0 without any control line: "^AAREA:TEST" is 10 bytes and
  // gives 11.
  uint32_t controlLength = control.empty() ? 0 : static_cast<uint32_t>(control.size() + 1);

  int status = EXIT_OK;
  // Names the first step that failed, worded to follow "cannot". Once it is set, no further step
  // is tried, and failure keeps that step's error from being replaced during the clean-up.
  const char* failed = nullptr;
  uint16_t failure = AERR_NONE;
  bool locked = a->opTable->areaLock(a) == 0;
  if (!locked) {
    failed = "lock the area";
    failure = apiError;
  }
  MsgHandle* m = nullptr;
  if (!failed) {
    m = a->opTable->msgOpen(a, ACCESS_CREATE, 0);
    if (m == nullptr) {
      failed = "create a message";
      failure = apiError;
    }
  }
  if (!failed && a->opTable->msgWrite(m, 0, &h, text.data(), textLength, textLength,
                                      controlLength,
                                      controlLength ? control.c_str() : nullptr) != 0) {
    failed = "write the message";
    failure = apiError;
  }
  // The message is closed even after a failed write, so the test of failed must stay last; a close
  // error is reported only if nothing failed earlier.
  if (m != nullptr && a->opTable->msgClose(m) != 0 && !failed) {
    failed = "close the message";
    failure = apiError;
  }
  if (locked) a->opTable->areaUnlock(a);

  if (failed) {
    errorLine("cannot %s in '%s': %s", failed, opt.args[0].c_str(), apiErrorText(failure).c_str());
    status = EXIT_FINDINGS;
  } else {
    // Squish keeps the new uid in the header; *.MSG names the file after it;
    // a JAM uid is the message's number.
    uint32_t uid;
    uint32_t attributes = h.attributes;
    if (area.type == AREA_TYPE_SQUISH) {
      uid = (attributes & ATTR_UID_IN_REPLIES) ? static_cast<uint32_t>(h.answerUids[9])
                                               : a->opTable->numberToUid(a, a->messageCount);
    } else if (area.type == AREA_TYPE_JAM) {
      // JAM numbers the new message last, under the lock held here.
      uid = a->opTable->numberToUid(a, a->messageCount);
    } else {
      uid = a->highMessage;
    }
    // A uid need not equal the message's place in the area, so the number is looked up.
    uint32_t number = a->opTable->uidToNumber(a, uid, MATCH_EXACT);
    std::printf("Posted message %u (uid %u) in %s\n", number, uid, opt.args[0].c_str());
  }
  // Runs after a failure too. An error here gives EXIT_FINDINGS even when the message has been
  // reported as posted.
  if (a->opTable->areaClose(a) != 0) {
    errorLine("cannot close '%s': %s", opt.args[0].c_str(), apiErrorText(apiError).c_str());
    status = EXIT_FINDINGS;
  }
  return status;
}
