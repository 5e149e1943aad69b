// check for Squish bases: reads the raw files read-only through the platform
// layer and the record codecs, trusting nothing it reads. Every offset and
// length is validated before use and every chain walk is bounded by the set of
// frames already seen, so damaged or cyclic bases end in a report.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"
#include "platform/printf_format.h"
#include "src/squish/format.h"
#include "src/squish/internal.h"
#include "tools/zampmsg/visible.h"
#include "tools/zampmsg/zampmsg.h"

namespace {

// Checks a Squish base by comparing three views of it: the linked frame chains, the frames in file
// order and the index. SquishChecker::run reads the base header first, since it gives the bounds
// for all later steps. The chain walks then record each frame in onChain_ and each message in
// messages_, which walkFrames and checkIndex compare with what they read. Problems go through
// finding(), whose count decides the exit code. runCheck, the entry for the check command, picks
// the checker by area type.
constexpr uint32_t kMaxMessages = 1000000;
// The index is read in blocks of this many entries, which keeps the buffer small however long the
// file is.
constexpr uint32_t kIndexBlockEntries = 1000;

enum Chain : uint8_t { CHAIN_MESSAGE = 1, CHAIN_FREE = 2 };

const char* chainName(Chain c) { return c == CHAIN_MESSAGE ? "message chain" : "free chain"; }

// What the walk of the message chain learned about one message frame.
struct MessageFrame {
  // Where the frame header starts in the .sqd file; the index entry at the same position must hold
  // this value.
  uint32_t offset;
  bool haveHash;    // the header could be read
  uint32_t hash;    // hashName of the to-name, with the received bit
  bool haveOwnUid;  // ATTR_UID_IN_REPLIES: answerUids[9] is the message's uid
  uint32_t ownUid;
  std::string to;
};

// Serves one run() only: the counters, onChain_ and messages_ grow during the run and are not
// reset. It owns fd_, which the destructor closes whichever way run() returns.
class SquishChecker {
 public:
  explicit SquishChecker(const std::string& base) : base_(base) {}
  ~SquishChecker() {
    if (fd_ >= 0) fileClose(fd_);
  }
  int run();

 private:
  // The implicit `this` is argument 1, so the format is argument 2 although it is written first.
  void finding(const char* format, ...) PRINTF_FORMAT(2, 3);
  bool readAt(int fd, uint64_t offset, uint8_t* buf, uint32_t size, const char* what);
  void checkHeader();
  void walkChain(Chain chain, uint32_t first, uint32_t last);
  void walkFrames();
  void checkIndex();

