// A watcher of a play at the level of instructions and TAP operations, for
// the tools that list, decompile and time QBX files with the player itself.
// qbxplay plays without one (Context::observer is null) and then nothing
// here is called. Each call comes before the work it names touches a pin,
// so a watcher can prepare the board's answers; none comes per bit. A
// watcher sees the play through small views, never the player's records.
#pragma once

#include <cstdint>

#include "common/types.h"

namespace qbx {

// Where program bytes come from.
enum class ByteSource : uint8_t { Image, Loop, Repeat };

// What a watcher sees of the play at every event: where the next program
// byte comes from, and the settings the instructions so far have made.
struct PlayView {
  ByteSource source = ByteSource::Image;
  uint32_t next = 0;           // position of the next byte in its source
  uint16_t scan_bits = 0;      // length of the scan or bit string last read
  uint16_t data_size = 0;      // OP_SET_DATA_SIZE
  uint16_t flow_flags = 0;
  uint8_t compare_mode = 1;
  TapState end_dr = TAP_DRPAUSE, end_ir = TAP_IRPAUSE;
  TapState tap_state = TAP_RESET;  // where the player has moved the chain
  int16_t khz = 1000;          // the frequency setting
  uint16_t link_count = 0;
  uint16_t loop_body_len = 0, repeat_body_len = 0;
  int16_t shift_amount = 0;    // places the next TDI field moves
};

// Which shift routine is about to run.
enum class ShiftKind : uint8_t {
  Fixed,    // a header or trailer
  Send,     // TDI data, TDO not read
  Compare,  // TDI data, TDO compared (or read when the mask is all zero)
  Capture,  // first pass of a read-modify-write scan
};

// A shift about to run. The bit strings hold ceil(length / 8) bytes, bit k
// of the shift in bit 7 - k % 8 of byte k / 8; an absent one is null (TDI
// then low). For a header or trailer tdi holds its fixed bits.
struct ShiftView {
  ShiftKind kind = ShiftKind::Send;
  uint8_t fixed_kind = 0;   // Fixed: the OP_SET_* opcode of the header or trailer
  uint16_t length = 0;
  const uint8_t* tdi = nullptr;
  const uint8_t* tdo = nullptr;   // Compare: the expected bits
  const uint8_t* mask = nullptr;  // Compare: null when every bit counts
};

// A data field just read: a scan's field (tag FIELD_*) or a header's or
// trailer's bits (tag its OP_SET_* opcode), as it now stands in the buffer.
struct FieldView {
  uint8_t tag = 0;
  ByteSource tag_source = ByteSource::Image;
  uint32_t tag_at = 0;       // position of the tag (of the opcode for fixed bits)
  uint16_t bits = 0;
  const uint8_t* data = nullptr;  // ceil(bits / 8) bytes; null for no data
  int16_t type = -1;         // the type byte of a compressed field, else -1
  // Inside a loop body: after how many of its bytes the field went on in
  // the source around the loop (-1: it did not), and where there.
  int32_t escape_after = -1;
  ByteSource escape_source = ByteSource::Image;
  uint32_t escape_at = 0;
  // TDI moved by a shift step: 0 not, 1 toward the first bit, 2 toward the last.
  uint8_t moved = 0;
  uint16_t moved_by = 0;
};

class PlayObserver {
 public:
  virtual ~PlayObserver() = default;
  // An opcode was read and is about to be dispatched.
  virtual void instruction(const PlayView&, uint8_t /*opcode*/) {}
  // A number operand was read.
  virtual void number(const PlayView&, uint16_t /*value*/) {}
  // A data field was read (and moved by an armed shift step).
  virtual void field(const PlayView&, const FieldView&) {}
  // A shift starts; the bit strings stand as it will use them.
  virtual void shift(const PlayView&, const ShiftView&) {}
  // A TAP move from from to to: clocks TCK clocks, TMS of clock k in bit k
  // of tms (0 clocks when the chain is already there).
  virtual void move(const PlayView&, TapState /*from*/, TapState /*to*/, uint32_t /*tms*/, uint8_t /*clocks*/) {}
  // A run of count clocks with TMS and TDI left as they are.
  virtual void clocks(const PlayView&, uint16_t /*count*/) {}
  // A wait: the operand, and the milliseconds given to the delay after the
  // "-t" factor.
  virtual void wait(const PlayView&, uint16_t /*value*/, uint32_t /*ms*/) {}
  // The text of an OP_MESSAGE, whether or not it is shown.
  virtual void message(const PlayView&, const uint8_t* /*text*/, uint16_t /*length*/) {}
  // A loop or repeat body is about to be read from the current source.
  virtual void body_begin(const PlayView&, bool /*repeat*/, uint16_t /*count*/) {}
  // A loop iteration (index from 0) or repeat attempt starts.
  virtual void body_run(const PlayView&, bool /*repeat*/, uint32_t /*index*/) {}
  // The stop hook: asked at every instruction and between clocks and
  // attempts; true ends the play there as an interrupt would, without a
  // failure of the program.
  virtual bool stop_requested() const { return false; }
};

}  // namespace qbx
