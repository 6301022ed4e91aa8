#include "image/loader.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <utility>
#include <filesystem>
#include <new>

#include "format/crc.h"
#include "format/image_frame.h"
#include "interp/interp.h"
#include "interp/stream.h"
#include "jtag/tap.h"

namespace qbx {
namespace {

// The loader's lines go to ctx.out; a check that plays nothing has none.
__attribute__((format(printf, 2, 3))) void say(const Context& ctx, const char* format, ...) {
  if (!ctx.out) return;
  std::va_list args;
  va_start(args, format);
  std::vfprintf(ctx.out, format, args);
  va_end(args);
}

// A name that exists but is no plain file (a directory, a pipe, a device)
// has no length to load by: it counts as a file that cannot be opened.
// Asked before opening, so a pipe without a writer cannot hold the run.
bool is_loadable(const char* file_name) {
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(file_name, ec);
  return ec || st.type() == std::filesystem::file_type::regular ||
         st.type() == std::filesystem::file_type::not_found;
}

// Reads the file named into program_bytes. Returns RC_PASS when the whole
// file is in memory.
ResultCode not_loaded(Context& ctx, std::string why) {
  record_file_error(ctx.failure, std::move(why));
  return RC_FILE_NOT_FOUND;
}

ResultCode load_file(Context& ctx, const char* file_name) {
  InterpContext& in = ctx.interp;
  if (!is_loadable(file_name)) return not_loaded(ctx, "it is no plain file");
  std::FILE* f = std::fopen(file_name, "rb");
  if (!f) return not_loaded(ctx, std::strerror(errno));
  in.image_size = file_length(f);
  if (in.image_size > MAX_IMAGE_BYTES) {
    say(ctx, "File too big.\n");
    std::fclose(f);
    return not_loaded(ctx, std::to_string(in.image_size) + " bytes, more than the " +
                               std::to_string(MAX_IMAGE_BYTES) + " a QBX file may have");
  }
  try {
    in.program_bytes.assign(in.image_size + 2, 0);
  } catch (const std::bad_alloc&) {
    std::fclose(f);
    return not_loaded(ctx, "no memory for it");
  }
  in.program_bytes_owned = 1;
  say(ctx, "   Loading file... ");
  size_t got = std::fread(in.program_bytes.data(), 1, in.image_size, f);
  std::fclose(f);
  say(ctx, "%d bytes loaded.\n", static_cast<int>(got));
  if (got != in.image_size) return not_loaded(ctx, "it could not be read to its end");
  return RC_PASS;
}

}  // namespace

uint32_t file_length(std::FILE* f) {
  long here = std::ftell(f);
  if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return 0;
  long end = std::ftell(f);
  std::fseek(f, here, SEEK_SET);
  if (end < 0) return 0;
  // Anything past 32 bits is far beyond the size limit; keep it there.
  if (static_cast<unsigned long>(end) > 0xFFFFFFFFul) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(end);
}

void crc16_update(Context& ctx, uint8_t byte) {
  ctx.interp.crc_accumulator = qbxfmt::crc16_update(ctx.interp.crc_accumulator, byte);
}

// Makes the file (or the built-in image) the byte stream and checks its CRC
// and signature: everything before the chain is reached.
ResultCode load_image(Context& ctx, const char* file_name) {
  InterpContext& in = ctx.interp;
  ctx.failure = FailureRecord{};
  if (ctx.run.builtin_mode) {
    in.program_bytes_owned = 0;
    say(ctx, "   [Built-in QBX]\n");
  } else {
    ResultCode rc = load_file(ctx, file_name);
    if (rc != RC_PASS) return rc;
  }

  in.image_pos = 0;
  in.crc_accumulator = 0;
  uint8_t signature[8];
  uint8_t b = next_byte(ctx);
  if (b == CRC_PREFIX_MARKER) {
    say(ctx, "   Calculating CRC of QBX input data...");
    uint16_t expected = static_cast<uint16_t>(next_byte(ctx) << 8);
    expected = static_cast<uint16_t>(expected | next_byte(ctx));
    uint32_t have = 0;
    const uint8_t* rest = image_span(ctx, &have);
    in.crc_accumulator = qbxfmt::crc16_more(in.crc_accumulator, rest, have);
    skip_image_bytes(ctx, have);
    while (in.image_pos < in.image_size) crc16_update(ctx, next_byte(ctx));
    if (expected != 0 && expected != in.crc_accumulator) {
      say(ctx, "\nExpected CRC:   0x%.4X\n", expected);
      say(ctx, "Calculated CRC: 0x%.4X\n", in.crc_accumulator);
      return RC_CRC_ERROR;
    }
    say(ctx, " CRC passed. (0x%.4X)\n", in.crc_accumulator);
    if (expected == 0 && ctx.diag) {
      std::fprintf(ctx.diag,
                   "%s: the stored CRC is 0000, which turns the check off: its integrity was not checked, "
                   "whatever \"CRC passed\" says\n",
                   ctx.run.builtin_mode ? "the built-in image" : file_name);
    }
    say(ctx, "   WARNING: Interrupting the process may prevent the board from booting.\n");
    in.image_pos = 0;
    for (int i = 0; i < 3; ++i) next_byte(ctx);
    for (uint8_t& s : signature) s = next_byte(ctx);
  } else {
    signature[0] = b;
    for (int i = 1; i < 8; ++i) signature[i] = next_byte(ctx);
  }

  bool known = false;
  for (const char* entry : qbxfmt::SIGNATURE_TABLE) {
    if (std::memcmp(signature, entry, 8) == 0) {
      known = true;
      break;
    }
  }
  if (!known) {
    std::string seen;
    for (uint8_t s : signature) seen += s >= 0x20 && s < 0x7F ? static_cast<char>(s) : '.';
    record_file_error(ctx.failure, "its signature \"" + seen + "\" is none of __QBX2.0, __QBX3.0, ____12.0");
    return RC_WRONG_FILE_TYPE;
  }
  return RC_PASS;
}

ResultCode load_and_play(Context& ctx, const char* file_name) {
  ResultCode loaded = load_image(ctx, file_name);
  return loaded != RC_PASS ? loaded : play_loaded_image(ctx);
}

ResultCode play_loaded_image(Context& ctx) {
  InterpContext& in = ctx.interp;
  tap_run_begin(ctx);
  in.progress_on = true;
  ResultCode rc = run_program(ctx);
  in.progress_on = false;
  tap_run_end(ctx);
  free_buffers(ctx);
  return rc;
}

ResultCode check_file(const char* file_name) {
  Context scratch;  // no ports, no output, none of the run's records
  scratch.out = nullptr;
  return load_image(scratch, file_name);
}

}  // namespace qbx
