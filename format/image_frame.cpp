#include "format/image_frame.h"

#include <cstring>

#include "format/crc.h"

namespace qbxfmt {

const char SIGNATURE_TABLE[SIGNATURE_COUNT][SIGNATURE_BYTES + 1] = {"__QBX2.0", "__QBX3.0", "____12.0"};

bool frame_image(const char* signature, const Bytes& program, Bytes* image) {
  image->clear();
  if (std::strlen(signature) != SIGNATURE_BYTES) return false;
  // Sized once and filled in place: growing it insert by insert makes gcc's
  // bounds check see a copy into the three-byte start (a false alarm).
  Bytes out(CRC_PREFIX_BYTES + SIGNATURE_BYTES + program.size());
  out[0] = CRC_PREFIX_MARKER;
  std::memcpy(out.data() + CRC_PREFIX_BYTES, signature, SIGNATURE_BYTES);
  if (!program.empty()) std::memcpy(out.data() + CRC_PREFIX_BYTES + SIGNATURE_BYTES, program.data(), program.size());
  const uint16_t crc = crc16(out.data() + CRC_PREFIX_BYTES, out.size() - CRC_PREFIX_BYTES);
  if (crc == 0) return false;
  out[1] = static_cast<uint8_t>(crc >> 8);
  out[2] = static_cast<uint8_t>(crc & 0xFF);
  *image = std::move(out);
  return true;
}

Bytes frame_image_any(const Bytes& program) {
  Bytes image;
  if (frame_image(OWN_SIGNATURE, program, &image)) return image;
  for (int i = SIGNATURE_COUNT - 1; i >= 0; --i) {
    if (frame_image(SIGNATURE_TABLE[i], program, &image)) return image;
  }
  return image;  // not reached: see the header
}

Bytes make_image(const std::string& signature, const Bytes& program) {
  Bytes image;
  if (signature.size() != SIGNATURE_BYTES || frame_image(signature.c_str(), program, &image)) return image;
  image.assign(signature.begin(), signature.end());
  image.insert(image.end(), program.begin(), program.end());
  return image;
}

}  // namespace qbxfmt
