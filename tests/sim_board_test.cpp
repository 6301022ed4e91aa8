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

// Builds a simulated board, runs the tool's bring-up for a chosen board name on it and scans the
// JTAG chain to see whether it answers. The rig takes the model and the tool's board separately,
// so the parameterised suites can pair a board with its own bring-up or with another's. Pin
// accesses reach the backend through ctx.platform, which therefore has to be set before bring-up
// or a scan. Later tests replace bring-up with hand-written port writes, or read the backend's
// ports directly, to pin down which set-up steps open the chain. Each test builds its own backend.
struct SimRig {
  SimBackend sim;
  Platform platform{&sim};
  Context ctx;
  test::PinDriver pins{ctx};

  SimRig(const std::string& model, const std::string& tool_board)
      : sim(SimOptions{model, "", "", stderr}) {
    ctx.platform = &platform;
    ctx.board.board_code = *lookup_board_name(tool_board);
    board_bring_up(ctx);
  }
  // IDCODE of every device after a reset, device nearest TDO first.
  std::vector<uint32_t> idcodes(size_t devices) {
    // A JTAG reset selects IDCODE in a device that has one, so the data path is 32 bits per device
    // and no instruction scan is needed first.
    pins.reset_to_idle();
    std::vector<bool> out = pins.scan_ones(false, 32 * devices);
    std::vector<uint32_t> ids;
    // With two devices, ids[0] is bits 0 to 31 of the output and ids[1] is bits 32 to 63.
    for (size_t d = 0; d < devices; ++d) ids.push_back(test::word_at(out, 32 * d));
    return ids;
  }
};

std::vector<uint32_t> expected_ids_nearest_tdo_first(const pld::BoardChain& c) {
  std::vector<uint32_t> ids;
  // Index 0 is the device nearest TDI, so counting down from the last index gives the order in
  // which the words leave TDO.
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
  // Instruction registers are 8 bits each. The ones shifted in here also load the all-ones
  // instruction, BYPASS, which the data scan below depends on.
  std::vector<bool> ir = rig.pins.scan_ones(true, 8 * c.device_count);
  for (int d = 0; d < c.device_count; ++d)
    EXPECT_EQ(test::word_at(ir, 8 * d) & 0xFF, pld::IR_CAPTURE) << "device " << d;
  // All devices in BYPASS now: a 0 then a marker of 1s comes out after
  // exactly one bit per device.
  std::vector<bool> in(8, true);
  // With two devices the output is 0, 0 from the bypass registers, then the 0 marker, then ones.
  // The eight bits must cover index device_count + 1, so this input serves chains of up to six
  // devices.
  in[0] = false;
  std::vector<bool> out = rig.pins.scan(false, in);
  for (int d = 0; d < c.device_count; ++d) EXPECT_FALSE(out[d]) << "bypass bit " << d;
  EXPECT_FALSE(out[c.device_count]);
  EXPECT_TRUE(out[c.device_count + 1]);
}

// The result becomes part of the test name, so board names must be unique and made of characters
// that GoogleTest accepts there.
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
  // One word is enough here: it comes from the device nearest TDO, and a chain that does not
  // answer gives ones from the first bit.
  std::vector<uint32_t> ids = rig.idcodes(1);
  if (m.answers) {
    EXPECT_NE(ids[0], 0xFFFFFFFFu);
  } else {
    EXPECT_EQ(ids[0], 0xFFFFFFFFu) << "a silent chain reads all ones through the pull-up";
  }
}

// Direction matters in these rows: the first name is the simulated hardware, the second the board
// whose bring-up runs on it.
const Mismatch kMismatches[] = {
    {"kestrel", "robin", false},
    // Same chip and wiring, but each board forwards only its own window.
    {"kestrel", "plover", false},  {"plover", "kestrel", false},
    {"heron", "osprey", false},    {"osprey", "heron", false},   {"heron", "finch", false},
    {"finch", "heron", false},     {"egret", "kestrel", false},  {"robin", "heron", false},
    {"heron", "kestrel", false},   {"wren", "egret", false},     {"heron", "falcon", true},
    {"robin", "egret", true},      {"raven", "finch", true},
};

INSTANTIATE_TEST_SUITE_P(Sim, WrongBoard, ::testing::ValuesIn(kMismatches),
                         [](const ::testing::TestParamInfo<Mismatch>& i) {
                           return std::string(i.param.model) + "_played_as_" + i.param.tool_board;
                         });

// Set-up writes made by hand: one step short of (or beside) what bring-up
// does leaves the chain without its IDCODE.
struct PortWrite {
  bool dword;
  uint16_t port;
  uint32_t value;
};

// One hand-made set-up. The writes run in order, and io_base is what the pin layer is given
// afterwards, whether or not the writes really opened a block there.
struct PartialBringUp {
  const char* name;
  const char* board;
  uint16_t io_base;
  std::vector<PortWrite> writes;
  bool answers;
};

