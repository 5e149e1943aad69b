#include "app/run_log.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "src/date_stamp.h"

namespace {

constexpr size_t LOG_TEXT_MAX = 50;
// The log is a text file of the system it runs on: lines end in CR LF on
// Windows.
#ifdef _WIN32
constexpr char LOG_NEWLINE[] = "\r\n";
#else
constexpr char LOG_NEWLINE[] = "\n";
#endif
int logFile = -1;

bool newMail = false;
bool someFailed = false;
bool notDone = false;
char lastMailTag[64] = "";
bool mailTagLogged = false;

// Lines reported before the log was opened.
constexpr int HELD_MAX = 32;
constexpr size_t HELD_TEXT = 256;
char held[HELD_MAX][HELD_TEXT];
int heldCount = 0;
bool holding = true;

// One stamped line of any length (reports are not cut: the reason is at
// their end).
void writeStamped(const char* text) {
  if (logFile < 0) return;
  std::time_t now = std::time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) std::memset(&local, 0, sizeof local);
  int month = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
  char line[600];
  int n = std::snprintf(line, sizeof line, "%s  %02i %3s %02i:%02i:%02i ZAMP %s", LOG_NEWLINE,
                        local.tm_mday, monthNames[month], local.tm_hour, local.tm_min,
                        local.tm_sec, text);
  if (n <= 0) return;
  if (n >= static_cast<int>(sizeof line)) n = sizeof line - 1;
  fileWrite(logFile, line, static_cast<uint32_t>(n));
}

}  // namespace

int runExitStatus() {
  if (notDone) return EXIT_NOT_DONE;
  if (someFailed) return EXIT_SOME_FAILED;
  return newMail ? EXIT_NEW_MAIL : EXIT_NOTHING_NEW;
}

void noteMailHandled(const char* tag) {
  newMail = true;
  if (mailTagLogged && std::strcmp(lastMailTag, tag) == 0) return;
  std::snprintf(lastMailTag, sizeof lastMailTag, "%s", tag);
  mailTagLogged = true;
  char text[128];
  std::snprintf(text, sizeof text, "Personal mail found in %s!", tag);
  logLine(text);
}

void reportToRun(Report kind, const char* line) {
  if (kind == Report::ERROR) someFailed = true;
  if (kind == Report::SETUP) notDone = true;
  if (logFile >= 0) {
    writeStamped(line);
  } else if (holding && heldCount < HELD_MAX) {
    std::snprintf(held[heldCount++], HELD_TEXT, "%s", line);
  }
}

void flushHeldReports() {
  for (int i = 0; i < heldCount; i++) writeStamped(held[i]);
  heldCount = 0;
  holding = false;
}

int openLog(const char* path) {
  // A second instance writing the same log is refused; readers are welcome.
  int fd = fileOpenSingleWriter(path, O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) return -1;
  logFile = fd;
  return 0;
}

bool logIsOpen() { return logFile >= 0; }

void logLine(char* text) {
  if (logFile < 0) return;
  if (std::strlen(text) > LOG_TEXT_MAX) text[LOG_TEXT_MAX] = '\0';
  writeStamped(text);
}

void closeLog() {
  if (logFile < 0) return;
  fileWrite(logFile, LOG_NEWLINE, sizeof LOG_NEWLINE - 1);
  fileClose(logFile);
  logFile = -1;
}
