#include "app/command_line.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "app/config.h"
#include "app/console.h"
#include "app/version.h"

void printBanner() {
  std::printf("%s\n", ZAMP_VERSION);
  std::printf("Collects the echomail addressed to you in one personal mail area.\n");
  std::printf("Free software: you may use, copy and share it under the terms in its README.\n");
  std::printf("Build date: %s\n", buildDateText());
  std::printf("\n");
}

void printUsage() {
  std::printf("This program is free software and comes with ABSOLUTELY NO WARRANTY;\n");
  std::printf("you may redistribute it under the terms given in its README.\n\n");
  std::printf("Usage: zamp [-Cconfigfile] [-Fechotoss.log]\n\n");
  std::printf("  -Cconfigfile     read the configuration from configfile (default zamp.cfg)\n");
  std::printf("  -Fechotoss.log   scan only the areas named in echotoss.log\n");
  std::printf("                   (and the areas a FORCE pattern names)\n");
  std::exit(0);
}

bool parseCommandLine(ZampConfig& cfg, int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (arg[0] != '-' && arg[0] != '/') return false;
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])));
    char* field;
    if (letter == 'c') field = cfg.configPath;
    else if (letter == 'f') field = cfg.echotossPath;
    else return false;
    if (!copyBounded(field, arg + 2, CONFIG_PATH_MAX)) {
      errorf("Path too long (more than %d characters): %s\n", CONFIG_PATH_MAX, arg + 2);
      return false;
    }
  }
  return true;
}
