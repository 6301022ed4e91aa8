// Loops and repeats: counts, failing and passing iterations and attempts,
// USERCODE matches, nesting, per-iteration data through the escape and
// shift steps, and the programs that cannot be played.
#include <gtest/gtest.h>

#include <string>

#include "interp_fixture.h"
#include "platform/interrupt.h"

namespace qbx {
namespace {

using test::Bytes;
using test::InterpBench;

// Printed once for each nested run, that is for every loop iteration and every repeat attempt,
// which lets the tests count runs from the output.
const std::string kNested = "Compression flag not checked...\n";

std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One program with its expected traces. nested_runs adds loop iterations and repeat attempts
// together: a loop of 2 around a repeat that passes at once gives 2 + 2 = 4.
struct LoopRow {
  const char* what;
  Bytes program;
  ResultCode rc;
  int nested_runs;       // "Compression flag not checked" lines
  uint16_t loop_index;
  uint32_t consumed;
};

TEST(InterpLoops, LoopsAndRepeats) {
  // A loop body must end in 0x59, and that is checked before the first iteration, even for a count
  // of 0. A repeat body is not checked ahead: without its end each attempt runs and fails, so 5
  // attempts give 5 nested runs. A loop stops at its first failing iteration, a repeat at its
  // first passing attempt.
  const LoopRow rows[] = {
      {"loop of 3", {0xF2, 0x32, 0x60, 0x01, 0x33, 0x03, 0x59, 0x7F}, RC_PASS, 3, 3, 8},
      {"loop of 0 consumes its body", {0xF2, 0x32, 0x60, 0x02, 0x33, 0x00, 0x61, 0x59, 0x7F}, RC_PASS, 0, 0, 9},
      {"loop body without end", {0xF2, 0x32, 0x60, 0x02, 0x33, 0x01, 0x61, 0x7F, 0x7F}, RC_FILE_ERROR, 0, 0, 8},
      {"loop of 0 still checks its body", {0xF2, 0x32, 0x60, 0x01, 0x33, 0x00, 0x7F}, RC_FILE_ERROR, 0, 0, 7},
      {"empty loop body", {0xF2, 0x32, 0x60, 0x00, 0x33, 0x01, 0x7F}, RC_FILE_ERROR, 0, 0, 6},
      {"end of program inside a body ends only the body",
       {0xF2, 0x32, 0x60, 0x02, 0x33, 0x02, 0x7F, 0x59, 0x7F}, RC_PASS, 2, 2, 9},
      {"several loops after one size", {0xF2, 0x32, 0x60, 0x01, 0x33, 0x01, 0x59, 0x33, 0x02, 0x59, 0x7F},
       RC_PASS, 3, 2, 11},
      {"second of three iterations fails",
       {0xF2, 0x19, 0x08, 0x32, 0x60, 0x06, 0x33, 0x03, 0x12, 0x08, 0x14, 0x55, 0x70, 0x59, 0x00, 0xFF, 0x00, 0x7F},
       RC_VERIFY_FAIL, 2, 2, 16},
      {"USERCODE match does not end the loop; the last one ends the play",
       {0xF2, 0x19, 0x08, 0x32, 0x60, 0x07, 0x33, 0x02, 0x61, 0x12, 0x08, 0x14, 0x00, 0x70, 0x59, 0x00},
       RC_USERCODE_MATCH, 2, 2, 15},
      {"loop without a size in this play", {0xF2, 0x33, 0x01, 0x59, 0x7F}, RC_FILE_ERROR, 0, 0, 2},
      {"loop inside a loop", {0xF2, 0x32, 0x60, 0x03, 0x33, 0x01, 0x33, 0x01, 0x59, 0x7F}, RC_FILE_ERROR, 1, 1, 9},
      {"loop size inside a loop", {0xF2, 0x32, 0x60, 0x04, 0x33, 0x01, 0x32, 0x60, 0x01, 0x59, 0x7F},
       RC_FILE_ERROR, 1, 1, 10},
      {"repeat of 0", {0xF2, 0x66, 0x00, 0x02, 0x00, 0x00, 0x7F}, RC_PASS, 0, 0, 7},
      {"repeat body without an end fails every attempt", {0xF2, 0x66, 0x05, 0x02, 0x1B, 0x01, 0x7F}, RC_FILE_ERROR, 5, 0, 6},
      {"repeat body with its end", {0xF2, 0x66, 0x05, 0x03, 0x1B, 0x01, 0x59, 0x7F}, RC_PASS, 1, 0, 8},
      {"repeat whose attempts all run off the body", {0xF2, 0x66, 0x02, 0x01, 0x61, 0x7F}, RC_FILE_ERROR, 2, 0, 5},
      {"repeat ended by a USERCODE match",
       {0xF2, 0x19, 0x08, 0x66, 0x03, 0x07, 0x61, 0x12, 0x08, 0x14, 0x00, 0x70, 0x59, 0x00},
       RC_USERCODE_MATCH, 1, 0, 13},
      {"repeat inside a repeat", {0xF2, 0x66, 0x01, 0x05, 0x66, 0x01, 0x01, 0x59, 0x59, 0x7F}, RC_FILE_ERROR, 1, 0, 9},
      {"repeat inside a loop body",
       {0xF2, 0x32, 0x60, 0x07, 0x33, 0x02, 0x66, 0x01, 0x03, 0x1B, 0x01, 0x59, 0x59, 0x7F}, RC_PASS, 4, 2, 14},
      {"loop inside a repeat body",
       {0xF2, 0x66, 0x01, 0x07, 0x32, 0x60, 0x01, 0x33, 0x02, 0x59, 0x59, 0x7F}, RC_PASS, 3, 2, 12},
      {"loop inside a repeat inside a loop",
       {0xF2, 0x32, 0x60, 0x07, 0x33, 0x01, 0x66, 0x01, 0x03, 0x33, 0x01, 0x59, 0x59, 0x7F},
       RC_FILE_ERROR, 2, 1, 13},
  };
  for (const LoopRow& r : rows) {
    InterpBench b;
    EXPECT_EQ(b.play(r.program), r.rc) << r.what;
    const std::string out = b.output();
    std::string others = out;
    // Removes each nested-run line and leaves other messages alone, so the loss in length divided
    // by the line's length is the number of runs.
    for (size_t at; (at = others.find(kNested)) != std::string::npos;) others.erase(at, kNested.size());
    EXPECT_EQ(out.size() - others.size(), kNested.size() * r.nested_runs) << r.what;
    // The index counts from 1 and stays at the iteration that ended the loop: 2 when the second of
    // three fails, 0 when no iteration began.
    EXPECT_EQ(b.ctx.interp.loop_index, r.loop_index) << r.what;
    // Includes the data that iterations take from behind the loop. The failing loop of three reads
    // 8 bytes up to its count, 6 of body and one data byte for each of two iterations, 16 in all.
    EXPECT_EQ(b.ctx.interp.image_pos, r.consumed) << r.what;
    EXPECT_EQ(b.ctx.interp.data_flags & (DATA_FROM_LOOP | DATA_FROM_REPEAT), 0) << r.what;
    EXPECT_FALSE(b.ctx.interp.loop_running) << r.what;
    EXPECT_FALSE(b.ctx.interp.repeat_running) << r.what;
  }
}

TEST(InterpLoops, BodiesKeepTheCompressionSetting) {
  InterpBench b;
  EXPECT_EQ(b.play({0xF1, 0x32, 0x60, 0x01, 0x33, 0x03, 0x59, 0x7F}), RC_PASS);
  // An exact comparison: apart from the three nested-run lines nothing may be printed.
  EXPECT_EQ(b.output(), times(kNested, 3));
  EXPECT_TRUE(b.ctx.interp.data_flags & DATA_COMPRESSED);
}

TEST(InterpLoops, LoopBufferDoesNotOutliveThePlay) {
  InterpBench b;
  EXPECT_EQ(b.play({0xF2, 0x32, 0x60, 0x01, 0x33, 0x01, 0x59, 0x7F}), RC_PASS);
  // Freeing drops the loop buffer, so the next program has to declare a size with 0x32 before it
  // can use 0x33.
  free_buffers(b.ctx);
  EXPECT_EQ(b.play({0xF2, 0x33, 0x01, 0x59, 0x7F}), RC_FILE_ERROR);
}

TEST(InterpLoops, RepeatRetriesUntilTheChainAnswers) {
  InterpBench b;
  b.use_pins();
  // Eight low samples fail the first attempt's compare with 0xFF and eight high ones pass the
  // second. The list is installed after use_pins so that bring-up cannot use up any of it.
  std::vector<uint8_t> chain(8, 0);
  chain.insert(chain.end(), 8, 1);
  b.chain_outputs(chain);
  EXPECT_EQ(b.play({0xF2, 0x19, 0x08, 0x66, 0x05, 0x06, 0x12, 0x08, 0x14, 0xFF, 0x70, 0x59, 0x7F}), RC_PASS);
  // Two attempts of 8 bits each: the other three of the five allowed are not made once one passes.
  EXPECT_EQ(b.samples(), 16u);
  EXPECT_EQ(b.output(), times(kNested, 2));
}

// The per-iteration TDI data of a loop of DR scans of 16 bits, each scan
// entering from Pause-DR (the first from Test-Logic-Reset).
std::string loop_tdi(const std::vector<Bytes>& data) {
  std::string s;
  for (size_t k = 0; k < data.size(); ++k) {
    // From Test-Logic-Reset it takes seven clocks to reach Shift-DR by way of Pause-DR; from
    // Pause-DR, where the previous scan ended, it takes two. TDI is low on all of them.
    s += k == 0 ? "0000000" : "00";
    std::string bits;
    // Bits leave highest first, byte 0 before byte 1: i = 0 is bit 7 of byte 0 and i = 15 is bit 0
    // of byte 1.
    for (int i = 0; i < 16; ++i) bits += ((data[k][i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
    // The last bit appears twice because TDI holds its level during the extra clock from Exit1-DR
    // to Pause-DR. Starting from a string makes each + append a character instead of adding two
    // char values.
    s += bits.substr(0, 15) + bits[15] + bits[15];
  }
  return s;
}

// A loop program and the 16 data bits each iteration should shift out, after its shift step has
// been applied.
struct StepRow {
  const char* what;
  Bytes program;
  std::vector<Bytes> scans;
};

TEST(InterpLoops, EscapedDataMovedByTheIterationsShiftStep) {
  // Iteration k moves its data by (k - 1) * step over the whole field. Right by 3, 0x8000 goes out
  // as 0x8000, 0x1000 and 0x0200; left by 5, 0x0004 becomes 0x0080 and then 0x1000, crossing into
  // the first byte.
  const StepRow rows[] = {
      {"left step 1, uncompressed, escape in place of the first data byte",
       {0xF2, 0x19, 0x10, 0x32, 0x60, 0x08, 0x33, 0x03, 0x23, 0x01, 0x12, 0x10, 0x13, 0x55, 0x70, 0x59,
        0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x7F},
       {{0x00, 0x01}, {0x00, 0x02}, {0x00, 0x04}}},
      {"right step 3, compressed, escape in place of the type byte",
       {0xF1, 0x19, 0x10, 0x32, 0x60, 0x08, 0x33, 0x03, 0x24, 0x03, 0x12, 0x10, 0x13, 0x55, 0x70, 0x59,
        0x00, 0x80, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 0x00, 0x7F},
       {{0x80, 0x00}, {0x10, 0x00}, {0x02, 0x00}}},
      {"left step 5 carrying across the byte boundary",
       {0xF2, 0x19, 0x10, 0x32, 0x60, 0x09, 0x33, 0x03, 0x23, 0x05, 0x12, 0x10, 0x13, 0x00, 0x55, 0x70, 0x59,
        0x04, 0x04, 0x04, 0x7F},
       {{0x00, 0x04}, {0x00, 0x80}, {0x10, 0x00}}},
  };
  for (const StepRow& r : rows) {
    InterpBench b;
    b.use_pins();
    EXPECT_EQ(b.play(r.program), RC_PASS) << r.what;
    EXPECT_EQ(b.edges().tdi, loop_tdi(r.scans)) << r.what;
    // The whole image is used up only if every iteration took its own data from behind the body.
    EXPECT_EQ(b.ctx.interp.image_pos, r.program.size()) << r.what;
    EXPECT_EQ(b.ctx.interp.flow_flags & (FLOW_SHIFT_LEFT | FLOW_SHIFT_RIGHT), 0) << r.what;
  }
}

TEST(InterpLoops, InterruptInsideABodyStopsAtItsNextInstruction) {
  InterpBench b;
  b.use_pins();
  // The interrupt arrives while the first iteration's compare reads TDO.
  b.ports.read8 = [](uint16_t) -> uint8_t {
    // Set again by each later sample, which changes nothing. The scan still finishes its 8 bits,
    // since the flag is looked at between instructions and not between bits.
    set_interrupt_requested(true);
    return 0;
  };
  const ResultCode rc = b.play({0xF2, 0x19, 0x08, 0x32, 0x60, 0x06, 0x33, 0x03, 0x12, 0x08, 0x14, 0x00, 0x70,
                                0x59, 0x7F});
  set_interrupt_requested(false);
  // The samples read 0 and the expected byte is 0x00, so the compare itself passes; the error
  // comes from the interrupt alone.
  EXPECT_EQ(rc, RC_FILE_ERROR);
  EXPECT_EQ(b.ctx.interp.loop_index, 1);
  EXPECT_EQ(b.samples(), 8u);
  EXPECT_EQ(b.ctx.interp.data_flags & DATA_FROM_LOOP, 0);
}

}  // namespace
}  // namespace qbx

namespace qbx {
namespace {

// An interrupt during a repeat's attempt ends the repeat there: no further
// attempts (each would print its nested-run line and fail at once).
TEST(InterpLoops, InterruptInsideARepeatStopsItsAttempts) {
  InterpBench b;
  b.use_pins();
  // Installed after use_pins, so that a read during bring-up cannot raise the interrupt before the
  // program starts.
  b.ports.read8 = [](uint16_t) -> uint8_t {
    set_interrupt_requested(true);
    return 0;
  };
  const ResultCode rc =
      b.play({0xF2, 0x19, 0x08, 0x66, 0x05, 0x06, 0x12, 0x08, 0x14, 0xFF, 0x70, 0x59, 0x7F});
  set_interrupt_requested(false);
  EXPECT_EQ(rc, RC_FILE_ERROR);
  // The compare with 0xFF fails here, which would normally lead to another attempt. A single line
  // shows that the interrupt takes precedence over the four attempts left.
  EXPECT_EQ(b.output(), kNested);
  EXPECT_EQ(b.samples(), 8u);
  EXPECT_EQ(b.ctx.interp.data_flags & DATA_FROM_REPEAT, 0);
  EXPECT_FALSE(b.ctx.interp.repeat_running);
}

}  // namespace
}  // namespace qbx
