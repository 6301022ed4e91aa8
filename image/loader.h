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
// makes the file (in built-in mode, the built-in image) the byte stream and
// checks its CRC and signature, play_loaded_image plays it on the chain.
ResultCode load_image(Context& ctx, const char* file_name);
ResultCode play_loaded_image(Context& ctx);
uint32_t file_length(std::FILE* f);
void crc16_update(Context& ctx, uint8_t byte);

// What load_image checks of a file (it exists, is a plain file, can be
// read, its size, its CRC, its signature), on a Context of its own: nothing
// printed, no port touched. RC_PASS when load_and_play would go on to play
// the file.
ResultCode check_file(const char* file_name);

}  // namespace qbx
