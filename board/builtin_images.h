// The six built-in identification images, generated at build time from the
// boards' PLD descriptions.
#pragma once

#include <cstdint>

namespace qbx {

struct BuiltinImage {
  const uint8_t* bytes;
  uint32_t size;
};

// n from 1 to 6.
BuiltinImage builtin_image(int n);

}  // namespace qbx
