/*
 * Follows the chain's TAP state clock by clock from the player's callbacks and rebuilds the scans,
 * moves, clocks and waits an SVF player needs for the same effect. A scan opens on entering
 * Capture, gathers bits from shift() and from clocks in a shift state, and is emitted on entering
 * Update. Two positions are kept apart: wire_, where the chain is, and svf_state_, where the
 * operations emitted so far leave it. One operation is held back in emit() so that the next can
 * replace it, which is why finish() must be called last. The first refusal sticks and stops
 * further recording.
 */
#include "qbxtool/tap_recorder.h"

#include <cstdint>
#include <cstdio>

#include "format/bit_order.h"
#include "format/frequency.h"
#include "format/opcodes.h"

namespace qbxtool {
namespace {

using qbxfmt::Tap;
using qbxfmt::TapOp;

bool is_shift(Tap s) { return s == Tap::DRSHIFT || s == Tap::IRSHIFT; }
bool is_pause(Tap s) { return s == Tap::DRPAUSE || s == Tap::IRPAUSE; }

bool bit_of(const uint8_t* bytes, uint32_t k) { return bytes && qbxfmt::bit_at(bytes, k); }

// A byte is added whenever the length is a multiple of 8, so the ninth bit (length 8) starts the
// second byte with its other bits zero.
void push_bit(qbxfmt::Bits& b, bool v) {
  if ((b.length & 7) == 0) b.bytes.push_back(0);
  if (v) b.bytes.back() = static_cast<uint8_t>(b.bytes.back() | qbxfmt::bit_mask(b.length));
  ++b.length;
}

TapOp state_op(TapOp::Kind kind, Tap run, Tap end) {
  TapOp op;
  op.kind = kind;
  op.run = run;
  op.end = end;
  return op;
}

}  // namespace

// Keeps the first reason and offset; later calls change nothing, so a caller may go on to its end
// after a refusal without hiding the cause.
void TapRecorder::refuse(uint32_t offset, const std::string& why) {
  if (refused_) return;
  refused_ = true;
  refused_at_ = offset;
  reason_ = why;
}

void TapRecorder::warn_once(const std::string& text) {
  for (const std::string& w : warnings_) {
    if (w == text) return;
  }
  warnings_.push_back(text);
}

// Holds the new operation in last_ and delivers the one before it. Scans, moves, clocks and waits
// also set svf_state_, which sync_stable() and close_scan() compare with the real state.
void TapRecorder::emit(TapOp op) {
  // A RUNTEST in Run-Test/Idle goes there by itself: a move there just
  // before it says nothing more, and leaving it out keeps one way of
  // writing each thing.
  if ((op.kind == TapOp::Kind::Clocks || op.kind == TapOp::Kind::Wait) && op.run == Tap::IDLE && held_ &&
      last_.kind == TapOp::Kind::Move && last_.end == Tap::IDLE && last_.path.empty()) {
    // Clearing the flag discards the held move, since deliver() below then does nothing and last_
    // is overwritten.
    held_ = false;
  }
  if (op.kind == TapOp::Kind::Move || op.kind == TapOp::Kind::Scan || op.kind == TapOp::Kind::Clocks ||
      op.kind == TapOp::Kind::Wait) {
    svf_state_ = op.end;
    svf_known_ = true;
  }
  deliver();
  last_ = std::move(op);
  held_ = true;
}

// True while there is room for one more entry. Notes and deferred operations share the limit, so
// an endlessly joined scan cannot grow them without bound; at the limit the recording is refused.
bool TapRecorder::held_back() {
  if (scan_notes_.size() + deferred_.size() < MAX_HELD) return true;
  refuse(op_offset_, "more than " + std::to_string(MAX_HELD) +
                         " clocks, waits and texts inside one scan (shifts joined on the wire)");
  return false;
}

void TapRecorder::defer(TapOp op) {
  if (held_back()) deferred_.push_back(std::move(op));
}

void TapRecorder::deliver() {
  if (!held_) return;
  held_ = false;
  if (sink_) {
    sink_(last_);
  } else {
    ops_.push_back(std::move(last_));
  }
}

// Inside an open scan the text waits in scan_notes_ and comes out just before the scan, whereas
// deferred operations come out after it.
void TapRecorder::note(const std::string& text) {
  if (open_) {
    if (held_back()) scan_notes_.push_back(text);
    return;
  }
  TapOp c;
  c.kind = TapOp::Kind::Comment;
  c.text = text;
  emit(std::move(c));
}

// Emits a frequency only when the view's value differs from the last one seen. Callbacks call this
// before recording their own work, so the change precedes what it applies to, except inside a
// scan, where it must wait for the end.
void TapRecorder::check_frequency(const qbx::PlayView& v) {
  const int16_t khz = v.khz;
  if (khz == khz_) return;
  khz_ = khz;
  TapOp f;
  f.kind = TapOp::Kind::Frequency;
  f.hz = qbxfmt::clocked_khz(khz) * 1000.0;  // 0: as fast as qbxplay can
  if (open_) {
    defer(std::move(f));
  } else {
    emit(std::move(f));
  }
}

// Runs at the start of the following instruction, while last_opcode_ still names the previous one,
// and so reports links_offset_ and not the current offset.
void TapRecorder::check_links(const qbx::PlayView& v) {
  if (last_opcode_ == qbx::OP_SET_BIT_LINKS && v.link_count > 0) {
    refuse(links_offset_, "bit links (OP_SET_BIT_LINKS): SVF cannot make a captured bit the inverse of another");
  }
}

void TapRecorder::instruction(const qbx::PlayView& v, uint8_t opcode) {
  if (refused_) return;
  check_links(v);
  check_frequency(v);
  op_offset_ = offsets_.last_byte(v);
  last_opcode_ = opcode;
  if (opcode == qbx::OP_SET_BIT_LINKS) links_offset_ = op_offset_;
}

// Grows the three bit strings together, so they keep equal lengths. An unchecked bit gets an
// expected value of 0, whatever the caller's data held.
void TapRecorder::append_bit(bool tdi, bool checked, bool expected) {
  if (tdi_.length >= MAX_SCAN_BITS) {
    refuse(op_offset_, "a scan of more than " + std::to_string(MAX_SCAN_BITS) +
                           " bits (shifts joined on the wire): longer than decompile writes");
    return;
  }
  push_bit(tdi_, tdi);
  push_bit(mask_, checked);
  push_bit(tdo_, checked && expected);
}

// Adds one shift's bits to the open scan. pending_ carries the timing between calls: it is set
// when the last bit has been put on TDI but not yet clocked, so that clock() takes the next pulse
// as that bit's own and adds none.
void TapRecorder::shift(const qbx::PlayView& v, const qbx::ShiftView& s) {
  const qbx::ShiftKind kind = s.kind;
  const uint16_t length = s.length;
  if (refused_ || length == 0) return;
  check_frequency(v);
  if (kind == qbx::ShiftKind::Capture) {
    refuse(op_offset_, "read-modify-write scan (keep mask): SVF cannot shift back the bits it read");
    return;
  }
  if (!is_shift(wire_) || !open_) {
    refuse(op_offset_, "a shift outside a shift state");
    return;
  }
  const bool header =
      kind == qbx::ShiftKind::Fixed && qbx::is_header_opcode(s.fixed_kind);
  const bool trailer = kind == qbx::ShiftKind::Fixed && !header;
  // The player clocks once before a trailer: that takes the bit the data
  // left on TDI, or shifts the TDI level again when there is none.
  if (trailer && !pending_) append_bit(tdi_level_, false, false);
  // A bit left on TDI by the previous shift has been clocked by the
  // player's own pulse between the two.
  pending_ = false;
  const uint8_t* tdi = s.tdi;
  bool compare = false;
  const bool has_mask = s.mask != nullptr;
  if (kind == qbx::ShiftKind::Compare && s.tdo) {
    // A mask with no bit set compares nothing, so the shift is treated as a plain read; without a
    // mask, all bits are compared.
    bool read_mode = has_mask;
    for (uint32_t k = 0; k < length && read_mode; ++k) read_mode = !bit_of(s.mask, k);
    compare = !read_mode;
    if (compare && (v.flow_flags & qbx::FLOW_USERCODE_CHECK)) {
      compare = false;
      qbxfmt::Bits expected = qbxfmt::Bits::zeros(length);
      for (uint32_t k = 0; k < length; ++k) {
        expected.set(k, (!has_mask || bit_of(s.mask, k)) && bit_of(s.tdo, k));
      }
      note("USERCODE check: qbxplay expects " + qbxfmt::bits_to_svf_hex(expected) +
           " here and, when the device already holds it, stops the update and passes; SVF cannot skip the rest, "
           "so this scan is not checked and the update goes on");
    } else if (compare && v.compare_mode == 3) {
      note("compare mode 3: qbxplay tries this check up to 31 times until it passes; SVF checks it once");
      warn_once("compare mode 3 retries become a single check");
    }
  }
  uint32_t k = 0;
  // Whole bytes at once while the scan's bits so far end on a byte.
  if ((tdi_.length & 7) == 0 && tdi_.length + length <= MAX_SCAN_BITS) {
    // A 20-bit shift on an empty scan takes two bytes here and leaves four bits to the loop below.
    // A shift that would pass MAX_SCAN_BITS skips this path, so that append_bit() meets the limit
    // and refuses.
    for (; k + 8 <= length; k += 8) {
      const uint8_t checked = compare ? (has_mask ? s.mask[k >> 3] : 0xFF) : 0;
      tdi_.bytes.push_back(tdi ? tdi[k >> 3] : 0);
      mask_.bytes.push_back(checked);
      tdo_.bytes.push_back(static_cast<uint8_t>(checked & (s.tdo ? s.tdo[k >> 3] : 0)));
      tdi_.length += 8;
      mask_.length += 8;
      tdo_.length += 8;
    }
  }
  for (; k < length; ++k) {
    const bool checked = compare && (!has_mask || bit_of(s.mask, k));
    append_bit(bit_of(tdi, k), checked, checked && bit_of(s.tdo, k));
  }
  if (kind != qbx::ShiftKind::Fixed) ++scan_instructions_;
  // A header's last bit is clocked by the player's pulse right after it.
  const bool clocks_last = header || (kind != qbx::ShiftKind::Fixed && (v.flow_flags & qbx::FLOW_CASCADE));
  // After an 8-bit data shift without cascade this is true: the pulse that leaves the shift state
  // clocks bit 8 and the scan stays at 8 bits. Were it false, that pulse would add a ninth bit at
  // the TDI level.
  pending_ = !clocks_last;
  tdi_level_ = bit_of(tdi, length - 1u);
}

// Writes the idle clocks gathered so far as one operation; runs of 100 and 50 with nothing between
// them become a single 150.
void TapRecorder::flush_idle() {
  if (idle_clocks_ == 0) return;
  TapOp c = state_op(TapOp::Kind::Clocks, Tap::IDLE, Tap::IDLE);
  c.count = idle_clocks_;
  idle_clocks_ = 0;
  emit(std::move(c));
}

void TapRecorder::open_scan(bool ir) {
  open_ = true;
  scan_ir_ = ir;
  tdi_ = {};
  tdo_ = {};
  mask_ = {};
  scan_end_ = Tap::IDLE;
  scan_instructions_ = 0;
  joined_ = false;
  scan_notes_.clear();
  deferred_.clear();
}

// Emits the finished scan in a fixed order: notes, the scan itself, then what was deferred.
void TapRecorder::close_scan() {
  // Must come first: note() and emit() then write directly, and note() does not append to
  // scan_notes_ while the loop below walks it.
  open_ = false;
  if (scan_instructions_ > 1 || joined_) {
    note("qbxplay joins the next shifts on the wire (no Update and Capture between them): one SVF scan");
  }
  // True only if bits were shifted after the first wait; SIZE_MAX stands for no wait.
  if (wait_at_bit_ < tdi_.length) note("a wait inside this joined scan comes after it");
  wait_at_bit_ = SIZE_MAX;
  for (std::string& n : scan_notes_) note(n);
  scan_notes_.clear();
  if (tdi_.length == 0) {
    // Captured and updated without a bit shifted: the default path into
    // the Pause state does the same.
    emit(state_op(TapOp::Kind::Move, scan_end_, scan_end_));
  } else {
    TapOp s;
    s.kind = TapOp::Kind::Scan;
    s.ir = scan_ir_;
    // A scan whose mask is zero throughout checks nothing, so it goes out without TDO.
    for (uint8_t m : mask_.bytes) s.has_tdo = s.has_tdo || m;
    s.tdi = std::move(tdi_);
    s.mask = std::move(mask_);
    s.tdo = std::move(tdo_);
    if (!s.has_tdo) {
      s.tdo = qbxfmt::Bits::zeros(s.tdi.length);
    }
    s.end = scan_end_;
    emit(std::move(s));
    tdi_ = {};
    tdo_ = {};
    mask_ = {};
  }
  for (TapOp& op : deferred_) {
    // Emitting the scan has set svf_state_ to its end state. Say a scan pauses in DRPAUSE for 5
    // clocks, shifts on and ends in IDLE: those clocks become a comment. Had it ended from that
    // pause, they would stay as clocks in DRPAUSE.
    if (op.kind == TapOp::Kind::Clocks && op.run != svf_state_) {
      // Clocks in a Pause state the scan went on from: they changed nothing
      // on the chain, and given in the scan's end state they would.
      TapOp c;
      c.kind = TapOp::Kind::Comment;
      c.text = std::to_string(op.count) + " clocks in " + qbxfmt::tap_svf_name(op.run) +
               " inside this scan are left out (they change nothing on the chain)";
      emit(std::move(c));
      continue;
    }
    if (op.kind == TapOp::Kind::Wait || op.kind == TapOp::Kind::Clocks) op.run = op.end = svf_state_;
    emit(std::move(op));
  }
  deferred_.clear();
}

// Advances the TAP by one TCK. The work belonging to the old state comes first, then that of the
// transition.
void TapRecorder::clock(bool tms) {
  const Tap s = wire_;
  if (is_shift(s)) {
    if (pending_) {
      pending_ = false;
    } else {
      append_bit(tdi_level_, false, false);
    }
  }
  // Only clocks that stay in the state count; the one that enters it does not.
  if (s == Tap::IDLE && !tms) ++idle_clocks_;
  if (is_pause(s) && !tms) ++pause_clocks_;
  const Tap next = qbxfmt::tap_next(s, tms);
  if (next != s) {
    if (s == Tap::IDLE) flush_idle();
    if (is_pause(s) && pause_clocks_ > 0) {
      TapOp c = state_op(TapOp::Kind::Clocks, s, s);
      c.count = pause_clocks_;
      pause_clocks_ = 0;
      if (open_) defer(std::move(c));
    }
    // Has to precede close_scan() below, because Exit1 can go straight to Update on this same
    // clock and the scan must then end in IDLE. Each later Exit1 of a joined scan overwrites the
    // value.
    if (s == Tap::DREXIT1 || s == Tap::IREXIT1) scan_end_ = is_pause(next) ? next : Tap::IDLE;
    if ((s == Tap::DREXIT2 || s == Tap::IREXIT2) && is_shift(next) && open_ && tdi_.length > 0) joined_ = true;
    if (next == Tap::DRCAPTURE || next == Tap::IRCAPTURE) open_scan(next == Tap::IRCAPTURE);
    if ((next == Tap::DRUPDATE || next == Tap::IRUPDATE) && open_) close_scan();
    if (next == Tap::RESET) emit(state_op(TapOp::Kind::Move, Tap::RESET, Tap::RESET));
  }
  wire_ = next;
}

// After a move or a run of clocks: the SVF goes where the chain now rests.
void TapRecorder::sync_stable() {
  if (open_) return;
  // Clocks still to be written in Run-Test/Idle take the SVF there anyway,
  // and clocks that follow join them.
  if (wire_ == Tap::IDLE && idle_clocks_ > 0) return;
  if ((wire_ == Tap::IDLE || wire_ == Tap::RESET) && (!svf_known_ || svf_state_ != wire_)) {
    emit(state_op(TapOp::Kind::Move, wire_, wire_));
  }
}

void TapRecorder::move(const qbx::PlayView& v, qbx::TapState, qbx::TapState, uint32_t tms, uint8_t clocks) {
  if (refused_) return;
  check_frequency(v);
  // TMS bits are used lowest first: from IDLE, tms 3 with 3 clocks gives 1, 1, 0 and ends in
  // IRCAPTURE.
  for (uint8_t k = 0; k < clocks; ++k) clock((tms >> k) & 1);
  // Set after the loop, so shift clocks within the move still repeat the old level and later ones
  // add zeros.
  if (clocks > 0) tdi_level_ = false;
  sync_stable();
}

void TapRecorder::clocks(const qbx::PlayView& v, uint16_t count) {
  if (refused_) return;
  check_frequency(v);
  for (uint32_t k = 0; k < count; ++k) clock(false);
  sync_stable();
}

void TapRecorder::wait(const qbx::PlayView& v, uint16_t, uint32_t ms) {
  if (refused_ || ms == 0) return;
  check_frequency(v);
  TapOp w = state_op(TapOp::Kind::Wait, wire_, wire_);
  // What qbxplay waits without -t: a value in microseconds truncated to
  // whole milliseconds (at least 1). Whole milliseconds keep the SVF within
  // what QBX says, so it compiles back to the same waits.
  w.seconds = ms / 1000.0;
  if (open_) {
    // Only the first wait's position is kept, which is enough to tell whether any wait had bits
    // after it.
    if (wait_at_bit_ == SIZE_MAX) wait_at_bit_ = tdi_.length;
    defer(std::move(w));
    return;
  }
  // Clocks already made in IDLE must be written before the wait. Once they are, sync_stable() adds
  // a move only if the SVF is still elsewhere.
  flush_idle();
  sync_stable();
  emit(std::move(w));
}

// Splits the text at newlines, since an SVF comment ends with its line: "A\nB" gives two comments.
// Carriage returns are dropped and other unprintable bytes are spelt out, 0x1B as \x1B.
void TapRecorder::message(const qbx::PlayView&, const uint8_t* text, uint16_t length) {
  if (refused_) return;
  std::string line;
  auto put = [&] {
    TapOp c;
    c.kind = TapOp::Kind::Comment;
    c.text = "message: " + line;
    line.clear();
    if (open_) {
      defer(std::move(c));
    } else {
      emit(std::move(c));
    }
  };
  for (uint16_t i = 0; i < length; ++i) {
    const uint8_t c = text[i];
    if (c == '\n') {
      put();
    } else if (c >= 0x20 && c < 0x7F) {
      line.push_back(static_cast<char>(c));
    } else if (c != '\r') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      line += hex;
    }
  }
  put();
}

// For a loop or a repeat this adds just a note; the body's operations arrive through the other
// callbacks.
void TapRecorder::body_begin(const qbx::PlayView& v, bool repeat, uint16_t count) {
  offsets_.body_begin(v, repeat);
  if (refused_) return;
  if (repeat) {
    note("repeat of up to " + std::to_string(count) +
         " attempts: qbxplay plays its body again until it passes; here its first attempt");
    warn_once("repeats become their first attempt");
  } else {
    note("loop of " + std::to_string(count) + " iterations, unrolled");
  }
}

// Idle clocks may still be uncounted in the output and one operation is still held, so both are
// released here, the clocks first because emitting them makes them the held one.
void TapRecorder::finish() {
  if (!refused_) flush_idle();
  deliver();
}

}  // namespace qbxtool
