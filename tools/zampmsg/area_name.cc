/*
 * Turns an area argument into a base name, a type and an existence flag, and words the errors that
 * go with it. resolveArea checks the one forced type or else tries the types in turn, with small
 * helpers that strip a suffix and probe for the base's files. The other functions print an error
 * line or put an API code and its errno value into words.
 */
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "app/console.h"
#include "platform/platform.h"
#include "src/api.h"
#include "tools/zampmsg/zampmsg.h"

namespace {

bool endsWithSqd(const std::string& s) {
  // A bare ".sqd" is exactly 4 long and does not match, so stripping the suffix cannot leave an
  // empty name.
  return s.size() > 4 && strcasecmp(s.c_str() + s.size() - 4, ".sqd") == 0;
}

std::string withoutSqd(const std::string& s) {
  return endsWithSqd(s) ? s.substr(0, s.size() - 4) : s;
}

bool squishExists(const std::string& base) { return fileExists((base + ".sqd").c_str()) != 0; }

bool endsWithJhr(const std::string& s) {
  return s.size() > 4 && strcasecmp(s.c_str() + s.size() - 4, ".jhr") == 0;
}

std::string withoutJhr(const std::string& s) {
  return endsWithJhr(s) ? s.substr(0, s.size() - 4) : s;
}

bool jamExists(const std::string& base) {
  return fileExists((base + ".jhr").c_str()) != 0 || fileExists((base + ".JHR").c_str()) != 0;
}

// Whether a name the resolution found nowhere is there but hidden from us
// (a directory on its way that may not be searched): the system's reason,
// or 0.
int accessDenied(const std::string& arg) {
  FileIdentity id;
  for (const std::string& name : {arg, withoutSqd(arg) + ".sqd", withoutJhr(arg) + ".jhr"}) {
    // Cleared so that a failure that sets no errno is not reported with an older call's reason.
    // ENOENT and ENOTDIR only mean absent, so the next spelling is tried.
    errno = 0;
    if (pathIdentity(name.c_str(), &id) != 0 && errno != ENOENT && errno != ENOTDIR && errno != 0) {
      return errno;
    }
  }
  return 0;
}

}  // namespace

const char* areaTypeName(uint16_t type) {
  return type == AREA_TYPE_SQUISH ? "Squish" : type == AREA_TYPE_JAM ? "JAM" : "*.MSG";
}

// On false, *error is set, but *out may be filled already: a forced type stores its result before
// the existence test at the end.
bool resolveArea(const std::string& arg, uint16_t forcedType, bool forCreate, AreaName* out,
                 std::string* error) {
  if (arg.empty()) {
    *error = "empty area name";
    return false;
  }
  if (forcedType == AREA_TYPE_SQUISH) {
    out->name = withoutSqd(arg);
    out->type = AREA_TYPE_SQUISH;
    out->exists = squishExists(out->name);
  } else if (forcedType == AREA_TYPE_JAM) {
    out->name = withoutJhr(arg);
    out->type = AREA_TYPE_JAM;
    out->exists = jamExists(out->name);
  } else if (forcedType == AREA_TYPE_MSGDIR) {
    out->name = arg;
    out->type = AREA_TYPE_MSGDIR;
    out->exists = dirExists(arg.c_str()) != 0;
  } else if (dirExists(arg.c_str())) {
    out->name = arg;
    out->type = AREA_TYPE_MSGDIR;
    out->exists = true;
  } else if (squishExists(withoutSqd(arg))) {
    out->name = withoutSqd(arg);
    out->type = AREA_TYPE_SQUISH;
    out->exists = true;
  } else if (jamExists(withoutJhr(arg))) {
    out->name = withoutJhr(arg);
    out->type = AREA_TYPE_JAM;
    out->exists = true;
  } else if (forCreate && endsWithSqd(arg)) {
    out->name = withoutSqd(arg);
    out->type = AREA_TYPE_SQUISH;
    out->exists = false;
  } else if (forCreate && endsWithJhr(arg)) {
    out->name = withoutJhr(arg);
    out->type = AREA_TYPE_JAM;
    out->exists = false;
  } else if (forCreate && isPathSeparator(arg.back())) {
    out->name = arg;
    out->type = AREA_TYPE_MSGDIR;
    out->exists = false;
  } else if (int denied = accessDenied(arg)) {
    *error = "'" + arg + "': " + std::strerror(denied);
    return false;
  } else {
    *error = "'" + arg + "' is neither a *.MSG directory nor a Squish base (no " +
             withoutSqd(arg) + ".sqd) nor a JAM base (no " + withoutJhr(arg) + ".jhr)" +
             (forCreate ? "; give --squish, --jam or --msg to create it" : "");
    return false;
  }
  // Reached with exists false and forCreate false only for a forced type; the unforced branches
  // found something or required forCreate.
  if (!out->exists && !forCreate) {
    *error = std::string("no ") + areaTypeName(out->type) + " area '" + arg + "'";
    return false;
  }
  return true;
}

void errorLine(const char* format, ...) {
  // Flushed first so that buffered normal output comes before the error when both streams go to
  // one place.
  std::fflush(stdout);
  std::fputs("zampmsg: ", stderr);
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
  std::fputc('\n', stderr);
}

std::string apiErrorText(uint16_t code, int error) {
  // These errno values do not explain a bad file, so the text points to damage; another one, such
  // as EACCES, goes on to apiReason.
  if (code == AERR_BAD_FILE && (error == 0 || error == ENOENT || error == EEXIST)) {
    return std::string("damaged or unreadable files (try 'zampmsg check') [") +
           apiErrorName(code) + "]";
  }
  if (code == AERR_NO_ENTRY && error == 0) {
    return std::string("no such area or message [") + apiErrorName(code) + "]";
  }
  return std::string(apiReason(code, error)) + " [" + apiErrorName(code) + "]";
}
