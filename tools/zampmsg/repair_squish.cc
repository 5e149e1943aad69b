// repair for Squish bases: rebuilds a damaged base from its frames.
//
// The data file is read frame by frame in file order (a frame that does not
// fit is passed over to the next frame signature). Every frame that holds a
// whole message (frame type message or being rewritten, lengths that agree,
// inside the file) is kept; its uid comes from its own header record
// (answerUids slot 9), else from the index entry that names it, else it gets
// a new one.
// The messages are written back in uid order as one chain without free
// frames, with a fresh index; the old files are kept beside the base as
// BASE.sqd.bak and BASE.sqi.bak (BASE.sqd.bak.1 ... when those exist). The byte-0 lock is held throughout, and the
// new content is written into the same files, so that programs that have the
// base open see it.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "src/le.h"
#include "src/squish/format.h"
#include "tools/zampmsg/zampmsg.h"

namespace {

struct Kept {
  uint32_t offset;  // in the old data file
  uint32_t uid;
  SquishFrameHeader frame;
};

std::vector<uint8_t> readAll(int fd) {
  std::vector<uint8_t> bytes;
  int64_t length = fileLength(fd);
  if (length <= 0 || fileSeek(fd, 0, SEEK_SET) != 0) return bytes;
  bytes.resize(static_cast<size_t>(length));
  if (fileRead(fd, bytes.data(), static_cast<uint32_t>(bytes.size())) !=
      static_cast<int32_t>(bytes.size())) {
    bytes.clear();
  }
  return bytes;
}

bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
  return bytes.empty() || fileWrite(fd, bytes.data(), static_cast<uint32_t>(bytes.size())) ==
                              static_cast<int32_t>(bytes.size());
}

// Keeps the old files as BASE.sqd.bak and BASE.sqi.bak, or, when an earlier
// repair left those, under the first free pair of names BASE.sqd.bak.1 and
// BASE.sqi.bak.1, .2, ...: a backup never replaces another one (it may be
// the only copy of a damaged original). The files are created exclusively,
// so a link planted under such a name is never followed. Sets `suffix` to
// the names' common ending (".bak", ".bak.1", ...); false (errno set) when
// they cannot be written, and then none is left behind.
bool keepBackups(const std::string& sqdPath, const std::string& sqiPath,
                 const std::vector<uint8_t>& sqd, const std::vector<uint8_t>& sqi,
                 std::string* suffix) {
  for (int n = 0; n < 1000; ++n) {
    *suffix = n == 0 ? ".bak" : ".bak." + std::to_string(n);
    std::string sqdBackup = sqdPath + *suffix, sqiBackup = sqiPath + *suffix;
    int fd = fileCreateExclusive(sqdBackup.c_str(), O_WRONLY);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    int fi = fileCreateExclusive(sqiBackup.c_str(), O_WRONLY);
    if (fi < 0) {
      int reason = errno;
      fileClose(fd);
      unlinkFile(sqdBackup.c_str());
      if (reason == EEXIST) continue;
      errno = reason;
      return false;
    }
    bool ok = writeAll(fd, sqd) && writeAll(fi, sqi);
    int reason = errno;
    ok = fileClose(fd) == 0 && ok;
    ok = fileClose(fi) == 0 && ok;
    if (ok) return true;
    unlinkFile(sqdBackup.c_str());
    unlinkFile(sqiBackup.c_str());
    errno = reason;
    return false;
  }
  errno = EEXIST;
  return false;
}

bool writeAt(int fd, int64_t at, const std::vector<uint8_t>& bytes, size_t from, size_t size) {
  return size == 0 || (fileSeek(fd, at, SEEK_SET) == at &&
                       fileWrite(fd, bytes.data() + from, static_cast<uint32_t>(size)) ==
                           static_cast<int32_t>(size));
}

bool wholeMessage(const SquishFrameHeader& f, uint64_t dataStart, uint64_t fileSize) {
  return (f.frameType == FRAME_TYPE_MESSAGE || f.frameType == FRAME_TYPE_REWRITING) &&
         f.messageLength >= XMSG_SIZE && f.messageLength <= f.frameLength &&
         f.controlLength <= f.messageLength - XMSG_SIZE && dataStart + f.messageLength <= fileSize;
}

}  // namespace

