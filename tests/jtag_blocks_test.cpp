// A backend that takes the bit loops' accesses in blocks gets the same
// accesses, in the same order, as one that takes them one by one, on every
// layout, at full speed and with a slow TCK; what the scans read, compare
// and keep comes out the same. The null backend's blocks read the values
// its single reads would.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "board/catalogue.h"
#include "jtag/clock.h"
#include "jtag/shift.h"
#include "jtag/tap.h"
#include "platform/null_backend.h"
#include "support/recording_backend.h"

namespace qbx {
namespace {

using Bytes = std::vector<uint8_t>;

// Long enough for several pieces of sampled bits and several blocks, with
// a short last byte.
constexpr uint16_t kBits = 603;
constexpr uint32_t kBytes = (kBits + 7) / 8;

void fill_random(Buffer& b, std::mt19937& rng) {
  b.data = std::make_unique<uint8_t[]>(kBytes);
  b.size = kBytes;
  for (uint32_t i = 0; i < kBytes; ++i) b.data[i] = static_cast<uint8_t>(rng());
}

Bytes bytes_of(const Buffer& b) { return Bytes(b.data.get(), b.data.get() + b.size); }

// Everything a play leaves that the way of making its accesses could change.
struct Played {
  std::vector<std::string> accesses;
  std::vector<ResultCode> results;
  Bytes compared, read_back, captured;
  std::vector<uint8_t> hits;
  uint32_t fingerprint = 0;
  uint16_t shadow = 0, shadow_last = 0;
  size_t blocks = 0, longest_block = 0;
};

Played play(const char* board, int16_t khz, bool blocks) {
  test::RecordingBackend ports;
  ports.blocks = blocks;
  // TDO levels that depend on the order of the reads.
  ports.read8 = [x = 0x2545F491u](uint16_t) mutable {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    return static_cast<uint8_t>(x);
  };
  Platform platform{&ports};
  Context ctx;
  ctx.platform = &platform;
  ctx.board.board_code = *lookup_board_name(board);
  board_bring_up(ctx);
  ctx.interp.tck_frequency_khz = khz;
  std::mt19937 rng(22);
  InterpContext& in = ctx.interp;
  fill_random(in.tdi_buffer, rng);
  fill_random(in.tdo_buffer, rng);
  fill_random(in.mask_buffer, rng);
  fill_random(in.keep_mask_buffer, rng);
  in.link_count = 3;
  in.link_table = std::make_unique<BitLink[]>(3);
  in.link_table[0] = {5, 500, 0};
  in.link_table[1] = {7, 501, 0};
  in.link_table[2] = {9, 602, 0};

  Played p;
  run_clocks(ctx, 5);
  p.results.push_back(tap_move(ctx, TAP_SHIFTDR));
  in.flow_flags = FLOW_CASCADE;
  p.results.push_back(shift_send(ctx, kBits));
  in.flow_flags = 0;
  p.results.push_back(shift_send(ctx, kBits));
  in.data_flags = DATA_HAS_TDI | DATA_HAS_TDO | DATA_HAS_MASK;
  p.results.push_back(shift_compare(ctx, kBits));  // fails: random data
  p.compared = ctx.failure.read;
  std::memset(in.mask_buffer.data.get(), 0, kBytes);  // read mode
  p.results.push_back(shift_compare(ctx, kBits));
  p.read_back = bytes_of(in.tdo_buffer);
  in.data_flags = DATA_HAS_TDI | DATA_HAS_KEEP_MASK;
  p.results.push_back(shift_capture(ctx, kBits));
  p.captured = bytes_of(in.tdo_buffer);
  p.results.push_back(tap_move(ctx, TAP_IDLE));

  p.accesses = ports.lines();
  for (uint16_t i = 0; i < in.link_count; ++i) p.hits.push_back(in.link_table[i].hit);
  p.fingerprint = ctx.id.id_fingerprint;
  p.shadow = ctx.pins.pin_shadow;
  p.shadow_last = ctx.pins.pin_shadow_last;
  p.blocks = ports.block_count;
  p.longest_block = ports.longest_block;
  return p;
}

TEST(PortBlocks, MakeTheAccessesAndResultsOfSingleAccesses) {
  for (const char* board : {"heron", "finch", "kestrel", "robin"}) {
    for (int16_t khz : {1000, 100}) {  // full speed, then phases held
      const std::string what = std::string(board) + " at " + std::to_string(khz) + " kHz";
      const Played one = play(board, khz, false);
      const Played blocked = play(board, khz, true);
      EXPECT_EQ(blocked.accesses, one.accesses) << what;
      EXPECT_EQ(blocked.results, one.results) << what;
      EXPECT_EQ(blocked.compared, one.compared) << what;
      EXPECT_EQ(blocked.read_back, one.read_back) << what;
      EXPECT_EQ(blocked.captured, one.captured) << what;
      EXPECT_EQ(blocked.hits, one.hits) << what;
      EXPECT_EQ(blocked.fingerprint, one.fingerprint) << what;
      EXPECT_EQ(blocked.shadow, one.shadow) << what;
      EXPECT_EQ(blocked.shadow_last, one.shadow_last) << what;
      EXPECT_EQ(one.results[3], RC_VERIFY_FAIL) << what;
      EXPECT_EQ(one.blocks, 0u) << what;
      EXPECT_GT(blocked.longest_block, 1u) << what;
    }
  }
}

TEST(PortBlocks, NullBackendReadsTheValuesOfItsSingleReads) {
  NullBackend single(7), blocked(7);
  const PortOp ops[] = {PortOp::write(0x10, 1), PortOp::read(0x11), PortOp::write(0x10, 0),
                        PortOp::read(0x11),     PortOp::read(0x11), PortOp::write(0x10, 5)};
  uint8_t reads[3] = {};
  blocked.run_block(ops, 6, reads);
  for (uint8_t r : reads) EXPECT_EQ(r, single.in8(0x11));
  EXPECT_EQ(blocked.in8(0x11), single.in8(0x11));
}

}  // namespace
}  // namespace qbx
