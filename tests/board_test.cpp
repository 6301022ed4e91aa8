// Board catalogue, bring-up, tear-down and pin access, checked against the
// exact port accesses they make.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/catalogue.h"
#include "board/pins.h"
#include "support/harness.h"

namespace qbx {
namespace {

using Lines = std::vector<std::string>;

// One board and what its bring-up must leave behind. The writes are compared in order and include
// the reads, as the RL line of osprey shows.
struct BringUpCase {
  const char* name;
  uint16_t code_after;
  uint16_t io_base;
  uint32_t image_size;
  Lines writes;
};

class BringUp : public ::testing::TestWithParam<BringUpCase> {};

TEST_P(BringUp, WritesExactlyTheBoardsSetUp) {
  const BringUpCase& c = GetParam();
  test::Harness h;
  // A recognisable value for 32-bit reads: osprey must write back 12340C81, with the upper half
  // kept and the lower half replaced by its I/O base 0x0C80 with bit 0 set.
  h.ports.read32 = [](uint16_t) { return 0x12345678u; };
  // The lookup result is dereferenced unchecked, so each name in the table must be in the
  // catalogue.
  h.ctx.board.board_code = *lookup_board_name(c.name);
  board_bring_up(h.ctx);
  EXPECT_EQ(h.ports.lines(), c.writes);
  EXPECT_EQ(h.ctx.board.board_code, c.code_after);
  EXPECT_EQ(h.ctx.board.io_base, c.io_base);
  EXPECT_EQ(h.ctx.interp.image_size, c.image_size);
  ASSERT_NE(h.ctx.board.builtin_image, nullptr);
}

// These ports are the I/O base plus 0x2B to 0x2E. osprey repeats the same values from base 0x0C80,
// so its first port is 0x0CAB.
const Lines kLayout1At0C00 = {"W 0C2B 00", "W 0C2C 01", "W 0C2D 00", "W 0C2E 00"};
const Lines kLayout2 = {"W 002E 55", "W 002E 31", "W 002F 01", "W 002E 37", "W 002F A0", "W 002E AA"};
const Lines kLayout4 = {"W 0C3B 00", "W 0C48 00", "W 0C33 00", "W 0C47 01"};

// kestrel and plover share one sequence and differ in the base: registers 60 and 61 receive 0C 00
// for one and 0F 80 for the other, and the ports that follow move along, from 0x0C00 + 0x39 =
// 0x0C39 to 0x0F80 + 0x39 = 0x0FB9.
INSTANTIATE_TEST_SUITE_P(
    EveryBoard, BringUp,
    ::testing::Values(
        BringUpCase{"heron", 0x18, 0x0C00, 5663, kLayout1At0C00},
        BringUpCase{"falcon", 0x18, 0x0C00, 2848, kLayout1At0C00},
        BringUpCase{"osprey", 0xC0, 0x0C80, 2849,
                    {"WL 0CF8 8000F8E4", "RL 0CFC 12345678", "WL 0CFC 12340C81", "W 0CAB 00",
                     "W 0CAC 01", "W 0CAD 00", "W 0CAE 00"}},
        BringUpCase{"finch", 0x20, 0x0C00, 5746, kLayout2},
        BringUpCase{"wren", 0x20, 0x0C00, 5746, kLayout2},
        BringUpCase{"raven", 0x20, 0x0C00, 5802, kLayout2},
        BringUpCase{"kestrel", 0x28, 0x0C00, 5802,
                    {"W 002E 55", "W 002E 07", "W 002F 0A", "W 002E 60", "W 002F 0C", "W 002E 61",
                     "W 002F 00", "W 002E 62", "W 002F 0C", "W 002E 63", "W 002F 00", "W 002E AA",
                     "W 0C39 00", "W 0C3A 00", "W 0C47 00", "W 0C48 01"}},
        BringUpCase{"plover", 0xF8, 0x0F80, 5802,
                    {"W 002E 55", "W 002E 07", "W 002F 0A", "W 002E 60", "W 002F 0F", "W 002E 61",
                     "W 002F 80", "W 002E 62", "W 002F 0F", "W 002E 63", "W 002F 80", "W 002E AA",
                     "W 0FB9 00", "W 0FBA 00", "W 0FC7 00", "W 0FC8 01"}},
        BringUpCase{"egret", 0x03, 0x0C00, 10266, kLayout4},
        BringUpCase{"mod-26", 0x07, 0x0C00, 10266, kLayout4}),
    [](const auto& info) {
      // GoogleTest accepts letters, digits and underscores in parameter names, so mod-26 becomes
      // mod_26.
      std::string n = info.param.name;
      for (char& ch : n)
        if (ch == '-') ch = '_';
      return n;
    });

TEST(Catalogue, NamesAndModelNamesSelectTheSameCode) {
  EXPECT_EQ(lookup_board_name("sbc-3"), lookup_board_name("heron"));
  EXPECT_EQ(*lookup_board_name("mods-20"), 0x03);
  EXPECT_EQ(*lookup_board_name("plover"), 0xF8);
  EXPECT_FALSE(lookup_board_name("Heron"));  // the caller lower-cases
  EXPECT_FALSE(lookup_board_name(""));
}

TEST(TearDown, OnlyOspreyRestoresItsDecodeWindow) {
  for (const BoardEntry& e : board_table) {
    test::Harness h;
    h.ctx.board.board_code = e.code;
    board_bring_up(h.ctx);
    // Drops the bring-up accesses, so that what follows shows the tear-down alone.
    h.ports.log.clear();
    board_tear_down(h.ctx);
    if (e.code == 0xC0) {
      // No read32 is set here and the read gives 0, so the upper half stays 0000 while the lower
      // half becomes 0281.
      EXPECT_EQ(h.ports.lines(), (Lines{"WL 0CF8 8000F8E4", "RL 0CFC 00000000", "WL 0CFC 00000281"}));
    } else {
      EXPECT_TRUE(h.ports.log.empty()) << e.nickname;
    }
  }
}

// The end marker is not a board code, and each board function must cope with it: no port is
// touched, the pin reads 0 and the image size stays 0.
TEST(TearDown, EndMarkerCodeNamesNoBoard) {
  test::Harness h;
  h.ctx.board.board_code = AUTO_LIST_END;
  board_bring_up(h.ctx);
  board_tear_down(h.ctx);
  write_pin(h.ctx, PIN_TCK, 1);
  EXPECT_EQ(read_pin(h.ctx), 0);
  EXPECT_TRUE(h.ports.log.empty());
  EXPECT_EQ(h.ctx.interp.image_size, 0u);
}

TEST(PciConfig, UpperWordKeepsLowerHalf) {
  test::Harness h;
  h.ports.read32 = [](uint16_t) { return 0xAAAABBBBu; };
  // Register 0xE6 is the upper half of the dword at 0xE4, so the address has E4 and the value goes
  // to bits 16 to 31. Device 0x1F shifted left by 11 gives the F8 in the address.
  pci_config_write16(h.ctx, 0, 0x1F, 0, 0xE6, 0x1234);
  EXPECT_EQ(h.ports.lines(), (Lines{"WL 0CF8 8000F8E4", "RL 0CFC AAAABBBB", "WL 0CFC 1234BBBB"}));
}

TEST(PciConfig, AddressFieldsAreMasked) {
  test::Harness h;
  // Device 0xFF is cut to 0x1F and function 0xFF to 7, which together fill the FF byte of the
  // address; register 0xFF becomes FC. The value 0xBEEF shifted left by 24 bits leaves EF000000.
  pci_config_write16(h.ctx, 0x12, 0xFF, 0xFF, 0xFF, 0xBEEF);
  // device 5 bits, function 3 bits, register to its dword; offset 3 keeps
  // only the low byte of the value in this dword.
  EXPECT_EQ(h.ports.lines(), (Lines{"WL 0CF8 8012FFFC", "RL 0CFC 00000000", "WL 0CFC EF000000"}));
}

// A sequence of write_pin calls and the port writes it must make.
struct PinStep {
  uint8_t pin;
  // Any non-zero level means high, as the step with level 7 shows.
  uint8_t level;
  Lines writes;
};

// The steps of a case run on one context, so each expected byte depends on the levels set by the
// steps before it.
struct PinCase {
  const char* name;
  const char* board;
  std::vector<PinStep> steps;
};

class PinWrites : public ::testing::TestWithParam<PinCase> {};

TEST_P(PinWrites, WriteExactlyTheLayoutsPorts) {
  const PinCase& c = GetParam();
  test::Harness h;
  h.ctx.board.board_code = *lookup_board_name(c.board);
  board_bring_up(h.ctx);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    // Cleared before every step, so that an empty list proves that the call wrote nothing.
    h.ports.log.clear();
    write_pin(h.ctx, c.steps[i].pin, c.steps[i].level);
    EXPECT_EQ(h.ports.lines(), c.steps[i].writes) << "step " << i;
  }
}

// The expected bytes follow from each line's bit. In layout 1 TDI is 01, TMS 04 and TCK 08 on one
// port, so the steps give 01, 09, 09, 0D and 0C. In layout 2 TCK has its own port, while TDI (20)
// and TMS (80) share another. In layout 3 TCK (40) and TMS (80) share a port and TDI is apart.
// Layout 4 gives each line its own port, so its first call with TMS high leaves 0C50 alone: that
// line already matches the record.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PinWrites,
    ::testing::Values(
        // Layout 1 writes its one port on every call, whatever changed.
        PinCase{"layout1_every_call", "heron",
                {{PIN_TDI, 1, {"W 0C4C 01"}},
                 {PIN_TCK, 1, {"W 0C4C 09"}},
                 {PIN_TCK, 1, {"W 0C4C 09"}},
                 {PIN_TMS, 7, {"W 0C4C 0D"}},
                 {PIN_TDI, 0, {"W 0C4C 0C"}}}},
        PinCase{"layout1_osprey_port", "osprey", {{PIN_TMS, 1, {"W 0CCC 04"}}}},
        // The record starts with every line high: the first call writes each
        // port whose lines are now low.
        PinCase{"layout2_first_call", "finch", {{PIN_TMS, 1, {"W 0C0C 00", "W 0C0F 80"}}}},
        PinCase{"layout2_only_on_change", "raven",
                {{PIN_TCK, 0, {"W 0C0C 00", "W 0C0F 00"}},
                 {PIN_TCK, 1, {"W 0C0C 01"}},
                 {PIN_TCK, 1, {}},
                 {PIN_TDI, 1, {"W 0C0F 20"}},
                 {PIN_TMS, 1, {"W 0C0F A0"}},
                 {PIN_TCK, 0, {"W 0C0C 00"}}}},
        PinCase{"layout3_kestrel", "kestrel",
                {{PIN_TCK, 0, {"W 0C50 00", "W 0C4D 00"}},
                 {PIN_TMS, 1, {"W 0C4D 80"}},
                 {PIN_TDI, 1, {"W 0C50 01"}},
                 {PIN_TCK, 1, {"W 0C4D C0"}},
                 {PIN_TCK, 1, {}}}},
        PinCase{"layout3_plover_tms", "plover",
                {{PIN_TMS, 0, {"W 0FD0 00", "W 0FCD 00"}},
                 {PIN_TMS, 1, {"W 0FCD 80"}}}},
        PinCase{"layout4_first_call", "robin",
                {{PIN_TMS, 1, {"W 0C4D 00", "W 0C4E 00"}},
                 {PIN_TMS, 0, {"W 0C50 00"}},
                 {PIN_TCK, 1, {"W 0C4E 01"}},
                 {PIN_TDI, 1, {"W 0C4D 01"}},
                 {PIN_TMS, 1, {"W 0C50 02"}},
                 {PIN_TDI, 1, {}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PinRecord, OutlivesABoardChange) {
  // A retry on another layout starts with the record the previous board
  // left; layout 1 never updates pin_shadow_last.
  test::Harness h;
  h.ctx.board.board_code = 0x18;
  board_bring_up(h.ctx);
  write_pin(h.ctx, PIN_TMS, 0);
  // Still the starting value, all lines high, although layout 1 has just driven its port.
  EXPECT_EQ(h.ctx.pins.pin_shadow_last, 0xFFFF);
  h.ctx.board.board_code = 0x03;
  board_bring_up(h.ctx);
  h.ports.log.clear();
  write_pin(h.ctx, PIN_TCK, 1);
  // TCK is set high and agrees with the record, so its port 0C4E is not written. TDI and TMS are
  // low and differ from it, so both of theirs are.
  EXPECT_EQ(h.ports.lines(), (Lines{"W 0C4D 00", "W 0C50 00"}));
}

// The port that read_pin must sample on a board and the number of the TDO bit in it, 0 being the
// lowest.
struct ReadCase {
  const char* board;
  uint16_t port;
  uint8_t bit;
};

class ReadPin : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadPin, SamplesOnlyTheTdoBit) {
  const ReadCase& c = GetParam();
  test::Harness h;
  h.ctx.board.board_code = *lookup_board_name(c.board);
  board_bring_up(h.ctx);
  uint8_t value = 0;
  // The lambda captures value by reference, so each later assignment changes what the next port
  // read returns.
  h.ports.read8 = [&](uint16_t) { return value; };
  // Sets one bit at a time: the pin must read 1 for the TDO bit and 0 for the seven others, which
  // shows that the rest of the byte is masked off.
  for (int b = 0; b < 8; ++b) {
    h.ports.log.clear();
    value = static_cast<uint8_t>(1u << b);
    EXPECT_EQ(read_pin(h.ctx), b == c.bit ? 1 : 0) << c.board << " bit " << b;
    // An ASSERT, because the next line indexes the log; it also pins the sample to a single port
    // access.
    ASSERT_EQ(h.ports.log.size(), 1u);
    EXPECT_EQ(h.ports.log[0].port, c.port);
  }
  // The opposite pattern, with every bit high except TDO: for heron, bit 1, the byte is FD and the
  // pin must still read 0.
  value = static_cast<uint8_t>(~(1u << c.bit));
  EXPECT_EQ(read_pin(h.ctx), 0);
}

// Boards of one layout keep the bit and move the port with their base: heron reads 0C4C and
// osprey, 0x80 higher, 0CCC; kestrel reads 0C50 and plover 0FD0.
INSTANTIATE_TEST_SUITE_P(Layouts, ReadPin,
                         ::testing::Values(ReadCase{"heron", 0x0C4C, 1}, ReadCase{"osprey", 0x0CCC, 1},
                                           ReadCase{"wren", 0x0C0F, 6}, ReadCase{"kestrel", 0x0C50, 1},
                                           ReadCase{"plover", 0x0FD0, 1}, ReadCase{"egret", 0x0C50, 0}),
                         [](const auto& info) { return std::string(info.param.board); });

}  // namespace
}  // namespace qbx