  std::string base_;
  int fd_ = -1;
  uint64_t fileLength_ = 0;
  uint64_t dataEnd_ = 0;  // min(endOfData, file length): where frames may lie
  // The step from a frame's start to its data. checkHeader replaces it only with a larger or equal
  // value.
  uint32_t frameHeaderLength_ = SQUISH_FRAME_HEADER_SIZE;
  SquishBaseHeader header_{};
  int findings_ = 0;
  std::unordered_map<uint32_t, Chain> onChain_;  // frame offset -> chain
  // Position matters: element k is compared with index entry k.
  std::vector<MessageFrame> messages_;           // message chain, in order
  uint32_t freeFrames_ = 0;
  uint32_t indexEntries_ = 0;
};

// Prints at once and counts; it does not stop the check. Callers decide whether going on still
// makes sense.
void SquishChecker::finding(const char* format, ...) {
  ++findings_;
  std::printf("%s: ", base_.c_str());
  va_list ap;
  va_start(ap, format);
  std::vprintf(format, ap);
  va_end(ap);
  std::putchar('\n');
}

// Reads exactly `size` bytes or reports a finding and returns false, so callers can just stop
// without a message of their own. `buf` must not be decoded after a false return.
bool SquishChecker::readAt(int fd, uint64_t offset, uint8_t* buf, uint32_t size,
                           const char* what) {
  if (fileSeek(fd, static_cast<int64_t>(offset), SEEK_SET) != static_cast<int64_t>(offset)) {
    finding("cannot seek to %s at %llu", what, static_cast<unsigned long long>(offset));
    return false;
  }
  int32_t got = fileRead(fd, buf, size);
  if (got != static_cast<int32_t>(size)) {
    // errno is looked at only when the read itself failed; a short count leaves it without
    // meaning.
    if (got < 0 && errno == EACCES) {
      finding("%s at %llu is locked by another program; check again later", what,
              static_cast<unsigned long long>(offset));
    } else {
      finding("short read of %s at %llu (%d of %u bytes)", what,
              static_cast<unsigned long long>(offset), got, size);
    }
    return false;
  }
  return true;
}

// The tests are independent, so one bad field does not hide another. Bad values stay in header_ as
// they are; later steps bound their own reads.
void SquishChecker::checkHeader() {
  const SquishBaseHeader& h = header_;
  if (h.headerLength < SQUISH_BASE_HEADER_SIZE || h.headerLength >= 1024) {
    finding("headerLength %u is outside 256..1023", h.headerLength);
  }
  if (h.messageCount != h.highMessage) {
    finding("messageCount %u differs from highMessage %u", h.messageCount, h.highMessage);
  }
  if (h.messageCount > kMaxMessages) {
    finding("messageCount %u is above %u", h.messageCount, kMaxMessages);
  }
  // This is a loose lower limit: for 10 messages a uidNext of 9 passes and 8 is reported.
  // checkIndex makes the exact test, uid by uid.
  if (h.uidNext == 0 || static_cast<uint32_t>(h.uidNext + 1) < h.messageCount) {
    finding("uidNext %u is too low for %u messages", h.uidNext, h.messageCount);
  }
  // A highWater of 0 is let through, whatever uidNext is.
  if (h.highWater != 0 && h.highWater >= h.uidNext) {
    finding("highWater uid %u is not below uidNext %u", h.highWater, h.uidNext);
  }
  if (h.endOfData == 0) finding("endOfData is 0");
  if (h.endOfData != 0 && h.endOfData < SQUISH_BASE_HEADER_SIZE) {
    finding("endOfData %u lies inside the base header", h.endOfData);
  }
  if (h.endOfData > fileLength_) {
    finding("endOfData %u is past the end of the file (%llu bytes)", h.endOfData,
            static_cast<unsigned long long>(fileLength_));
  }
  // A smaller value would place a frame's data inside its own header, so the default is kept for
  // the walks. A larger one is accepted and used.
  if (h.frameHeaderLength < SQUISH_FRAME_HEADER_SIZE) {
    finding("frameHeaderLength %u is below %zu", h.frameHeaderLength, SQUISH_FRAME_HEADER_SIZE);
  } else {
    frameHeaderLength_ = h.frameHeaderLength;
  }
  struct {
    const char* name;
    uint32_t value;
  } const offsets[] = {{"firstFrameOffset", h.firstFrameOffset},
                       {"lastFrameOffset", h.lastFrameOffset},
                       {"firstFreeOffset", h.firstFreeOffset},
                       {"lastFreeOffset", h.lastFreeOffset}};
  // An offset equal to endOfData passes here; walkChain rejects it, as no frame header fits there.
  for (const auto& o : offsets) {
    if (o.value > h.endOfData) finding("%s %u is past endOfData %u", o.name, o.value, h.endOfData);
  }
  // Both ends must be null or neither: a chain with only one end set is reported.
  if ((h.firstFrameOffset == NULL_FRAME) != (h.lastFrameOffset == NULL_FRAME)) {
    finding("message chain: first frame %u but last frame %u", h.firstFrameOffset,
            h.lastFrameOffset);
  }
  if ((h.firstFreeOffset == NULL_FRAME) != (h.lastFreeOffset == NULL_FRAME)) {
    finding("free chain: first frame %u but last frame %u", h.firstFreeOffset, h.lastFreeOffset);
  }
}

// Follows the nextFrame links from `first`, recording frames in onChain_ and, for the message
// chain, in messages_. It stops where the next link cannot be relied on: an offset outside the
// data, a frame already seen, a failed read or a bad signature. Other defects are reported and the
// walk goes on.
void SquishChecker::walkChain(Chain chain, uint32_t first, uint32_t last) {
  const char* name = chainName(chain);
  uint32_t prev = NULL_FRAME;
  uint32_t cur = first;
  uint32_t position = 0;
  bool complete = false;
  // Every frame takes at least a frame header, so no sound chain is longer.
  uint64_t maxSteps = dataEnd_ / SQUISH_FRAME_HEADER_SIZE + 1;
  for (uint64_t step = 0;; ++step) {
    if (cur == NULL_FRAME) {
      complete = true;
      break;
    }
    // A second bound beside the onChain_ lookup, taken from the size of the data and not from
    // messageCount.
    if (step >= maxSteps) {
      finding("%s: longer than the data file can hold", name);
      break;
    }
    ++position;
    // The sum is made in 64 bits, so an offset near the 32-bit limit cannot wrap round and pass.
    if (cur < SQUISH_BASE_HEADER_SIZE ||
        static_cast<uint64_t>(cur) + SQUISH_FRAME_HEADER_SIZE > dataEnd_) {
      finding("%s: frame %u at %u lies outside the data (256..%llu)", name, position, cur,
              static_cast<unsigned long long>(dataEnd_));
      break;
    }
    // The lookup must come before the insert below, or every frame would look already seen. The
    // message chain is walked first, so a frame on both chains is reported under the free chain.
    auto seen = onChain_.find(cur);
    if (seen != onChain_.end()) {
      if (seen->second == chain) {
        finding("%s: frame at %u is reached twice (the chain is cyclic)", name, cur);
      } else {
        finding("%s: frame at %u is also on the %s", name, cur, chainName(seen->second));
      }
      break;
    }
    // Recorded before the header is read, so a frame that then fails to read or has a bad
    // signature still counts as on this chain.
    onChain_[cur] = chain;
    uint8_t raw[SQUISH_FRAME_HEADER_SIZE];
    if (!readAt(fd_, cur, raw, sizeof raw, "a frame header")) break;
    SquishFrameHeader f;
    decodeFrameHeader(raw, &f);
    if (f.frameId != FRAME_SIGNATURE) {
      finding("%s: frame at %u has a bad signature 0x%08X", name, cur, f.frameId);
      break;
    }
    // prev starts as NULL_FRAME, so the first frame must have no back link. A wrong back link does
    // not end the walk, which needs only nextFrame.
    if (f.prevFrame != prev) {
      finding("%s: frame at %u links back to %u instead of %u (broken back link)", name, cur,
              f.prevFrame, prev);
    }
    uint64_t dataStart = static_cast<uint64_t>(cur) + frameHeaderLength_;
    bool fits = dataStart + f.frameLength <= dataEnd_;
    if (!fits) {
      finding("%s: frame at %u with frameLength %u runs past the end of the data (%llu)", name,
              cur, f.frameLength, static_cast<unsigned long long>(dataEnd_));
    }
    // Free frames are only counted; their lengths and contents are not looked into beyond the
    // frame header.
    if (chain == CHAIN_FREE) {
      if (f.frameType != FRAME_TYPE_FREE) {
        finding("free chain: frame at %u has frameType %u, not free", cur, f.frameType);
      }
      ++freeFrames_;
    } else {
      // Starts with nothing known and is pushed below even if the message header is unusable, so
      // that later frames keep their positions against the index.
      MessageFrame m{cur, false, 0, false, 0, ""};
      if (f.frameType == FRAME_TYPE_REWRITING) {
        finding("message chain: frame at %u is still marked as being rewritten", cur);
      } else if (f.frameType != FRAME_TYPE_MESSAGE) {
        finding("message chain: frame at %u has frameType %u, not a message", cur, f.frameType);
      }
      // Each test relies on the one before: the message must fit its frame, the header and control
      // data must fit the message, and the frame must fit the data. Only then is the message
      // header read.
      if (f.messageLength > f.frameLength) {
        finding("message chain: frame at %u: messageLength %u exceeds frameLength %u", cur,
                f.messageLength, f.frameLength);
      } else if (static_cast<uint64_t>(XMSG_SIZE) + f.controlLength > f.messageLength) {
        finding("message chain: frame at %u: messageLength %u cannot hold the header and "
                "controlLength %u",
                cur, f.messageLength, f.controlLength);
      } else if (fits) {
        uint8_t rawHeader[XMSG_SIZE];
        if (readAt(fd_, dataStart, rawHeader, sizeof rawHeader, "a message header")) {
          XMSG x;
          decodeMessageHeader(rawHeader, &x);
          // One byte longer than the field and zeroed, so the name ends in a NUL even when it
          // fills the whole field.
          char to[sizeof x.recipientName + 1] = {};
          std::memcpy(to, x.recipientName, sizeof x.recipientName);
          uint32_t attributes = x.attributes;
          m.haveHash = true;
          // The index keeps the received flag in the same word as the name hash, so it is merged
          // in here to allow a plain comparison in checkIndex.
          m.hash = hashName(to) | ((attributes & ATTR_RECEIVED) ? HASH_RECEIVED_BIT : 0);
          m.to = visibleField(to, sizeof to);
          if (attributes & ATTR_UID_IN_REPLIES) {
            m.haveOwnUid = true;
            m.ownUid = x.answerUids[9];
          }
        }
      }
      messages_.push_back(m);
    }
    prev = cur;
    cur = f.nextFrame;
  }
  // Compared only when the walk reached the null link; after a break, prev is just the last good
  // frame. An empty chain leaves prev at NULL_FRAME, which the header must then hold too.
  if (complete && prev != last) {
    finding("%s ends at %u but the base header says its last frame is %u", name, prev, last);
  }
}

// Walks the frames in file order from the end of the base header to
// endOfData: every frame must sit where the previous one ends, and every
// frame must be on one of the chains.
void SquishChecker::walkFrames() {
  // A headerLength that checkHeader reported is not used as a start; the walk then begins at the
  // fixed header size.
  uint64_t pos = header_.headerLength >= SQUISH_BASE_HEADER_SIZE && header_.headerLength < 1024
                     ? header_.headerLength
                     : SQUISH_BASE_HEADER_SIZE;
  std::unordered_set<uint32_t> placed;
  bool complete = false;
  while (true) {
    // Landing exactly on dataEnd_ is the one complete ending; the breaks below leave `complete`
    // false.
    if (pos >= dataEnd_) {
      complete = true;
      break;
    }
    if (pos + SQUISH_FRAME_HEADER_SIZE > dataEnd_) {
      finding("%llu bytes after the last frame at %llu are no frame",
              static_cast<unsigned long long>(dataEnd_ - pos),
              static_cast<unsigned long long>(pos));
      break;
    }
    uint8_t raw[SQUISH_FRAME_HEADER_SIZE];
    if (!readAt(fd_, pos, raw, sizeof raw, "a frame header")) break;
    SquishFrameHeader f;
    decodeFrameHeader(raw, &f);
    if (f.frameId != FRAME_SIGNATURE) {
      finding("no frame at %llu where the previous frame ends (bad signature 0x%08X)",
              static_cast<unsigned long long>(pos), f.frameId);
      break;
    }
    // The cast loses nothing, as pos is below dataEnd_, which is at most endOfData.
    uint32_t offset = static_cast<uint32_t>(pos);
    placed.insert(offset);
    if (onChain_.find(offset) == onChain_.end()) {
      finding("frame at %u (frameType %u) is on neither chain (lost space)", offset, f.frameType);
    }
    // With a frameHeaderLength_ of 100, a frame at 256 with frameLength 500 puts the next one at
    // 856. The length is the frame's capacity, not messageLength, so unused room at its end is
    // stepped over.
    uint64_t next = pos + frameHeaderLength_ + f.frameLength;
    if (next > dataEnd_) break;  // reported by the chain walk, or lost anyway
    pos = next;
  }
  // After an early stop, `placed` lacks the frames further on, and each of them would be reported
  // wrongly as lying inside another.
  if (!complete) return;
  // What is left is a frame that a chain points at but that does not start where a preceding frame
  // ends. The map has no order, so these findings do not come in file order.
  for (const auto& [offset, chain] : onChain_) {
    if (placed.find(offset) == placed.end()) {
      finding("%s: frame at %u lies inside another frame", chainName(chain), offset);
    }
  }
}

// Compares each index entry with the header and with the message chain. Entry k stands for message
// k + 1 and must point at messages_[k], so both chain walks must have run before.
void SquishChecker::checkIndex() {
  std::string path = base_ + ".sqi";
  int fd = fileOpen(path.c_str(), O_RDONLY);
  if (fd < 0) {
    finding("cannot open the index %s: %s", path.c_str(), std::strerror(errno));
    return;
  }
  int64_t length = fileLength(fd);
  if (length < 0) length = 0;
  if (length % SQUISH_INDEX_ENTRY_SIZE != 0) {
    finding("index length %lld is not a multiple of %zu (partial entry at the end)",
            static_cast<long long>(length), SQUISH_INDEX_ENTRY_SIZE);
  }
  // The division drops a partial entry at the end, which was reported above.
  uint64_t entries = static_cast<uint64_t>(length) / SQUISH_INDEX_ENTRY_SIZE;
  uint32_t count = header_.messageCount;
  // Only too few entries is a problem here; extra ones are judged in the loop.
  if (entries < count) {
    finding("index holds %llu entries for messageCount %u",
            static_cast<unsigned long long>(entries), count);
  }
  std::vector<uint8_t> block(kIndexBlockEntries * SQUISH_INDEX_ENTRY_SIZE);
  uint32_t prevUid = 0;
  uint32_t strayEntries = 0;
  // k moves on in the inner loop, one per entry: 2500 entries are read as 1000, 1000 and 500.
  for (uint64_t k = 0; k < entries;) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kIndexBlockEntries, entries - k));
    if (fileSeek(fd, static_cast<int64_t>(k * SQUISH_INDEX_ENTRY_SIZE), SEEK_SET) < 0 ||
        fileRead(fd, block.data(), n * SQUISH_INDEX_ENTRY_SIZE) !=
            static_cast<int32_t>(n * SQUISH_INDEX_ENTRY_SIZE)) {
      finding("short read of the index at entry %llu", static_cast<unsigned long long>(k + 1));
      break;
    }
    for (uint32_t i = 0; i < n; ++i, ++k) {
      SquishIndexEntry e;
      decodeIndexEntry(&block[i * SQUISH_INDEX_ENTRY_SIZE], &e);
      ++indexEntries_;
      uint64_t number = k + 1;
      // Entries past messageCount may be fillers or all zero. Others are counted for a single
      // finding after the loop, not one each.
      if (k >= count) {
        bool filler = e.frameOffset == 0 && e.uid == FILLER_UID && e.nameHash == FILLER_HASH;
        bool zero = e.frameOffset == 0 && e.uid == 0 && e.nameHash == 0;
        if (!filler && !zero) ++strayEntries;
        continue;
      }
      // An unusable uid leaves prevUid alone, so uids 5, 0, 6 give one finding, for the 0.
      if (e.uid == 0 || e.uid == FILLER_UID) {
        finding("message %llu: index uid is 0x%08X", static_cast<unsigned long long>(number),
                e.uid);
      } else {
        if (e.uid <= prevUid) {
          finding("message %llu: uid %u is not above the previous uid %u",
                  static_cast<unsigned long long>(number), e.uid, prevUid);
        }
        if (e.uid >= header_.uidNext) {
          finding("message %llu: uid %u is not below uidNext %u (uidNext too low)",
                  static_cast<unsigned long long>(number), e.uid, header_.uidNext);
        }
        // Set even when the uid was out of order, so the next is compared with its direct
        // neighbour: 5, 9, 7, 8 reports only the 7.
        prevUid = e.uid;
      }
      // Null when the chain walk ended before this position. The tests of the index offset come
      // first, so an entry that is bad in itself is reported as such.
      const MessageFrame* frame = k < messages_.size() ? &messages_[k] : nullptr;
      if (e.frameOffset == NULL_FRAME) {
        finding("message %llu (uid %u) has no frame (being written, or lost)",
                static_cast<unsigned long long>(number), e.uid);
        continue;
      }
      if (e.frameOffset < SQUISH_BASE_HEADER_SIZE || e.frameOffset >= header_.endOfData) {
        finding("message %llu: index frame offset %u is outside the data (256..endOfData %u)",
                static_cast<unsigned long long>(number), e.frameOffset, header_.endOfData);
        continue;
      }
      if (frame == nullptr) {
        finding("message %llu: index points at %u, past the end of the message chain",
                static_cast<unsigned long long>(number), e.frameOffset);
        continue;
      }
      // From here the entry is known to point inside the data. With chain frames 300, 500, 700 and
      // index offsets 300, 700, the second entry is reported as pointing at another message's
      // frame, because the chain has 500 there.
      if (frame->offset != e.frameOffset) {
        auto on = onChain_.find(e.frameOffset);
        const char* where = on == onChain_.end() ? "" : on->second == CHAIN_FREE
                                                            ? " (a free frame)"
                                                            : " (another message's frame)";
        finding("message %llu: index points at frame %u%s, the message chain has %u",
                static_cast<unsigned long long>(number), e.frameOffset, where, frame->offset);
        continue;
      }
      // Skipped when the walk could not read the message header, since there is no name to hash.
      if (frame->haveHash && e.nameHash != frame->hash) {
        finding("message %llu: index hash 0x%08X, but to-name \"%s\" gives 0x%08X (wrong hash)",
                static_cast<unsigned long long>(number), e.nameHash, frame->to.c_str(),
                frame->hash);
      }
      if (frame->haveOwnUid && frame->ownUid != e.uid) {
        finding("message %llu: header holds uid %u, the index %u",
                static_cast<unsigned long long>(number), frame->ownUid, e.uid);
      }
    }
  }
  if (strayEntries > 0) {
    finding("%u index entries past messageCount %u are not fillers", strayEntries, count);
  }
  fileClose(fd);
}

