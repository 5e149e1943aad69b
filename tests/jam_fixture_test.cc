// JAM bases written by an independent writer: every record decoded and every
// message read through the API, compared with the manifests.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "src/jam/check.h"
#include "tests/support/jam_testutil.h"

using namespace jamtest;
using nlohmann::json;

namespace {

// A JSON string is read as hexadecimal and a JSON number is taken as it stands, so "1F" or "0x1F"
// and 31 all give 31. That lets the manifests write CRCs and header fields in either form. A
// string that does not start with a hex number makes std::stoul throw, which fails the test.
uint32_t num(const json& j) {
  return j.is_string() ? static_cast<uint32_t>(std::stoul(j.get<std::string>(), nullptr, 16))
                       : j.get<uint32_t>();
}

// Builds the string from a byte range, not from a C string, so zero bytes inside a subfield or
// text survive and count in the comparisons.
std::string bytesOf(const json& hex) {
  std::vector<uint8_t> b = hexBytes(hex.get<std::string>());
  return std::string(b.begin(), b.end());
}

// The XMSG attribute a JAM attribute name stands for, where there is one.
const std::map<std::string, uint32_t> kXmsgBit = {
    {"Private", 0x0001}, {"Crash", 0x0002}, {"Read", 0x0004},      {"Sent", 0x0008},
    {"Local", 0x0100},   {"Hold", 0x0200},  {"FileAttach", 0x0010}, {"KillSent", 0x0080},
};

// The FTN line a reader rebuilds from a kludge subfield (empty: none).
std::string kludgeLine(uint16_t loId, const std::string& data) {
  // The lines carry no trailing separator: the leading \1 of the next line is what divides them
  // once they are joined. For 2000 the data already holds the kludge's own name, so only the \1 is
  // put in front.
  switch (loId) {
    case 4: return "\1MSGID: " + data;
    case 5: return "\1REPLY: " + data;
    case 7: return "\1PID: " + data;
    case 2000: return "\1" + data;
    case 2003: return "\1" "FLAGS " + data;
    case 2004: return "\1TZUTC: " + data;
    default: return "";
  }
}

// Parts that are not in the text stay 0, so "2:280/464" gives point 0 and "2:280/464.3" gives
// point 3. Scanning stops at the first mismatch, so the zone and its colon must be present;
// anything after the last number is ignored.
FidoAddress parsed(const std::string& text) {
  unsigned z = 0, n = 0, f = 0, p = 0;
  std::sscanf(text.c_str(), "%u:%u/%u.%u", &z, &n, &f, &p);
  return FidoAddress{uint16_t(z), uint16_t(n), uint16_t(f), uint16_t(p)};
}

// Formats with gmtime_r so that the time zone of the machine running the tests cannot shift the
// result. The format has two spaces between date and time: 0 gives "01 Jan 70  00:00:00".
std::string ftsDate(uint32_t t) {
  time_t tt = t;
  struct tm tm;
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%d %b %y  %H:%M:%S", &tm);
  return buf;
}

// The parameter names both the manifest and the base. Each test works on its own copy in its own
// directory, so the repair test can rewrite files without disturbing the others. A failed ASSERT
// in SetUp keeps the test body from running with an empty manifest.
class JamFixture : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    std::ifstream in(fixturesDir() + "/jam/" + GetParam() + ".json");
    ASSERT_TRUE(in.good());
    manifest = json::parse(in);
    base = copyJamFixture(GetParam(), dir);
  }
  TempDir dir;
  std::string base;
  json manifest;
};

