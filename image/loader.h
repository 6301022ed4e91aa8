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
// What load_and_play checks of a file before it reaches the chain (it
// exists, is a plain file, can be read, its size, its CRC, its signature),
// on a Context of its own: nothing printed, no port touched. RC_PASS when
// load_and_play would go on to play the file.
ResultCode check_file(const char* file_name);
uint32_t file_length(std::FILE* f);
void crc16_update(Context& ctx, uint8_t byte);

}  // namespace qbx
