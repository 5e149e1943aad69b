/*
 * Sends formatted messages to standard error and to an installed sink, turns error codes into
 * readable reasons, and reads text files and fixed-width fields. The four printf-style functions
 * differ only in the kind they pass to report, which does the work. The sink is the state they
 * share, so it must be installed before the first message it should see.
 */
#include "app/console.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "src/api.h"

namespace {

ReportSink reportSink = nullptr;

void report(Report kind, const char* format, va_list args) {
  char buffer[1024];
  va_list again;
  // The first vsnprintf uses up args, so a second pass over a long line needs this copy, taken
  // beforehand.
  va_copy(again, args);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  char* line = buffer;
  // A line longer than the buffer (a keyword of thousands of characters)
  // is printed whole.
  if (n >= static_cast<int>(sizeof buffer)) {
    // n leaves out the NUL: a text of 1024 characters needs 1025 bytes. If malloc fails, the first
    // 1023 characters are reported instead.
    line = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (line != nullptr) std::vsnprintf(line, static_cast<size_t>(n) + 1, format, again);
    else line = buffer;
  }
  va_end(again);
  // After a formatting failure the sink still gets its call, with an empty line, so the kind is
  // not lost.
  if (n < 0) buffer[0] = '\0';
  std::fflush(stdout);
  std::fputs(line, stderr);
  size_t length = std::strlen(line);
  if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
  // The text lives only until report returns; a sink that keeps it must copy it.
  if (reportSink != nullptr) reportSink(kind, line);
  if (line != buffer) std::free(line);
}

}  // namespace

void setReportSink(ReportSink sink) { reportSink = sink; }

void errorf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(Report::ERROR, format, args);
  va_end(args);
}

void warnf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(Report::WARNING, format, args);
  va_end(args);
}

void noticef(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(Report::NOTICE, format, args);
  va_end(args);
}

void setupErrorf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(Report::SETUP, format, args);
  va_end(args);
}

const char* systemReason(int error) {
  if (error == EBUSY) return "in use by another program";
  return std::strerror(error);
}

const char* apiReason(uint16_t code, int error) {
  switch (code) {
    case AERR_NO_ENTRY:
      return error != 0 ? systemReason(error) : "not there";
    case AERR_NO_DISK_SPACE:
      return error != 0 ? systemReason(error) : "write failed (disk full?)";
    case AERR_BAD_FILE:
      // EACCES gives the system's text, while 0, ENOENT and EEXIST fall through to the general
      // wording.
      return error != 0 && error != ENOENT && error != EEXIST ? systemReason(error)
                                                               : "damaged or unreadable files";
    case AERR_SHARE:
      return "locked by another program";
    case AERR_NO_MEMORY:
      return "out of memory";
    case AERR_BAD_MESSAGE:
      return "not a message";
    case AERR_ACCESS:
      return "not allowed in this open mode";
    case AERR_TOO_BIG:
      return "message too big for its place";
    default:
      return apiErrorName(code);
  }
}

FILE* openTextFile(const char* path) {
  char native[1024];
  size_t n = std::strlen(path);
  if (n >= sizeof native) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  for (size_t i = 0; i <= n; i++) native[i] = path[i] == '\\' ? '/' : path[i];
  FILE* file = std::fopen(native, "rb");
  if (file == nullptr) return nullptr;
  // A directory opens for reading on POSIX and then reads as empty: refuse it
  // like a missing file rather than take it for an empty configuration.
  struct stat info;
  if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(file);
    // Set after fclose, which may change errno itself.
    errno = EISDIR;
    return nullptr;
  }
  // Editors on other systems put a UTF-8 byte-order mark before the first
  // line; it is not part of the first keyword, tag or area line.
  int c = std::getc(file);
  if (c == 0xEF) {
    int c2 = std::getc(file);
    int c3 = std::getc(file);
    // Up to three bytes have been read, but ungetc guarantees only one pushed back, so the file
    // restarts from its beginning.
    if (c2 != 0xBB || c3 != 0xBF) std::rewind(file);
  } else if (c != EOF) {
    std::ungetc(c, file);
  }
  return file;
}

void copyField(char* out, const char* field, size_t fieldSize) {
  size_t n = 0;
  while (n < fieldSize && field[n] != '\0') n++;
  std::memcpy(out, field, n);
  out[n] = '\0';
}
