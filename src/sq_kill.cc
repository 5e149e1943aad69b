// Message deletion, the message-limit purge and area limits.
#include "src/sq_internal.h"

namespace squish {

int purgeOverflow(AreaHandle*) { apiError = AERR_BAD_FILE; return 0; }
int16_t msgKill(AreaHandle*, uint32_t) { apiError = AERR_BAD_FILE; return -1; }
int killBookkeeping(AreaHandle*, uint32_t, const SquishFrameHeader&) { apiError = AERR_BAD_FILE; return 0; }

}  // namespace squish

int16_t setAreaLimits(AreaHandle*, uint32_t, uint32_t, uint32_t) { apiError = AERR_BAD_FILE; return -1; }
int16_t getAreaLimits(AreaHandle*, uint32_t*, uint32_t*, uint32_t*) { apiError = AERR_BAD_FILE; return -1; }
