// TAP-level operations to a QBX image: the back half of `qbxtool compile`.
// Takes the operations of an SVF file one at a time (they stream: memory
// grows with the distinct instructions, which an image the player loads
// bounds (but for single set bits: a loop moves those by steps), and the
// longest scan; the program's 4-byte entry per instruction
// and where each instruction comes from, for the source map, go to
// temporary files) and
// writes the QBX program qbxplay plays with the same effect on the wires:
// the same shifts, checks, end states, at least the clocks and waits.
//
// How the player is driven:
//   - every field in its smallest form, or, where that is smaller (short
//     scans), an uncompressed program, whose fields carry no type byte; a
//     check whose expected bits are the TDI of the data scan before (as the
//     player keeps it) reuses that, and a scan whose TDI the player's buffer
//     holds already sends none;
//   - data shifts over 65535 bits as cascaded scans in one Shift-DR, two
//     pieces cut where a check of the same bits right after can reuse them;
//   - end states the player cannot reach from a shift state (ENDDR IRPAUSE,
//     ENDIR RESET, ...) by a move after the scan, from the pause state of
//     the scan's own register, so the same Update and Capture states pass;
//   - a scan that would start in the pause state of its own register goes
//     through Run-Test/Idle first: the player would go from Pause straight
//     back to Shift and join the two scans, where SVF updates and captures;
//   - explicit STATE paths as the player's table moves passing the same
//     Capture, Update, Test-Logic-Reset and Run-Test/Idle states;
//   - repeated runs of instructions as loops, the fields that change taken
//     from after the loop, single moving bits by shift steps.
//
// What QBX cannot express is refused with a reason (add returns false) or
// done another way with a warning; the caller adds the SVF position.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "format/source_map.h"
#include "format/tap_ops.h"

namespace qbxtool {

struct EmitStats {
  uint64_t scans = 0;
  uint64_t bits_shifted = 0;   // scan bits, headers and trailers included
  uint64_t bytes = 0;          // the image, prefix included
  uint64_t plain_bytes = 0;    // the same program with every field plain, no loops
  uint64_t loops = 0;          // loops made of repeated instruction runs
  uint64_t reused_tdo = 0;     // checks against the previous data scan's TDI
  uint64_t shift_steps = 0;    // loop fields moved by a shift step instead of escaped
  uint64_t checks = 0;         // scans that compare TDO under a mask with a bit set
  uint64_t loop_iterations = 0;// of every loop written: one "Compression flag" line each
  uint64_t loopless_bytes = 0; // the image in its form without loops
  uint64_t frequency_sets = 0; // instructions that slow TCK down
};

// Where loops go. Each loop iteration makes qbxplay print "Compression flag
// not checked...", so by default (Auto) the file has none when it fits the
// loader's limit with room to spare without them, and otherwise only those
// that save the most bytes per such line until it does.
enum class LoopPolicy : uint8_t { Auto, Never, Always };

// Auto leaves loops out when the image without them has at most this many
// bytes (a tenth under the loader's limit).
constexpr uint32_t LOOPLESS_ROOM_BYTES = 90000;

struct EmitOptions {
  // Off: the plain form (uncompressed program, plain fields, no loops
  // other than those long clock runs and waits need).
  bool compact = true;
  LoopPolicy loops = LoopPolicy::Auto;
  // FREQUENCY at or above this many Hz needs no slowing down (0: only from
  // what the player calls full speed).
  double board_tck_max_hz = 0;
  // Keep each check's TDO and MASK for the source map.
  bool map = false;
};

// The statements named when a program is too large.
constexpr size_t LARGEST = 5;

// The size one SVF statement takes in the image, written without loops.
struct StatementSize {
  uint64_t line = 0;
  std::string keyword;
  uint64_t bytes = 0;
};

class QbxEmitter {
 public:
  // warn is called once per kind of warning, with its text (no position).
  explicit QbxEmitter(std::function<void(const std::string&)> warn, EmitOptions options = {});
  ~QbxEmitter();
  QbxEmitter(const QbxEmitter&) = delete;
  QbxEmitter& operator=(const QbxEmitter&) = delete;

  // The SVF statement the next operations come from (line from 1, its
  // keyword), for the source map and the sizes of statements.
  void statement(uint64_t line, const std::string& keyword);
  // Adds one operation. False, with the reason in *error, when QBX cannot
  // express it; the image is then not to be written.
  bool add(const qbxfmt::TapOp& op, std::string* error);
  // Ends the program and returns the whole image (CRC prefix, signature,
  // program). False with *error when it cannot be made (too large for the
  // player, ...).
  bool finish(std::vector<uint8_t>* image, std::string* error);
  EmitStats stats() const;
  // After finish: the text of the map of the image to the statements,
  // naming svf, handed to write in pieces as it is made; entries are made
  // only with EmitOptions::map. False when the temporary file of the
  // instructions' origins failed (what was handed on is then incomplete).
  bool write_source_map(const std::string& svf, const std::function<void(const void*, size_t)>& write) const;
  // After finish: the same image with every frequency instruction left
  // out, as fast as the player clocks.
  std::vector<uint8_t> full_speed_image();
  // The LARGEST statements that take the most bytes, the largest first.
  std::vector<StatementSize> largest_statements() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace qbxtool
