// The sim backend's choice of board, its virtual clock and its end-of-run
// line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/sim.h"
#include "sim/sim_backend.h"

namespace qbx {
namespace {

using sim::SimBackend;
using sim::SimOptions;

// One row of the board-choice table: the code and mode handed to board_chosen, and the board name
// expected back. An empty override_board means no override; it must not be null, since the name
// generator dereferences it.
struct ChoiceCase {
  BoardCode code;
  bool auto_mode;
  const char* override_board;
  const char* simulated;
};

class SimBoardChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(SimBoardChoice, FollowsTheChosenBoardUnlessOverridden) {
  const ChoiceCase& c = GetParam();
  SimBackend sim(SimOptions{c.override_board, "", "", stderr});
  ASSERT_TRUE(sim.board_chosen(c.code, c.auto_mode));
  EXPECT_EQ(sim.board().name(), c.simulated);
}

// Without an override the code and mode decide: 0x07 in auto mode and 0xFF outside it both give
// heron. The last two rows show an override winning in either mode.
INSTANTIATE_TEST_SUITE_P(Sim, SimBoardChoice,
                         ::testing::Values(ChoiceCase{0xD0, false, "", "falcon"},
                                           ChoiceCase{0x21, false, "", "wren"},
                                           ChoiceCase{0x80, false, "", "raven"},
                                           ChoiceCase{0xF8, false, "", "plover"},
                                           ChoiceCase{0x07, true, "", "heron"},
                                           ChoiceCase{0xFF, false, "", "heron"},
                                           ChoiceCase{0x18, false, "egret", "egret"},
                                           ChoiceCase{0x07, true, "robin", "robin"}),
                         [](const ::testing::TestParamInfo<ChoiceCase>& info) {
                           // Test names must be unique within the suite and hold only letters,
                           // digits and underscores. Code 0x07 comes twice in auto mode, so the
                           // suffix separates auto_07 from auto_07_as_robin.
                           const ChoiceCase& c = info.param;
                           char code[8];
                           std::snprintf(code, sizeof code, "%02X", static_cast<unsigned>(c.code));
                           std::string name = std::string(c.auto_mode ? "auto_" : "board_") + code;
                           if (*c.override_board) name += std::string("_as_") + c.override_board;
                           return name;
                         });

// Four port accesses at 1 us plus 7 ms of waiting make 7004 us, reported as 7.004 ms; the zero
// delay adds nothing.
TEST(SimBackendClock, EveryAccessCostsOneMicrosecondAndWaitsTheirLength) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* report = open_memstream(&buf, &len);
  {
    // The inner scope destroys the backend while its report stream is still open.
    SimBackend sim(SimOptions{"osprey", "", "", report});
    ASSERT_TRUE(sim.board_chosen(0xC0, false));
    sim.out8(0x80, 1);
    sim.in8(0x80);
    sim.out32(0xCF8, 0x8000F8E4u);
    sim.in32(0xCFC);
    sim.delay_ms(7);
    sim.delay_ms(0);
    EXPECT_EQ(sim.now_us(), 7004u);
    EXPECT_EQ(sim.port_accesses(), 4u);
    EXPECT_TRUE(sim.finish());
    // A second finish succeeds too but must not print again: the exact comparison below would
    // catch a repeated line.
    EXPECT_TRUE(sim.finish());  // once only
  }
  // open_memstream guarantees buf and len only after a flush or close, and the caller frees the
  // buffer.
  std::fclose(report);
  EXPECT_EQ(std::string(buf, len),
            "Simulated board osprey: about 7.004 ms on the real board (4 port accesses at 1 us, 7 ms of "
            "waits)\n");
  std::free(buf);
}

TEST(SimBackendEnv, UnknownBoardNameIsRefusedAndModelNamesAreAccepted) {
  std::string error;
  setenv("QBXPLAY_SIM_BOARD", "albatross", 1);
  EXPECT_EQ(make_sim_backend_from_env(&error), nullptr);
  EXPECT_EQ(error, "QBXPLAY_SIM_BOARD=albatross names no board");
  // A model name selects its board as well, here kestrel.
  setenv("QBXPLAY_SIM_BOARD", "SBC-7", 1);
  auto b = make_sim_backend_from_env(&error);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(b->board_chosen(0x18, false));
  EXPECT_EQ(static_cast<SimBackend*>(b.get())->board().name(), "kestrel");
  unsetenv("QBXPLAY_SIM_BOARD");
}

}  // namespace
}  // namespace qbx
