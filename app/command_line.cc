#include "app/command_line.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "app/config.h"
#include "app/console.h"
#include "app/text_line.h"
#include "app/version.h"

void printBanner() {
  std::printf("%s\n", ZAMP_VERSION);
  std::printf("Collects the echomail addressed to you in one personal mail area.\n");
  std::printf("Free software under the MIT licence; see the file LICENSE.\n");
  std::printf("Build date: %s\n", buildDateText());
  std::printf("\n");
}

void printUsage() {
  std::printf("This program is free software under the MIT licence and comes with\n");
  std::printf("ABSOLUTELY NO WARRANTY; the terms are in the file LICENSE.\n\n");
  std::printf("Usage: zamp [-Cconfigfile] [-Fechotoss.log]\n\n");
  std::printf("  -Cconfigfile     read the configuration from configfile (default zamp.cfg)\n");
  std::printf("  -Fechotoss.log   scan only the areas named in echotoss.log\n");
  std::printf("                   (and the areas a FORCE pattern names)\n");
  std::exit(0);
}

namespace {

// On POSIX only "-" starts an option, so that an absolute path such as
// "/fido/zamp.cfg" is never read as one.
bool isOptionStart(char c) {
#ifdef _WIN32
  return c == '-' || c == '/';  // Windows: "/C" as well
#else
  return c == '-';
#endif
}

}  // namespace

bool parseCommandLine(ZampConfig& cfg, int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (!isOptionStart(arg[0])) return false;
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])));
    char* field;
    if (letter == 'c') field = cfg.configPath;
    else if (letter == 'f') field = cfg.echotossPath;
    else return false;
    const char* value = arg + 2;
    // "-C FILE": the value may also be the next argument.
    if (*value == '\0' && i + 1 < argc && !isOptionStart(argv[i + 1][0])) value = argv[++i];
    if (!copyBounded(field, value, CONFIG_PATH_MAX)) {
      errorf("Path too long (more than %d characters): %s\n", CONFIG_PATH_MAX, value);
      return false;
    }
  }
  return true;
}
