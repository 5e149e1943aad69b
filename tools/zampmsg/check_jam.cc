// check and repair of JAM bases, over the library's consistency walk.
#include <cstdio>

#include "src/api.h"
#include "src/jam/check.h"
#include "tools/zampmsg/zampmsg.h"

namespace {

void printFinding(void* context, const char* text) {
  std::printf("%s: %s\n", static_cast<const char*>(context), text);
}

void printSummary(const char* base, const JamCheckReport& r) {
  std::printf("%s: JAM base OK: %u messages (%u live, %u deleted, %u empty), baseMsgNum %u, "
              "modCounter %u, %u last-read records\n",
              base, r.records, r.live, r.deleted, r.empty, r.baseMsgNum, r.modCounter,
              r.lastReadRecords);
}

}  // namespace

int checkJamBase(const std::string& base) {
  JamCheckReport report;
  uint32_t findings = jamCheckBase(base.c_str(), &report, printFinding,
                                   const_cast<char*>(base.c_str()));
  if (findings == 0) {
    printSummary(base.c_str(), report);
    return EXIT_OK;
  }
  std::printf("%s: %u finding%s\n", base.c_str(), findings, findings == 1 ? "" : "s");
  return EXIT_FINDINGS;
}

int runRepair(const Options& opt) {
  AreaName area;
  std::string error;
  if (!resolveArea(opt.args[0], opt.forcedType, false, &area, &error)) {
    errorLine("%s", error.c_str());
    return EXIT_FINDINGS;
  }
  if (area.type == AREA_TYPE_SQUISH) return repairSquishBase(area.name);
  if (area.type != AREA_TYPE_JAM) {
    errorLine("repair works on Squish and JAM bases; '%s' is a %s area", opt.args[0].c_str(),
              areaTypeName(area.type));
    return EXIT_USAGE;
  }
  JamCheckReport report;
  int64_t remaining = jamRepairBase(area.name.c_str(), &report, printFinding,
                                    const_cast<char*>(area.name.c_str()));
  if (remaining < 0) {
    errorLine("cannot repair '%s': %s", opt.args[0].c_str(), apiErrorText(apiError).c_str());
    return EXIT_FINDINGS;
  }
  std::printf("%s: %u change%s made\n", area.name.c_str(), report.repaired,
              report.repaired == 1 ? "" : "s");
  if (remaining == 0) {
    printSummary(area.name.c_str(), report);
    return EXIT_OK;
  }
  std::printf("%s: %lld finding%s remain\n", area.name.c_str(), static_cast<long long>(remaining),
              remaining == 1 ? "" : "s");
  return EXIT_FINDINGS;
}
