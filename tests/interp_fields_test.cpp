// Data field decoding: every form, the loop escape, the end of the data and
// fields that do not fit their buffer.
#include <gtest/gtest.h>

#include <cstring>

#include "interp/buffers.h"
#include "interp/fields.h"
#include "interp_fixture.h"

namespace qbx {
namespace {

using test::Bytes;
using test::InterpBench;

Bytes contents(const Buffer& b, size_t n) { return Bytes(b.data.get(), b.data.get() + n); }

struct FieldRow {
  bool compressed;
  Bytes field;
  uint16_t scan_bits;
  ResultCode rc;
  Bytes out;  // first bytes of the buffer afterwards (0xEE = untouched)
  uint32_t consumed;
};

TEST(InterpFields, DecodesEachForm) {
  const FieldRow rows[] = {
      {true, {0x01, 0x00, 0x03, 0xAB}, 40, RC_PASS, {0x00, 0x00, 0x00, 0x00, 0xAB, 0xEE}, 4},
      {true, {0x02, 0xFF, 0x00, 0x12}, 16, RC_PASS, {0xFF, 0x12, 0xEE}, 4},
      {true, {0xFF, 0x00, 0x56, 0x80}, 24, RC_PASS, {0x00, 0x5A, 0x00, 0xEE}, 4},
      {true, {0x04, 0xA5, 0x3C}, 32, RC_PASS, {0xA5, 0x3C, 0xA5, 0x3C, 0xEE}, 3},
      {true, {0x03, 0x12, 0x30}, 24, RC_PASS, {0x12, 0x31, 0x23, 0xEE}, 3},
      {true, {0x04, 0xAB, 0xCD}, 24, RC_PASS, {0xAB, 0xCD, 0x00, 0xEE}, 3},
      {true, {0x00, 0x55, 0x01}, 16, RC_PASS, {0x55, 0x01, 0xEE}, 3},
      // A run count reaching past the field is cut off there.
      {true, {0x01, 0x00, 0x7F, 0x99}, 16, RC_PASS, {0x00, 0x00, 0xEE}, 3},
      // A pattern longer than the field: pattern bytes read, output zero.
      {true, {0x07, 0x11, 0x22, 0x33, 0x44}, 16, RC_PASS, {0x00, 0x00, 0xEE}, 5},
      // A compressed field of no bits still has its type byte.
      {true, {0x00}, 0, RC_PASS, {0xEE}, 1},
      {false, {0x12, 0x34}, 12, RC_PASS, {0x12, 0x34, 0xEE}, 2},
      {false, {}, 0, RC_PASS, {0xEE}, 0},
      // Plain data past the end is 0xFF; compressed data past the end fails.
      {false, {0x12}, 16, RC_PASS, {0x12, 0xFF, 0xEE}, 2},
      {true, {}, 8, RC_FILE_ERROR, {0xEE}, 1},
      {true, {0x00, 0x12}, 16, RC_FILE_ERROR, {0x12}, 3},
      {true, {0x01, 0x00}, 16, RC_FILE_ERROR, {0x00}, 3},
      {true, {0x02, 0xFF, 0xFF}, 24, RC_FILE_ERROR, {0xFF}, 4},
      {true, {0xFF, 0x00}, 8, RC_FILE_ERROR, {0xEE}, 3},
      {true, {0x05, 0x12}, 16, RC_FILE_ERROR, {}, 3},
      {true, {0x02}, 8, RC_FILE_ERROR, {0xEE}, 2},
  };
  for (const FieldRow& r : rows) {
    InterpBench b;
    InterpContext& in = b.ctx.interp;
    b.load(r.field);
    ASSERT_EQ(alloc_field_buffer(in.tdi_buffer, 48), RC_PASS);
    std::memset(in.tdi_buffer.data.get(), 0xEE, in.tdi_buffer.size);
    in.data_flags = r.compressed ? DATA_COMPRESSED : 0;
    in.scan_bits = r.scan_bits;
    const std::string label = ::testing::PrintToString(r.field) + " bits " + std::to_string(r.scan_bits);
    EXPECT_EQ(decode_data_field(b.ctx, in.tdi_buffer), r.rc) << label;
    EXPECT_EQ(contents(in.tdi_buffer, r.out.size()), r.out) << label;
    EXPECT_EQ(in.image_pos, r.consumed) << label;
  }
}

TEST(InterpFields, FieldLargerThanItsBufferIsRefusedBeforeReading) {
  InterpBench b;
  InterpContext& in = b.ctx.interp;
  b.load({0x11, 0x22, 0x33, 0x44});
  ASSERT_EQ(alloc_field_buffer(in.tdi_buffer, 8), RC_PASS);  // 3 bytes
  in.scan_bits = 25;
  EXPECT_EQ(decode_data_field(b.ctx, in.tdi_buffer), RC_FILE_ERROR);
  EXPECT_EQ(in.image_pos, 0u);
  in.scan_bits = 24;  // longer than the buffer was sized for, but it fits
  EXPECT_EQ(decode_data_field(b.ctx, in.tdi_buffer), RC_PASS);
  EXPECT_EQ(contents(in.tdi_buffer, 3), (Bytes{0x11, 0x22, 0x33}));
}

struct EscapeRow {
  bool compressed;
  uint16_t data_flags;  // source flags while the field is read
  Bytes body;           // loop body (or repeat body without DATA_FROM_LOOP)
  Bytes image;          // what encloses the loop
  uint16_t scan_bits;
  Bytes out;
  uint16_t body_pos, image_pos;
};

TEST(InterpFields, LoopEscapeTakesTheRestFromTheEnclosingSource) {
  const EscapeRow rows[] = {
      {false, DATA_FROM_LOOP, {0x11, 0x55, 0x59}, {0x77}, 16, {0x11, 0x77}, 2, 1},
      {false, DATA_FROM_LOOP, {0x55, 0x59}, {0x77, 0x88}, 16, {0x77, 0x88}, 1, 2},
      {true, DATA_FROM_LOOP, {0x55, 0x59}, {0x02, 0xFF, 0x01, 0x00}, 24, {0xFF, 0xFF, 0x00}, 1, 4},
      // Only the first 0x55 escapes; the enclosing source's 0x55 is data.
      {false, DATA_FROM_LOOP, {0x55}, {0x55, 0x66}, 16, {0x55, 0x66}, 1, 2},
      // Compressed: 0x55 is an escape only in place of the type byte.
      {true, DATA_FROM_LOOP, {0x00, 0x55, 0x59}, {}, 8, {0x55}, 2, 0},
      // Without a running loop 0x55 is ordinary data.
      {false, DATA_FROM_REPEAT, {0x55, 0x11}, {0x77}, 16, {0x55, 0x11}, 2, 0},
      {false, 0, {}, {0x55, 0x11}, 16, {0x55, 0x11}, 0, 2},
  };
  for (const EscapeRow& r : rows) {
    InterpBench b;
    InterpContext& in = b.ctx.interp;
    b.load(r.image);
    const bool loop = r.data_flags & DATA_FROM_LOOP;
    Buffer& body = loop ? in.loop_buffer : in.repeat_buffer;
    ASSERT_EQ(alloc_buffer(b.ctx, loop ? 0x32 : 0x69, static_cast<uint16_t>(r.body.size())), RC_PASS);
    if (!r.body.empty()) std::memcpy(body.data.get(), r.body.data(), r.body.size());
    (loop ? in.loop_body_len : in.repeat_body_len) = static_cast<uint16_t>(r.body.size());
    ASSERT_EQ(alloc_field_buffer(in.tdi_buffer, 32), RC_PASS);
    in.data_flags = static_cast<uint16_t>(r.data_flags | (r.compressed ? DATA_COMPRESSED : 0));
    in.scan_bits = r.scan_bits;
    const std::string label = ::testing::PrintToString(r.body) + " / " + ::testing::PrintToString(r.image);
    EXPECT_EQ(decode_data_field(b.ctx, in.tdi_buffer), RC_PASS) << label;
    EXPECT_EQ(contents(in.tdi_buffer, r.out.size()), r.out) << label;
    EXPECT_EQ(loop ? in.loop_read_pos : in.repeat_read_pos, r.body_pos) << label;
    EXPECT_EQ(in.image_pos, r.image_pos) << label;
    EXPECT_EQ(in.data_flags & (DATA_FROM_LOOP | DATA_FROM_REPEAT), r.data_flags) << label;
  }
}

}  // namespace
}  // namespace qbx
