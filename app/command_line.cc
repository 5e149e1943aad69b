/*
 * Prints the banner and usage text and turns the program arguments into two path settings.
 * parseCommandLine writes straight into the ZampConfig it is given and tells the caller by its
 * result whether to run, show the help or refuse; it does not end the process, while printUsage
 * does. Options are stored as they are met, so after WRONG an earlier option may already be in the
 * settings.
 */
#include "app/command_line.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/config.h"
#include "app/console.h"
#include "app/run_log.h"
#include "app/text_line.h"
#include "app/version.h"

namespace {

// The licence's file as the release names it: the Windows zip holds
// LICENSE.txt.
#ifdef _WIN32
constexpr char LICENSE_FILE[] = "LICENSE.txt";
#else
constexpr char LICENSE_FILE[] = "LICENSE";
#endif

}  // namespace

void printBanner() {
  std::printf("%s\n", ZAMP_VERSION);
  std::printf("Collects the echomail addressed to you in one personal mail area.\n");
  std::printf("Free software under the MIT licence; see the file %s.\n", LICENSE_FILE);
  std::printf("Build date: %s\n", buildDateText());
  std::printf("\n");
}

void printUsage(bool asked) {
  std::printf("This program is free software under the MIT licence and comes with\n");
  std::printf("ABSOLUTELY NO WARRANTY; the terms are in the file %s.\n\n", LICENSE_FILE);
  std::printf("Usage: zamp [-Cconfigfile] [-Fechotoss.log]\n\n");
  std::printf("  -Cconfigfile     read the configuration from configfile (default zamp.cfg)\n");
  std::printf("  -Fechotoss.log   scan only the areas named in echotoss.log\n");
  std::printf("                   (and the areas a FORCE pattern names)\n");
  std::printf("  -h               this text\n\n");
  std::printf("Exit status: 0 nothing new, 1 new personal mail copied, moved or listed,\n");
  std::printf("2 the run could not do its job (usage, configuration, personal area),\n");
  std::printf("3 an area or a message failed. Problems are on standard error and in the log.\n");
  std::fflush(stdout);
  std::exit(asked ? EXIT_NOTHING_NEW : EXIT_NOT_DONE);
}

namespace {

// Compares the whole argument, letter case included, so "-H" or "-help" is no request for help and
// ends as WRONG in parseCommandLine.
bool isHelp(const char* arg) {
  return std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "-?") == 0 ||
         std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "/?") == 0;
}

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

CommandLine parseCommandLine(ZampConfig& cfg, int argc, char** argv) {
  // Help is looked for in a pass of its own, before anything is stored: "-X -h" gives HELP, not
  // WRONG, and the settings stay as they were.
  for (int i = 1; i < argc; i++) {
    if (isHelp(argv[i])) return CommandLine::HELP;
  }
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    // An empty argument is refused here too, since its first character is the terminator; past
    // this line arg[1] can be read, if only as the terminator.
    if (!isOptionStart(arg[0])) return CommandLine::WRONG;
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])));
    char* field;
    if (letter == 'c') field = cfg.configPath;
    else if (letter == 'f') field = cfg.echotossPath;
    else return CommandLine::WRONG;
    // "-Cmy.cfg" leaves "my.cfg"; a bare "-C" leaves an empty text, which the next step may
    // replace.
    const char* value = arg + 2;
    // "-C FILE": the value may also be the next argument.
    if (*value == '\0' && i + 1 < argc && !isOptionStart(argv[i + 1][0])) value = argv[++i];
    if (!copyBounded(field, value, CONFIG_PATH_MAX)) {
      setupErrorf("Path too long (more than %d characters): %s\n", CONFIG_PATH_MAX, value);
      return CommandLine::WRONG;
    }
  }
  return CommandLine::RUN;
}
