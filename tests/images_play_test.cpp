// The built-in images as programs: the form every one of them starts with,
// and an early verification failure on a chain that does not answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/identify.h"
#include "board/catalogue.h"
#include "board/builtin_images.h"
#include "jtag/clock.h"
#include "sim/pld_family.h"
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

// A reader of the images' program form, independent of the interpreter:
// which opcodes and field forms occur, and how many read-mode scans of 25 to
// 32 bits (those that store an identifier) there are.
struct FormWalk {
  const uint8_t* b = nullptr;
  uint32_t size = 0;
  uint32_t pos = 11;
  bool ok = true;
  std::set<uint8_t> opcodes, forms;
  int identifier_reads = 0, row_reads = 0;
  uint16_t data_size = 0, longest_scan = 0;

  uint8_t byte() {
    if (pos >= size) ok = false;
    return pos < size ? b[pos++] : 0xFF;
  }
  uint16_t number() {
    uint32_t v = 0;
    for (int shift = 0;; shift += 7) {
      uint8_t x = byte();
      if (shift < 16) v |= uint32_t{x & 0x7Fu} << shift;
      if (!(x & 0x80) || !ok) break;
    }
    return static_cast<uint16_t>(v);
  }
  std::vector<uint8_t> field(uint16_t bits) {
    const size_t n = (bits + 7) / 8;
    std::vector<uint8_t> out;
    uint8_t type = byte();
    forms.insert(type);
    if (type == 0x00) {
      while (out.size() < n && ok) out.push_back(byte());
    } else if (type == 0x01 || type == 0x02) {
      const uint8_t fill = type == 0x01 ? 0x00 : 0xFF;
      while (out.size() < n && ok) {
        uint8_t x = byte();
        out.push_back(x);
        if (x == fill) out.resize(std::min(n, out.size() + number()), fill);
      }
    } else if (type == 0xFF) {
      const uint8_t fill = byte();
      uint32_t bit = 0;
      uint8_t cur = 0;
      auto take = [&] {
        if (bit % 8 == 0) cur = byte();
        return (cur >> (7 - bit++ % 8)) & 1;
      };
      while (out.size() < n && ok) {
        uint8_t x = fill;
        if (take()) {
          x = 0;
          for (int i = 0; i < 8; ++i) x = static_cast<uint8_t>(x << 1 | take());
        }
        out.push_back(x);
      }
    } else {
      ok = false;  // the nibble pattern is not part of the images' form
    }
    return out;
  }
  void scan(uint8_t op) {
    const uint16_t bits = number();
    longest_scan = std::max(longest_scan, bits);
    bool has_tdo = false, mask_zero = false;
    for (uint8_t tag = byte(); tag != 0x70 && ok; tag = byte()) {
      if (tag != 0x13 && tag != 0x14 && tag != 0x15) {
        ok = false;
        break;
      }
      std::vector<uint8_t> data = field(bits);
      if (tag == 0x14) has_tdo = true;
      if (tag == 0x15) mask_zero = std::all_of(data.begin(), data.end(), [](uint8_t x) { return x == 0; });
    }
    if (op != 0x12 || !has_tdo || !mask_zero) return;
    if ((bits + 7) / 8 == 4) {
      ++identifier_reads;
    } else {
      ++row_reads;
    }
  }
  void run() {
    if (byte() != 0xF1) ok = false;
    while (ok) {
      uint8_t op = byte();
      opcodes.insert(op);
      if (op == 0x7F) break;
      switch (op) {
        case 0x02: case 0x03: case 0x10: case 0x56: byte(); break;
        case 0x06: case 0x07: case 0x08: case 0x09: ok = ok && number() == 0; break;
        case 0x19: data_size = number(); break;
        case 0x0B: case 0x1A: case 0x1B: number(); break;
        case 0x11: case 0x12: scan(op); break;
        default: ok = false;
      }
    }
  }
};

TEST(ImagesProgram, UseOnlyTheirFormAndStoreOneIdentifierPerPld) {
  for (const pld::BoardChain& chain : pld::BOARD_CHAINS) {
    SCOPED_TRACE(chain.board);
    BuiltinImage img = builtin_image(chain.image);
    FormWalk w;
    w.b = img.bytes;
    w.size = img.size;
    w.run();
    ASSERT_TRUE(w.ok) << "stopped at byte " << w.pos;
    EXPECT_EQ(w.pos, img.size) << "OP_END_PROGRAM is the last byte";
    EXPECT_EQ(w.identifier_reads, chain.device_count);
    int rows = 0;
    for (int i = 0; i < chain.device_count; ++i) rows += chain.devices[i]->rows;
    EXPECT_EQ(w.row_reads, rows) << "every row of every PLD is read";
    EXPECT_LE(w.longest_scan, w.data_size);
    for (uint8_t op : {0x0B, 0x10, 0x11, 0x12, 0x1A, 0x1B}) EXPECT_TRUE(w.opcodes.count(op)) << int(op);
    for (uint8_t form : {0x00, 0x01, 0xFF}) EXPECT_TRUE(w.forms.count(form)) << int(form);
  }
}

// Port writes of one TCK clock on heron's layout, which writes on every call.
size_t writes_per_clock(uint16_t operand) {
  test::Harness h;
  h.ctx.board.board_code = 0x18;
  h.ctx.board.io_base = 0x0C00;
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
