// Message creation and replacement.
#include "src/sq_internal.h"

namespace squish {

int createMessage(SquishMsgHandle*, uint32_t) { apiError = AERR_BAD_FILE; return 0; }
int reserveNew(SquishMsgHandle*) { apiError = AERR_BAD_FILE; return 0; }
int reserveReplace(SquishMsgHandle*, uint32_t) { apiError = AERR_BAD_FILE; return 0; }

}  // namespace squish
