// zamp: collects the echomail addressed to the system's user in one personal
// area. Run unattended after the mail tosser.
#include <cerrno>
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
  // Every error and warning reaches the log and the exit status.
  setReportSink(reportToRun);
  printBanner();
  ApiInitInfo info = {0, 0, 0, 0, 0};
  apiInit(&info);
  CommandLine arguments = parseCommandLine(config, argc, argv);
  if (arguments != CommandLine::RUN) printUsage(arguments == CommandLine::HELP);

  bool configRead = loadConfig(config);
  if (config.logPath[0] != '\0') {
    if (openLog(config.logPath) == 0) {
      char begin[64];
      std::snprintf(begin, sizeof begin, "Begin, %s", ZAMP_VERSION);
      logLine(begin);
    } else {
      errorf("Can't open logfile! (%s): %s\n", config.logPath, systemReason(errno));
    }
  }
  // What went wrong while the configuration was read follows the begin line.
  flushHeldReports();

  if (configRead && config.personalAreaPath[0] == '\0') {
    // Without a personal area there is nowhere to put the mail: nothing is
    // marked, copied or moved (a Squish base would otherwise be made from
    // the empty name in the working directory).
    setupErrorf("No personal area specified (ZAMPAREA)! Nothing is scanned.\n");
  } else if (configRead) {
    runScan(config);
  }

  std::time_t end = std::time(nullptr);
  std::printf("Done! Total runtime: %d seconds.\n", static_cast<int>(end - start));
  char endText[64];
  std::snprintf(endText, sizeof endText, "End, %s ", ZAMP_VERSION);
  logLine(endText);
  closeLog();
  apiShutdown();
  releaseConfig(config);
  return runExitStatus();
}