// PCI configuration address: enable bit 31, bus 0, device 0x1F (0x1F << 11 = 0xF800), function 0,
// register 0xE4.
constexpr uint32_t kWindowAddress = 0x8000F8E4u;

// The failing rows differ from a working set-up by a small step. For osprey, 0x0C81 opens the
// window at 0x0C80 with bit 0 as enable; 0x0C80 lacks that bit and 0x0C01 enables another base.
// For finch, 0xE0 instead of 0xA0 changes bit 6, the TDO line. For kestrel, one row leaves out the
// writes through indexes 0x62 and 0x63, and the other selects 0x09 instead of 0x0A through index
// 0x07.
const PartialBringUp kPartialBringUps[] = {
    {"HeronComplete", "heron", 0x0C00,
     {{false, 0x0C2B, 0}, {false, 0x0C2C, 1}, {false, 0x0C2D, 0}, {false, 0x0C2E, 0}}, true},
    {"HeronTckLeftAnInput", "heron", 0x0C00,
     {{false, 0x0C2B, 0}, {false, 0x0C2C, 1}, {false, 0x0C2D, 0}}, false},
    {"HeronTdoDrivenByTheBoard", "heron", 0x0C00,
     {{false, 0x0C2B, 0}, {false, 0x0C2C, 0}, {false, 0x0C2D, 0}, {false, 0x0C2E, 0}}, false},
    {"OspreyWithoutDecodeWindow", "osprey", 0x0C80,
     {{false, 0x0CAB, 0}, {false, 0x0CAC, 1}, {false, 0x0CAD, 0}, {false, 0x0CAE, 0}}, false},
    {"OspreyWindowNotEnabled", "osprey", 0x0C80,
     {{true, 0xCF8, kWindowAddress}, {true, 0xCFC, 0x0C80}, {false, 0x0CAB, 0}, {false, 0x0CAC, 1},
      {false, 0x0CAD, 0}, {false, 0x0CAE, 0}}, false},
    {"OspreyWindowElsewhere", "osprey", 0x0C80,
     {{true, 0xCF8, kWindowAddress}, {true, 0xCFC, 0x0C01}, {false, 0x0CAB, 0}, {false, 0x0CAC, 1},
      {false, 0x0CAD, 0}, {false, 0x0CAE, 0}}, false},
    {"OspreyComplete", "osprey", 0x0C80,
     {{true, 0xCF8, kWindowAddress}, {true, 0xCFC, 0x0C81}, {false, 0x0CAB, 0}, {false, 0x0CAC, 1},
      {false, 0x0CAD, 0}, {false, 0x0CAE, 0}}, true},
    {"FinchComplete", "finch", 0x0C00,
     {{false, 0x2E, 0x55}, {false, 0x2E, 0x31}, {false, 0x2F, 0x01}, {false, 0x2E, 0x37},
      {false, 0x2F, 0xA0}, {false, 0x2E, 0xAA}}, true},
    {"FinchNoDirection", "finch", 0x0C00,
     {{false, 0x2E, 0x55}, {false, 0x2E, 0x31}, {false, 0x2F, 0x01}, {false, 0x2E, 0xAA}}, false},
    {"FinchBlockNotEnabled", "finch", 0x0C00,
     {{false, 0x2E, 0x55}, {false, 0x2E, 0x37}, {false, 0x2F, 0xA0}, {false, 0x2E, 0xAA}}, false},
    {"FinchTdoLineDriven", "finch", 0x0C00,
     {{false, 0x2E, 0x55}, {false, 0x2E, 0x31}, {false, 0x2F, 0x01}, {false, 0x2E, 0x37},
      {false, 0x2F, 0xE0}, {false, 0x2E, 0xAA}}, false},
    {"FinchConfigurationNeverEntered", "finch", 0x0C00,
     {{false, 0x2E, 0x31}, {false, 0x2F, 0x01}, {false, 0x2E, 0x37}, {false, 0x2F, 0xA0}}, false},
    {"KestrelDataPortBaseMissing", "kestrel", 0x0C00,
     {{false, 0x2E, 0x55}, {false, 0x2E, 0x07}, {false, 0x2F, 0x0A}, {false, 0x2E, 0x60},
      {false, 0x2F, 0x0C}, {false, 0x2E, 0x61}, {false, 0x2F, 0x00}, {false, 0x2E, 0xAA},
      {false, 0x0C39, 0}, {false, 0x0C3A, 0}, {false, 0x0C47, 0}, {false, 0x0C48, 1}}, false},
    {"KestrelOtherLogicalDevice", "kestrel", 0x0C00,
     {{false, 0x2E, 0x55}, {false, 0x2E, 0x07}, {false, 0x2F, 0x09}, {false, 0x2E, 0x60},
      {false, 0x2F, 0x0C}, {false, 0x2E, 0x61}, {false, 0x2F, 0x00}, {false, 0x2E, 0x62},
      {false, 0x2F, 0x0C}, {false, 0x2E, 0x63}, {false, 0x2F, 0x00}, {false, 0x2E, 0xAA},
      {false, 0x0C39, 0}, {false, 0x0C3A, 0}, {false, 0x0C47, 0}, {false, 0x0C48, 1}}, false},
    {"EgretTckLeftAnInput", "egret", 0x0C00,
     {{false, 0x0C48, 0}, {false, 0x0C33, 0}, {false, 0x0C47, 1}}, false},
};

