// Placeholder images until the generator is in the build: each has the size
// and signature of its board's image, a CRC prefix with the check switched
// off, and a program that skips to its end.
#include "image/builtin_images.h"

#include <vector>

namespace qbx {
namespace {

std::vector<uint8_t> make(uint32_t size, const char* sig) {
  std::vector<uint8_t> b = {0x65, 0x00, 0x00};
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(sig[i]));
  b.push_back(0xF1);
  uint32_t skip = size - static_cast<uint32_t>(b.size()) - 4;  // 0x64, 2 number bytes, 0x7F
  b.push_back(0x64);
  b.push_back(static_cast<uint8_t>(0x80 | (skip & 0x7F)));
  b.push_back(static_cast<uint8_t>(skip >> 7));
  b.resize(size - 1, 0);
  b.push_back(0x7F);
  return b;
}

}  // namespace

BuiltinImage builtin_image(int n) {
  static const std::vector<uint8_t> images[6] = {
      make(10266, "__QBX3.0"), make(5802, "____12.0"), make(5746, "____12.0"),
      make(5663, "____12.0"),  make(2848, "____12.0"), make(2849, "____12.0")};
  if (n < 1 || n > 6) return {nullptr, 0};
  const auto& v = images[n - 1];
  return {v.data(), static_cast<uint32_t>(v.size())};
}

}  // namespace qbx
