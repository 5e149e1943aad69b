// check and repair of JAM bases, over the library's consistency walk.
#include <cerrno>
#include <cstdio>

#include "src/api.h"
#include "src/jam/check.h"
#include "tools/zampmsg/zampmsg.h"

namespace {

// Checks JAM bases and repairs JAM ones, turning the library's findings into printed lines and an
// exit code. checkJamBase and runRepair each put a Findings on the stack and pass it with
// printFinding to the library, which hands it back as the context pointer. For a check, the damage
// count collected there decides the exit code; for a repair, it is the number jamRepairBase
// returns. runRepair sends Squish areas to repairSquishBase before any JAM work starts.
struct Findings {
  const char* base;
  bool strict;
  uint32_t damage = 0;
  uint32_t tolerated = 0;
};

// `context` must point at a live Findings, as the cast is unchecked. Under strict, a tolerated
// finding falls to the else branch and counts as damage.
void printFinding(void* context, JamFinding kind, const char* text) {
  Findings* f = static_cast<Findings*>(context);
  if (kind == JamFinding::TOLERATED && !f->strict) {
    f->tolerated++;
    std::printf("%s: warning: %s\n", f->base, text);
  } else {
    f->damage++;
    std::printf("%s: %s\n", f->base, text);
  }
}

void printSummary(const char* base, const JamCheckReport& r) {
  std::printf("%s: JAM base OK: %u messages (%u live, %u deleted, %u empty), baseMsgNum %u, "
              "modCounter %u, %u last-read records\n",
              base, r.records, r.live, r.deleted, r.empty, r.baseMsgNum, r.modCounter,
              r.lastReadRecords);
}

}  // namespace

int checkJamBase(const std::string& base, bool strict) {
  JamCheckReport report;
  Findings found{base.c_str(), strict};
  jamCheckBase(base.c_str(), &report, printFinding, &found);
  // Warnings alone still give EXIT_OK: 3 tolerated findings and no damage print the summary and
  // the warning line.
  if (found.damage == 0) {
    printSummary(base.c_str(), report);
    if (found.tolerated > 0) {
      std::printf("%s: %u warning%s: as other mail programs write them; readers that go by the "
                  "headers (zamp does) find every message; 'zampmsg repair' sets them right\n",
                  base.c_str(), found.tolerated, found.tolerated == 1 ? "" : "s");
    }
    return EXIT_OK;
  }
  std::printf("%s: %u finding%s\n", base.c_str(), found.damage, found.damage == 1 ? "" : "s");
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
  Findings found{area.name.c_str(), true};
  // apiErrorText is given errno below, so a value left over from resolveArea must not reach it.
  errno = 0;
  int64_t remaining = jamRepairBase(area.name.c_str(), &report, printFinding, &found);
  if (remaining < 0) {
    errorLine("cannot repair '%s': %s", opt.args[0].c_str(), apiErrorText(apiError, errno).c_str());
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
