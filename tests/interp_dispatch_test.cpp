// The dispatch loop: compression byte, opcode table, end instructions, the
// flag words and modes, interrupts, and malformed programs of every kind.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "interp/program.h"
#include "interp_fixture.h"
#include "platform/interrupt.h"
#include "platform/null_backend.h"

namespace qbx {
namespace {

using test::Bytes;
using test::InterpBench;

// One program with its expected end. The consumed count can be larger than the image, because a
// read past the end still advances the position: the empty image counts 1.
struct ProgramRow {
  const char* what;
  Bytes program;
  ResultCode rc;
  uint32_t consumed;  // image bytes read
};

TEST(InterpDispatch, ProgramsEndWithTheirResult) {
  // Data size 8 gives 3-byte buffers. A 32-bit scan needs 4 bytes and is refused at its field tag,
  // before any data is read (6 bytes consumed), while 16 bits fit. A 24-bit DR scan fits the TDI
  // field, but its TDO copy is refused, and only once 0x70 has closed the list (10 consumed).
  const ProgramRow rows[] = {
      {"compression on, end", {0xF1, 0x7F}, RC_PASS, 2},
      {"compression off, end", {0xF2, 0x7F}, RC_PASS, 2},
      {"bad compression byte", {0x00, 0x7F}, RC_FILE_ERROR, 1},
      {"end of body in the program", {0xF2, 0x59, 0x00}, RC_PASS, 2},
      {"opcode 0x00", {0xF2, 0x00}, RC_FILE_ERROR, 2},
      {"opcode 0x01", {0xF2, 0x01}, RC_FILE_ERROR, 2},
      {"opcode 0x7E", {0xF2, 0x7E}, RC_FILE_ERROR, 2},
      {"opcode 0x80", {0xF2, 0x80}, RC_FILE_ERROR, 2},
      {"real 0xFF byte", {0xF2, 0xFF}, RC_FILE_ERROR, 2},
      {"no end instruction", {0xF2, 0x61}, RC_FILE_ERROR, 3},
      {"empty image", {}, RC_FILE_ERROR, 1},
      {"example program", {0xF2, 0x19, 0x20, 0x11, 0x08, 0x13, 0xA5, 0x70, 0x7F}, RC_PASS, 9},
      {"empty field list", {0xF2, 0x19, 0x08, 0x12, 0x08, 0x70, 0x7F}, RC_PASS, 7},
      {"header of 0 bits has no more operands", {0xF2, 0x06, 0x00, 0x7F}, RC_PASS, 4},
      {"loop size mark wrong", {0xF2, 0x32, 0x61, 0x02}, RC_FILE_ERROR, 3},
      {"compare mode takes any byte", {0xF2, 0x56, 0x7F, 0x7F}, RC_PASS, 4},
      {"move to a state above 5", {0xF2, 0x10, 0x06, 0x7F}, RC_FILE_ERROR, 3},
      {"move to Idle", {0xF2, 0x10, 0x01, 0x7F}, RC_PASS, 4},
      {"end state above 5 fails at the scan's exit",
       {0xF2, 0x02, 0x06, 0x19, 0x08, 0x12, 0x08, 0x70, 0x7F}, RC_FILE_ERROR, 8},
      {"end state above 5 unused under cascade",
       {0xF2, 0x02, 0x06, 0x30, 0x02, 0x19, 0x08, 0x10, 0x03, 0x12, 0x08, 0x70, 0x7F}, RC_PASS, 13},
      {"field tag that is an opcode", {0xF2, 0x19, 0x08, 0x12, 0x08, 0x16, 0x70, 0x7F}, RC_FILE_ERROR, 6},
      {"field tag 0x80", {0xF2, 0x19, 0x08, 0x12, 0x08, 0x80}, RC_FILE_ERROR, 6},
      {"field list runs out", {0xF2, 0x19, 0x08, 0x12, 0x08, 0x13, 0x00}, RC_FILE_ERROR, 8},
      {"scan length runs out", {0xF2, 0x12, 0x80}, RC_FILE_ERROR, 4},
      {"wait, clock, frequency", {0xF2, 0x1A, 0x80, 0x80, 0x02, 0x1B, 0x02, 0x0B, 0xE8, 0x07, 0x7F}, RC_PASS, 11},
      {"USERCODE match ends the program at once",
       {0xF2, 0x19, 0x08, 0x61, 0x12, 0x08, 0x14, 0x00, 0x70, 0x00}, RC_USERCODE_MATCH, 9},
      {"USERCODE mismatch goes on", {0xF2, 0x19, 0x08, 0x61, 0x12, 0x08, 0x14, 0x01, 0x70, 0x7F}, RC_PASS, 10},
      {"compare mismatch", {0xF2, 0x19, 0x08, 0x12, 0x08, 0x14, 0x01, 0x70, 0x7F}, RC_VERIFY_FAIL, 8},
      {"scan longer than its buffer", {0xF2, 0x19, 0x08, 0x12, 0x20, 0x13, 0x01, 0x02, 0x03, 0x04, 0x70, 0x7F}, RC_FILE_ERROR, 6},
      {"scan a little longer that fits", {0xF2, 0x19, 0x08, 0x11, 0x10, 0x13, 0x01, 0x02, 0x70, 0x7F}, RC_PASS, 10},
      {"DR scan a little longer that fits", {0xF2, 0x19, 0x08, 0x12, 0x10, 0x13, 0x01, 0x02, 0x70, 0x7F}, RC_PASS, 10},
      {"DR scan whose TDO copy would not fit", {0xF2, 0x19, 0x08, 0x12, 0x18, 0x13, 0x01, 0x02, 0x03, 0x70, 0x7F}, RC_FILE_ERROR, 10},
      {"scan of 0 bits", {0xF2, 0x19, 0x08, 0x12, 0x00, 0x13, 0x70, 0x7F}, RC_PASS, 8},
  };
  for (const ProgramRow& r : rows) {
    InterpBench b;
    EXPECT_EQ(b.play(r.program), r.rc) << r.what;
    // The position shows where a program stopped, which the result alone cannot: an end state of 6
    // is accepted by its own instruction and fails only when the scan leaves for it, at byte 8.
    EXPECT_EQ(b.ctx.interp.image_pos, r.consumed) << r.what;
  }
}

TEST(InterpDispatch, EveryByteOutsideTheTableIsRefused) {
  // Must match the interpreter's opcode table exactly. The loop below checks both directions, so
  // an opcode added to or dropped from the table fails here until this set follows.
  const std::set<int> opcodes = {0x02, 0x03, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x10, 0x11, 0x12,
                                 0x16, 0x19, 0x1A, 0x1B, 0x23, 0x24, 0x30, 0x31, 0x32, 0x33,
                                 0x56, 0x59, 0x61, 0x63, 0x64, 0x66, 0x71, 0x7F};
  for (int op = 0; op < 256; ++op) {
    EXPECT_EQ(find_op(static_cast<uint8_t>(op)) != nullptr, opcodes.count(op) == 1) << op;
    // Valid opcodes are only looked up, not played, since many of them need operands that this
    // short program does not supply.
    if (opcodes.count(op)) continue;
    InterpBench b;
    EXPECT_EQ(b.play({0xF2, static_cast<uint8_t>(op), 0x7F}), RC_FILE_ERROR) << op;
    // Two bytes read means that the refusal comes at the opcode itself and the 0x7F behind it is
    // never reached.
    EXPECT_EQ(b.ctx.interp.image_pos, 2u) << op;
  }
}

TEST(InterpDispatch, CompressionByteSetsAndClearsTheFlag) {
  InterpBench b;
  // A flag other than compression is set beforehand to show that the first byte of a program
  // changes the compression bit alone.
  b.ctx.interp.data_flags = DATA_HAS_TDI;
  EXPECT_EQ(b.play({0xF1, 0x7F}), RC_PASS);
  EXPECT_EQ(b.ctx.interp.data_flags, DATA_COMPRESSED | DATA_HAS_TDI);
  EXPECT_EQ(b.play({0xF2, 0x7F}), RC_PASS);
  EXPECT_EQ(b.ctx.interp.data_flags, DATA_HAS_TDI);
  EXPECT_EQ(b.output(), "");
}

TEST(InterpDispatch, FlagWordsModesAndSettings) {
  InterpBench b;
  InterpContext& in = b.ctx.interp;
  // Multi-byte operands hold seven bits per byte, lowest first: 0x82 0x04 is 2 + 4 * 128 = 0x202,
  // both flow flags at once, and 0xE8 0x07 is 104 + 7 * 128 = 1000. The 0x0B operand encodes
  // 1,000,000, whose low 16 bits are 16,960; the expected 16 kHz agrees with that divided by 1000.
  EXPECT_EQ(b.play({0xF2, 0x30, 0x82, 0x04, 0x56, 0x03, 0x0B, 0xC0, 0x84, 0x3D, 0x19, 0xE8, 0x07,
                    0x02, 0x01, 0x03, 0x01, 0x7F}),
            RC_PASS);
  EXPECT_EQ(in.flow_flags, FLOW_CASCADE | FLOW_USERCODE_CHECK);
  EXPECT_EQ(in.compare_mode, 3);
  EXPECT_EQ(in.tck_frequency_khz, 16);
  EXPECT_EQ(in.field_alloc_bits, 1000);
  EXPECT_EQ(in.end_dr_state, TAP_IDLE);
  EXPECT_EQ(in.end_ir_state, TAP_IDLE);
  // The next file starts where this one left off.
  EXPECT_EQ(b.play({0xF2, 0x56, 0x00, 0x56, 0x04, 0x31, 0x02, 0x7F}), RC_PASS);
  EXPECT_EQ(in.compare_mode, 3);
  EXPECT_EQ(in.flow_flags, FLOW_USERCODE_CHECK);
  EXPECT_EQ(in.end_dr_state, TAP_IDLE);
  EXPECT_EQ(b.play({0xF2, 0x31, 0xFF, 0xFF, 0x03, 0x56, 0x02, 0x7F}), RC_PASS);
  EXPECT_EQ(in.flow_flags, 0);
  EXPECT_EQ(in.compare_mode, 2);
}

TEST(InterpDispatch, InterruptStopsAtTheNextInstruction) {
  InterpBench b;
  set_interrupt_requested(true);
  const ResultCode rc = b.play({0xF2, 0x7F});
  // The request is a global flag, so it is withdrawn right after the play; left set, it would stop
  // the programs of later tests too.
  set_interrupt_requested(false);
  EXPECT_EQ(rc, RC_FILE_ERROR);
  // The flag is looked at before an opcode is fetched, so even an end instruction is not read.
  EXPECT_EQ(b.ctx.interp.image_pos, 1u);  // compression byte only
}

// A program using every construct, compressed fields included.
const Bytes kFullProgram = {
    0xF1, 0x19, 0x20, 0x56, 0x01, 0x02, 0x01, 0x03, 0x01, 0x1A, 0x80, 0x80, 0x02,
    0x06, 0x02, 0x13, 0xC0, 0x70,                    // IR header 2 bits
    0x09, 0x00,                                      // no DR trailer
    0x10, 0x01,                                      // Idle
    0x11, 0x08, 0x13, 0x00, 0xA5, 0x70,              // IR scan
    0x12, 0x10, 0x13, 0x01, 0x00, 0x01, 0x14, 0x04, 0x12, 0x34, 0x15, 0x00, 0x00, 0x00, 0x70,
    0x71, 0x01, 0x02, 0x03,                          // one bit link
    0x63, 0x02, 'h', 'i',                            // text
    0x64, 0x01, 0x33,                                // skip
    0x32, 0x60, 0x08,                                // loop body of 8 bytes
    0x33, 0x02, 0x24, 0x01, 0x12, 0x08, 0x13, 0x55, 0x70, 0x59, 0x00, 0x80, 0x00, 0x40,
    0x66, 0x02, 0x03, 0x1B, 0x02, 0x59,        // repeat body
    0x7F,
};

TEST(InterpDispatch, FullProgramPassesAndEveryTruncationFails) {
  {
    InterpBench b;
    EXPECT_EQ(b.play(kFullProgram), RC_PASS);
    EXPECT_EQ(b.ctx.interp.image_pos, kFullProgram.size());
    // After a completed loop the index equals its count. Each of the two iterations takes its own
    // compressed field, 0x00 0x80 and then 0x00 0x40, from the bytes behind the loop body, through
    // the 0x55 in the body.
    EXPECT_EQ(b.ctx.interp.loop_index, 2);
  }
  // Starts with the empty image and stops one byte short of the whole, so each cut lacks at least
  // the final 0x7F. Cuts inside a body or a field must still leave the loop and repeat state
  // cleared, or the next play would read from the wrong source.
  for (size_t len = 0; len < kFullProgram.size(); ++len) {
    InterpBench b;
    const Bytes cut(kFullProgram.begin(), kFullProgram.begin() + static_cast<long>(len));
    EXPECT_EQ(b.play(cut), RC_FILE_ERROR) << "cut at " << len;
    EXPECT_FALSE(b.ctx.interp.loop_running);
    EXPECT_FALSE(b.ctx.interp.repeat_running);
    EXPECT_EQ(b.ctx.interp.data_flags & (DATA_FROM_LOOP | DATA_FROM_REPEAT), 0) << "cut at " << len;
  }
}

TEST(InterpDispatch, HugeDeclaredBodiesEndTheProgram) {
  // 0xFD 0xFF 0x03 is 125 + 127 * 128 + 3 * 16384 = 65533, the largest body whose size + 2 fits 16
  // bits. Larger ones are refused right after the number, at byte 6. The body of 65533 is counted
  // in full though the image is short: 8 + 65533 = 65541. Text and skip need no buffer, so 65535
  // is accepted, and the play fails one read later, at 5 + 65535 + 1.
  const ProgramRow rows[] = {
      {"loop body whose size overflows", {0xF2, 0x32, 0x60, 0xFF, 0xFF, 0x03, 0x33, 0x01}, RC_FILE_ERROR, 6},
      {"loop body of 65534", {0xF2, 0x32, 0x60, 0xFE, 0xFF, 0x03, 0x33, 0x01}, RC_FILE_ERROR, 6},
      {"loop body past the end", {0xF2, 0x32, 0x60, 0xFD, 0xFF, 0x03, 0x33, 0x01}, RC_FILE_ERROR, 65541},
      {"repeat body whose size overflows", {0xF2, 0x66, 0x01, 0xFF, 0xFF, 0x03}, RC_FILE_ERROR, 6},
      {"repeat body past the end", {0xF2, 0x66, 0x01, 0xFD, 0xFF, 0x03}, RC_FILE_ERROR, 65539},
      {"text past the end", {0xF2, 0x63, 0xFF, 0xFF, 0x03}, RC_FILE_ERROR, 65541},
      {"skip past the end", {0xF2, 0x64, 0xFF, 0xFF, 0x03}, RC_FILE_ERROR, 65541},
  };
  for (const ProgramRow& r : rows) {
    InterpBench b;
    EXPECT_EQ(b.play(r.program), r.rc) << r.what;
    EXPECT_EQ(b.ctx.interp.image_pos, r.consumed) << r.what;
  }
}

TEST(InterpDispatch, RandomBytesAlwaysEndWithAResultCode) {
  // The fixed seed makes the programs repeat from one test run to the next. The generator is
  // shared by all iterations, so reproducing one of them alone means drawing the numbers of the
  // earlier ones first.
  std::mt19937 rng(20261222);
  for (int run = 0; run < 2000; ++run) {
    InterpBench b;
    NullBackend quiet(static_cast<uint32_t>(run));
    Platform platform{&quiet};
    // The context now points at locals of this iteration, so they have to live until the play and
    // free_buffers are done.
    b.ctx.platform = &platform;
    b.ctx.board.board_code = 0x18;
    b.ctx.board.io_base = 0x0C00;
    Bytes program = {static_cast<uint8_t>(run & 1 ? 0xF1 : 0xF2)};
    const size_t len = 1 + rng() % 80;
    for (size_t i = 0; i < len; ++i) {
      // Lean toward opcodes and small operands so that runs get somewhere.
      const uint32_t pick = rng() % 4;
      // A quarter of the bytes lie below 0x80, a quarter below 0x20 and the remaining half can
      // take any value.
      program.push_back(static_cast<uint8_t>(pick == 0 ? rng() % 0x80 : pick == 1 ? rng() % 0x20 : rng()));
    }
    const ResultCode rc = b.play(program);
    // Checks only that the result lies within the enum, which relies on RC_NO_FILE being its
    // lowest value and RC_USERCODE_MATCH its highest.
    EXPECT_TRUE(rc >= RC_NO_FILE && rc <= RC_USERCODE_MATCH) << run;
    EXPECT_FALSE(b.ctx.interp.loop_running) << run;
    EXPECT_FALSE(b.ctx.interp.repeat_running) << run;
    free_buffers(b.ctx);
  }
}

TEST(InterpDispatch, MutatedProgramsAlwaysEndWithAResultCode) {
  std::mt19937 rng(7);
  for (int run = 0; run < 5000; ++run) {
    InterpBench b;
    NullBackend quiet(static_cast<uint32_t>(run));
    Platform platform{&quiet};
    b.ctx.platform = &platform;
    Bytes program = kFullProgram;
    // Overwrites one to three bytes, possibly the same one twice, and the compression byte is not
    // spared. Since C++17 the right side of an assignment is evaluated first, so each value is
    // drawn before its position; swapping the two would change every program.
    for (uint32_t n = 1 + rng() % 3; n > 0; --n) program[rng() % program.size()] = static_cast<uint8_t>(rng());
    const ResultCode rc = b.play(program);
    EXPECT_TRUE(rc >= RC_NO_FILE && rc <= RC_USERCODE_MATCH) << run;
    EXPECT_EQ(b.ctx.interp.data_flags & (DATA_FROM_LOOP | DATA_FROM_REPEAT), 0) << run;
    free_buffers(b.ctx);
  }
}

}  // namespace
}  // namespace qbx
