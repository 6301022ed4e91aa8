// The process-wide records of qbxplay, held together by one Context that
// main owns. Operations take the Context and work on the records they own;
// tests start from a fresh Context.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/play_observer.h"
#include "common/failure.h"
#include "common/run_record.h"
#include "common/types.h"
#include "format/opcodes.h"

namespace qbx {

// The road to the ports (platform/ports.h), owned by whoever chose the
// backend; every port access of the player goes through it.
struct Platform;
struct Context;

// Settings of the run, written by the command line.
struct RunSettings {
  bool auto_mode = false;
  uint8_t auto_index = 0;   // index into auto_board_list
  bool verbose = false;     // show program texts
  uint16_t delay_scale = 0; // "-t": waits x (1 + delay_scale / 100)
  bool builtin_mode = false;// "id": play the built-in image
  // Where interrupted plays are recorded ("" none; app/journal.h).
  std::string journal_folder;
  // The file being played was cut short last time: a USERCODE check that
  // matches is no proof that the device is current.
  bool usercode_untrusted = false;
  // This play's USERCODE check failed and it went on to program: a failure
  // from here on may leave the new USERCODE on a device never verified.
  bool past_usercode_check = false;
  // Called when that happens (once a play), before the program goes on:
  // qbxplay's journal records the play there, so one that never ends (a
  // power cut, kill -9) is known to the next. Null: nothing to call.
  void (*programming_begins)(Context&, void* arg) = nullptr;
  void* programming_begins_arg = nullptr;
};

// Board settings, written by bring-up and read by pin access.
struct BoardSettings {
  uint16_t board_code = 0;  // BoardCode in a 16-bit field; 0 = none chosen
  // The code as chosen, before bring-up maps it to the board it acts as:
  // the built-in image is that board's (raven plays kestrel's image on
  // finch's pins).
  uint16_t chosen_code = 0;
  uint16_t io_base = 0;
  const uint8_t* builtin_image = nullptr;// the board's identification image
};

// Level record of the JTAG lines.
struct PinRecord {
  uint16_t pin_shadow = 0;          // levels last requested
  uint16_t pin_shadow_last = 0xFFFF;// as after the previous call
};

// A heap block that is either absent or owned; always zero-filled when made.
struct Buffer {
  std::unique_ptr<uint8_t[]> data;
  uint32_t size = 0;        // bytes held
  uint16_t sized_bits = 0;  // bit count it was made for (field buffers)

  bool present() const { return data != nullptr; }
  void release() {
    data.reset();
    size = 0;
    sized_bits = 0;
  }
};

struct BitLink {
  uint16_t source_bit = 0;
  uint16_t target_bit = 0;
  uint8_t hit = 0;
};

// flow_flags bits: FLOW_* of format/opcodes.h

// data_flags bits
constexpr uint16_t DATA_COMPRESSED = 0x0008;
constexpr uint16_t DATA_HAS_TDI = 0x0010;
constexpr uint16_t DATA_HAS_TDO = 0x0020;
constexpr uint16_t DATA_HAS_MASK = 0x0040;
constexpr uint16_t DATA_FROM_LOOP = 0x0080;
constexpr uint16_t DATA_FROM_REPEAT = 0x0200;
constexpr uint16_t DATA_HAS_KEEP_MASK = 0x8000;

// The progress line as last printed, kept so that the next one (usually the
// same line with the position one further) is made by changing a digit or
// two rather than formatting it all again.
struct ProgressText {
  char text[48] = {};
  uint8_t length = 0;
  uint8_t pos_begin = 0, pos_end = 0;  // the position's field, padding included
  uint32_t pos = 0, size = 0, percent = 0;
  bool valid = false;
};

// The interpreter's one record of state, shared by every instruction and by
// the JTAG engine. Values are set once at start and carry over from one
// image to the next unless noted.
struct InterpContext {
  uint8_t current_opcode = 0;
  uint16_t flow_flags = 0;
  uint16_t data_flags = 0;
  TapState end_dr_state = TAP_DRPAUSE;
  TapState end_ir_state = TAP_IRPAUSE;
  uint16_t hir_bits = 0, tir_bits = 0, hdr_bits = 0, tdr_bits = 0;
  uint16_t scan_bits = 0;
  uint16_t field_alloc_bits = 0;
  uint16_t loop_index = 0;
  int16_t shift_amount = 0;
  uint8_t compare_mode = 1;
  uint16_t crc_accumulator = 0;
  int16_t tck_frequency_khz = 1000;
  TapState tap_current_state = TAP_RESET;