class SimPartialBringUp : public ::testing::TestWithParam<PartialBringUp> {};

TEST_P(SimPartialBringUp, ChainAnswersOnlyAfterTheWholeSetUp) {
  const PartialBringUp& c = GetParam();
  SimBackend sim(SimOptions{c.board, "", "", stderr});
  Context ctx;
  Platform platform{&sim};
  ctx.platform = &platform;
  // Order counts: a write to 0x2F or 0xCFC acts on the register chosen by the write to 0x2E or
  // 0xCF8 before it.
  for (const PortWrite& w : c.writes) {
    if (w.dword) ctx.platform->out32(w.port, w.value);
    else ctx.platform->out8(w.port, static_cast<uint8_t>(w.value));
  }
  // The settings bring-up would leave, without its writes.
  uint16_t code = *lookup_board_name(c.board);
  // Code 0xD0 is replaced by 0x18, the code the heron rig in sim_pld_test.cpp uses; other codes
  // stay as looked up.
  ctx.board.board_code = code == 0xD0 ? 0x18 : code;
  ctx.board.io_base = c.io_base;
  test::PinDriver pins{ctx};
  pins.reset_to_idle();
  uint32_t id = test::word_at(pins.scan_ones(false, 32), 0);
  // The last device in the chain is nearest TDO, so its IDCODE is the first word out.
  uint32_t expected = sim.board().chain().back().type().idcode;
  // Comparing the two booleans covers both outcomes: in a failing row any word other than the
  // IDCODE will do, not just all ones.
  EXPECT_EQ(id == expected, c.answers) << std::hex << id;
}

INSTANTIATE_TEST_SUITE_P(Sim, SimPartialBringUp, ::testing::ValuesIn(kPartialBringUps),
                         [](const ::testing::TestParamInfo<PartialBringUp>& i) {
                           return std::string(i.param.name);
                         });

TEST(SimBoard, UndecodedPortsReadFFAndIgnoreWrites) {
  SimBackend sim(SimOptions{"heron", "", "", stderr});
  for (uint16_t port : {0x0000, 0x002E, 0x002F, 0x0C80, 0x0CCC, 0x0F80, 0x0FD0}) {
    // Writing 0x00 first tells an undecoded port from a latch, which would read back the zero.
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
  // Bit 0 belongs to the line made an output above, so it shows its latch, 0. The other seven are
  // still inputs and read 1, which gives 0xFE.
  EXPECT_EQ(sim.in8(0x0C50), 0xFE);
}

TEST(SimBoard, OspreyBlockAnswersOnlyThroughTheOpenDecodeWindow) {
  SimBackend sim(SimOptions{"osprey", "", "", stderr});
  EXPECT_EQ(sim.in8(0x0CAB), 0xFF);
  Context ctx;
  Platform platform{&sim};
  ctx.platform = &platform;
  // This sets register 0xE4 of device 0x1F, the same register that 0x8000F8E4 addresses below. The
  // block then appears, and its line register shows the reset value 0x01, input.
  pci_config_write16(ctx, 0, 0x1F, 0, 0xE4, 0x0C81);
  EXPECT_EQ(sim.in8(0x0CAB), 0x01);
  sim.out32(0xCF8, 0x8000F8E4u);
  EXPECT_EQ(sim.in32(0xCFC), 0x00000C81u);
  ctx.board.board_code = 0xC0;
  board_tear_down(ctx);
  EXPECT_EQ(sim.in8(0x0CAB), 0xFF);
  // The address is written again so that the read does not depend on what tear-down left in 0xCF8.
  // The value 0x0281 puts the window at 0x0280, away from 0x0CAB.
  sim.out32(0xCF8, 0x8000F8E4u);
  EXPECT_EQ(sim.in32(0xCFC), 0x00000281u);
}

TEST(SimBoard, Layout3BlockAnswersAtTheProgrammedBaseOnly) {
  SimBackend sim(SimOptions{"plover", "", "", stderr});
  EXPECT_EQ(sim.in8(0x0FC7), 0xFF);
  Context ctx;
  Platform platform{&sim};
  ctx.platform = &platform;
  ctx.board.board_code = 0xF8;
  board_bring_up(ctx);
  // These are offsets 0x47 and 0x48 from base 0x0F80. Port 0x0C47 below is the same offset from
  // 0x0C00, where this board must stay silent.
  EXPECT_EQ(sim.in8(0x0FC7), 0x00);  // TDI line: driven
  EXPECT_EQ(sim.in8(0x0FC8), 0x01);  // TDO line: input
  EXPECT_EQ(sim.in8(0x0C47), 0xFF);
}

}  // namespace
}  // namespace qbx
