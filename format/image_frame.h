// The frame of a QBX image: the optional CRC prefix (marker 0x65, CRC
// big-endian over everything after the prefix), the 8-byte signature and
// the program. A stored CRC of 0x0000 switches the player's check off, so
// writers never store it. Images are read by format/qbx_reader.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "format/numbers.h"

namespace qbxfmt {

constexpr uint8_t CRC_PREFIX_MARKER = 0x65;
constexpr size_t CRC_PREFIX_BYTES = 3;
constexpr size_t SIGNATURE_BYTES = 8;
// The loader reads no image longer than this.
constexpr uint32_t MAX_IMAGE_BYTES = 100000;

// The signatures the player accepts, in the order it compares them; all
// are treated alike.
constexpr int SIGNATURE_COUNT = 3;
extern const char SIGNATURE_TABLE[SIGNATURE_COUNT][SIGNATURE_BYTES + 1];
// The project's own signature (its version), written by default.
constexpr const char* OWN_SIGNATURE = "____12.0";

// Prefix, signature (8 characters) and program. False, with *image left
// empty, when the CRC comes out 0x0000 or the signature is not 8 bytes.
bool frame_image(const char* signature, const Bytes& program, Bytes* image);
// Signed with OWN_SIGNATURE, or when that gives a CRC of 0x0000 with the
// first accepted signature that does not (the QBX 2.0 and 3.0 signatures
// differ in a single bit, so one of them always gives another CRC).
Bytes frame_image_any(const Bytes& program);
// The image with the signature given: with the CRC prefix, or without it
// when the CRC would come out 0x0000 (which would switch the check off);
// empty when the signature is not 8 characters.
Bytes make_image(const std::string& signature, const Bytes& program);

}  // namespace qbxfmt
