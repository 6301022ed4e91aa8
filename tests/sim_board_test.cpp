// The simulated boards seen through the tool's own bring-up and pin layer:
// each board's chain answers on its own bring-up and stays silent on the
// bring-up of a board wired differently.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/catalogue.h"
#include "sim/pld_family.h"
#include "sim/sim_backend.h"
#include "sim_jtag_helper.h"

namespace qbx {
namespace {

using sim::SimBackend;
using sim::SimOptions;

struct SimRig {
  SimBackend sim;
  Context ctx;
  test::PinDriver pins{ctx};

  SimRig(const std::string& model, const std::string& tool_board)
      : sim(SimOptions{model, "", "", stderr}) {
    ctx.platform.backend = &sim;
    ctx.board.board_code = *lookup_board_name(tool_board);
    board_bring_up(ctx);
  }
  // IDCODE of every device after a reset, device nearest TDO first.
  std::vector<uint32_t> idcodes(size_t devices) {
    pins.reset_to_idle();
    std::vector<bool> out = pins.scan_ones(false, 32 * devices);
    std::vector<uint32_t> ids;
    for (size_t d = 0; d < devices; ++d) ids.push_back(test::word_at(out, 32 * d));
    return ids;
  }
};

std::vector<uint32_t> expected_ids_nearest_tdo_first(const pld::BoardChain& c) {
  std::vector<uint32_t> ids;
  for (int d = c.device_count - 1; d >= 0; --d) ids.push_back(c.devices[d]->idcode);
  return ids;
}

class EveryBoard : public ::testing::TestWithParam<pld::BoardChain> {};

TEST_P(EveryBoard, OwnBringUpMakesTheChainAnswerItsIdcodes) {
  const pld::BoardChain& c = GetParam();
  SimRig rig(c.board, c.board);
  EXPECT_EQ(rig.idcodes(c.device_count), expected_ids_nearest_tdo_first(c));
}

TEST_P(EveryBoard, InstructionScanCapturesOneAndBypassGivesOneBitPerDevice) {
  const pld::BoardChain& c = GetParam();
  SimRig rig(c.board, c.board);
  rig.pins.reset_to_idle();
  std::vector<bool> ir = rig.pins.scan_ones(true, 8 * c.device_count);
  for (int d = 0; d < c.device_count; ++d)
    EXPECT_EQ(test::word_at(ir, 8 * d) & 0xFF, pld::IR_CAPTURE) << "device " << d;
  // All devices in BYPASS now: a 0 then a marker of 1s comes out after
  // exactly one bit per device.
  std::vector<bool> in(8, true);
  in[0] = false;
  std::vector<bool> out = rig.pins.scan(false, in);
  for (int d = 0; d < c.device_count; ++d) EXPECT_FALSE(out[d]) << "bypass bit " << d;
  EXPECT_FALSE(out[c.device_count]);
  EXPECT_TRUE(out[c.device_count + 1]);
}

std::string board_name(const ::testing::TestParamInfo<pld::BoardChain>& i) { return i.param.board; }

INSTANTIATE_TEST_SUITE_P(Sim, EveryBoard, ::testing::ValuesIn(pld::BOARD_CHAINS), board_name);

// Bring-up of one board on the model of another.
struct Mismatch {
  const char* model;
  const char* tool_board;
  bool answers;
};

class WrongBoard : public ::testing::TestWithParam<Mismatch> {};

TEST_P(WrongBoard, ChainAnswersOnlyWhenTheWiringMatches) {
  const Mismatch& m = GetParam();
  SimRig rig(m.model, m.tool_board);
  std::vector<uint32_t> ids = rig.idcodes(1);
  if (m.answers) {
    EXPECT_NE(ids[0], 0xFFFFFFFFu);
  } else {
    EXPECT_EQ(ids[0], 0xFFFFFFFFu) << "a silent chain reads all ones through the pull-up";
  }
}

const Mismatch kMismatches[] = {
    {"kestrel", "robin", false},
    // The block's base is whatever the tool programs: same chip, same wiring.
    {"kestrel", "plover", true},   {"plover", "kestrel", true},
    {"heron", "osprey", false},    {"osprey", "heron", false},   {"heron", "finch", false},
    {"finch", "heron", false},     {"egret", "kestrel", false},  {"robin", "heron", false},
    {"heron", "kestrel", false},   {"wren", "egret", false},     {"heron", "falcon", true},
    {"robin", "egret", true},      {"raven", "finch", true},
};

INSTANTIATE_TEST_SUITE_P(Sim, WrongBoard, ::testing::ValuesIn(kMismatches),
                         [](const ::testing::TestParamInfo<Mismatch>& i) {
                           return std::string(i.param.model) + "_played_as_" + i.param.tool_board;
                         });

TEST(SimBoard, UndecodedPortsReadFFAndIgnoreWrites) {
  SimBackend sim(SimOptions{"heron", "", "", stderr});
  for (uint16_t port : {0x0000, 0x002E, 0x002F, 0x0C80, 0x0CCC, 0x0F80, 0x0FD0}) {
    sim.out8(port, 0x00);
    EXPECT_EQ(sim.in8(port), 0xFF) << std::hex << port;
  }
  EXPECT_EQ(sim.in32(0xCFC), 0xFFFFFFFFu);
}

TEST(SimBoard, GpioConfigurationRegistersResetToInputAndReadBack) {
  SimBackend sim(SimOptions{"egret", "", "", stderr});
  EXPECT_EQ(sim.in8(0x0C47), 0x01);
  sim.out8(0x0C47, 0x00);
  EXPECT_EQ(sim.in8(0x0C47), 0x00);
  // Data port: driven lines read their latch, inputs read high (bit 0 is
  // TDO, released by the idle chain).
  sim.out8(0x0C50, 0x00);
  EXPECT_EQ(sim.in8(0x0C50), 0xFE);
}

TEST(SimBoard, OspreyBlockAnswersOnlyThroughTheOpenDecodeWindow) {
  SimBackend sim(SimOptions{"osprey", "", "", stderr});
  EXPECT_EQ(sim.in8(0x0CAB), 0xFF);
  Context ctx;
  ctx.platform.backend = &sim;
  pci_config_write16(ctx, 0, 0x1F, 0, 0xE4, 0x0C81);
  EXPECT_EQ(sim.in8(0x0CAB), 0x01);
  sim.out32(0xCF8, 0x8000F8E4u);
  EXPECT_EQ(sim.in32(0xCFC), 0x00000C81u);
  ctx.board.board_code = 0xC0;
  board_tear_down(ctx);
  EXPECT_EQ(sim.in8(0x0CAB), 0xFF);
  sim.out32(0xCF8, 0x8000F8E4u);
  EXPECT_EQ(sim.in32(0xCFC), 0x00000281u);
}

TEST(SimBoard, Layout3BlockAnswersAtTheProgrammedBaseOnly) {
  SimBackend sim(SimOptions{"plover", "", "", stderr});
  EXPECT_EQ(sim.in8(0x0FC7), 0xFF);
  Context ctx;
  ctx.platform.backend = &sim;
  ctx.board.board_code = 0xF8;
  board_bring_up(ctx);
  EXPECT_EQ(sim.in8(0x0FC7), 0x00);  // TDI line: driven
  EXPECT_EQ(sim.in8(0x0FC8), 0x01);  // TDO line: input
  EXPECT_EQ(sim.in8(0x0C47), 0xFF);
}

}  // namespace
}  // namespace qbx
