/*
 * Walks the files of a JAM base, counts what it meets in a JamCheckReport and passes each
 * inconsistency to an optional callback as a sentence. walkBase validates the base header, then
 * steps through the .jdx and hands each non-empty record to checkMessage, which collects live
 * header offsets for a duplicate search at the end. The repair rewrites index CRCs and activeMsgs
 * inside one update, closes the area, and only then runs the same walk to report what remains.
 */
#include "src/jam/check.h"

#include <fcntl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "src/backends.h"
#include "src/jam/internal.h"

namespace {

using namespace jam;

// State of one walk. It owns the descriptors: the destructor closes those that are not negative,
// so walkBase can return from any point without closing them itself. The report belongs to the
// caller.
struct Walk {
  int files[4] = {-1, -1, -1, -1};
  int64_t length[4] = {0, 0, 0, 0};
  JamCheckReport* report;
  JamFindingFn emit;
  void* context;
  uint32_t findings = 0;

  void finding(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, format);
    emitFinding(JamFinding::DAMAGE, format, ap);
    va_end(ap);
  }
  void tolerated(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, format);
    emitFinding(JamFinding::TOLERATED, format, ap);
    va_end(ap);
  }
  void emitFinding(JamFinding kind, const char* format, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, ap);
    ++findings;
    if (emit != nullptr) emit(context, kind, text);
  }
  int read(JamFileKind kind, uint64_t offset, void* buf, uint32_t count) {
    return readAt(files[kind], offset, buf, count);
  }
  ~Walk() {
    for (int fd : files) {
      if (fd >= 0) fileClose(fd);
    }
  }
};

