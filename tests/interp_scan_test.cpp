// Scans at pin level on board 0x18: entry and exit moves, headers and
// trailers, cascades, compare retries, TDO reuse and read-modify-write; and
// the moves of TDI data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "interp/buffers.h"
#include "interp/scan.h"
#include "interp_fixture.h"

namespace qbx {
namespace {

using test::Bytes;
using test::InterpBench;

// tms and tdi hold one character per rising TCK edge, so both strings of a row have the same
// length. The literals are split by phase: entry move, step into the shift state, header, data,
// trailer, exit.
struct PinRow {
  const char* what;
  Bytes program;
  ResultCode rc;
  std::string tms, tdi;  // per rising TCK edge
  TapState state_after;
};

// Data goes out from the top bit of each byte. In the first row the header 0xA0 gives 101, the
// data 0xA5 gives 1010010 and 1, and the trailer 0x40 gives 0 and 1. The last bit of the scan is
// clocked with TMS 1, which leaves the shift state, and TDI holds that bit through the rest of the
// exit: "10" against "11". When a trailer follows, the last data bit keeps TMS 0 instead.
TEST(InterpScanPins, WholeProgramsClockTheExpectedLines) {
  const PinRow rows[] = {
      {"IR scan, header 3, trailer 2, from Idle",
       {0xF2, 0x19, 0x20, 0x06, 0x03, 0x13, 0xA0, 0x70, 0x07, 0x02, 0x13, 0x40, 0x70, 0x10, 0x01,
        0x11, 0x08, 0x13, 0xA5, 0x70, 0x7F},
       RC_PASS,
       "0" "11010" "10" "000" "0000000" "0" "0" "10",
       "0" "00000" "00" "101" "1010010" "1" "0" "11",
       TAP_IRPAUSE},
      {"DR scan through header, data and trailer, ending in Idle",
       {0xF2, 0x19, 0x20, 0x08, 0x02, 0x13, 0xC0, 0x70, 0x09, 0x03, 0x13, 0x20, 0x70, 0x02, 0x01,
        0x12, 0x04, 0x13, 0x90, 0x70, 0x7F},
       RC_PASS,
       "01010" "10" "00" "000" "0" "00" "110",
       "00000" "00" "11" "100" "1" "00" "111",
       TAP_IDLE},
      {"IR headers do not touch DR scans",
       {0xF2, 0x19, 0x20, 0x06, 0x03, 0x13, 0xA0, 0x70, 0x16, 0x02, 0x13, 0x40, 0x70, 0x7F},
       RC_PASS, "01010" "10" "0" "10", "00000" "00" "0" "11", TAP_DRPAUSE},
      {"two cascaded IR scans from Pause-IR",
       {0xF2, 0x19, 0x20, 0x10, 0x02, 0x30, 0x02, 0x11, 0x04, 0x13, 0xA0, 0x70, 0x11, 0x03, 0x13,
        0x60, 0x70, 0x7F},
       RC_PASS, "011010" "10" "0000" "000", "000000" "00" "1010" "011", TAP_SHIFTIR},
      {"cascaded DR scan from Pause-DR shifts the DR header",
       {0xF2, 0x19, 0x20, 0x08, 0x02, 0x13, 0xC0, 0x70, 0x10, 0x03, 0x30, 0x02, 0x12, 0x02, 0x13,
        0x40, 0x70, 0x7F},
       RC_PASS, "01010" "10" "00" "00", "00000" "00" "11" "01", TAP_SHIFTDR},
      {"cascaded DR scan from Pause-IR shifts no header",
       {0xF2, 0x19, 0x20, 0x08, 0x02, 0x13, 0xC0, 0x70, 0x10, 0x02, 0x30, 0x02, 0x12, 0x02, 0x13,
        0x40, 0x70, 0x7F},
       RC_PASS, "011010" "11100" "00", "000000" "00000" "01", TAP_SHIFTDR},
      {"DR scan in Shift-DR enters no pause and shifts no header",
       {0xF2, 0x19, 0x20, 0x08, 0x02, 0x13, 0xC0, 0x70, 0x10, 0x03, 0x30, 0x02, 0x12, 0x02, 0x13,
        0x40, 0x70, 0x31, 0x02, 0x12, 0x02, 0x13, 0x80, 0x70, 0x7F},
       RC_PASS, "01010" "10" "00" "00" "0" "10", "00000" "00" "11" "01" "1" "00", TAP_DRPAUSE},
      {"empty field list shifts what tdi_buffer holds",
       {0xF2, 0x19, 0x20, 0x12, 0x04, 0x13, 0x50, 0x70, 0x12, 0x04, 0x70, 0x7F},
       RC_PASS, "01010" "10" "000" "10" "10" "000" "10", "00000" "00" "010" "11" "00" "010" "11",
       TAP_DRPAUSE},
      {"read-modify-write with a bit link",
       {0xF2, 0x19, 0x08, 0x71, 0x01, 0x05, 0x01, 0x02, 0x01, 0x12, 0x08, 0x13, 0xA0, 0x62, 0xC0,
        0x70, 0x7F},
       RC_PASS, "01010" "10" "0000000" "10" "10" "0000000" "110",
       "00000" "00" "1010000" "00" "00" "1111001" "111", TAP_IDLE},
      {"read-modify-write without links",
       {0xF2, 0x19, 0x08, 0x02, 0x01, 0x12, 0x08, 0x13, 0xA0, 0x62, 0xC0, 0x70, 0x7F},
       RC_PASS, "01010" "10" "0000000" "10" "10" "0000000" "110",
       "00000" "00" "1010000" "00" "00" "1011001" "111", TAP_IDLE},
      {"field list error leaves the chain in the shift state",
       {0xF2, 0x19, 0x20, 0x12, 0x04, 0x13, 0x50, 0x00}, RC_FILE_ERROR, "01010" "10", "00000" "00",
       TAP_SHIFTDR},
  };
  for (const PinRow& r : rows) {
    // A new bench for each row, so TAP state, headers and links of one program cannot leak into
    // the next.
    InterpBench b;
    b.use_pins();
    // The chain answers 0,0,1,1,0,0,1,1 to the first samples.
    b.chain_outputs({0, 0, 1, 1, 0, 0, 1, 1});
    // The checks below also run when the program ends in an error: the last row expects
    // RC_FILE_ERROR, yet its entry edges and the Shift-DR state still have to match.
    EXPECT_EQ(b.play(r.program), r.rc) << r.what;
    const auto e = b.edges();
    EXPECT_EQ(e.tms, r.tms) << r.what;
    EXPECT_EQ(e.tdi, r.tdi) << r.what;
    EXPECT_EQ(b.ctx.interp.tap_current_state, r.state_after) << r.what;
  }
}

// The first shift sends 0xA0 and reads back 0x33. Mask 0xC0 keeps the top two bits of the TDI data
// (10) and takes the other six from TDO (110011), which makes 0xB3; the bit link then turns the
// second bit into 1, giving 0xF3.
TEST(InterpScanPins, ReadModifyWriteLeavesTheMergedBitsInBothBuffers) {
  InterpBench b;
  b.use_pins();
  b.chain_outputs({0, 0, 1, 1, 0, 0, 1, 1});
  ASSERT_EQ(b.play({0xF2, 0x19, 0x08, 0x71, 0x01, 0x05, 0x01, 0x12, 0x08, 0x13, 0xA0, 0x62, 0xC0, 0x14,
                    0xAA, 0x70, 0x7F}),
            RC_PASS);
  EXPECT_EQ(b.ctx.interp.tdi_buffer.data[0], 0xF3);
  EXPECT_EQ(b.ctx.interp.tdo_buffer.data[0], 0xF3);
  // Both flags must be gone after the scan, or a later scan without such fields would still act on
  // them.
  EXPECT_EQ(b.ctx.interp.data_flags & (DATA_HAS_TDO | DATA_HAS_KEEP_MASK), 0);
  // Eight samples for two 8-bit shifts: the chain is read during the first and not while the
  // merged data is written back.
  EXPECT_EQ(b.samples(), 8u);  // the TDO field is not compared
}

// chain lists the TDO bits in sampling order. samples counts bits read, so dividing it by 8 gives
// the number of compares.
struct RetryRow {
  const char* what;
  uint8_t mode;
  std::vector<uint8_t> chain;
  ResultCode rc;
  size_t samples, waits;
};

// The expected data is 0xFF, so a compare passes when all eight bits read 1. A wait follows each
// failed retry but not the failed first compare: a match on retry 1 needs no wait, a match on
// retry 30 comes after 29, and no match at all gives 30.
TEST(InterpScanPins, CompareRetriesInMode3) {
  std::vector<uint8_t> late_match(8, 0);
  late_match.insert(late_match.end(), 8, 1);
  // 30 groups of zeros fail the first compare and retries 1 to 29; the ones are then read by retry
  // 30, the last one allowed.
  std::vector<uint8_t> last_match(8 * 30, 0);
  last_match.insert(last_match.end(), 8, 1);
  const RetryRow rows[] = {
      {"mode 1 fails once", 1, {}, RC_VERIFY_FAIL, 8, 0},
      {"mode 2 fails once", 2, {}, RC_VERIFY_FAIL, 8, 0},
      {"mode 3 never matching: 1 + 30 compares, 30 waits", 3, {}, RC_VERIFY_FAIL, 8 * 31, 30},
      {"mode 3 matching on the first retry", 3, late_match, RC_PASS, 16, 0},
      {"mode 3 matching on the last retry", 3, last_match, RC_PASS, 8 * 31, 29},
  };
  for (const RetryRow& r : rows) {
    InterpBench b;
    b.use_pins();
    b.chain_outputs(r.chain);
    EXPECT_EQ(b.play({0xF2, 0x19, 0x08, 0x56, r.mode, 0x02, 0x01, 0x12, 0x08, 0x14, 0xFF, 0x70, 0x7F}), r.rc)
        << r.what;
    EXPECT_EQ(b.samples(), r.samples) << r.what;
    EXPECT_EQ(b.waits(), r.waits) << r.what;
    // The program asks for Idle as the DR end state, and the chain has to get there after a failed
    // compare as well as after a match.
    EXPECT_EQ(b.ctx.interp.tap_current_state, TAP_IDLE) << r.what;
  }
}

TEST(InterpScanPins, RetryRecoveryGoesThroughIdleWithAOneMillisecondWait) {
  InterpBench b;
  b.use_pins();
  // Two failing groups and a matching one: the first compare and retry 1 fail, so exactly one
  // recovery runs before retry 2 passes.
  std::vector<uint8_t> chain(8, 0);
  chain.insert(chain.end(), 8, 0);
  chain.insert(chain.end(), 8, 1);
  b.chain_outputs(chain);
  ASSERT_EQ(b.play({0xF2, 0x19, 0x08, 0x56, 0x03, 0x12, 0x08, 0x14, 0xFF, 0x70, 0x7F}), RC_PASS);
  // Each 8-bit compare shows only seven TMS zeros, because the eighth bit is sampled without a
  // further edge in the shift state. That is why retry 1 can follow the first compare with no TMS
  // 1 in between.
  const auto e = b.edges();
  // entry, compare, retry 1 in place, recovery (Pause-DR end state, then
  // Idle), retry 2 from Idle without a move, exit from Idle to Pause-DR.
  EXPECT_EQ(e.tms, "01010" "10" "0000000" "0000000" "10" "110" "0000000" "1010");
  const auto lines = b.ports.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "D 1"), 1);
}