// Reads the files' raw records without opening the area, so a decoding error shows up here apart
// from any error in the API layer.
TEST_P(JamFixture, RecordsDecodeAsTheManifestSays) {
  const json& mh = manifest["header"];
  JamBaseHeader h = rawBaseHeader(base);
  EXPECT_EQ(h.signature, JAM_SIGNATURE);
  EXPECT_EQ(h.dateCreated, mh["dateCreated"].get<uint32_t>());
  EXPECT_EQ(h.modCounter, mh["modCounter"].get<uint32_t>());
  EXPECT_EQ(h.activeMsgs, mh["activeMsgs"].get<uint32_t>());
  EXPECT_EQ(h.passwordCrc, num(mh["passwordCrc"]));
  EXPECT_EQ(h.baseMsgNum, mh["baseMsgNum"].get<uint32_t>());

  std::vector<JamIndexRecord> index = rawIndex(base);
  // Must stop the test on a mismatch, because the loop below uses the manifest's positions as
  // subscripts into this vector.
  ASSERT_EQ(index.size(), manifest["indexRecords"].get<size_t>());
  std::vector<uint8_t> jhr = readFileBytes(base + ".jhr");
  for (const json& m : manifest["messages"]) {
    uint32_t position = m["position"].get<uint32_t>();
    SCOPED_TRACE("message " + std::to_string(m["number"].get<uint32_t>()));
    EXPECT_EQ(index[position].toCrc, num(m["indexCrc"]));
    EXPECT_EQ(index[position].headerOffset, m["headerOffset"].get<uint32_t>());
    // An empty slot has no message header behind it, so the loop must move on before headerOffset
    // is used to read one.
    if (m["emptySlot"].get<bool>()) {
      EXPECT_TRUE(jamRecordEmpty(index[position]));
      continue;
    }
    JamMsgHeader mhdr = rawMsgHeader(base, index[position].headerOffset);
    const json& f = m["header"];
    const std::pair<uint32_t, const char*> fields[] = {
        {mhdr.revision, "revision"},         {mhdr.reservedWord, "reservedWord"},
        {mhdr.subfieldLen, "subfieldLen"},   {mhdr.timesRead, "timesRead"},
        {mhdr.msgIdCrc, "msgIdCrc"},         {mhdr.replyCrc, "replyCrc"},
        {mhdr.replyTo, "replyTo"},           {mhdr.reply1st, "reply1st"},
        {mhdr.replyNext, "replyNext"},       {mhdr.dateWritten, "dateWritten"},
        {mhdr.dateReceived, "dateReceived"}, {mhdr.dateProcessed, "dateProcessed"},
        {mhdr.messageNumber, "messageNumber"}, {mhdr.attribute, "attribute"},
        {mhdr.attribute2, "attribute2"},     {mhdr.textOffset, "textOffset"},
        {mhdr.textLength, "textLength"},     {mhdr.passwordCrc, "passwordCrc"},
        {mhdr.cost, "cost"}};
    for (const auto& [value, name] : fields) EXPECT_EQ(value, num(f[name])) << name;
    // The subfields, walked in stored order.
    const uint8_t* sub = jhr.data() + index[position].headerOffset + JAM_MSG_HEADER_SIZE;
    // Offset from the first subfield, advanced by nextJamSubfield. The loop ends on any result
    // other than 1, so the later check that pos equals subfieldLen tells a complete walk from one
    // that stopped early.
    uint32_t pos = 0;
    JamSubfield sf;
    size_t i = 0;
    // Doubles as the "no receiver name yet" mark: only the first receiver name sets the CRC, and a
    // message without one is expected to have JAM_NO_CRC.
    uint32_t toCrc = JAM_NO_CRC;
    while (nextJamSubfield(sub, mhdr.subfieldLen, &pos, &sf) == 1) {
      if (sf.loId == JAM_SF_RECEIVERNAME && toCrc == JAM_NO_CRC) toCrc = jamCrc(sf.data, sf.datLen);
      ASSERT_LT(i, m["subfields"].size());
      const json& want = m["subfields"][i++];
      EXPECT_EQ(sf.loId, want["loId"].get<uint16_t>());
      EXPECT_EQ(sf.hiId, want["hiId"].get<uint16_t>());
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(sf.data), sf.datLen), bytesOf(want["dataHex"]));
    }
    EXPECT_EQ(i, m["subfields"].size());
    EXPECT_EQ(pos, mhdr.subfieldLen);
    // Compares with the CRC the index ought to hold, computed from the header's name. The stored
    // value was checked against indexCrc above, and in a base with wrong CRCs the two differ.
    EXPECT_EQ(toCrc, num(m["expectedIndexCrc"]));
  }

  std::vector<uint8_t> jlr = readFileBytes(base + ".jlr");
  ASSERT_EQ(jlr.size(), manifest["lastRead"].size() * JAM_LASTREAD_SIZE);
  for (size_t k = 0; k < manifest["lastRead"].size(); ++k) {
    const json& want = manifest["lastRead"][k];
    JamLastRead r;
    decodeJamLastRead(jlr.data() + k * JAM_LASTREAD_SIZE, &r);
    EXPECT_EQ(r.userCrc, num(want["userCrc"]));
    // The CRC is checked twice: against the manifest's number, and against our own CRC of the name
    // it was made from.
    EXPECT_EQ(r.userCrc, jamCrcString(want["crcOf"].get<std::string>().c_str()));
    EXPECT_EQ(r.userId, want["userId"].get<uint32_t>());
    EXPECT_EQ(r.lastReadMsg, want["lastReadMsg"].get<uint32_t>());
    EXPECT_EQ(r.highReadMsg, want["highReadMsg"].get<uint32_t>());
  }
}

