// Byte stream, numbers and the progress line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "image/loader.h"
#include "interp/buffers.h"
#include "interp/stream.h"
#include "interp_fixture.h"
#include "support/run_tool.h"

namespace qbx {
namespace {

using test::Bytes;
using test::InterpBench;

struct NumberRow {
  Bytes bytes;
  ResultCode rc;
  uint16_t value;
  uint32_t consumed;
};

TEST(InterpNumber, DecodesEveryFormAndStopsAtTheEndOfTheData) {
  const NumberRow rows[] = {
      {{0x05}, RC_PASS, 5, 1},
      {{0x7F}, RC_PASS, 127, 1},
      {{0x80, 0x01}, RC_PASS, 128, 2},
      {{0xE8, 0x07}, RC_PASS, 1000, 2},
      {{0xFF, 0x7F}, RC_PASS, 16383, 2},
      {{0xFF, 0xFF, 0x03}, RC_PASS, 65535, 3},
      {{0x80, 0x80, 0x04}, RC_PASS, 0, 3},
      {{0xC0, 0x84, 0x3D}, RC_PASS, 16960, 3},
      {{0xFF, 0xFF, 0xFF, 0x01}, RC_PASS, 65535, 4},
      // Long numbers: groups above bit 15 add nothing, however many.
      {{0x85, 0x80, 0x80, 0x80, 0x80, 0xFF, 0xFF, 0x7F}, RC_PASS, 5, 8},
      {{0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01}, RC_PASS, 0x4081, 7},
      // Past the end: the first byte read beyond it ends the number.
      {{}, RC_FILE_ERROR, 0, 1},
      {{0x85}, RC_FILE_ERROR, 5, 2},
      {{0x85, 0x80}, RC_FILE_ERROR, 5, 3},
      {{0xFF, 0xFF, 0xFF}, RC_FILE_ERROR, 65535, 4},
  };
  for (const NumberRow& r : rows) {
    InterpBench b;
    b.load(r.bytes);
    uint16_t v = 0xABCD;
    EXPECT_EQ(read_number(b.ctx, v), r.rc) << ::testing::PrintToString(r.bytes);
    EXPECT_EQ(v, r.value) << ::testing::PrintToString(r.bytes);
    EXPECT_EQ(b.ctx.interp.image_pos, r.consumed) << ::testing::PrintToString(r.bytes);
  }
}

TEST(InterpStream, ImageBytesThenFFMarkedAsExhausted) {
  InterpBench b;
  b.load({0x12, 0xFF});
  EXPECT_EQ(next_byte(b.ctx), 0x12);
  EXPECT_FALSE(b.ctx.interp.source_exhausted);
  EXPECT_EQ(next_byte(b.ctx), 0xFF);
  EXPECT_FALSE(b.ctx.interp.source_exhausted);  // a real 0xFF
  EXPECT_EQ(next_byte(b.ctx), 0xFF);
  EXPECT_TRUE(b.ctx.interp.source_exhausted);
  EXPECT_EQ(b.ctx.interp.image_pos, 3u);
  EXPECT_EQ(b.output(), "");  // progress off
}

TEST(InterpStream, ImageSizeBoundsALongerBuffer) {
  InterpBench b;
  b.load({0x01, 0x02, 0x03});
  b.ctx.interp.image_size = 1;
  EXPECT_EQ(next_byte(b.ctx), 0x01);
  EXPECT_EQ(next_byte(b.ctx), 0xFF);
  EXPECT_TRUE(b.ctx.interp.source_exhausted);
}

TEST(InterpStream, BuiltinImageIsReadInBuiltinMode) {
  static const uint8_t image[] = {0xAA, 0xBB};
  InterpBench b;
  b.ctx.run.builtin_mode = true;
  b.ctx.board.builtin_image = image;
  b.ctx.interp.image_size = 2;
  EXPECT_EQ(next_byte(b.ctx), 0xAA);
  EXPECT_EQ(next_byte(b.ctx), 0xBB);
  EXPECT_EQ(next_byte(b.ctx), 0xFF);
}

TEST(InterpStream, LoopBodyBeforeRepeatBodyBeforeImage) {
  InterpBench b;
  InterpContext& in = b.ctx.interp;
  b.load({0x10});
  ASSERT_EQ(alloc_buffer(b.ctx, 0x32, 1), RC_PASS);
  ASSERT_EQ(alloc_buffer(b.ctx, 0x69, 1), RC_PASS);
  in.loop_buffer.data[0] = 0x20;
  in.repeat_buffer.data[0] = 0x30;
  in.loop_body_len = 1;
  in.repeat_body_len = 1;
  in.progress_on = true;
  in.data_flags = DATA_FROM_LOOP | DATA_FROM_REPEAT;
  EXPECT_EQ(next_byte(b.ctx), 0x20);
  EXPECT_EQ(next_byte(b.ctx), 0xFF);
  EXPECT_TRUE(in.source_exhausted);
  EXPECT_EQ(in.loop_read_pos, 1u);
  in.data_flags = DATA_FROM_REPEAT;
  EXPECT_EQ(next_byte(b.ctx), 0x30);
  EXPECT_EQ(next_byte(b.ctx), 0xFF);
  EXPECT_EQ(in.repeat_read_pos, 1u);
  EXPECT_EQ(b.output(), "");  // bodies print no progress
  in.data_flags = 0;
  EXPECT_EQ(next_byte(b.ctx), 0x10);
  EXPECT_EQ(b.output(), "\r   Progress: 100%   [    1/    1]\n");
  EXPECT_EQ(next_byte(b.ctx), 0xFF);
  EXPECT_EQ(b.output(), "\r   Progress: 100%   [    1/    1]\n\r   Progress: 200%   [    2/    1]");
}

// A 5663-byte image with a CRC prefix (stored CRC 0: not checked) whose
// program skips to its last byte, OP_END_PROGRAM.
TEST(InterpStream, ProgressLineOverAPrefixedImage) {
  Bytes image = {CRC_PREFIX_MARKER, 0x00, 0x00};
  for (char c : std::string("____12.0")) image.push_back(static_cast<uint8_t>(c));
  const uint16_t skip = 5663 - 11 - 1 - 4 - 1;  // compression, opcode + 3-byte count, end
  image.insert(image.end(), {0xF2, 0x64, static_cast<uint8_t>(0x80 | (skip & 0x7F)),
                             static_cast<uint8_t>(0x80 | ((skip >> 7) & 0x7F)), 0x00});
  image.resize(5663 - 1, 0x00);
  image.push_back(0x7F);
  ASSERT_EQ(image.size(), 5663u);

  test::TempDir dir;
  const std::string path = (dir.path / "p.qbx").string();
  test::write_file(path, image);
  InterpBench b;
  EXPECT_EQ(load_and_play(b.ctx, path.c_str()), RC_PASS);
  const std::string out = b.output();
  const std::string first = "\r   Progress: 0%   [   12/ 5663]";
  const std::string last = "\r   Progress: 100%   [ 5663/ 5663]\n";
  const size_t at = out.find("\r   Progress:");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(out.substr(at, first.size()), first);
  EXPECT_EQ(out.substr(out.size() - last.size()), last);
  EXPECT_EQ(out.find("\r   Progress: 1%"), out.find("\r   Progress: 1%   [   57/ 5663]"));
  EXPECT_EQ(b.ctx.interp.image_pos, 5663u);
}

}  // namespace
// Every line the progress line goes through, as printf formats it, over
// images whose positions carry into a new digit and past the field's width;
// then past the end, and again from the start for a second image, whose
// bytes are taken many at a time where they can be.
TEST(InterpStream, ProgressLineIsPrintfsLineAtEveryPosition) {
  for (uint32_t size : {9u, 1000u, 99999u, 123456u}) {
    SCOPED_TRACE(size);
    InterpBench b;
    std::string want;
    auto expect_line = [&](uint32_t pos) {
      char line[64];
      std::snprintf(line, sizeof line, "\r   Progress: %u%%   [%5u/%5u]", pos * 100u / size, pos, size);
      want += line;
      if (pos / size == 1) want += "\n";
    };
    for (int pass = 0; pass < 2; ++pass) {
      b.load(Bytes(size, 0x00));
      b.ctx.interp.progress_on = true;
      uint32_t pos = 1;
      for (uint32_t step = 1; pass == 1 && pos <= size; step = step * 3 + 1) {
        uint32_t have = 0;
        image_span(b.ctx, &have);
        const uint32_t k = step < have ? step : have;
        skip_image_bytes(b.ctx, k);
        for (uint32_t i = 0; i < k; ++i) expect_line(pos++);
      }
      for (; pos <= size + 3; ++pos) {
        next_byte(b.ctx);
        expect_line(pos);
      }
    }
    EXPECT_TRUE(b.output() == want);
  }
}

}  // namespace qbx