struct ReuseRow {
  std::vector<uint8_t> chain;
  ResultCode rc;
};

// The first scan sends 0x3C and the second sends 0x00, so the two possible references differ. Only
// a chain answering 00111100 passes; one wrong last bit (0x3D) or the inverse (0xC3) fails.
TEST(InterpScanPins, TdoReuseComparesWithThePreviousDrScansData) {
  const ReuseRow rows[] = {
      {{0, 0, 1, 1, 1, 1, 0, 0}, RC_PASS},
      {{0, 0, 1, 1, 1, 1, 0, 1}, RC_VERIFY_FAIL},
      {{1, 1, 0, 0, 0, 0, 1, 1}, RC_VERIFY_FAIL},
  };
  for (const ReuseRow& r : rows) {
    InterpBench b;
    b.use_pins();
    b.chain_outputs(r.chain);
    EXPECT_EQ(b.play({0xF2, 0x19, 0x08, 0x12, 0x08, 0x13, 0x3C, 0x70, 0x12, 0x08, 0x13, 0x00, 0x18, 0x70, 0x7F}),
              r.rc);
    // The first scan has nothing to compare and reads no TDO, so the chain's first answer bit
    // belongs to the second scan.
    EXPECT_EQ(b.samples(), 8u);
  }
}

TEST(InterpScan, IrScanKeepsTdoBufferAndDrScanCopiesTdi) {
  InterpBench b;
  ASSERT_EQ(b.play({0xF2, 0x19, 0x10, 0x12, 0x10, 0x13, 0x12, 0x34, 0x70, 0x11, 0x10, 0x13, 0x56, 0x78,
                    0x70, 0x7F}),
            RC_PASS);
  InterpContext& in = b.ctx.interp;
  EXPECT_EQ(in.tdo_buffer.data[0], 0x12);
  EXPECT_EQ(in.tdo_buffer.data[1], 0x34);
  // Shows that the IR scan did replace the TDI data, so 0x12 0x34 in tdo_buffer can only be left
  // from the DR scan.
  EXPECT_EQ(in.tdi_buffer.data[0], 0x56);
  // 16 bits: the copy is 16 / 8 + 1 bytes, one past the data.
  EXPECT_EQ(in.tdo_buffer.data[2], in.tdi_buffer.data[2]);
}

