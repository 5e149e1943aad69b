#include "app/run_log.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "src/date_stamp.h"

int exitStatus = 0;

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

}  // namespace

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
  std::time_t now = std::time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) std::memset(&local, 0, sizeof local);
  int month = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
  char line[128];
  int n = std::snprintf(line, sizeof line, "%s  %02i %3s %02i:%02i:%02i ZAMP %s", LOG_NEWLINE,
                        local.tm_mday,
                        monthNames[month], local.tm_hour, local.tm_min, local.tm_sec, text);
  if (n > 0) fileWrite(logFile, line, static_cast<uint32_t>(n));
}

void closeLog() {
  if (logFile < 0) return;
  fileWrite(logFile, LOG_NEWLINE, sizeof LOG_NEWLINE - 1);
  fileClose(logFile);
  logFile = -1;
}
