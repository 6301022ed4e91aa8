// Reading the tool's output and port trace after an interrupted play.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qbx::test {

inline bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether out ends as a play of file cut short by an interrupt does: where
// it stopped (*at, the image bytes read) and what to do, then the FAIL
// banner. recorded: the journal took the cut, so the next play of the file
// is promised to run in full.
inline bool ends_interrupted(const std::string& out, const std::string& file, bool recorded,
                             uint32_t* at = nullptr) {
  const std::string head = "\nInterrupted at byte ";
  const size_t start = out.rfind(head);
  if (start == std::string::npos) return false;
  size_t end = start + head.size();
  while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
  if (end == start + head.size()) return false;
  if (at) *at = static_cast<uint32_t>(std::stoul(out.substr(start + head.size(), end - start - head.size())));
  const std::string rest = " of " + file + ".\nThe device may be half programmed: play " + file +
                           " again before the board is powered off" +
                           (recorded ? "; it will be programmed and verified in full" : "") +
                           ".\n+=======+\n| FAIL! |\n+=======+\n";
  return out.compare(end, std::string::npos, rest) == 0;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    v.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return v;
}

// Checks that the trace ends with a chain reset on the single data port of
// layout 1 (TCK bit 3, TMS bit 2): at least five clocks with TMS high, the
// lines left low, the 1 ms settling wait, then exactly the lines of after
// (the tear-down). after may name a read with "RL 0CFC *" and a write whose
// upper half repeats what was read with "WL 0CFC ????0281".
inline void expect_reset_then(const std::vector<std::string>& trace, const std::string& data_port,
                       const std::vector<std::string>& after) {
  ASSERT_GE(trace.size(), after.size() + 1);
  size_t wait_at = trace.size() - after.size() - 1;
  ASSERT_EQ(trace[wait_at], "D 1") << "the chain reset ends with its wait";

  std::string read_high;
  for (size_t i = 0; i < after.size(); ++i) {
    const std::string& got = trace[wait_at + 1 + i];
    const std::string& want = after[i];
    if (want.size() > 2 && want.compare(want.size() - 2, 2, " *") == 0) {
      ASSERT_EQ(got.substr(0, want.size() - 1), want.substr(0, want.size() - 1));
      read_high = got.substr(got.size() - 8, 4);
    } else if (want.find("????") != std::string::npos) {
      std::string expect = want;
      expect.replace(expect.find("????"), 4, read_high);
      EXPECT_EQ(got, expect);
    } else {
      EXPECT_EQ(got, want);
    }
  }

  // TMS at every rising TCK edge, in order, over the writes to the data port.
  std::vector<bool> tms_at_rise;
  bool tck = false;
  unsigned last_value = 0;
  const std::string prefix = "W " + data_port + " ";
  for (size_t i = 0; i < wait_at; ++i) {
    if (trace[i].compare(0, prefix.size(), prefix) != 0) continue;
    last_value = static_cast<unsigned>(std::stoul(trace[i].substr(prefix.size()), nullptr, 16));
    bool now = last_value & 0x08;
    if (now && !tck) tms_at_rise.push_back(last_value & 0x04);
    tck = now;
  }
  ASSERT_GE(tms_at_rise.size(), 5u);
  for (size_t k = tms_at_rise.size() - 5; k < tms_at_rise.size(); ++k)
    EXPECT_TRUE(tms_at_rise[k]) << "clock " << k << " of the reset has TMS low";
  EXPECT_EQ(last_value, 0u) << "TCK, TMS and TDI are low before the wait";
}

inline const std::vector<std::string> kOspreyRestore = {"WL 0CF8 8000F8E4", "RL 0CFC *",
                                                 "WL 0CFC ????0281"};

}  // namespace qbx::test
