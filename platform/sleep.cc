#include "platform/platform.h"

#include <time.h>

#include <cerrno>

// A signal cuts nanosleep short; sleeping on with the remainder keeps the
// lock retry's 100 ms pauses (and so its time budget) honest.
void sleepMs(uint32_t milliseconds) {
  struct timespec wait;
  wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  struct timespec left;
  while (nanosleep(&wait, &left) != 0 && errno == EINTR) wait = left;
}