  // Byte stream.
  std::vector<uint8_t> program_bytes;  // the loaded file
  uint8_t program_bytes_owned = 0;
  uint32_t image_size = 0;
  uint32_t image_pos = 0;
  bool progress_on = false;
  ProgressText progress;
  // Set by next_byte whenever it delivers 0xFF because its source is used up,
  // so readers can tell the end of the data from a real 0xFF byte.
  bool source_exhausted = false;

  // Data buffers (released after every play, except header and trailer
  // strings, which keep company with their bit counts across plays).
  Buffer tdi_buffer, tdo_buffer, mask_buffer, keep_mask_buffer;
  Buffer header_ir_buffer, trailer_ir_buffer, header_dr_buffer, trailer_dr_buffer;
  Buffer loop_buffer, repeat_buffer;
  std::unique_ptr<BitLink[]> link_table;  // link_count rows, or absent
  uint16_t link_count = 0;

  // Loops and repeats.
  uint16_t loop_body_len = 0, loop_read_pos = 0;
  uint16_t repeat_body_len = 0, repeat_read_pos = 0;
  bool loop_running = false;
  bool repeat_running = false;
};

// The buffer of a header or trailer by its kind, the opcode that sets it
// (0x06 IR header, 0x07 IR trailer, 0x08 DR header, 0x09 DR trailer); null
// for any other kind.
constexpr Buffer InterpContext::*fixed_bits_member(uint8_t kind) {
  switch (kind) {
    case 0x06: return &InterpContext::header_ir_buffer;
    case 0x07: return &InterpContext::trailer_ir_buffer;
    case 0x08: return &InterpContext::header_dr_buffer;
    case 0x09: return &InterpContext::trailer_dr_buffer;
    default: return nullptr;
  }
}
inline Buffer* fixed_bits_buffer(InterpContext& in, uint8_t kind) {
  Buffer InterpContext::*m = fixed_bits_member(kind);
  return m ? &(in.*m) : nullptr;
}

// Identification results, filled by read-mode compares.
struct IdResults {
  uint32_t id_fingerprint = 0;
  uint32_t id_results[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  uint8_t id_count = 0;
};

struct Context {
  Platform* platform = nullptr;
  std::FILE* out = stdout;  // all messages of the tool
  // Diagnostics that explain a failure or a hidden problem (standard error
  // in qbxplay; null when QBXPLAY_QUIET asks for silence, and in tests that
  // do not look).
  std::FILE* diag = nullptr;
  RunSettings run;
  BoardSettings board;
  PinRecord pins;
  InterpContext interp;
  IdResults id;
  PlayObserver* observer = nullptr;  // null in qbxplay
  FailureRecord failure;  // why the last play failed
  RunRecord* record = nullptr;  // what the run did, for QBXPLAY_REPORT; null without one
};

// The watcher's view of the play as it now stands.
inline PlayView play_view(const Context& ctx) {
  const InterpContext& in = ctx.interp;
  PlayView v;
  if (in.data_flags & DATA_FROM_LOOP) {
    v.source = ByteSource::Loop;
    v.next = in.loop_read_pos;
  } else if (in.data_flags & DATA_FROM_REPEAT) {
    v.source = ByteSource::Repeat;
    v.next = in.repeat_read_pos;
  } else {
    v.next = in.image_pos;
  }
  v.scan_bits = in.scan_bits;
  v.data_size = in.field_alloc_bits;
  v.flow_flags = in.flow_flags;
  v.compare_mode = in.compare_mode;
  v.end_dr = in.end_dr_state;
  v.end_ir = in.end_ir_state;
  v.tap_state = in.tap_current_state;
  v.khz = in.tck_frequency_khz;
  v.link_count = in.link_count;
  v.loop_body_len = in.loop_body_len;
  v.repeat_body_len = in.repeat_body_len;
  v.shift_amount = in.shift_amount;
  return v;
}

// Whether the watcher of the play asks it to stop (see PlayObserver).
inline bool play_stop_requested(const Context& ctx) {
  return ctx.observer != nullptr && ctx.observer->stop_requested();
}

}  // namespace qbx
