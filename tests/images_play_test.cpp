// The built-in images as programs: the form every one of them starts with,
// and an early verification failure on a chain that does not answer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/identify.h"
#include "board/catalogue.h"
#include "image/builtin_images.h"
#include "jtag/clock.h"
#include "support/harness.h"

namespace qbx {
namespace {

// The fixed start of every image's program (from offset 11): compression on,
// the data size (its own per image), compare mode 1, empty IR/DR headers and
// trailers, both end states Run-Test/Idle, 32767 Hz, a move to Run-Test/Idle.
struct Start {
  int image;
  std::vector<uint8_t> data_size;  // operand of OP_SET_DATA_SIZE
};

TEST(ImagesProgram, StartWithTheSetupOfTheirForm) {
  const Start starts[] = {
      {1, {0xB9, 0x0C}},  // 1593: a QPL-480 row and a bypass bit
      {2, {0x81, 0x04}},  // 513: a QPL-240 row and a bypass bit
      {3, {0xB1, 0x01}},  // 177
      {4, {0x81, 0x04}},  // 513
      {5, {0x80, 0x04}},  // 512: one QPL-240, no bypass
      {6, {0xB0, 0x01}},  // 176
  };
  for (const Start& s : starts) {
    SCOPED_TRACE("image " + std::to_string(s.image));
    BuiltinImage img = builtin_image(s.image);
    std::vector<uint8_t> want = {0xF1, 0x19};
    want.insert(want.end(), s.data_size.begin(), s.data_size.end());
    const std::vector<uint8_t> rest = {0x56, 0x01, 0x06, 0x00, 0x07, 0x00, 0x08, 0x00, 0x09, 0x00,
                                       0x02, 0x01, 0x03, 0x01, 0x0B, 0xFF, 0xFF, 0x01, 0x10, 0x01};
    want.insert(want.end(), rest.begin(), rest.end());
    std::vector<uint8_t> got(img.bytes + 11, img.bytes + 11 + want.size());
    EXPECT_EQ(got, want);
  }
}

// Port writes of one TCK clock on heron's layout, which writes on every call.
size_t writes_per_clock(uint16_t operand) {
  test::Harness h;
  h.ctx.board.board_code = 0x18;
  h.ctx.board.io_base = 0x0C00;
  h.ctx.board.gpio_data_port = 0x0C4C;
  set_frequency(h.ctx, operand);
  tck_pulse(h.ctx);
  return h.ports.log.size();
}

// The images' frequency operand, 32767 Hz, is the one that clocks fastest:
// no operand reaches the 900 kHz of the shortest clock, and settings of 0 or
// less clock slower still.
TEST(ImagesProgram, FrequencyOperandClocksFastest) {
  std::map<int16_t, uint16_t> operand_of_setting;
  for (uint32_t f = 0; f <= 0xFFFF; ++f) {
    test::Harness h;
    set_frequency(h.ctx, static_cast<uint16_t>(f));
    operand_of_setting.emplace(h.ctx.interp.tck_frequency_khz, static_cast<uint16_t>(f));
  }
  const size_t chosen = writes_per_clock(32767);
  EXPECT_EQ(chosen, 3u * (1000 / 32 + 2));
  for (const auto& [khz, operand] : operand_of_setting) {
    EXPECT_GE(writes_per_clock(operand), chosen) << khz << " kHz";
  }
}

// TDO stuck low or high: the first compare fails, long before byte 1000,
// and nothing is reported.
TEST(ImagesProgram, SilentChainFailsEarlyOnEveryBoard) {
  for (uint8_t tdo_level : {0x00, 0xFF}) {
    for (const BoardEntry& b : board_table) {
      SCOPED_TRACE(std::string(b.nickname) + (tdo_level ? " TDO high" : " TDO low"));
      test::Harness h;
      h.ports.read8 = [tdo_level](uint16_t) { return tdo_level; };
      h.ctx.board.board_code = b.code;
      h.ctx.run.builtin_mode = true;
      board_bring_up(h.ctx);
      EXPECT_EQ(run_identification(h.ctx), RC_VERIFY_FAIL);
      EXPECT_LT(h.ctx.interp.image_pos, 1000u);
      EXPECT_GT(h.ctx.interp.image_pos, 40u) << "fails at the IDCODE check, not before";
      EXPECT_EQ(h.output().find("PLD ID results"), std::string::npos);
      EXPECT_EQ(h.ctx.id.id_count, 0);
    }
  }
}

}  // namespace
}  // namespace qbx