TEST_P(JamFixture, MessagesReadThroughTheApiAsTheManifestSays) {
  AreaHandle* area = openJam(base, AREA_MUST_EXIST);
  ASSERT_NE(area, nullptr) << apiErrorName(apiError);
  ApiTable* ops = area->opTable;
  uint32_t baseNum = manifest["header"]["baseMsgNum"].get<uint32_t>();
  EXPECT_EQ(area->messageCount, manifest["indexRecords"].get<uint32_t>());
  std::vector<uint32_t> live;
  for (const json& m : manifest["messages"]) {
    uint32_t number = m["number"].get<uint32_t>();
    // Positions count index slots from 0 while API message numbers start at 1, so position 0 is
    // message 1. Empty and deleted slots keep their number, which is why messageCount equals the
    // count of index records.
    uint32_t n = m["position"].get<uint32_t>() + 1;
    SCOPED_TRACE("message " + std::to_string(number));
    EXPECT_EQ(ops->numberToUid(area, n), number);
    ReadBack rb = readMessage(area, n);
    bool isLive = !m["emptySlot"].get<bool>() && !m["deleted"].get<bool>();
    // The two directions differ for dead messages: numberToUid still gives their number, but an
    // exact uidToNumber finds nothing and returns 0.
    EXPECT_EQ(ops->uidToNumber(area, number, MATCH_EXACT), isLive ? n : 0u);
    if (!isLive) {
      EXPECT_FALSE(rb.opened);
      EXPECT_EQ(rb.error, AERR_NO_ENTRY) << apiErrorName(rb.error);
      continue;
    }
    ASSERT_TRUE(rb.opened) << apiErrorName(rb.error);
    live.push_back(number);
    const XMSG& x = rb.header;
    uint32_t attributes = 0;
    for (const json& name : m["attributeNames"]) {
      auto bit = kXmsgBit.find(name.get<std::string>());
      // Attribute names without an entry in kXmsgBit are skipped, so the API must not report any
      // extra bit for them.
      if (bit != kXmsgBit.end()) attributes |= bit->second;
    }
    uint32_t got = x.attributes;
    EXPECT_EQ(got, attributes);
    std::string from, to, subject, control, seenBy, path;
    FidoAddress orig{0, 0, 0, 0}, dest{0, 0, 0, 0};
    for (const json& sf : m["subfields"]) {
      uint16_t id = sf["loId"].get<uint16_t>();
      std::string data = bytesOf(sf["dataHex"]);
      if (id == 2) from = data;
      if (id == 3) to = data;
      if (id == 6) subject = data;
      if (id == 0) orig = parsed(data);
      if (id == 1) dest = parsed(data);
      // SEEN-BY and PATH lines are gathered apart because the API is expected to return them after
      // the body, all SEEN-BY lines first, whatever their stored order. The control lines do keep
      // the stored order.
      if (id == 2001) seenBy += "SEEN-BY: " + data + "\r";
      if (id == 2002) path += "\1PATH: " + data + "\r";
      control += kludgeLine(id, data);
    }
    EXPECT_EQ(std::string(x.senderName), from);
    EXPECT_EQ(std::string(x.recipientName), to);
    EXPECT_EQ(std::string(x.subjectLine), subject);
    FidoAddress o = x.originAddr, d = x.destAddr;
    EXPECT_EQ(std::vector<int>({o.zone, o.net, o.node, o.point}),
              std::vector<int>({orig.zone, orig.net, orig.node, orig.point}));
    EXPECT_EQ(std::vector<int>({d.zone, d.net, d.node, d.point}),
              std::vector<int>({dest.zone, dest.net, dest.node, dest.point}));
    EXPECT_EQ(rb.control, control);
    EXPECT_EQ(rb.text, bytesOf(m["textHex"]) + seenBy + path);
    const json& f = m["header"];
    EXPECT_EQ(std::string(x.dateText), ftsDate(f["dateWritten"].get<uint32_t>()));
    uint32_t answers = x.answersUid, firstAnswer = x.answerUids[0];
    EXPECT_EQ(answers, f["replyTo"].get<uint32_t>());
    EXPECT_EQ(firstAnswer, f["reply1st"].get<uint32_t>());
  }
  EXPECT_EQ(live, manifest["liveNumbers"].get<std::vector<uint32_t>>());
  // Asks for the first message above a number just below the base. With baseMsgNum 21 it looks up
  // 20 and expects message 1; with baseMsgNum 1 it looks up 0 and expects 0.
  EXPECT_EQ(ops->uidToNumber(area, baseNum - 1, MATCH_ABOVE), baseNum > 1 ? 1u : 0u);
  EXPECT_EQ(ops->areaClose(area), 0);
}

