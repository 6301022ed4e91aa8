// One remote_bitbang client's commands applied to the board's JTAG lines.
// The lines are driven only through write_pin and read_pin, so every port
// access is one the player makes for the same line levels.
//
// Commands (one byte each):
//   '0'..'7'  set the lines: value = TCK * 4 + TMS * 2 + TDI
//   'R'       sample TDO; answered with '0' or '1'
//   'Q'       end of the session
//   'B' 'b'   LED on / off: accepted, nothing to switch
//   'r' 's' 't' 'u'  TRST and SRST levels: accepted and ignored, the boards
//             have neither line
//   '\n' '\r' ignored, so a session typed by hand works
// Any other byte ends the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/context.h"

namespace qbxtool {

enum class SessionStep : uint8_t {
  GO_ON,     // every byte applied; wait for more
  QUIT,      // the client sent 'Q'
  BAD_BYTE,  // a byte that is no command; the bytes before it were applied
};

struct SessionResult {
  SessionStep step = SessionStep::GO_ON;
  size_t used = 0;       // bytes taken, the 'Q' or the bad byte included
  uint8_t bad_byte = 0;  // with BAD_BYTE
  bool reset_lines = false;  // a TRST/SRST command was among them
};

class BitbangSession {
 public:
  // The lines must be at the levels the last chain_reset left (TCK, TMS and
  // TDI low).
  explicit BitbangSession(qbx::Context& ctx) : ctx_(ctx) {}

  // Applies bytes in order and appends the answers of 'R' to reply. Stops at
  // 'Q' or at the first byte that is no command.
  SessionResult feed(const uint8_t* data, size_t size, std::string& reply);

 private:
  void set_lines(uint8_t value);

  qbx::Context& ctx_;
  uint8_t lines_ = 0;  // TCK * 4 + TMS * 2 + TDI as last driven
};

// Five clocks with TMS high (Test-Logic-Reset from any state), then TDI and
// TMS low with TCK low. Recorded as the TAP state.
void chain_reset(qbx::Context& ctx);

}  // namespace qbxtool
