// TCK clock shape at each frequency setting, clock runs and scaled waits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/pins.h"
#include "jtag/clock.h"
#include "jtag_trace.h"

namespace qbx {
namespace {

using test::JtagBench;

// Below 900 kHz the expected counts fit 1000 / khz + 2 in whole numbers: 899 gives 1 + 2 = 3 and
// 16 gives 62 + 2 = 64. From 900 up a single write is enough.
struct PhaseCase {
  int16_t khz;
  size_t n;  // writes of the high phase; the low phase takes 2n
};

TEST(TckPulse, PhaseLengthFollowsTheFrequencySetting) {
  const PhaseCase cases[] = {
      {1000, 1}, {32767, 1}, {900, 1}, {899, 3}, {500, 4}, {16, 64}, {1, 1002},
      // No period to derive: as slow as the slowest setting.
      {0, 1002}, {-1, 1002}, {-32768, 1002},
  };
  for (const PhaseCase& c : cases) {
    JtagBench b;
    b.ctx.interp.tck_frequency_khz = c.khz;
    tck_pulse(b.ctx);
    // Each character is one value written to the data port: 8 has TCK alone high, 0 has all lines
    // low. A phase is stretched by repeating its write.
    EXPECT_EQ(b.trace(), std::string(c.n, '8') + std::string(2 * c.n, '0')) << c.khz;
  }
}

TEST(TckPulse, LeavesTmsAndTdiAsTheyAre) {
  JtagBench b;
  write_pin(b.ctx, PIN_TDI, 1);
  write_pin(b.ctx, PIN_TMS, 1);
  // Setting the pins wrote to the port too; those writes must not count as part of the pulse.
  b.ports.log.clear();
  tck_pulse(b.ctx);
  // D is TCK, TMS and TDI together (8 + 4 + 1), and 5 is the same with TCK dropped.
  EXPECT_EQ(b.trace(), "D55");
}

struct FrequencyCase {
  uint16_t hertz;
  int16_t khz;
};

TEST(SetFrequency, HertzAreTakenAsSignedAndTruncatedTowardZero) {
  const FrequencyCase cases[] = {
      {16960, 16}, {1000, 1}, {999, 0}, {0, 0}, {65535, 0} /* -1 Hz */,
      {0xFC18, -1} /* -1000 Hz */, {60000, -5} /* -5536 Hz */, {32767, 32},
  };
  for (const FrequencyCase& c : cases) {
    test::Harness h;
    set_frequency(h.ctx, c.hertz);
    EXPECT_EQ(h.ctx.interp.tck_frequency_khz, c.khz) << c.hertz;
  }
}

TEST(SetFrequency, SixteenKilohertzGivesClocksOf64HighAnd128Low) {
  JtagBench b;
  set_frequency(b.ctx, 16960);
  tck_pulse(b.ctx);
  EXPECT_EQ(b.trace(), std::string(64, '8') + std::string(128, '0'));
}

TEST(RunClocks, GivesCountClocksAndNothingForZero) {
  JtagBench b;
  write_pin(b.ctx, PIN_TDI, 1);
  b.ports.log.clear();
  run_clocks(b.ctx, 0);
  EXPECT_EQ(b.trace(), "");
  run_clocks(b.ctx, 3);
  EXPECT_EQ(b.trace(), "911911911");
}

struct WaitCase {
  // With the top bit clear, microseconds cut to whole milliseconds, but at least 1; with it set,
  // the low 15 bits are milliseconds and 0 stays 0.
  uint16_t value;
  // The factor is delay_scale / 100 + 1 in whole numbers: 99 changes nothing, 100 doubles, 250
  // triples. It applies after the 1 ms minimum, so {0, 250} waits 3.
  uint16_t delay_scale;
  std::vector<uint16_t> delays;
};

TEST(WaitTime, MillisecondsAfterUnitAndScale) {
  const WaitCase cases[] = {
      {0, 0, {1}},          {999, 0, {1}},       {1000, 0, {1}},
      {1999, 0, {1}},       {2500, 0, {2}},      {0x7FFF, 0, {32}},
      {0, 250, {3}},        {0x8000, 0, {0}},    {0x8000, 1000, {0}},
      {0x8000 + 250, 0, {250}},  {0x8000 + 250, 99, {250}}, {0x8000 + 250, 100, {500}},
      {0x8000 + 250, 250, {750}}, {0x8000 + 5000, 1000, {55000}},
      {0x8000 + 65535 / 11, 1000, {65527}},
      // Past the 16-bit delay count: given in full, never cut short.
      {0x8000 + 10000, 1000, {65535, 44465}},
      {0x8000 + 32767, 100, {65534}},
      {0x8000 + 32767, 200, {65535, 32766}},
  };
  for (const WaitCase& c : cases) {
    test::Harness h;
    h.ctx.run.delay_scale = c.delay_scale;
    wait_time(h.ctx, c.value);
    std::vector<uint16_t> got;
    for (const test::Access& a : h.ports.log) {
      ASSERT_EQ(a.kind, test::Access::D);  // waits touch no port
      got.push_back(static_cast<uint16_t>(a.value));
    }
    EXPECT_EQ(got, c.delays) << c.value << " x " << c.delay_scale;
  }
}

TEST(WaitTime, LongestScaledWaitAddsUpToTheFullProduct) {
  test::Harness h;
  h.ctx.run.delay_scale = 65535;  // factor 656
  wait_time(h.ctx, 0xFFFF);
  uint64_t total = 0;
  // The sum is 21495152 ms, far past one 16-bit delay, so it is added up in 64 bits over however
  // many pieces were given.
  for (const test::Access& a : h.ports.log) total += a.value;
  EXPECT_EQ(total, 32767ull * 656);
}

}  // namespace
}  // namespace qbx
