/*
 * Decodes the fixed front part of an image and turns codes into display text. read_frame first
 * settles whether the CRC prefix is there, since that shifts signature and program by three bytes,
 * and leaves its CRC and signature results in the Frame for the caller to judge. The name
 * functions are plain lookups.
 */
#include "format/qbx_reader.h"

#include <cstring>

#include "format/crc.h"
#include "format/image_frame.h"
#include "format/opcodes.h"

namespace qbxfmt {
namespace {

using namespace qbx::opcodes;

uint8_t at(const uint8_t* image, size_t size, size_t i) { return i < size ? image[i] : 0xFF; }

}  // namespace

Frame read_frame(const uint8_t* image, size_t size) {
  Frame f;
  f.prefix = at(image, size, 0) == CRC_PREFIX_MARKER;
  size_t sig = 0;
  if (f.prefix) {
    f.stored_crc = static_cast<uint16_t>(at(image, size, 1) << 8 | at(image, size, 2));
    // The length is tested first because the subtraction would wrap for an image that ends within
    // the prefix. A lone 0x65 gives stored 0xFFFF against computed 0, so crc_ok is false.
    f.computed_crc = size > CRC_PREFIX_BYTES ? crc16(image + CRC_PREFIX_BYTES, size - CRC_PREFIX_BYTES) : 0;
    f.crc_ok = f.stored_crc == 0 || f.stored_crc == f.computed_crc;
    sig = CRC_PREFIX_BYTES;
  }
  for (size_t i = 0; i < SIGNATURE_BYTES; ++i) f.signature[i] = at(image, size, sig + i);
  for (const char* s : SIGNATURE_TABLE) {
    f.signature_ok = f.signature_ok || std::memcmp(f.signature, s, SIGNATURE_BYTES) == 0;
  }
  f.program_offset = sig + SIGNATURE_BYTES;
  return f;
}

const char* state_name(uint8_t code) {
  static const char* const NAMES[qbx::STATE_COUNT] = {"RESET", "IDLE", "IRPAUSE", "DRPAUSE", "IRSHIFT", "DRSHIFT"};
  static_assert(qbx::STATE_IRPAUSE == 2 && qbx::STATE_SHIFTDR == 5, "names in the order of the codes");
  return code < qbx::STATE_COUNT ? NAMES[code] : nullptr;
}

const char* field_tag_name(uint8_t tag) {
  switch (tag) {
    case FIELD_TDI: return "TDI";
    case FIELD_TDO: return "TDO";
    case FIELD_MASK: return "MASK";
    case FIELD_TDO_REUSE: return "TDO_REUSE";
    case FIELD_KEEP_MASK: return "KEEP_MASK";
    case FIELD_END: return "END";
    default: return nullptr;
  }
}

std::string form_name(uint8_t type) {
  switch (type) {
    case 0x00: return "plain";
    case 0x01: return "runs of 00";
    case 0x02: return "runs of FF";
    case 0xFF: return "fill and bitmap";
    // The type is printed in decimal: 0x55 gives "nibble pattern of 85".
    default: return "nibble pattern of " + std::to_string(type);
  }
}

}  // namespace qbxfmt
