// Reading QBX images outside the player: the frame as the loader reads it
// (CRC prefix, stored and computed CRC, signature), also of images too
// short for one, and the names of states, field tags and field forms. Bytes
// past the end of an image read as 0xFF, as qbxplay's byte stream delivers
// them. The signatures and the CRC are image_frame.h's and crc.h's.
// Instructions and data fields are not read here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qbxfmt {

struct Frame {
  bool prefix = false;         // first byte 0x65
  uint16_t stored_crc = 0;     // big-endian in bytes 1 and 2
  uint16_t computed_crc = 0;   // over every byte from offset 3
  bool crc_ok = true;          // stored 0 (check off) or equal
  uint8_t signature[8] = {};
  bool signature_ok = false;   // one of the accepted signatures
  size_t program_offset = 0;   // the compression byte: 11 or 8
};

// The frame as the loader reads it; never fails (a short image reads 0xFF).
Frame read_frame(const uint8_t* image, size_t size);

// "RESET", "IDLE", "IRPAUSE", "DRPAUSE", "IRSHIFT", "DRSHIFT"; null above 5.
const char* state_name(uint8_t code);
// "TDI", "TDO", "MASK", "TDO_REUSE", "KEEP_MASK", "END"; null for other tags.
const char* field_tag_name(uint8_t tag);
// Form of a compressed field by its type byte: "plain", "runs of 00",
// "runs of FF", "fill and bitmap", or "nibble pattern of P".
std::string form_name(uint8_t type);

}  // namespace qbxfmt
