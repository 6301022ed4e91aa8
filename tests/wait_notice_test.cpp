// A stop request during a long wait, in process with the real signal
// handler: the wait is given to the end of the delay under way (the rest of
// a long scaled wait is dropped), and the handler says on the diagnostics
// stream that the stop comes after it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "jtag/clock.h"
#include "platform/interrupt.h"
#include "support/harness.h"

namespace qbx {
namespace {

// Raises SIGINT in the middle of delay number interrupt_at (from 1; 0: never).
struct InterruptingPorts : test::RecordingBackend {
  unsigned interrupt_at = 0;
  std::vector<uint16_t> delays;
  void delay_ms(uint16_t ms) override {
    delays.push_back(ms);
    if (delays.size() == interrupt_at) std::raise(SIGINT);
  }
};

std::string contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[256];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  return s;
}

struct Case {
  const char* name;
  uint16_t value;        // OP_WAIT operand
  uint16_t delay_scale;  // "-t"
  unsigned interrupt_at;
  bool diag;
  std::vector<uint16_t> delays;
  std::string notice;
};

TEST(WaitNotice, AStopDuringALongWaitIsAnnouncedAndEndsItAfterTheDelayUnderWay) {
  install_interrupt_handlers();
  const std::vector<uint16_t> full_scaled(328, 0xFFFF);  // 32767 ms x 656, less the last part
  std::vector<uint16_t> scaled_whole = full_scaled;
  scaled_whole.back() = static_cast<uint16_t>(32767u * 656u - 327u * 0xFFFFu);
  const Case cases[] = {
      {"5 s, stop during it", 0x8000 | 5000, 0, 1, true, {5000},
       "\nstopping after the current wait, up to 5 s\n"},
      {"scaled to hours, stop during the first delay", 0x8000 | 32767, 65535, 1, true, {0xFFFF},
       "\nstopping after the current wait, up to 65 s\n"},
      {"scaled to hours, stop during the third delay", 0x8000 | 32767, 65535, 3, true,
       {0xFFFF, 0xFFFF, 0xFFFF}, "\nstopping after the current wait, up to 65 s\n"},
      {"scaled to hours, no stop", 0x8000 | 32767, 65535, 0, true, scaled_whole, ""},
      {"half a second: no notice", 0x8000 | 500, 0, 1, true, {500}, ""},
      {"quiet: no notice, same delays", 0x8000 | 32767, 65535, 1, false, {0xFFFF}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_interrupt_requested(false);
    InterruptingPorts ports;
    ports.interrupt_at = c.interrupt_at;
    Context ctx;
    Platform platform{&ports};
    ctx.platform = &platform;
    std::FILE* diag = std::tmpfile();
    ASSERT_NE(diag, nullptr);
    if (c.diag) ctx.diag = diag;
    ctx.run.delay_scale = c.delay_scale;
    wait_time(ctx, c.value);
    EXPECT_EQ(ports.delays, c.delays);
    EXPECT_EQ(interrupt_requested(), c.interrupt_at != 0);
    EXPECT_EQ(contents(diag), c.notice);
    std::fclose(diag);
  }
  // Once the wait is over, a stop says nothing.
  set_interrupt_requested(false);
  InterruptingPorts ports;
  Context ctx;
  Platform platform{&ports};
  ctx.platform = &platform;
  std::FILE* diag = std::tmpfile();
  ASSERT_NE(diag, nullptr);
  ctx.diag = diag;
  wait_time(ctx, 0x8000 | 5000);
  std::raise(SIGINT);
  EXPECT_TRUE(interrupt_requested());
  EXPECT_EQ(contents(diag), "");
  std::fclose(diag);
  set_interrupt_requested(false);
}

}  // namespace
}  // namespace qbx
