// Banner, usage text and the command line "zamp [-Cconfigfile] [-Fechotoss.log]".
#pragma once

struct ZampConfig;

// The version line, two notice lines, the build date and an empty line.
void printBanner();

// Prints the licence notice and the usage text to standard output and ends
// the process: with exit status 0 when the help was asked for, else with
// EXIT_NOT_DONE (an unusable argument).
[[noreturn]] void printUsage(bool asked);

enum class CommandLine {
  RUN,    // the arguments were applied
  HELP,   // the help was asked for ("-h", "-?", "--help"; "/?" on Windows)
  WRONG,  // an unusable argument (after a message when a value is too long)
};

// Applies the arguments after the program name to cfg.configPath and
// cfg.echotossPath. Options start with "-" (on Windows also "/"), the letter
// is C or F in either case and the value follows it directly or, when
// nothing follows the letter, is the next argument unless that is an option;
// a later option replaces an earlier one.
CommandLine parseCommandLine(ZampConfig& cfg, int argc, char** argv);
