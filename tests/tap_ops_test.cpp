// SVF hex and shift-order bit strings: the rightmost digit's lowest bit is
// shifted first, and a digit that sets a bit past the scan's length is an
// error, as SVF revision E wants it. And the player's TAP moves, walked on
// the IEEE 1149.1 state diagram.
#include <gtest/gtest.h>

#include <random>

#include "format/tap_moves.h"
#include "format/tap_ops.h"
#include "support/wire_ops.h"

namespace qbxfmt {
namespace {

struct HexCase {
  const char* hex;
  uint32_t length;
  const char* shift_order;  // nullptr: refused
};

TEST(SvfHex, ReadsDigitsIntoShiftOrder) {
  const HexCase cases[] = {
      {"A5", 8, "10100101"},
      {"1", 1, "1"},
      {"0", 0, ""},
      {"", 3, "000"},
      {"12", 5, "01001"},
      {"20", 5, nullptr},          // bit 5 of a 5-bit scan
      {"1FF", 8, nullptr},         // bit 8
      {"0FF", 8, "11111111"},      // leading zeros are fine
      {"0000000F", 4, "1111"},
      {"1 2\n3\t4\r", 16, "0010110001001000"},
      {"abcdef", 24, "111101111011001111010101"},
      {"G", 4, nullptr},
      {"1_", 8, nullptr},
      {"8", 4, "0001"},
      {"8", 3, nullptr},
  };
  for (const HexCase& c : cases) {
    Bits b;
    const bool ok = bits_from_svf_hex(c.hex, c.length, &b);
    ASSERT_EQ(ok, c.shift_order != nullptr) << c.hex << " in " << c.length;
    if (!ok) continue;
    EXPECT_EQ(qbx::test::bits_text(b), c.shift_order) << c.hex;
    EXPECT_EQ(b.bytes.size(), (c.length + 7) / 8);
  }
}

TEST(SvfHex, WritesTheSameBitsBackWithOneDigitPerFourBits) {
  std::mt19937 rng(7);
  for (uint32_t length = 0; length < 70; ++length) {
    Bits b = Bits::zeros(length);
    for (uint32_t k = 0; k < length; ++k) b.set(k, rng() & 1);
    const std::string hex = bits_to_svf_hex(b);
    EXPECT_EQ(hex.size(), length == 0 ? 1u : (length + 3) / 4);
    Bits back;
    ASSERT_TRUE(bits_from_svf_hex(hex, length, &back)) << hex;
    EXPECT_EQ(back, b) << hex;
  }
  EXPECT_EQ(bits_to_svf_hex(Bits::ones(13)), "1FFF");
  EXPECT_EQ(Bits::ones(13).bytes, (std::vector<uint8_t>{0xFF, 0xF8}));
  EXPECT_EQ(Bits::ones(16).bytes, (std::vector<uint8_t>{0xFF, 0xFF}));
}

// The states the six QBX state codes name.
constexpr Tap kCodeState[TAP_STATE_CODES] = {Tap::RESET,   Tap::IDLE,    Tap::IRPAUSE,
                                             Tap::DRPAUSE, Tap::IRSHIFT, Tap::DRSHIFT};

TEST(TapMovePath, EveryMoveEndsWhereItSaysAndPassesResetOnlyToStayThere) {
  for (uint8_t from = 0; from < TAP_STATE_CODES; ++from) {
    for (uint8_t to = 0; to < TAP_STATE_CODES; ++to) {
      SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
      const TmsPath path = tap_move_path(from, to);
      EXPECT_EQ(path.clocks == 0, from == to && from != 0);
      Tap s = kCodeState[from];
      for (uint8_t k = 0; k < path.clocks; ++k) {
        s = tap_next(s, (path.tms >> k) & 1);
        if (k + 1 < path.clocks && to != 0) {
          EXPECT_NE(s, Tap::RESET);
        }
      }
      EXPECT_EQ(s, kCodeState[to]);
    }
  }
}

}  // namespace
}  // namespace qbxfmt
