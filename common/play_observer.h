// A watcher of a play at the level of instructions and TAP operations, for
// the tools that list, decompile and time QBX files with the player itself.
// qbxplay plays without one (Context::observer is null) and then nothing
// here is called. Each call comes before the work it names touches a pin,
// so a watcher can prepare the board's answers; none comes per bit.
#pragma once

#include <cstdint>

#include "common/types.h"

namespace qbx {

struct Context;

// Which shift routine is about to run.
enum class ShiftKind : uint8_t {
  Fixed,    // a header or trailer (fixed_kind 6 to 9)
  Send,     // tdi_buffer, TDO not read
  Compare,  // tdi_buffer, TDO compared (or read when the mask is all zero)
  Capture,  // first pass of a read-modify-write scan
};

class PlayObserver {
 public:
  virtual ~PlayObserver() = default;
  // An opcode was read and is about to be dispatched.
  virtual void instruction(Context&, uint8_t /*opcode*/) {}
  // A shift of length bits starts; the buffers and flags stand as it will
  // use them. fixed_kind is the header/trailer kind for ShiftKind::Fixed.
  virtual void shift(Context&, ShiftKind, uint8_t /*fixed_kind*/, uint16_t /*length*/) {}
  // A TAP move from from to to: clocks TCK clocks, TMS of clock k in bit k
  // of tms (0 clocks when the chain is already there).
  virtual void move(Context&, TapState /*from*/, TapState /*to*/, uint32_t /*tms*/, uint8_t /*clocks*/) {}
  // A run of count clocks with TMS and TDI left as they are.
  virtual void clocks(Context&, uint16_t /*count*/) {}
  // A wait: the operand, and the milliseconds given to the delay after the
  // "-t" factor.
  virtual void wait(Context&, uint16_t /*value*/, uint32_t /*ms*/) {}
  // The text of an OP_MESSAGE, whether or not it is shown.
  virtual void message(Context&, const uint8_t* /*text*/, uint16_t /*length*/) {}
  // A loop or repeat body is about to be read from the current source.
  virtual void body_begin(Context&, bool /*repeat*/, uint16_t /*count*/) {}
  // A loop iteration (index from 0) or repeat attempt starts.
  virtual void body_run(Context&, bool /*repeat*/, uint32_t /*index*/) {}
};

}  // namespace qbx
