// The six built-in identification images: size, signature, CRC prefix, last
// byte, and the .qbx copies the build writes.
#include <gtest/gtest.h>

#include <string>

#include "board/builtin_images.h"
#include "image/loader.h"
#include "support/harness.h"
#include "support/qbx_files.h"
#include "support/run_tool.h"

namespace qbx {
namespace {

// Runs each row of a table through two parameterised tests: one checks the header fields of the
// bytes from builtin_image and recomputes their CRC, the other compares the same bytes with the
// file the build wrote. A separate test asks for numbers outside 1 to 6 and expects a null
// pointer. Sizes and signatures are literals, so a changed image may need its row changed too.
struct ImageCase {
  int number;
  uint32_t size;
  const char* signature;
};

const ImageCase IMAGES[] = {
    {1, 10266, "__QBX3.0"}, {2, 5802, "____12.0"}, {3, 5746, "____12.0"},
    {4, 5663, "____12.0"},  {5, 2848, "____12.0"}, {6, 2849, "____12.0"},
};

// Covers the half-open range from..to-1 on a fresh Harness, so no earlier call leaves anything in
// the accumulator.
uint16_t crc_of(const uint8_t* bytes, uint32_t from, uint32_t to) {
  test::Harness h;
  for (uint32_t i = from; i < to; ++i) crc16_update(h.ctx, bytes[i]);
  return h.ctx.interp.crc_accumulator;
}

class ImagesBuiltin : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ImagesBuiltin, HaveTheirSizeSignatureCrcAndEnd) {
  const ImageCase& c = GetParam();
  BuiltinImage img = builtin_image(c.number);
  // ASSERT, not EXPECT: the lines below index the bytes up to size - 1.
  ASSERT_NE(img.bytes, nullptr);
  ASSERT_EQ(img.size, c.size);
  EXPECT_EQ(img.bytes[0], CRC_PREFIX_MARKER);
  // High byte first: 0x12, 0x34 gives 0x1234.
  uint16_t stored = static_cast<uint16_t>(img.bytes[1] << 8 | img.bytes[2]);
  EXPECT_NE(stored, 0) << "a stored CRC of 0 switches the check off";
  // The sum starts at byte 3, behind the marker and the CRC itself.
  EXPECT_EQ(stored, crc_of(img.bytes, 3, img.size));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(img.bytes) + 3, 8), c.signature);
  EXPECT_EQ(img.bytes[11], 0xF1) << "compression on";
  EXPECT_EQ(img.bytes[img.size - 1], 0x7F) << "OP_END_PROGRAM last";
}

TEST_P(ImagesBuiltin, BuildWritesTheSameBytesAsFiles) {
  const ImageCase& c = GetParam();
  BuiltinImage img = builtin_image(c.number);
  std::string file = test::builtin_image_path(c.number);
  EXPECT_EQ(test::slurp(file), std::string(reinterpret_cast<const char*>(img.bytes), img.size));
}

INSTANTIATE_TEST_SUITE_P(Each, ImagesBuiltin, ::testing::ValuesIn(IMAGES),
                         [](const auto& info) { return "image" + std::to_string(info.param.number); });

TEST(ImagesBuiltinRange, OnlyOneToSixExist) {
  for (int n : {0, 7, -1}) EXPECT_EQ(builtin_image(n).bytes, nullptr) << n;
}

}  // namespace
}  // namespace qbx
