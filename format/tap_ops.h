// TAP-level operations: what a JTAG program does to a chain, at the level
// SVF speaks (scans with their TDI bits and TDO checks, state moves, clocks,
// waits, frequency). `qbxtool compile` turns SVF statements into these and
// these into QBX instructions; `qbxtool decompile` turns what qbxplay does
// with a QBX file into these and these into SVF text. Tests compare the two
// directions at this level.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/bit_order.h"

namespace qbxfmt {

// The sixteen IEEE 1149.1 TAP states, in SVF's names.
enum class Tap : uint8_t {
  RESET, IDLE,
  DRSELECT, DRCAPTURE, DRSHIFT, DREXIT1, DRPAUSE, DREXIT2, DRUPDATE,
  IRSELECT, IRCAPTURE, IRSHIFT, IREXIT1, IRPAUSE, IREXIT2, IRUPDATE,
};
constexpr int TAP_COUNT = 16;

// SVF's name of a state ("IDLE", "DRPAUSE", ...).
const char* tap_svf_name(Tap s);
// A state from its SVF name, in any case; false when it names none.
bool tap_from_svf_name(std::string_view name, Tap* s);
// The state after one TCK rising edge with TMS at tms.
Tap tap_next(Tap s, bool tms);
// The five states SVF allows as end and run states.
inline bool tap_is_stable(Tap s) {
  return s == Tap::RESET || s == Tap::IDLE || s == Tap::DRPAUSE || s == Tap::IRPAUSE;
}

// A bit string in shift order, as QBX holds it (format/bit_order.h).
struct Bits {
  uint32_t length = 0;
  std::vector<uint8_t> bytes;  // (length + 7) / 8 bytes; unused low bits 0

  bool get(uint32_t k) const { return bit_at(bytes.data(), k); }
  void set(uint32_t k, bool v) { set_bit_at(bytes.data(), k, v); }
  static Bits zeros(uint32_t length) { return Bits{length, std::vector<uint8_t>((length + 7) / 8)}; }
  static Bits ones(uint32_t length);
  bool operator==(const Bits& o) const { return length == o.length && bytes == o.bytes; }
  bool operator!=(const Bits& o) const { return !(*this == o); }
};

// SVF hex (most significant digit first, the last bit shifted at the left)
// of a bit string; and back, false when text holds other than hex digits
// (white space is skipped) or sets bits at or above length. The room *out
// holds is reused; after false, *out holds nothing of use.
std::string bits_to_svf_hex(const Bits& b);
bool bits_from_svf_hex(std::string_view text, uint32_t length, Bits* out);

struct TapOp {
  enum class Kind : uint8_t {
    Scan,       // ir, tdi, tdo/mask (has_tdo), then to end
    Fixed,      // header or trailer (trailer) of ir or dr scans from now on
    Move,       // to end, through path when it is not empty
    Clocks,     // count TCK clocks in state run (then to end)
    Wait,       // at least seconds in state run (then to end)
    Frequency,  // hz; 0 = as fast as the player can
    Comment,    // text, no effect on the chain
  };
  Kind kind = Kind::Comment;

  // Scan and Fixed. The lengths of tdi, tdo and mask are equal. A Scan holds
  // only its own bits: the Fixed bits in force (header shifted first, then
  // the scan, then the trailer) go around it on the wire. A list with no
  // Fixed operation has the whole shift in each Scan.
  bool ir = false;
  bool trailer = false;  // Fixed: trailer, else header
  Bits tdi;
  bool has_tdo = false;
  Bits tdo, mask;

  Tap run = Tap::IDLE;         // Clocks, Wait: where the clocks or the time are spent
  Tap end = Tap::IDLE;         // Scan, Move, Clocks, Wait: the state afterwards
  std::vector<Tap> path;       // Move: every state passed after the first clock
  uint64_t count = 0;          // Clocks
  double seconds = 0;          // Wait
  double hz = 0;               // Frequency
  std::string text;            // Comment
};

}  // namespace qbxfmt
