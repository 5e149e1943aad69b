// Frame linking helpers.
#include "src/sq_internal.h"

namespace squish {

// Like the four functions below, this touches neither its arguments nor the base: a call sets
// AERR_BAD_FILE and returns 0, so the links stay as they were.
int unlinkFreeFrame(AreaHandle*, uint32_t, const SquishFrameHeader&) { apiError = AERR_BAD_FILE; return 0; }
int linkNewFrame(SquishMsgHandle*, uint32_t, uint32_t, uint32_t) { apiError = AERR_BAD_FILE; return 0; }
int freeFrame(AreaHandle*, uint32_t, const SquishFrameHeader&) { apiError = AERR_BAD_FILE; return 0; }
int setFrameNext(AreaHandle*, uint32_t, uint32_t) { apiError = AERR_BAD_FILE; return 0; }
int setFramePrev(AreaHandle*, uint32_t, uint32_t) { apiError = AERR_BAD_FILE; return 0; }

}  // namespace squish
