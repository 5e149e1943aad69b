// zamp: collects the echomail addressed to the system's user in one personal
// area. Run unattended after the mail tosser.
#include <cstdio>
#include <ctime>

#include "app/command_line.h"
#include "app/config.h"
#include "app/console.h"
#include "app/run_log.h"
#include "app/scan/scan.h"
#include "app/version.h"
#include "src/api.h"

namespace {

ZampConfig config;

}  // namespace

int main(int argc, char** argv) {
  std::time_t start = std::time(nullptr);
  printBanner();
  ApiInitInfo info = {0, 0, 0, 0, 0};
  apiInit(&info);
  if (!parseCommandLine(config, argc, argv)) printUsage();

  bool configRead = loadConfig(config);
  if (config.logPath[0] != '\0') {
    if (openLog(config.logPath) == 0) {
      char begin[64];
      std::snprintf(begin, sizeof begin, "Begin, %s", ZAMP_VERSION);
      logLine(begin);
    } else {
      errorf("Can't open logfile! (%s)\n", config.logPath);
    }
  }

  if (configRead && config.personalAreaPath[0] == '\0') {
    // Without a personal area there is nowhere to put the mail: nothing is
    // marked, copied or moved (a Squish base would otherwise be made from
    // the empty name in the working directory).
    errorf("No personal area specified (ZAMPAREA)! Nothing is scanned.\n");
  } else {
    runScan(config);  // without a configuration, an empty area list
  }

  std::time_t end = std::time(nullptr);
  std::printf("Done! Total runtime: %d seconds.\n", static_cast<int>(end - start));
  char endText[64];
  std::snprintf(endText, sizeof endText, "End, %s ", ZAMP_VERSION);
  logLine(endText);
  closeLog();
  apiShutdown();
  releaseConfig(config);
  return exitStatus;
}