// Compares instead of subtracting: the difference of two 32-bit offsets need not fit an int.
int compareOffsets(const void* a, const void* b) {
  uint32_t x = *static_cast<const uint32_t*>(a);
  uint32_t y = *static_cast<const uint32_t*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// The recipient of a live header's subfields, for the findings.
void recipientText(const uint8_t* sub, uint32_t length, char* out, size_t size) {
  uint32_t pos = 0;
  JamSubfield sf;
  std::snprintf(out, size, "(none)");
  while (nextJamSubfield(sub, length, &pos, &sf) == 1) {
    if (sf.loId != JAM_SF_RECEIVERNAME) continue;
    // Three bytes are reserved for the two quotes and the NUL: a 120-byte buffer shows at most 117
    // bytes of the name, with the closing quote at index 118 and the NUL at 119.
    size_t n = sf.datLen < size - 3 ? sf.datLen : size - 3;
    out[0] = '"';
    for (size_t i = 0; i < n; ++i) {
      unsigned char c = sf.data[i];
      out[i + 1] = c < 0x20 ? '?' : static_cast<char>(c);
    }
    out[n + 1] = '"';
    out[n + 2] = '\0';
    return;
  }
}

// One live (or damaged) record: everything the file layout promises.
void checkMessage(Walk* w, uint32_t number, const JamIndexRecord& r, uint32_t* liveOffsets) {
  JamCheckReport* rep = w->report;
  uint8_t buf[JAM_MSG_HEADER_SIZE];
  // The sum is made in 64 bits so that an offset near 0xFFFFFFFF cannot wrap and pass. An offset
  // below 1024 would point into the base header.
  if (r.headerOffset < JAM_BASE_HEADER_SIZE ||
      uint64_t{r.headerOffset} + JAM_MSG_HEADER_SIZE > uint64_t(w->length[JHR]) ||
      !w->read(JHR, r.headerOffset, buf, JAM_MSG_HEADER_SIZE)) {
    w->finding("message %u: header offset %u lies outside the .jhr (%lld bytes)", number,
               r.headerOffset, static_cast<long long>(w->length[JHR]));
    rep->damaged++;
    return;
  }
  JamMsgHeader h;
  decodeJamMsgHeader(buf, &h);
  if (h.signature != JAM_SIGNATURE || h.revision != JAM_REVISION) {
    w->finding("message %u: no message header at offset %u (signature 0x%08X, revision %u)",
               number, r.headerOffset, h.signature, h.revision);
    rep->damaged++;
    return;
  }
  // Tested only once signature and revision match, since the attribute means nothing in other
  // bytes. A deleted message gets no checks beyond this.
  if (h.attribute & JAM_ATTR_DELETED) {
    rep->deleted++;
    return;
  }
  // Counted before subfields and text are examined, so a message with damaged lengths still takes
  // part in the activeMsgs comparison and the search for shared headers. A record adds at most one
  // entry to liveOffsets.
  rep->live++;
  liveOffsets[rep->live - 1] = r.headerOffset;
  if (h.messageNumber != number) {
    w->finding("message %u: its header carries number %u", number, h.messageNumber);
  }
  uint64_t subEnd = uint64_t{r.headerOffset} + JAM_MSG_HEADER_SIZE + h.subfieldLen;
  uint8_t* sub = nullptr;
  // The length is limited before malloc, so a damaged subfieldLen cannot demand a huge buffer.
  // With length 0, sub stays null and the walk below ends at its first step.
  bool subOk = h.subfieldLen <= MAX_SUBFIELD_BYTES && subEnd <= uint64_t(w->length[JHR]);
  if (subOk && h.subfieldLen != 0) {
    sub = static_cast<uint8_t*>(std::malloc(h.subfieldLen));
    subOk = sub != nullptr && w->read(JHR, r.headerOffset + JAM_MSG_HEADER_SIZE, sub, h.subfieldLen);
  }
  if (!subOk) {
    w->finding("message %u: %u bytes of subfields run past the .jhr", number, h.subfieldLen);
    rep->damaged++;
  } else {
    uint32_t pos = 0;
    JamSubfield sf;
    int step;
    // Only the last step matters: 0 means the subfields fill subfieldLen exactly, -1 that one does
    // not fit. pos does not move on -1, so the finding names the byte where the bad subfield
    // starts.
    while ((step = nextJamSubfield(sub, h.subfieldLen, &pos, &sf)) == 1) {
    }
    if (step < 0) {
      w->finding("message %u: the subfield at byte %u runs past subfieldLen %u", number, pos,
                 h.subfieldLen);
      rep->damaged++;
    } else {
      uint32_t crc = recipientCrc(sub, h.subfieldLen);
      if (crc != r.toCrc) {
        char name[120];
        recipientText(sub, h.subfieldLen, name, sizeof name);
        w->tolerated("message %u: index CRC 0x%08X is not the CRC of its recipient %s (0x%08X)",
                   number, r.toCrc, name, crc);
        rep->crcMismatches++;
      }
    }
  }
  std::free(sub);
  if (h.textLength != 0 &&
      (h.textLength > MAX_TEXT_BYTES ||
       uint64_t{h.textOffset} + h.textLength > uint64_t(w->length[JDT]))) {
    w->finding("message %u: text %u..%llu lies outside the .jdt (%lld bytes)", number, h.textOffset,
               static_cast<unsigned long long>(uint64_t{h.textOffset} + h.textLength),
               static_cast<long long>(w->length[JDT]));
    rep->damaged++;
  }
}

uint32_t walkBase(const char* basePath, JamCheckReport* report, JamFindingFn emit, void* context) {
  std::memset(report, 0, sizeof *report);
  Walk w;
  w.report = report;
  w.emit = emit;
  w.context = context;
  static const char* const names[] = {".jhr", ".jdt", ".jdx", ".jlr"};
  // A missing .jlr does not stop the walk; its length of -1 is reported further down. If one of
  // the other three is missing, the walk ends here with opened still false.
  for (int kind = JHR; kind <= JLR; ++kind) {
    w.files[kind] = openJamFile(basePath, static_cast<JamFileKind>(kind), O_RDONLY);
    w.length[kind] = w.files[kind] >= 0 ? fileLength(w.files[kind]) : -1;
    if (w.length[kind] < 0 && kind != JLR) {
      w.finding("%s%s is missing or unreadable", basePath, names[kind]);
      return w.findings;
    }
  }
  uint8_t buf[JAM_BASE_HEADER_SIZE];
  JamBaseHeader h;
  if (!w.read(JHR, 0, buf, JAM_BASE_HEADER_SIZE)) {
    w.finding("the .jhr is shorter than the %u-byte base header", unsigned(JAM_BASE_HEADER_SIZE));
    return w.findings;
  }
  decodeJamBaseHeader(buf, &h);
  if (h.signature != JAM_SIGNATURE) {
    w.finding("the .jhr does not start with the JAM signature");
    return w.findings;
  }
  report->baseMsgNum = h.baseMsgNum;
  report->modCounter = h.modCounter;
  report->activeMsgs = h.activeMsgs;
  if (h.baseMsgNum == 0) {
    w.finding("baseMsgNum is 0");
    return w.findings;
  }
  report->opened = true;
  if (w.length[JDX] % JAM_INDEX_RECORD_SIZE != 0) {
    w.finding("the .jdx ends in a partial record (%lld bytes)", static_cast<long long>(w.length[JDX]));
  }
  if (w.length[JLR] < 0) {
    w.finding("the .jlr is missing");
  } else if (w.length[JLR] % JAM_LASTREAD_SIZE != 0) {
    w.finding("the .jlr ends in a partial record (%lld bytes)", static_cast<long long>(w.length[JLR]));
  }
  report->lastReadRecords = w.length[JLR] > 0 ? uint32_t(w.length[JLR] / JAM_LASTREAD_SIZE) : 0;
  uint64_t records = uint64_t(w.length[JDX]) / JAM_INDEX_RECORD_SIZE;
  // The last number, baseMsgNum + records - 1, must fit 32 bits. With baseMsgNum 10 at most
  // 0xFFFFFFF6 records are kept, the last being message 0xFFFFFFFF.
  if (records > uint64_t{0xFFFFFFFFu} - h.baseMsgNum + 1) {
    w.finding("%llu index records run past the highest message number",
              static_cast<unsigned long long>(records));
    records = uint64_t{0xFFFFFFFFu} - h.baseMsgNum + 1;
  }
  report->records = static_cast<uint32_t>(records);
  // The extra slot keeps the request above zero for an empty .jdx, where malloc(0) may return null
  // and look like a lack of memory.
  auto* liveOffsets = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * (records + 1)));
  auto* index = static_cast<uint8_t*>(std::malloc(JAM_INDEX_RECORD_SIZE * 4096));
  if (liveOffsets == nullptr || index == nullptr) {
    std::free(liveOffsets);
    std::free(index);
    w.finding("out of memory");
    return w.findings;
  }
  for (uint64_t k = 0; k < records; k += 4096) {
    // 5000 records are read as 4096 and then 904.
    uint32_t batch = static_cast<uint32_t>(records - k < 4096 ? records - k : 4096);
    if (!w.read(JDX, k * JAM_INDEX_RECORD_SIZE, index, batch * uint32_t(JAM_INDEX_RECORD_SIZE))) {
      w.finding("the .jdx cannot be read");
      break;
    }
    for (uint32_t i = 0; i < batch; ++i) {
      JamIndexRecord r;
      decodeJamIndexRecord(index + i * JAM_INDEX_RECORD_SIZE, &r);
      uint32_t number = h.baseMsgNum + static_cast<uint32_t>(k + i);
      if (jamRecordEmpty(r)) {
        report->empty++;
      } else {
        checkMessage(&w, number, r, liveOffsets);
      }
    }
  }
  std::qsort(liveOffsets, report->live, sizeof(uint32_t), compareOffsets);
  // After sorting, equal offsets are neighbours. Three live records with one header give two
  // findings.
  for (uint32_t i = 1; i < report->live; ++i) {
    if (liveOffsets[i] == liveOffsets[i - 1]) {
      w.finding("two live messages share the header at offset %u", liveOffsets[i]);
    }
  }
  std::free(liveOffsets);
  std::free(index);
  if (h.activeMsgs != report->live) {
    w.tolerated("activeMsgs is %u, but %u messages are live", h.activeMsgs, report->live);
  }
  return w.findings;
}

}  // namespace

