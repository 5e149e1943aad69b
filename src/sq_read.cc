// Message open and read, numbering, uids and the high-water mark.
#include "src/sq_internal.h"

namespace squish {

// Each function here fails without looking at its arguments: it sets apiError to AERR_BAD_FILE and
// returns the failure value for its type, so callers must test the result first.
MsgHandle* msgOpen(AreaHandle*, uint16_t, uint32_t) { apiError = AERR_BAD_FILE; return nullptr; }
// closeOpenMessages takes this nonzero result as a refusal, and areaClose then replaces the error
// with AERR_OPEN_MESSAGES.
int16_t msgClose(MsgHandle*) { apiError = AERR_BAD_FILE; return -1; }
int32_t msgRead(MsgHandle*, XMSG*, uint32_t, uint32_t, char*, uint32_t, char*) {
  apiError = AERR_BAD_FILE;
  return -1;
}
int16_t msgSeek(MsgHandle*, uint32_t) { apiError = AERR_BAD_FILE; return -1; }
// Failure is 0xFFFFFFFF here because 0 would read as a valid position.
uint32_t msgTell(MsgHandle*) { apiError = AERR_BAD_FILE; return 0xFFFFFFFFu; }
uint32_t msgTextLength(MsgHandle*) { apiError = AERR_BAD_FILE; return 0xFFFFFFFFu; }
uint32_t msgControlLength(MsgHandle*) { apiError = AERR_BAD_FILE; return 0xFFFFFFFFu; }
uint32_t numberToUid(AreaHandle*, uint32_t) { apiError = AERR_BAD_FILE; return 0; }
uint32_t uidToNumber(AreaHandle*, uint32_t, uint16_t) { apiError = AERR_BAD_FILE; return 0; }
uint32_t highWaterGet(AreaHandle*) { apiError = AERR_BAD_FILE; return 0; }
int16_t highWaterSet(AreaHandle*, uint32_t) { apiError = AERR_BAD_FILE; return -1; }
uint32_t nextUid(AreaHandle*) { apiError = AERR_BAD_FILE; return 0; }
uint32_t frameOfMessage(AreaHandle*, uint32_t) { apiError = AERR_BAD_FILE; return 0; }
int openExisting(SquishMsgHandle*, uint32_t) { apiError = AERR_BAD_FILE; return 0; }
// A 0 here stops fetchStoredMessage, so msgKill and purgeOverflow give up before any link or index
// entry changes.
int checkFrameForRead(AreaHandle*, const SquishFrameHeader&) { apiError = AERR_BAD_FILE; return 0; }
int discardUnwritten(SquishMsgHandle*) { apiError = AERR_BAD_FILE; return 0; }

}  // namespace squish
