// What qbxplay does to the chain while it plays a QBX file, as TAP-level
// operations that an SVF player (revision E) reproduces on the wires: a
// watcher of the play (PlayObserver) that follows the chain's sixteen
// states through every TMS sequence the player clocks and every bit it
// shifts. Shifts that qbxplay joins on the wire (cascaded scans, a scan
// that goes on from the Pause state its predecessor ended in) become one
// scan, from its Capture to its Update; headers and trailers are part of
// the scan's bits. Used by `qbxtool decompile` on an oracle play.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/play_observer.h"
#include "format/tap_ops.h"
#include "qbxtool/inspect/oracle_play.h"

namespace qbxtool {

// Bits of one SVF scan (shifts joined on the wire included) past which a
// file is refused: the scan is held whole until its Update.
constexpr size_t MAX_SCAN_BITS = 1u << 24;

class TapRecorder : public qbx::PlayObserver {
 public:
  // Receives each operation as soon as it is settled.
  using OpSink = std::function<void(const qbxfmt::TapOp&)>;
  // Without a sink the operations are kept for ops().
  explicit TapRecorder(OpSink sink = nullptr) : sink_(std::move(sink)) {}

  void instruction(const qbx::PlayView&, uint8_t opcode) override;
  void shift(const qbx::PlayView&, const qbx::ShiftView&) override;
  void move(const qbx::PlayView&, qbx::TapState from, qbx::TapState to, uint32_t tms, uint8_t clocks) override;
  void clocks(const qbx::PlayView&, uint16_t count) override;
  void wait(const qbx::PlayView&, uint16_t value, uint32_t ms) override;
  void message(const qbx::PlayView&, const uint8_t* text, uint16_t length) override;
  void body_begin(const qbx::PlayView&, bool repeat, uint16_t count) override;

  // After the play: flushes what is still pending.
  void finish();

  // Without a sink: every operation of the play (after finish()).
  const std::vector<qbxfmt::TapOp>& ops() const { return ops_; }
  // Set when the file does something SVF cannot say; ops() then holds what
  // came before it.
  bool refused() const { return refused_; }
  uint32_t refused_at() const { return refused_at_; }
  const std::string& reason() const { return reason_; }
  // One line per kind of approximation made (repeats, compare retries, ...).
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  using Tap = qbxfmt::Tap;
  void refuse(uint32_t offset, const std::string& why);
  void clock(bool tms);
  void sync_stable();
  void flush_idle();
  void open_scan(bool ir);
  void close_scan();
  void append_bit(bool tdi, bool checked, bool expected);
  void emit(qbxfmt::TapOp op);
  void deliver();
  // What happens while a scan is open waits for its end, up to MAX_HELD.
  static constexpr size_t MAX_HELD = 1u << 16;
  bool held_back();
  void defer(qbxfmt::TapOp op);
  void note(const std::string& text);
  void warn_once(const std::string& text);
  void check_frequency(const qbx::PlayView& v);
  void check_links(const qbx::PlayView& v);

  OpSink sink_;
  std::vector<qbxfmt::TapOp> ops_;
  // The last operation, held back until the next shows whether it is needed.
  bool held_ = false;
  qbxfmt::TapOp last_;
  bool refused_ = false;
  uint32_t refused_at_ = 0;
  std::string reason_;
  std::vector<std::string> warnings_;

  SourceOffsets offsets_;
  uint32_t op_offset_ = 0;    // offset of the instruction being played
  uint8_t last_opcode_ = 0;
  uint32_t links_offset_ = 0;

  Tap wire_ = Tap::RESET;     // where the chain is
  bool svf_known_ = false;    // the SVF so far has put the chain in svf_state_
  Tap svf_state_ = Tap::RESET;
  uint64_t idle_clocks_ = 0;  // clocks staying in Run-Test/Idle, not yet written
  uint64_t pause_clocks_ = 0; // the same in a Pause state of the open scan
  bool pending_ = false;      // a shifted bit waits for its clock
  bool tdi_level_ = false;
  int16_t khz_ = 1000;

  // The scan between its Capture and its Update.
  bool open_ = false;
  bool scan_ir_ = false;
  qbxfmt::Bits tdi_, tdo_, mask_;
  Tap scan_end_ = Tap::IDLE;   // stable state where its last shift ended
  int scan_instructions_ = 0;  // scan instructions that shifted into it
  bool joined_ = false;        // went on from Pause without Update
  size_t wait_at_bit_ = SIZE_MAX;  // bits shifted when its first wait came
  std::vector<std::string> scan_notes_;   // comments before the scan
  std::vector<qbxfmt::TapOp> deferred_;   // what happened while it was open
};

}  // namespace qbxtool
