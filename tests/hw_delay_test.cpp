// The hardware backend's wait: never shorter than asked on the monotonic
// clock, also when signals arrive meanwhile; nothing for 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

#include <cstdint>
#include <ctime>

#include "platform/delay.h"

namespace qbx {
namespace {

int64_t monotonic_ns() {
  timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

int64_t elapsed_ns(uint16_t ms) {
  int64_t start = monotonic_ns();
  delay_ms(ms);
  return monotonic_ns() - start;
}

TEST(DelayMs, WaitsAtLeastTheGivenMilliseconds) {
  for (uint16_t ms : {1, 2, 7, 25, 1001})
    EXPECT_GE(elapsed_ns(ms), int64_t{ms} * 1000000) << ms << " ms";
}

TEST(DelayMs, ZeroReturnsWithoutWaiting) {
  // Far above the cost of a call, far below any sleep the scheduler gives.
  EXPECT_LT(elapsed_ns(0), 1000000);
}

extern "C" void count_alarm(int) {}

TEST(DelayMs, SignalsDoNotCutTheWaitShort) {
  struct sigaction sa {}, old {};
  sa.sa_handler = count_alarm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: the sleep sees EINTR
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  itimerval every_3ms {{0, 3000}, {0, 3000}}, off {};
  setitimer(ITIMER_REAL, &every_3ms, nullptr);
  int64_t ns = elapsed_ns(40);
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_GE(ns, int64_t{40} * 1000000);
}

}  // namespace
}  // namespace qbx
