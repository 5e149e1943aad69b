/*
 * Blocks the calling thread through Sleep; zero only yields the time slice.
 */
#include <windows.h>

#include "platform/platform.h"

void sleepMs(uint32_t milliseconds) { Sleep(milliseconds); }