int repairSquishBase(const std::string& base) {
  std::string sqdPath = base + ".sqd";
  std::string sqiPath = base + ".sqi";
  int fd = fileOpen(sqdPath.c_str(), O_RDWR);
  if (fd < 0) {
    errorLine("cannot open %s: %s", sqdPath.c_str(), std::strerror(errno));
    return EXIT_FINDINGS;
  }
  if (lockRegionRetry(fd, 0, 1, 5) != 0) {
    errorLine("%s is locked by another program; try again later", sqdPath.c_str());
    fileClose(fd);
    return EXIT_FINDINGS;
  }
  int fi = fileOpen(sqiPath.c_str(), O_RDWR | O_CREAT);
  std::vector<uint8_t> sqd = readAll(fd);
  std::vector<uint8_t> sqi = fi >= 0 ? readAll(fi) : std::vector<uint8_t>();
  auto finish = [&](int status) {
    unlockRegion(fd, 0, 1);
    fileClose(fd);
    if (fi >= 0) fileClose(fi);
    return status;
  };
  if (fi < 0 || sqd.size() < SQUISH_BASE_HEADER_SIZE) {
    errorLine("%s is too short to hold a Squish base", sqdPath.c_str());
    return finish(EXIT_FINDINGS);
  }
  SquishBaseHeader old;
  decodeBaseHeader(sqd.data(), &old);
  uint32_t fhl = old.frameHeaderLength >= SQUISH_FRAME_HEADER_SIZE &&
                         old.frameHeaderLength < 1024
                     ? old.frameHeaderLength
                     : SQUISH_FRAME_HEADER_SIZE;

  // The uid the index gives each frame (the first entry naming it).
  std::map<uint32_t, uint32_t> indexUid;
  for (size_t at = 0; at + SQUISH_INDEX_ENTRY_SIZE <= sqi.size(); at += SQUISH_INDEX_ENTRY_SIZE) {
    SquishIndexEntry e;
    decodeIndexEntry(sqi.data() + at, &e);
    if (e.frameOffset != 0 && e.uid != 0 && e.uid != FILLER_UID) indexUid.emplace(e.frameOffset, e.uid);
  }

  // Frames in file order, up to endOfData when the header's is believable
  // (past it lie only frames no update committed).
  uint64_t end = sqd.size();
  if (old.endOfData >= SQUISH_BASE_HEADER_SIZE && old.endOfData < end) end = old.endOfData;
  std::vector<Kept> kept;
  uint32_t dropped = 0;
  uint64_t pos = SQUISH_BASE_HEADER_SIZE;
  const uint8_t sig[4] = {0x53, 0x44, 0xAE, 0xAF};
  while (pos + SQUISH_FRAME_HEADER_SIZE <= end) {
    SquishFrameHeader f;
    decodeFrameHeader(sqd.data() + pos, &f);
    uint64_t next = pos + fhl + f.frameLength;
    if (f.frameId != FRAME_SIGNATURE || next > end || f.frameLength > 0x7FFFFFFFu) {
      // Not a frame that fits: on to the next signature.
      auto last = sqd.begin() + static_cast<long>(end);
      auto it = std::search(sqd.begin() + static_cast<long>(pos) + 1, last, sig, sig + 4);
      pos = static_cast<uint64_t>(it - sqd.begin());
      ++dropped;
      continue;
    }
    if (wholeMessage(f, pos + fhl, end)) {
      Kept k{static_cast<uint32_t>(pos), 0, f};
      auto named = indexUid.find(k.offset);
      XMSG x;
      decodeMessageHeader(sqd.data() + pos + fhl, &x);
      uint32_t attributes = x.attributes;
      // The message's own header record first: the index may be the damage.
      if (attributes & ATTR_UID_IN_REPLIES) {
        k.uid = x.answerUids[9];
      } else if (named != indexUid.end()) {
        k.uid = named->second;
      }
      kept.push_back(k);
    }
    pos = next;
  }

  // Uids: unique and ascending; a message without one, or with one already
  // taken, gets a new one above every uid seen.
  uint32_t uidNext = old.uidNext;
  for (const Kept& k : kept) {
    if (k.uid != FILLER_UID && k.uid >= uidNext) uidNext = k.uid + 1;
  }
  std::set<uint32_t> taken;
  for (Kept& k : kept) {
    if (k.uid == 0 || k.uid >= FILLER_UID - 1 || !taken.insert(k.uid).second) k.uid = 0;
  }
  for (Kept& k : kept) {
    if (k.uid == 0) {
      k.uid = uidNext++;
      taken.insert(k.uid);
    }
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Kept& a, const Kept& b) { return a.uid < b.uid; });

  // The new base: header, the kept frames one after another, the index.
  std::vector<uint8_t> data(SQUISH_BASE_HEADER_SIZE, 0);
  std::vector<uint8_t> index;
  std::vector<uint32_t> offsets;
  for (const Kept& k : kept) {
    offsets.push_back(static_cast<uint32_t>(data.size()));
    data.resize(data.size() + SQUISH_FRAME_HEADER_SIZE + k.frame.messageLength);
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    const Kept& k = kept[i];
    SquishFrameHeader f{FRAME_SIGNATURE,
                        i + 1 < kept.size() ? offsets[i + 1] : NULL_FRAME,
                        i > 0 ? offsets[i - 1] : NULL_FRAME,
                        k.frame.messageLength,
                        k.frame.messageLength,
                        k.frame.controlLength,
                        FRAME_TYPE_MESSAGE,
                        0};
    encodeFrameHeader(f, data.data() + offsets[i]);
    uint8_t* body = data.data() + offsets[i] + SQUISH_FRAME_HEADER_SIZE;
    std::memcpy(body, sqd.data() + k.offset + fhl, k.frame.messageLength);
    XMSG x;
    decodeMessageHeader(body, &x);
    x.attributes = x.attributes | ATTR_UID_IN_REPLIES;
    x.answerUids[9] = k.uid;
    encodeMessageHeader(x, body);
    char to[sizeof x.recipientName + 1] = {};
    std::memcpy(to, x.recipientName, sizeof x.recipientName);
    uint32_t hash = hashName(to);
    if (x.attributes & ATTR_RECEIVED) hash |= HASH_RECEIVED_BIT;
    uint8_t entry[SQUISH_INDEX_ENTRY_SIZE];
    encodeIndexEntry(SquishIndexEntry{offsets[i], k.uid, hash}, entry);
    index.insert(index.end(), entry, entry + sizeof entry);
  }
  SquishBaseHeader h = newBaseHeader();
  h.messageCount = h.highMessage = static_cast<uint32_t>(kept.size());
  h.skipCount = old.skipCount & 0xFFFF;
  h.highWater = taken.count(old.highWater) ? old.highWater : 0;
  h.uidNext = uidNext;
  h.firstFrameOffset = offsets.empty() ? NULL_FRAME : offsets.front();
  h.lastFrameOffset = offsets.empty() ? NULL_FRAME : offsets.back();
  h.endOfData = static_cast<uint32_t>(data.size());
  h.maxMessages = old.maxMessages;
  h.retentionParam = old.retentionParam;
  encodeBaseHeader(h, data.data());

  // The old files are kept first; then the new content goes into the same
  // files, the base header last.
  std::string suffix;
  if (!keepBackups(sqdPath, sqiPath, sqd, sqi, &suffix)) {
    errorLine("cannot keep the old files as %s%s and %s%s (%s); nothing changed", sqdPath.c_str(),
              suffix.c_str(), sqiPath.c_str(), suffix.c_str(), std::strerror(errno));
    return finish(EXIT_FINDINGS);
  }
  bool ok = writeAt(fd, SQUISH_BASE_HEADER_SIZE, data, SQUISH_BASE_HEADER_SIZE,
                    data.size() - SQUISH_BASE_HEADER_SIZE) &&
            fileSetLength(fd, static_cast<int64_t>(data.size())) == 0 &&
            writeAt(fi, 0, index, 0, index.size()) &&
            fileSetLength(fi, static_cast<int64_t>(index.size())) == 0 &&
            writeAt(fd, 0, data, 0, SQUISH_BASE_HEADER_SIZE);
  if (!ok) {
    errorLine("writing the repaired base failed (%s); the old files are in %s%s and %s%s",
              std::strerror(errno), sqdPath.c_str(), suffix.c_str(), sqiPath.c_str(),
              suffix.c_str());
    return finish(EXIT_FINDINGS);
  }
  std::printf("%s: rebuilt: %zu messages kept, %u damaged frames dropped, uidNext %u; the old "
              "files are in %s%s and %s%s\n",
              base.c_str(), kept.size(), dropped, uidNext, sqdPath.c_str(), suffix.c_str(),
              sqiPath.c_str(), suffix.c_str());
  return finish(EXIT_OK);
}
