// Data buffers: sizes, reuse and reallocation, what free_buffers keeps, and
// data bytes that name a buffer without being a field tag.
#include <gtest/gtest.h>

#include "interp/buffers.h"
#include "interp_fixture.h"

namespace qbx {
namespace {

using test::Bytes;
using test::InterpBench;

// One allocation request and what it leaves behind. The count is in bits for the field, header and
// trailer kinds but in bytes for 0x32 and 0x69; the expected size is 0 where the request is
// refused.
struct SizeRow {
  uint8_t kind;
  uint16_t count;
  ResultCode rc;
  uint32_t bytes;
};

TEST(InterpBuffers, SizesByKind) {
  // Bit counts take count / 8 + 2 bytes: 7 bits give 2, 8 give 3 and 65535 give 8191 + 2 = 8193.
  // Byte counts take count + 2, so 65533 gives 65535, while 65534 would need 65536, one more than
  // 16 bits can hold, and is refused.
  const SizeRow rows[] = {
      {0x14, 0, RC_PASS, 2},      {0x15, 7, RC_PASS, 2},       {0x18, 8, RC_PASS, 3},
      {0x62, 65535, RC_PASS, 8193}, {0x06, 3, RC_PASS, 2},     {0x09, 17, RC_PASS, 4},
      {0x32, 0, RC_PASS, 2},      {0x32, 65533, RC_PASS, 65535}, {0x32, 65534, RC_FILE_ERROR, 0},
      {0x69, 65535, RC_FILE_ERROR, 0}, {0x69, 10, RC_PASS, 12},
  };
  for (const SizeRow& r : rows) {
    InterpBench b;
    InterpContext& in = b.ctx.interp;
    EXPECT_EQ(alloc_buffer(b.ctx, r.kind, r.count), r.rc) << int(r.kind) << " " << r.count;
    // 0x14 and 0x18 share the TDO buffer. The last arm stands for 0x69, so a new kind in the table
    // needs an arm of its own here.
    const Buffer* buf = r.kind == 0x14 || r.kind == 0x18 ? &in.tdo_buffer
                        : r.kind == 0x15                 ? &in.mask_buffer
                        : r.kind == 0x62                 ? &in.keep_mask_buffer
                        : r.kind == 0x06                 ? &in.header_ir_buffer
                        : r.kind == 0x09                 ? &in.trailer_dr_buffer
                        : r.kind == 0x32                 ? &in.loop_buffer
                                                         : &in.repeat_buffer;
    EXPECT_EQ(buf->size, r.bytes) << int(r.kind) << " " << r.count;
    EXPECT_EQ(buf->present(), r.rc == RC_PASS);
    for (uint32_t i = 0; i < buf->size; ++i) ASSERT_EQ(buf->data[i], 0) << "fresh buffers are zero";
  }
}

TEST(InterpBuffers, FieldBuffersAreReusedUntilTheDataSizeChanges) {
  InterpBench b;
  InterpContext& in = b.ctx.interp;
  // 0x13 allocates TDO together with TDI, which is why both can be written without a 0x14 request
  // first.
  ASSERT_EQ(alloc_buffer(b.ctx, 0x13, 16), RC_PASS);
  in.tdi_buffer.data[0] = 0x11;
  in.tdo_buffer.data[0] = 0x22;
  const uint8_t* tdi = in.tdi_buffer.data.get();
  ASSERT_EQ(alloc_buffer(b.ctx, 0x13, 16), RC_PASS);
  // An unchanged pointer and the old bytes show that a repeated request of the same size neither
  // reallocates nor clears.
  EXPECT_EQ(in.tdi_buffer.data.get(), tdi);
  EXPECT_EQ(in.tdi_buffer.data[0], 0x11);
  EXPECT_EQ(in.tdo_buffer.data[0], 0x22);
  ASSERT_EQ(alloc_buffer(b.ctx, 0x14, 16), RC_PASS);
  EXPECT_EQ(in.tdo_buffer.data[0], 0x22);
  // A new size: both TDI and TDO are made afresh.
  ASSERT_EQ(alloc_buffer(b.ctx, 0x13, 40), RC_PASS);
  EXPECT_EQ(in.tdi_buffer.size, 7u);
  EXPECT_EQ(in.tdo_buffer.size, 7u);
  EXPECT_EQ(in.tdi_buffer.data[0], 0);
  EXPECT_EQ(in.tdo_buffer.data[0], 0);
  EXPECT_EQ(in.tdo_buffer.sized_bits, 40);
}

TEST(InterpBuffers, ScansReuseContentsAcrossScansAndReallocateOnANewDataSize) {
  InterpBench b;
  InterpContext& in = b.ctx.interp;
  // The second scan carries only TDI data (0x13), so the mask of the first scan stays in its
  // buffer.
  ASSERT_EQ(b.play({0xF2, 0x19, 0x10, 0x12, 0x10, 0x15, 0xAB, 0xCD, 0x70, 0x12, 0x10, 0x13, 0x00, 0x00, 0x70,
                    0x7F}),
            RC_PASS);
  EXPECT_EQ(in.mask_buffer.data[0], 0xAB);
  // The scan has 16 bits, so the mask field swallows 0x70 and 0x7F as its two data bytes and no
  // tag is left to end the list. The buffer was already remade by then, sized by the 0x19 operand
  // (0x20) and not by the scan length.
  ASSERT_EQ(b.play({0xF2, 0x19, 0x20, 0x12, 0x10, 0x15, 0x70, 0x7F}), RC_FILE_ERROR);  // plain field runs out
  EXPECT_EQ(in.mask_buffer.sized_bits, 0x20);
  EXPECT_EQ(in.mask_buffer.data[0], 0x70);
  EXPECT_EQ(in.mask_buffer.data[2], 0x00);  // made afresh
  // 0x18 has no data bytes: the 0x70 right after it ends the field list, yet the TDO buffer is
  // still remade for the new size.
  ASSERT_EQ(b.play({0xF2, 0x19, 0x20, 0x12, 0x10, 0x18, 0x70, 0x7F}), RC_PASS);
  EXPECT_EQ(in.tdo_buffer.sized_bits, 0x20);
}

TEST(InterpBuffers, FreeKeepsHeadersAndTrailersOnly) {
  InterpBench b;
  InterpContext& in = b.ctx.interp;
  // Fills every buffer in one play: headers and trailers of 2, 1, 3 and 4 bits, one bit link, a
  // loop size, a scan with TDI, mask and keep mask, and a repeat of 0 with an empty body.
  ASSERT_EQ(b.play({0xF2, 0x19, 0x08, 0x06, 0x02, 0x13, 0x80, 0x70, 0x07, 0x01, 0x13, 0x80, 0x70, 0x08, 0x03,
                    0x13, 0x80, 0x70, 0x09, 0x04, 0x13, 0x80, 0x70, 0x71, 0x01, 0x00, 0x01, 0x32, 0x60, 0x01,
                    0x12, 0x08, 0x13, 0x00, 0x15, 0x00, 0x62, 0x00, 0x70, 0x66, 0x00, 0x00, 0x7F}),
            RC_PASS);
  free_buffers(b.ctx);
  for (const Buffer* buf : {&in.tdi_buffer, &in.tdo_buffer, &in.mask_buffer, &in.keep_mask_buffer,
                            &in.loop_buffer, &in.repeat_buffer}) {
    EXPECT_FALSE(buf->present());
  }
  EXPECT_EQ(in.link_table, nullptr);
  for (const Buffer* buf : {&in.header_ir_buffer, &in.trailer_ir_buffer, &in.header_dr_buffer,
                            &in.trailer_dr_buffer}) {
    ASSERT_TRUE(buf->present());
    EXPECT_EQ(buf->data[0], 0x80);
  }
  EXPECT_EQ(in.hir_bits + in.tir_bits + in.hdr_bits + in.tdr_bits, 10);
  // The count outlives the table, so a nonzero link_count does not mean that link_table is
  // present.
  EXPECT_EQ(in.link_count, 1);
  free_buffers(b.ctx);  // twice is harmless
  EXPECT_TRUE(in.header_ir_buffer.present());
}

TEST(InterpBuffers, HeaderOfAnEarlierFileIsShiftedInTheNext) {
  InterpBench b;
  b.use_pins();
  ASSERT_EQ(b.play({0xF2, 0x06, 0x02, 0x13, 0x80, 0x70, 0x7F}), RC_PASS);
  free_buffers(b.ctx);
  ASSERT_EQ(b.play({0xF2, 0x19, 0x08, 0x11, 0x02, 0x13, 0x40, 0x70, 0x7F}), RC_PASS);
  const auto e = b.edges();
  // Grouped by step: six clocks from Test-Logic-Reset to Pause-IR, two into Shift-IR, the two
  // header bits (0x80, so 1 then 0), the first data bit of 0x40, then the last data bit with TMS
  // high and one clock back to Pause-IR with TDI held.
  EXPECT_EQ(e.tms, "011010" "10" "00" "0" "10");
  EXPECT_EQ(e.tdi, "000000" "00" "10" "0" "11");
}

// Bytes that name a buffer kind but no field: refused before any buffer is
// touched, so the loop body, link table and headers stay as they were.
TEST(InterpBuffers, NonFieldTagsTouchNoBuffer) {
  for (uint8_t tag : {0x06, 0x07, 0x08, 0x09, 0x32, 0x69, 0x71, 0x16, 0x00, 0x7F}) {
    InterpBench b;
    InterpContext& in = b.ctx.interp;
    ASSERT_EQ(b.play({0xF2, 0x19, 0x08, 0x06, 0x02, 0x13, 0x80, 0x70, 0x71, 0x01, 0x05, 0x06, 0x32, 0x60, 0x03,
                      0x7F}),
              RC_PASS);
    const uint8_t* loop = in.loop_buffer.data.get();
    const BitLink* links = in.link_table.get();
    const uint8_t* header = in.header_ir_buffer.data.get();
    b.load({0x12, 0x08, tag, 0x70, 0x7F});
    b.ctx.interp.data_flags = 0;
    EXPECT_EQ(run_program(b.ctx), RC_FILE_ERROR) << int(tag);  // 0x12 is no compression byte
    // Without a 0x19 here the data size is still the 8 bits set by the first play, so the tag is
    // the only thing left to refuse.
    b.load({0xF2, 0x12, 0x08, tag, 0x70, 0x7F});
    EXPECT_EQ(run_program(b.ctx), RC_FILE_ERROR) << int(tag);
    // Comparing addresses catches a reallocation even if the contents came out equal. The size is
    // the declared 3 body bytes + 2.
    EXPECT_EQ(in.loop_buffer.data.get(), loop);
    EXPECT_EQ(in.loop_buffer.size, 5u);
    EXPECT_EQ(in.link_table.get(), links);
    EXPECT_EQ(in.link_table[0].target_bit, 6);
    EXPECT_EQ(in.header_ir_buffer.data.get(), header);
    EXPECT_EQ(in.header_ir_buffer.data[0], 0x80);
    EXPECT_FALSE(in.repeat_buffer.present());
  }
}

TEST(InterpBuffers, BitLinkTableIsReplacedWithClearedFlags) {
  InterpBench b;
  InterpContext& in = b.ctx.interp;
  ASSERT_EQ(b.play({0xF2, 0x71, 0x02, 0x01, 0x02, 0x03, 0x04, 0x7F}), RC_PASS);
  in.link_table[0].hit = 1;
  // Numbers carry seven bits per byte, lowest first, with the top bit meaning that more follows:
  // 0x80 0x01 is 0 + 1 * 128 = 128.
  ASSERT_EQ(b.play({0xF2, 0x71, 0x01, 0x80, 0x01, 0x07, 0x7F}), RC_PASS);
  EXPECT_EQ(in.link_count, 1);
  EXPECT_EQ(in.link_table[0].source_bit, 128);
  EXPECT_EQ(in.link_table[0].target_bit, 7);
  EXPECT_EQ(in.link_table[0].hit, 0);
  ASSERT_EQ(b.play({0xF2, 0x71, 0x00, 0x7F}), RC_PASS);
  EXPECT_EQ(in.link_count, 0);
  // A row count larger than the data: the rows run out, and so does the play.
  EXPECT_EQ(b.play({0xF2, 0x71, 0x05, 0x01, 0x02}), RC_FILE_ERROR);
}

}  // namespace
}  // namespace qbx