// The order of steps is fixed: header, data bound, both chains, frames in file order, index. Each
// one uses what the earlier ones stored.
int SquishChecker::run() {
  std::string path = base_ + ".sqd";
  fd_ = fileOpen(path.c_str(), O_RDONLY);
  // Without the data file there is nothing to check, so this returns at once with an error line
  // and no summary.
  if (fd_ < 0) {
    errorLine("cannot open %s: %s", path.c_str(), std::strerror(errno));
    return EXIT_FINDINGS;
  }
  int64_t length = fileLength(fd_);
  fileLength_ = length < 0 ? 0 : static_cast<uint64_t>(length);
  uint8_t raw[SQUISH_BASE_HEADER_SIZE];
  // With no full base header no later step runs; the finding made here, or by readAt, ensures the
  // zeroed header_ is never summed up as OK.
  if (fileLength_ < SQUISH_BASE_HEADER_SIZE) {
    finding("the file is %llu bytes, shorter than the 256-byte base header",
            static_cast<unsigned long long>(fileLength_));
  } else if (readAt(fd_, 0, raw, sizeof raw, "the base header")) {
    decodeBaseHeader(raw, &header_);
    squish::PendingChange pending;
    if (squish::takePendingChange(header_, &pending)) {
      bool kills = pending.kind == squish::CHANGE_KILLS;
      // Kills and a header rewrite are finished by the next writer; a new message or a replacement
      // is undone.
      bool forward = kills || pending.kind == squish::CHANGE_KILL ||
                     pending.kind == squish::CHANGE_REHASH;
      const char* what = pending.kind == squish::CHANGE_REUSE     ? "new message"
                         : pending.kind == squish::CHANGE_REPLACE ? "replacement"
                         : pending.kind == squish::CHANGE_REHASH  ? "header rewrite"
                                                                   : "kill";
      const char* next = forward ? "finishes" : "undoes";
      // A group kill of exactly one message takes the wording for a single message below, with its
      // uid from the first inline entry.
      if (kills && pending.count != 1) {
        finding("an update was cut short: a kill of %u messages from message %u is pending in the "
                "base header; the next writer through this library finishes it",
                pending.count, pending.number);
      } else {
        uint32_t uid = kills ? pending.inlineKills[0].uid : pending.uid;
        finding("an update was cut short: a %s of message %u (uid %u) is pending in the base "
                "header; the next writer through this library %s it",
                what, pending.number, uid, next);
      }
    }
    checkHeader();
    // Must be set before the walks. An endOfData of 5000 in a file of 4200 bytes gives 4200, so no
    // walk goes past the real end.
    dataEnd_ = std::min<uint64_t>(header_.endOfData, fileLength_);
    walkChain(CHAIN_MESSAGE, header_.firstFrameOffset, header_.lastFrameOffset);
    walkChain(CHAIN_FREE, header_.firstFreeOffset, header_.lastFreeOffset);
    // A chain walk that stopped early also shows up here, as fewer frames than messageCount.
    if (messages_.size() != header_.messageCount) {
      finding("the message chain holds %zu frames but messageCount is %u", messages_.size(),
              header_.messageCount);
    }
    walkFrames();
    checkIndex();
  }
  if (findings_ == 0) {
    std::printf("%s: Squish base OK: %u messages, %u free frames, %u index entries, uidNext %u\n",
                base_.c_str(), header_.messageCount, freeFrames_, indexEntries_,
                header_.uidNext);
    return EXIT_OK;
  }
  std::printf("%s: %d problem%s found\n", base_.c_str(), findings_, findings_ == 1 ? "" : "s");
  std::printf("%s: 'zampmsg repair %s' rebuilds the base from its frames and keeps the old "
              "files as .bak\n",
              base_.c_str(), base_.c_str());
  return EXIT_FINDINGS;
}

}  // namespace

// A fresh checker for each call, so no state is carried from one base to another.
int checkSquishBase(const std::string& base) { return SquishChecker(base).run(); }

// Needs at least one argument in opt.args. Only the JAM check takes the strict option, and an area
// that is neither JAM nor Squish goes to the *.MSG check.
int runCheck(const Options& opt) {
  AreaName area;
  std::string error;
  if (!resolveArea(opt.args[0], opt.forcedType, false, &area, &error)) {
    errorLine("%s", error.c_str());
    return EXIT_FINDINGS;
  }
  if (area.type == AREA_TYPE_JAM) return checkJamBase(area.name, opt.strict);
  return area.type == AREA_TYPE_SQUISH ? checkSquishBase(area.name)
                                       : checkMsgDirectory(area.name);
}
