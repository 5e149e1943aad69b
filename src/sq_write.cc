// msgWrite and frame allocation.
#include "src/sq_internal.h"

namespace squish {

// Fails with -1 before touching a file, the message or the header passed in; the int helpers below
// signal the same error with 0.
int16_t msgWrite(MsgHandle*, uint16_t, XMSG*, const char*, uint32_t, uint32_t, uint32_t,
                 const char*) {
  apiError = AERR_BAD_FILE;
  return -1;
}
int prepareWrite(SquishMsgHandle*, uint32_t, uint32_t) { apiError = AERR_BAD_FILE; return 0; }
// The output parameters stay unwritten on failure, so callers must not read them.
int allocateFrame(AreaHandle*, uint32_t, uint32_t*, uint32_t*) { apiError = AERR_BAD_FILE; return 0; }
int findFreeFrame(AreaHandle*, uint32_t, uint32_t*, SquishFrameHeader*) { apiError = AERR_BAD_FILE; return 0; }
int appendFrame(AreaHandle*, uint32_t, uint32_t*) { apiError = AERR_BAD_FILE; return 0; }
int updateIndexEntry(SquishMsgHandle*, const XMSG&) { apiError = AERR_BAD_FILE; return 0; }

}  // namespace squish