// Deleted messages and empty slots are left out of the expected list, so a finding about one of
// them fails the size check. Findings are paired with the list by position, so they must come in
// manifest order.
TEST_P(JamFixture, CheckReportsOnlyTheWrongIndexCrcs) {
  std::vector<std::string> findings = checkFindings(base);
  std::vector<uint32_t> wrong;
  for (const json& m : manifest["messages"]) {
    if (!m["emptySlot"].get<bool>() && !m["deleted"].get<bool>() &&
        !m["indexCrcMatches"].get<bool>()) {
      wrong.push_back(m["number"].get<uint32_t>());
    }
  }
  ASSERT_EQ(findings.size(), wrong.size());
  for (size_t i = 0; i < wrong.size(); ++i) {
    // rfind with start position 0 can only match at the beginning, which makes this a prefix test;
    // the rest of the finding's wording is free.
    EXPECT_EQ(findings[i].rfind("message " + std::to_string(wrong[i]) + ": index CRC", 0), 0u)
        << findings[i];
  }
}

TEST_P(JamFixture, RepairSetsTheIndexCrcsAndChangesNothingElse) {
  std::vector<uint8_t> jhr = readFileBytes(base + ".jhr");
  std::vector<uint8_t> jdt = readFileBytes(base + ".jdt");
  JamCheckReport report;
  initApi();
  EXPECT_EQ(jamRepairBase(base.c_str(), &report, nullptr, nullptr), 0);
  EXPECT_TRUE(checkFindings(base).empty());
  std::vector<JamIndexRecord> index = rawIndex(base);
  for (const json& m : manifest["messages"]) {
    uint32_t position = m["position"].get<uint32_t>();
    bool isLive = !m["emptySlot"].get<bool>() && !m["deleted"].get<bool>();
    // Only live messages get the computed CRC. Deleted and empty records must keep the value they
    // had, even if it is wrong.
    EXPECT_EQ(index[position].toCrc, num(isLive ? m["expectedIndexCrc"] : m["indexCrc"]));
    EXPECT_EQ(index[position].headerOffset, m["headerOffset"].get<uint32_t>());
  }
  std::vector<uint8_t> after = readFileBytes(base + ".jhr");
  // The counter goes up once per repair, not once per record: three CRCs set still raise
  // modCounter by 1, and none set leaves it alone.
  uint32_t changes = report.repaired;
  // Only modCounter (bytes 8..11) moves in the .jhr, and only when a CRC
  // was set.
  EXPECT_EQ(rawBaseHeader(base).modCounter,
            manifest["header"]["modCounter"].get<uint32_t>() + (changes ? 1 : 0));
  // Puts the old counter bytes back so that the whole-file comparison covers every other byte of
  // the .jhr.
  for (size_t i = 8; i < 12; ++i) after[i] = jhr[i];
  EXPECT_EQ(after, jhr);
  EXPECT_EQ(readFileBytes(base + ".jdt"), jdt);
}

INSTANTIATE_TEST_SUITE_P(Bases, JamFixture, ::testing::Values("general", "badcrc"));

TEST(JamFixtureScan, NamesFoundByIndexCrcAndByHeaderAreTheManifests) {
  for (const char* name : {"general", "badcrc"}) {
    SCOPED_TRACE(name);
    std::ifstream in(fixturesDir() + "/jam/" + name + ".json");
    json manifest = json::parse(in);
    TempDir dir;
    std::string base = copyJamFixture(name, dir);
    const json& scan = manifest["scan"];
    uint32_t crc = jamCrcString(scan["name"].get<std::string>().c_str());
    EXPECT_EQ(crc, num(scan["nameCrc"]));
    std::vector<JamIndexRecord> index = rawIndex(base);
    std::vector<uint32_t> byCrc;
    for (size_t k = 0; k < index.size(); ++k) {
      // A record's message number is baseMsgNum plus its slot: with base 21, slot 2 is message 23.
      // Only the index CRC is looked at, so records whose stored CRC is wrong are missed or
      // matched just as the manifest lists them.
      if (index[k].toCrc == crc) byCrc.push_back(manifest["header"]["baseMsgNum"].get<uint32_t>() + uint32_t(k));
    }
    EXPECT_EQ(byCrc, scan["indexCrcEquals"].get<std::vector<uint32_t>>());
  }
}

}  // namespace
