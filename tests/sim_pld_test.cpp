// The QPL devices' array instructions, played through the tool's pin layer
// on the heron model (device 0 is a QPL-110, device 1 a QPL-240).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/catalogue.h"
#include "sim/factory.h"
#include "sim/pld_family.h"
#include "sim/sim_backend.h"
#include "sim_jtag_helper.h"

namespace qbx {
namespace {

using Bits = std::vector<bool>;

// Plays array instructions to device 0 of a simulated heron and checks what its rows and USERCODE
// hold afterwards. An operation is an instruction scan, usually a data scan, and for erase or
// programming a wait in Run-Test/Idle, where the scans end. Device 1 is kept in BYPASS by the
// instruction scans and adds one bit to each data scan. The tests build on state left in the
// device: the loaded instruction, the row address, which advances by itself, and programming mode,
// which lasts until it is disabled or the chain is reset.
struct HeronRig {
  sim::SimBackend sim{sim::SimOptions{"heron", "", "", stderr}};
  Platform platform{&sim};
  Context ctx;
  test::PinDriver pins{ctx};

  HeronRig() {
    ctx.platform = &platform;
    ctx.board.board_code = 0x18;
    board_bring_up(ctx);
    pins.reset_to_idle();
  }
  // Instruction to device 0, BYPASS to device 1.
  uint8_t instruction(uint8_t code) {
    // The returned byte is what device 0 captured before the new code took effect, so it reports
    // the state left by earlier instructions.
    auto out = pins.chain_scan(true, {test::bits_of(code, 8), test::bits_of(pld::INS_BYPASS, 8)});
    return static_cast<uint8_t>(test::word_at(out[0], 0) & 0xFF);
  }
  // Needs an instruction() call since the last reset: after a reset device 1 holds its 32-bit
  // IDCODE, not a one-bit bypass, and the split between the devices would be wrong.
  Bits data(const Bits& in) { return pins.chain_scan(false, {in, Bits(1, false)})[0]; }
  void set_address(uint16_t row) {
    instruction(pld::INS_ADDRESS);
    data(test::bits_of(row, 16));
  }
  std::vector<uint8_t> read_row(uint16_t row) {
    set_address(row);
    instruction(pld::INS_READ);
    // The ones shifted in are only filler; the row comes out low bit first, so output bit 10 is
    // bit 2 of byte 1.
    Bits out = data(Bits(pld::QPL110.row_bytes * 8, true));
    std::vector<uint8_t> bytes(pld::QPL110.row_bytes, 0);
    for (size_t i = 0; i < out.size(); ++i)
      if (out[i]) bytes[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    return bytes;
  }
  // Leaves programming mode on, so tests may program straight after it. The constant is in
  // microseconds and idle() takes milliseconds.
  void erase() {
    instruction(pld::INS_ENABLE);
    instruction(pld::INS_ERASE);
    pins.idle(pld::ERASE_WAIT_US / 1000);
  }
  const sim::Pld& dev0() { return sim.board().chain()[0]; }
};

// Row data that differs by seed and position, modulo 256: pattern(5) starts 185, 196, and its byte
// 7 is 185 + 77 = 262, stored as 6.
std::vector<uint8_t> pattern(uint8_t seed) {
  std::vector<uint8_t> v(pld::QPL110.row_bytes);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(seed * 37 + i * 11);
  return v;
}

TEST(SimPld, FactoryRowsAndUsercodeReadBackAsTheFactoryHeaderSays) {
  HeronRig rig;
  std::vector<uint8_t> factory(size_t{pld::QPL110.rows} * pld::QPL110.row_bytes);
  sim::factory_fill("heron", 0, factory.data(), factory.size());
  std::vector<uint8_t> row3(factory.begin() + 3 * pld::QPL110.row_bytes,
                            factory.begin() + 4 * pld::QPL110.row_bytes);
  EXPECT_EQ(rig.read_row(3), row3);
  rig.instruction(pld::INS_USERCODE);
  EXPECT_EQ(test::word_at(rig.data(Bits(32, false)), 0), sim::factory_usercode("heron", 0));
  // The literal pins the factory value itself; the line above would still pass if the helper and
  // the device changed together.
  EXPECT_EQ(sim::factory_usercode("heron", 0), 0x5D000100u);
}

TEST(SimPld, ReadAdvancesTheAddressAndWrapsAtTheLastRow) {
  HeronRig rig;
  const uint16_t last = pld::QPL110.rows - 1;
  std::vector<uint8_t> last_row = rig.read_row(last);
  std::vector<uint8_t> row0 = rig.read_row(0);
  // Both rows were first read with an address of their own. Here the address is set once, so the
  // second data scan has to get row 0 from the wrap.
  rig.set_address(last);
  rig.instruction(pld::INS_READ);
  std::vector<uint8_t> a(pld::QPL110.row_bytes), b(pld::QPL110.row_bytes);
  // Bits are only ORed in, so the target must start zeroed, as a and b do.
  auto to_bytes = [](const Bits& bits, std::vector<uint8_t>& out) {
    for (size_t i = 0; i < bits.size(); ++i)
      if (bits[i]) out[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  };
  to_bytes(rig.data(Bits(pld::QPL110.row_bytes * 8, true)), a);
  to_bytes(rig.data(Bits(pld::QPL110.row_bytes * 8, true)), b);
  EXPECT_EQ(a, last_row);
  EXPECT_EQ(b, row0);
  // Guards the comparisons above: an erased row 0 would match any other erased row and hide a
  // missing wrap.
  EXPECT_NE(row0, std::vector<uint8_t>(pld::QPL110.row_bytes, 0xFF)) << "factory rows are not erased";
}

TEST(SimPld, InstructionCaptureShowsProgrammingMode) {
  HeronRig rig;
  // Capture comes before update, so the change shows one scan late: the ENABLE scan still reads
  // the plain value, the DISABLE scan reads the programming bit, and the BYPASS scan no longer
  // does.
  EXPECT_EQ(rig.instruction(pld::INS_ENABLE), pld::IR_CAPTURE);
  EXPECT_EQ(rig.instruction(pld::INS_DISABLE), pld::IR_CAPTURE | pld::IR_CAPTURE_PROGRAMMING);
  EXPECT_EQ(rig.instruction(pld::INS_BYPASS), pld::IR_CAPTURE);
}

struct EraseCase {
  uint16_t wait_ms;
  bool erased;
};

class SimErase : public ::testing::TestWithParam<EraseCase> {};

TEST_P(SimErase, NeedsItsFullWaitInRunTestIdle) {
  HeronRig rig;
  std::vector<uint8_t> before = rig.read_row(7);
  rig.instruction(pld::INS_ENABLE);
  rig.instruction(pld::INS_ERASE);
  rig.pins.idle(GetParam().wait_ms);
  // read_row() starts with an instruction scan, which leaves Run-Test/Idle and so ends the wait.
  // At 49 ms the old row is still there, at 50 ms it is erased.
  std::vector<uint8_t> after = rig.read_row(7);
  if (GetParam().erased) {
    EXPECT_EQ(after, std::vector<uint8_t>(pld::QPL110.row_bytes, 0xFF));
    EXPECT_EQ(rig.dev0().usercode, 0xFFFFFFFFu);
  } else {
    EXPECT_EQ(after, before);
  }
}

// 49 and 50 sit on either side of the limit; 200 shows that a longer wait does no harm.
INSTANTIATE_TEST_SUITE_P(Sim, SimErase,
                         ::testing::Values(EraseCase{0, false}, EraseCase{49, false},
                                           EraseCase{50, true}, EraseCase{200, true}),
                         [](const ::testing::TestParamInfo<EraseCase>& info) {
                           return "wait_" + std::to_string(info.param.wait_ms) + "ms";
                         });

struct ProgramCase {
  bool enabled;
  uint16_t wait_ms;
  bool programmed;
};

class SimProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(SimProgram, RowTakesTheDataOnlyInProgrammingModeAfterTheFullWait) {
  const ProgramCase& c = GetParam();
  HeronRig rig;
  rig.erase();
  // erase() leaves programming mode on, so the disabled case has to turn it off explicitly.
  if (!c.enabled) rig.instruction(pld::INS_DISABLE);
  rig.set_address(5);
  rig.instruction(pld::INS_PROGRAM);
  rig.data(test::bits_of_bytes(pattern(5)));
  rig.pins.idle(c.wait_ms);
  rig.instruction(pld::INS_BYPASS);  // leaves Run-Test/Idle
  EXPECT_EQ(rig.read_row(5), c.programmed ? pattern(5) : std::vector<uint8_t>(pld::QPL110.row_bytes, 0xFF));
  // The next row must stay erased, which shows that one data scan programs one row.
  EXPECT_EQ(rig.read_row(6), std::vector<uint8_t>(pld::QPL110.row_bytes, 0xFF));
}

// The limit lies between 1 and 2 ms. The disabled case waits 10 ms, so its failure cannot come
// from a short wait.
INSTANTIATE_TEST_SUITE_P(Sim, SimProgram,
                         ::testing::Values(ProgramCase{true, 0, false}, ProgramCase{true, 1, false},
                                           ProgramCase{true, 2, true}, ProgramCase{true, 10, true},
                                           ProgramCase{false, 10, false}),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) {
                           return std::string(info.param.enabled ? "enabled" : "disabled") + "_wait_" +
                                  std::to_string(info.param.wait_ms) + "ms";
                         });

TEST(SimPld, ProgrammingLeavingIdleEarlyThroughAnotherScanLosesTheRow) {
  HeronRig rig;
  rig.erase();
  rig.set_address(2);
  rig.instruction(pld::INS_PROGRAM);
  // Pause-DR instead of Run-Test/Idle after Update-DR: nothing is armed.
  rig.pins.tms_sequence({1, 0, 0});
  Bits in = test::bits_of_bytes(pattern(2));
  // The first bit in travels furthest, and device 1 is nearest TDO.
  in.insert(in.begin(), false);  // device 1's bypass bit goes first
  // TMS goes high with the last bit, which leaves Shift-DR while still shifting that bit in.
  for (size_t i = 0; i < in.size(); ++i) rig.pins.clock(i + 1 == in.size(), in[i]);
  rig.pins.tms_sequence({1, 1, 1, 0});  // Update-DR, Select-DR, Capture-DR, Shift-DR
  // Five times the 2 ms that is enough in SimProgram, but spent outside Run-Test/Idle, so the row
  // stays erased.
  rig.pins.idle(10);
  rig.pins.tms_sequence({1, 1, 0});  // back to Run-Test/Idle
  EXPECT_EQ(rig.read_row(2), std::vector<uint8_t>(pld::QPL110.row_bytes, 0xFF));
}

TEST(SimPld, ProgramAndsIntoTheRowAndAdvancesTheAddress) {
  HeronRig rig;
  rig.erase();
  rig.set_address(9);
  rig.instruction(pld::INS_PROGRAM);
  std::vector<uint8_t> a = pattern(1), b = pattern(2);
  rig.data(test::bits_of_bytes(a));
  rig.pins.idle(2);
  rig.data(test::bits_of_bytes(b));  // lands in row 10
  rig.pins.idle(2);
  // Two programmed rows have moved the address from 9 to 11, so it must be set back to reach row
  // 9.
  rig.set_address(9);
  rig.instruction(pld::INS_PROGRAM);
  rig.data(test::bits_of_bytes(b));  // row 9 again: a & b
  rig.pins.idle(2);
  std::vector<uint8_t> ab(a.size());
  // Programming can clear bits but not set them: byte 1 is 0x30 in a and 0x55 in b, which leaves
  // 0x10.
  for (size_t i = 0; i < a.size(); ++i) ab[i] = a[i] & b[i];
  EXPECT_EQ(rig.read_row(9), ab);
  EXPECT_EQ(rig.read_row(10), b);
}

TEST(SimPld, UsercodeProgramsAfterErase) {
  HeronRig rig;
  rig.erase();
  rig.instruction(pld::INS_PROGRAM_USERCODE);
  rig.data(test::bits_of(0x12345678u, 32));
  rig.pins.idle(2);
  rig.instruction(pld::INS_USERCODE);
  EXPECT_EQ(test::word_at(rig.data(Bits(32, false)), 0), 0x12345678u);
  // Device 1 was in BYPASS throughout and keeps its factory code.
  EXPECT_EQ(rig.sim.board().chain()[1].usercode, sim::factory_usercode("heron", 1));
}

TEST(SimPld, ResetDropsProgrammingModeSoAnErasedDeviceNeedsEnableAgain) {
  HeronRig rig;
  rig.erase();
  // The erase left programming mode on, so the reset is what makes the programming below fail; 5
  // ms would otherwise be long enough.
  rig.pins.reset_to_idle();
  rig.set_address(0);
  rig.instruction(pld::INS_PROGRAM);
  rig.data(test::bits_of_bytes(pattern(3)));
  rig.pins.idle(5);
  EXPECT_EQ(rig.read_row(0), std::vector<uint8_t>(pld::QPL110.row_bytes, 0xFF));
}

}  // namespace
}  // namespace qbx