struct MoveRow {
  Bytes data;
  TdiMove direction;
  uint16_t count;
  Bytes out;
};

// Bit 0 is the top bit of byte 0. In the first row 0x40 in byte 1 is bit 9; moved 3 toward the
// first bit it becomes bit 6, which is 0x02 in byte 0. Bits pushed over either end are lost and
// zeros come in, so a count of the data's length or more, up to 0xFFFF, clears everything.
TEST(InterpScan, TdiMovesCarryBitsAcrossBytes) {
  const auto F = TdiMove::TowardFirst;
  const auto L = TdiMove::TowardLast;
  const MoveRow rows[] = {
      {{0x00, 0x40}, F, 3, {0x02, 0x00}},
      {{0x00, 0x01}, F, 15, {0x80, 0x00}},
      {{0x00, 0x01}, F, 16, {0x00, 0x00}},
      {{0x80, 0x00}, F, 1, {0x00, 0x00}},
      {{0xC0, 0x00}, F, 1, {0x80, 0x00}},
      {{0x01, 0x80}, F, 1, {0x01, 0x00}},  // the carry makes byte 0 exactly 0x01
      {{0x00, 0x00, 0x01}, F, 17, {0x02, 0x00, 0x00}},
      {{0x00, 0x00, 0x01}, F, 23, {0x80, 0x00, 0x00}},
      {{0x00, 0x00, 0x01}, F, 0, {0x00, 0x00, 0x01}},
      {{0x02, 0x00}, L, 3, {0x00, 0x40}},
      {{0x80, 0x00}, L, 15, {0x00, 0x01}},
      {{0x80, 0x00}, L, 9, {0x00, 0x40}},
      {{0x00, 0x01}, L, 1, {0x00, 0x00}},
      {{0x03, 0x00}, L, 1, {0x01, 0x00}},
      {{0x01, 0xFF}, L, 1, {0x00, 0x80}},  // the carry makes byte 1 exactly 0x80
      {{0x80, 0x00, 0x00}, L, 17, {0x00, 0x00, 0x40}},
      {{0x80, 0x00, 0x00}, L, 24, {0x00, 0x00, 0x00}},
      {{0xFF, 0xFF}, L, 0xFFFF, {0x00, 0x00}},
      {{0xFF, 0xFF}, F, 0xFFFF, {0x00, 0x00}},
  };
  for (const MoveRow& r : rows) {
    InterpBench b;
    InterpContext& in = b.ctx.interp;
    // Leaves room for the longest row, three bytes, plus the guard byte written behind the data.
    ASSERT_EQ(alloc_field_buffer(in.tdi_buffer, 32), RC_PASS);
    std::memcpy(in.tdi_buffer.data.get(), r.data.data(), r.data.size());
    in.tdi_buffer.data[r.data.size()] = 0x5A;  // beyond the data: untouched
    // The move takes no length argument, so the scan length in the context has to match the row:
    // 16 or 24 bits.
    in.scan_bits = static_cast<uint16_t>(r.data.size() * 8);
    move_tdi_bits(b.ctx, r.direction, r.count);
    const Bytes got(in.tdi_buffer.data.get(), in.tdi_buffer.data.get() + r.data.size());
    EXPECT_EQ(got, r.out) << ::testing::PrintToString(r.data) << " by " << r.count;
    EXPECT_EQ(in.tdi_buffer.data[r.data.size()], 0x5A);
  }
}

// The shift amount is the loop index times the operand, 2 * 3 = 6. The first scan has only a TDO
// field, so the shift stays pending until the second scan loads TDI.
TEST(InterpScan, ShiftFlagsWaitForATdiFieldAndAreConsumedByIt) {
  InterpBench b;
  InterpContext& in = b.ctx.interp;
  in.loop_index = 2;
  ASSERT_EQ(b.play({0xF2, 0x19, 0x10, 0x23, 0x03, 0x12, 0x10, 0x14, 0x00, 0x00, 0x70, 0x12, 0x10, 0x13,
                    0x00, 0x80, 0x70, 0x7F}),
            RC_PASS);
  EXPECT_EQ(in.shift_amount, 6);
  // The flag is cleared once used while the amount stays, so it is the flag that tells whether a
  // shift is pending.
  EXPECT_EQ(in.flow_flags & FLOW_SHIFT_LEFT, 0);
  EXPECT_EQ(in.tdi_buffer.data[0], 0x20);  // bit 8 moved 6 places toward the first bit
  EXPECT_EQ(in.tdi_buffer.data[1], 0x00);
}

}  // namespace
}  // namespace qbx
