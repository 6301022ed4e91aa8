/*
 * Turns a client's command bytes into pin writes and TDO samples, and remembers the last driven
 * levels so that a repeated value writes no pin. chain_reset has to come first: it leaves TCK, TMS
 * and TDI low, which is what the zero in a new session's lines_ stands for. From then on feed
 * passes the level commands to set_lines, and since a command is one byte, a buffer can end
 * anywhere.
 */
#include "qbxtool/bridge/bitbang_session.h"

#include "board/pins.h"
#include "jtag/clock.h"

namespace qbxtool {

namespace {
constexpr uint8_t LINE_TDI = 1, LINE_TMS = 2, LINE_TCK = 4;
constexpr int RESET_CLOCKS = 5;
}  // namespace

void chain_reset(qbx::Context& ctx) {
  qbx::write_pin(ctx, qbx::PIN_TCK, 0);
  qbx::write_pin(ctx, qbx::PIN_TMS, 1);
  for (int i = 0; i < RESET_CLOCKS; ++i) qbx::tck_pulse(ctx);
  qbx::write_pin(ctx, qbx::PIN_TDI, 0);
  qbx::write_pin(ctx, qbx::PIN_TMS, 0);
  ctx.interp.tap_current_state = qbx::TAP_RESET;
}

// Only the lines that change are written. TMS and TDI settle before a rising
// TCK edge and change only after a falling one, as the player drives them.
void BitbangSession::set_lines(uint8_t value) {
  // Going from 0 to 5, TDI is written first and then TCK rises; going from 5 to 2, TCK falls
  // before TMS and TDI change.
  const uint8_t changed = static_cast<uint8_t>(value ^ lines_);
  if (!changed) return;
  const bool tck_rises = (changed & LINE_TCK) && (value & LINE_TCK);
  if ((changed & LINE_TCK) && !tck_rises) qbx::write_pin(ctx_, qbx::PIN_TCK, 0);
  if (changed & LINE_TMS) qbx::write_pin(ctx_, qbx::PIN_TMS, value & LINE_TMS);
  if (changed & LINE_TDI) qbx::write_pin(ctx_, qbx::PIN_TDI, value & LINE_TDI);
  if (tck_rises) qbx::write_pin(ctx_, qbx::PIN_TCK, 1);
  lines_ = value;
}

SessionResult BitbangSession::feed(const uint8_t* data, size_t size, std::string& reply) {
  SessionResult r;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = data[i];
    if (c >= '0' && c <= '7') {
      set_lines(static_cast<uint8_t>(c - '0'));
      continue;
    }
    switch (c) {
      case 'R':
        reply.push_back(qbx::read_pin(ctx_) ? '1' : '0');
        continue;
      case 'B': case 'b': case '\n': case '\r':
        continue;
      case 'r': case 's': case 't': case 'u':
        // Only noted for the caller: no pin moves and the session goes on.
        r.reset_lines = true;
        continue;
      case 'Q':
        r.step = SessionStep::QUIT;
        r.used = i + 1;
        return r;
      default:
        r.step = SessionStep::BAD_BYTE;
        r.bad_byte = c;
        r.used = i + 1;
        return r;
    }
  }
  r.used = size;
  return r;
}

}  // namespace qbxtool
