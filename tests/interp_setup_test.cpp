// Header and trailer, bit-link, text and skip instructions.
#include <gtest/gtest.h>

#include <string>

#include "interp_fixture.h"

namespace qbx {
namespace {

using test::Bytes;
using test::InterpBench;

// consumed is the final image_pos. It includes the compression byte and also reads past the end,
// so it can exceed the program's size.
struct FixedRow {
  const char* what;
  Bytes program;
  ResultCode rc;
  uint16_t hir, tir, hdr, tdr;
  Bytes header_ir;  // first bytes of header_ir_buffer, when made
  uint32_t consumed;
};

// The byte between count and data is passed over whatever its value: 0x13, 0x99 and 0x00 all
// occur. An error undoes nothing, so count and data read before a bad closing byte stay set. In
// the row with missing data, two data bytes and the closing byte are read past a 4-byte image,
// hence 7.
TEST(InterpSetup, HeaderAndTrailerInstructions) {
  const FixedRow rows[] = {
      {"DR header of 0 bits reads one number", {0xF2, 0x08, 0x00, 0x7F}, RC_PASS, 0, 0, 0, 0, {}, 4},
      {"IR header of 5 bits in a compressed program is plain",
       {0xF1, 0x06, 0x05, 0x99, 0xA8, 0x70, 0x7F}, RC_PASS, 5, 0, 0, 0, {0xA8, 0x00}, 7},
      {"all four", {0xF2, 0x06, 0x01, 0x13, 0x80, 0x70, 0x07, 0x09, 0x13, 0xFF, 0x80, 0x70, 0x08, 0x02, 0x00,
                    0xC0, 0x70, 0x09, 0x03, 0x00, 0xE0, 0x70, 0x7F},
       RC_PASS, 1, 9, 2, 3, {0x80}, 23},
      {"closing byte not 0x70", {0xF2, 0x06, 0x04, 0x13, 0xF0, 0x71, 0x7F}, RC_FILE_ERROR, 4, 0, 0, 0, {0xF0}, 6},
      {"data past the end is 0xFF; the closing byte is missing", {0xF2, 0x06, 0x10, 0x13}, RC_FILE_ERROR, 16, 0, 0,
       0, {0xFF, 0xFF}, 7},
      {"count past the end", {0xF2, 0x07, 0x80}, RC_FILE_ERROR, 0, 0, 0, 0, {}, 4},
  };
  for (const FixedRow& r : rows) {
    InterpBench b;
    InterpContext& in = b.ctx.interp;
    EXPECT_EQ(b.play(r.program), r.rc) << r.what;
    EXPECT_EQ(in.hir_bits, r.hir) << r.what;
    EXPECT_EQ(in.tir_bits, r.tir) << r.what;
    EXPECT_EQ(in.hdr_bits, r.hdr) << r.what;
    EXPECT_EQ(in.tdr_bits, r.tdr) << r.what;
    EXPECT_EQ(in.image_pos, r.consumed) << r.what;
    EXPECT_EQ(in.header_ir_buffer.present(), !r.header_ir.empty()) << r.what;
    // The presence test keeps the loop from reading a missing buffer when the check above has
    // failed without ending the test.
    for (size_t i = 0; i < r.header_ir.size() && in.header_ir_buffer.present(); ++i) {
      EXPECT_EQ(in.header_ir_buffer.data[i], r.header_ir[i]) << r.what << " byte " << i;
    }
    // Header data is read plain even in a compressed program, and the compression flag must be
    // back afterwards for the instructions that follow.
    EXPECT_EQ(in.data_flags & DATA_COMPRESSED, r.program[0] == 0xF1 ? DATA_COMPRESSED : 0) << r.what;
  }
}

// The bit count alone decides whether a header is in use; the buffer may still hold old bits, here
// 0xE0.
TEST(InterpSetup, ZeroCountKeepsTheOldBufferButSwitchesItOff) {
  InterpBench b;
  InterpContext& in = b.ctx.interp;
  ASSERT_EQ(b.play({0xF2, 0x08, 0x03, 0x13, 0xE0, 0x70, 0x08, 0x00, 0x7F}), RC_PASS);
  EXPECT_EQ(in.hdr_bits, 0);
  ASSERT_TRUE(in.header_dr_buffer.present());
  EXPECT_EQ(in.header_dr_buffer.data[0], 0xE0);
  EXPECT_EQ(in.scan_bits, 0);
}

// The six-byte body runs twice. Its data byte 0x55 is replaced on each pass by the next image byte
// behind the body, 0x11 and then 0x22, so the second pass leaves 0x22.
TEST(InterpSetup, HeaderDataInALoopBodyMayEscape) {
  InterpBench b;
  InterpContext& in = b.ctx.interp;
  ASSERT_EQ(b.play({0xF1, 0x32, 0x60, 0x06, 0x33, 0x02, 0x08, 0x08, 0x13, 0x55, 0x70, 0x59, 0x11, 0x22, 0x7F}),
            RC_PASS);
  EXPECT_EQ(in.header_dr_buffer.data[0], 0x22);
  EXPECT_TRUE(in.data_flags & DATA_COMPRESSED);
}

// Overwrites the progress line with spaces, then returns to the start of the line and indents the
// text by three.
const std::string kBlank = "\r" + std::string(59, ' ') + "\r   ";

// The last progress line of an image of n bytes.
std::string progress(int n) { return "\r   Progress: 100%   [    " + std::to_string(n) + "/    " + std::to_string(n) + "]\n"; }

struct TextRow {
  const char* what;
  bool verbose;
  Bytes program;
  std::string out;
  uint32_t consumed;
};

// Texts are counted, not terminated, so a zero byte is printed like any other. A quiet run prints
// nothing but must still consume the text, or its characters would run as opcodes.
TEST(InterpSetup, TextsAndSkips) {
  const TextRow rows[] = {
      // The text switches the progress line on after it, so the end opcode
      // prints one.
      {"verbose, empty text", true, {0xF2, 0x63, 0x00, 0x7F}, kBlank + "\n" + progress(4), 4},
      {"verbose text", true, {0xF2, 0x63, 0x03, 'H', 'i', '!', 0x7F}, kBlank + "Hi!\n" + progress(7), 7},
      {"verbose text with any bytes", true, {0xF2, 0x63, 0x02, 0x00, 0xFF, 0x7F},
       kBlank + std::string("\0\xFF", 2) + "\n" + progress(6), 6},
      {"quiet text", false, {0xF2, 0x63, 0x03, 'H', 'i', '!', 0x7F}, "", 7},
      {"skip passes over opcodes", false, {0xF2, 0x64, 0x03, 0x7F, 0x00, 0x59, 0x7F}, "", 7},
      {"skip of nothing", false, {0xF2, 0x64, 0x00, 0x7F}, "", 4},
  };
  for (const TextRow& r : rows) {
    InterpBench b;
    b.ctx.run.verbose = r.verbose;
    EXPECT_EQ(b.play(r.program), RC_PASS) << r.what;
    EXPECT_EQ(b.output(), r.out) << r.what;
    EXPECT_EQ(b.ctx.interp.image_pos, r.consumed) << r.what;
  }
}

TEST(InterpSetup, VerboseTextSuppressesProgressWhileItPrints) {
  InterpBench b;
  b.ctx.run.verbose = true;
  // Loading and running are separate steps here so that the progress line can be switched on in
  // between.
  b.load({0xF2, 0x63, 0x01, 'x', 0x7F});
  b.ctx.interp.progress_on = true;
  EXPECT_EQ(run_program(b.ctx), RC_PASS);
  auto line = [](int n) { return "\r   Progress: " + std::to_string(n * 100 / 5) + "%   [    " + std::to_string(n) + "/    5]"; };
  // There is no line for position 4, where the text byte is read, but the position still counts:
  // the next line is 5 of 5, at 100%, and ends with a newline.
  EXPECT_EQ(b.output(), line(1) + line(2) + line(3) + kBlank + "x\n" + line(5) + "\n");
  EXPECT_TRUE(b.ctx.interp.progress_on);
}

}  // namespace
}  // namespace qbx
