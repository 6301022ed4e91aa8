// SHA-256 of a byte string, for the run report's record of which files were
// played (qbxplay links no crypto library: it must also build statically for
// 32-bit boards).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qbx {

std::array<uint8_t, 32> sha256(const uint8_t* data, size_t n);
// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(const uint8_t* data, size_t n);

}  // namespace qbx
