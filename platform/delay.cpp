#include "platform/delay.h"

#include <cerrno>
#include <ctime>

namespace qbx {

void delay_ms(uint16_t ms) {
  if (ms == 0) return;
  timespec deadline {};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_nsec -= 1000000000L;
    ++deadline.tv_sec;
  }
  // Sleeping to an absolute deadline: a signal only wakes us early, and we
  // go back to sleep until the deadline has passed.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

uint64_t monotonic_ns() {
  timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

void spin_until_ns(uint64_t t) {
  while (monotonic_ns() < t) {
  }
}

}  // namespace qbx
