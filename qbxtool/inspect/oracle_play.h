// A play of a QBX image by the player itself (loader, interpreter, JTAG
// engine, pin access, port layer) on an in-process board whose chain
// answers every check as the file expects: the path of a successful update.
// A USERCODE check finds the device not yet programmed (its first compared
// bit answers wrong), so the update goes on. The board counts port accesses
// and waits as the simulator does; nothing reaches a port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/play_observer.h"
#include "platform/ports.h"

namespace qbxtool {

// Reads a QBX file whole, as qbxplay's loader would take it. False with a
// one-line reason when it cannot be opened or is over the loader's limit.
bool read_qbx_file(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

struct OracleResult {
  qbx::ResultCode rc = qbx::RC_PASS;
  uint64_t port_accesses = 0;
  uint64_t wait_ms = 0;
  uint64_t hold_ns = 0;     // slow TCK phases held beyond their accesses
  uint32_t image_pos = 0;   // image bytes read when the play ended
  bool cut_short = false;   // the access budget ran out, or the observer stopped the play
  // When the play failed: where and why, as qbxplay's own diagnostics say.
  bool placed = false;
  uint32_t failed_at = 0;   // the failing instruction's opcode, as an image offset
  std::string failure;      // the file error's reason, or empty
  // The simulator's model: 1 us per port access, plus the waits and the
  // held clock phases.
  uint64_t micros() const { return port_accesses + wait_ms * 1000 + hold_ns / 1000; }
  // "file error at byte N: reason", "verification fail at byte N", "pass", ...
  std::string outcome() const;
  // Where a failed play stopped: the failing instruction, or the last byte
  // read when no instruction is to blame (the compression byte).
  uint32_t stop_offset() const { return placed ? failed_at : image_pos > 0 ? image_pos - 1 : 0; }
};

struct OracleOptions {
  // Watches the play beside the oracle (may be null).
  qbx::PlayObserver* observer = nullptr;
  // Port accesses (and body bytes replayed, which reach no port) after
  // which the play is stopped at its next instruction (0: none). The fuzzer
  // bounds its runs with it. The observer can stop the play too, through
  // its stop hook.
  uint64_t access_budget = 0;
  // Instructions carried out, plus body bytes replayed and one per 64 bits
  // shifted, after which the play is stopped (0:
  // none): what a play costs the tool, whatever it costs the ports.
  // PLAY_STEP_LIMIT bounds the tools' plays.
  uint64_t step_budget = 0;
  // The board's own identification image instead of image.
  bool builtin = false;
};

// Far beyond any update's instructions, and a few seconds of work.
constexpr uint64_t PLAY_STEP_LIMIT = 10000000;

// Brings up board (a code of the catalogue), plays image, tears down.
OracleResult oracle_play(const std::vector<uint8_t>& image, qbx::BoardCode board,
                         const OracleOptions& options = {});

// Where the byte just read came from, as an offset into the image: bytes
// of loop and repeat bodies are mapped back to where the body was read.
class SourceOffsets {
 public:
  // Call from PlayObserver::body_begin, before the body is read.
  void body_begin(const qbx::PlayView& v, bool repeat) { (repeat ? repeat_start_ : loop_start_) = next_byte(v); }
  // The image offset of position pos of source.
  uint32_t at(qbx::ByteSource source, uint32_t pos) const {
    return source == qbx::ByteSource::Loop     ? loop_start_ + pos
           : source == qbx::ByteSource::Repeat ? repeat_start_ + pos
                                               : pos;
  }
  // Offset of the next byte the play reads, and of the one it read last.
  uint32_t next_byte(const qbx::PlayView& v) const { return at(v.source, v.next); }
  uint32_t last_byte(const qbx::PlayView& v) const { return next_byte(v) - 1; }

 private:
  uint32_t loop_start_ = 0, repeat_start_ = 0;
};

}  // namespace qbxtool