uint32_t jamCheckBase(const char* basePath, JamCheckReport* report, JamFindingFn finding,
                      void* context) {
  return walkBase(basePath, report, finding, context);
}

int64_t jamRepairBase(const char* basePath, JamCheckReport* report, JamFindingFn finding,
                      void* context) {
  std::memset(report, 0, sizeof *report);
  AreaHandle* area = jamOpenArea(basePath, AREA_MUST_EXIST, AREA_TYPE_JAM);
  if (area == nullptr) return -1;
  uint32_t repaired = 0;
  // Opening under the lock cuts a torn record off the .jdx.
  int64_t before = fileLength(areaData(area)->files[JDX]);
  if (!beginUpdate(area)) {
    areaClose(area);
    return -1;
  }
  JamAreaData* jd = areaData(area);
  if (before != jd->indexLength) repaired++;
  uint32_t live = 0;
  int ok = 1;
  for (uint32_t position = 0; ok && position < area->messageCount; ++position) {
    JamIndexRecord r;
    JamMsgHeader h;
    uint8_t* sub = nullptr;
    if (!fetchLiveMessage(area, position, &r, &h)) continue;
    // Counted before the subfields are fetched: a message whose subfields are damaged keeps its
    // stored CRC but still belongs in activeMsgs.
    live++;
    if (!fetchSubfields(area, r.headerOffset, h, &sub)) continue;
    uint32_t crc = recipientCrc(sub, h.subfieldLen);
    std::free(sub);
    if (crc == r.toCrc) continue;
    ok = storeIndexRecord(area, position, JamIndexRecord{crc, r.headerOffset});
    if (ok) repaired++;
  }
  // live is complete only if the loop ran to its end, hence the test of ok.
  if (ok && jd->header.activeMsgs != live) {
    jd->header.activeMsgs = live;
    repaired++;
  }
  // headerChanged makes the end of the update raise modCounter. The activeChange passed below is 0
  // because activeMsgs was already set outright. finishUpdate runs after a failed store too, since
  // the lock taken by beginUpdate must be released.
  if (repaired != 0) jd->headerChanged = 1;
  ok = finishUpdate(area, ok, 0);
  areaClose(area);
  if (!ok) return -1;
  // The walk opens the files anew after the area is closed, so it judges what was stored. It
  // clears the report, so repaired must be filled in afterwards.
  int64_t remaining = walkBase(basePath, report, finding, context);
  report->repaired = repaired;
  return remaining;
}
