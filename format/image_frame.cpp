#include "format/image_frame.h"

#include <cstring>

#include "format/crc.h"

namespace qbxfmt {

const char SIGNATURE_TABLE[SIGNATURE_COUNT][SIGNATURE_BYTES + 1] = {"__QBX2.0", "__QBX3.0", "____12.0"};

bool frame_image(const char* signature, const Bytes& program, Bytes* image) {
  image->clear();
  if (std::strlen(signature) != SIGNATURE_BYTES) return false;
  Bytes out = {CRC_PREFIX_MARKER, 0, 0};
  out.insert(out.end(), signature, signature + SIGNATURE_BYTES);
  out.insert(out.end(), program.begin(), program.end());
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

FrameRead read_frame(const uint8_t* image, size_t size, ImageFrame* frame) {
  *frame = ImageFrame{};
  size_t sig_at = 0;
  if (size > 0 && image[0] == CRC_PREFIX_MARKER) {
    if (size < CRC_PREFIX_BYTES + SIGNATURE_BYTES) return FrameRead::TooShort;
    frame->has_prefix = true;
    frame->stored_crc = static_cast<uint16_t>(image[1] << 8 | image[2]);
    frame->computed_crc = crc16(image + CRC_PREFIX_BYTES, size - CRC_PREFIX_BYTES);
    sig_at = CRC_PREFIX_BYTES;
  } else if (size < SIGNATURE_BYTES) {
    return FrameRead::TooShort;
  }
  for (int i = 0; i < SIGNATURE_COUNT; ++i) {
    if (std::memcmp(image + sig_at, SIGNATURE_TABLE[i], SIGNATURE_BYTES) == 0) {
      frame->signature = i;
      break;
    }
  }
  frame->program_at = sig_at + SIGNATURE_BYTES;
  return frame->signature < 0 ? FrameRead::UnknownSignature : FrameRead::Ok;
}

}  // namespace qbxfmt
