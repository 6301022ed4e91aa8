// Image loader: makes a QBX file or the built-in image available to the byte
// stream, checks its CRC prefix and signature, and plays it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/context.h"
#include "format/image_frame.h"

namespace qbx {

constexpr uint8_t CRC_PREFIX_MARKER = qbxfmt::CRC_PREFIX_MARKER;
constexpr uint32_t MAX_IMAGE_BYTES = qbxfmt::MAX_IMAGE_BYTES;

ResultCode load_and_play(Context& ctx, const char* file_name);
// The two halves of load_and_play, for a caller that looks at the loaded
// bytes (program_bytes, image_size) before they are played: load_image
// reads the file (in built-in mode, selects the built-in image), and
// play_image checks the frame and plays.
ResultCode load_image(Context& ctx, const char* file_name);
ResultCode play_image(Context& ctx, const char* file_name);
uint32_t file_length(std::FILE* f);
void crc16_update(Context& ctx, uint8_t byte);

}  // namespace qbx
