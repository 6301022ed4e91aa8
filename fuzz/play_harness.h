// Plays one QBX image the way the play fuzzer does, so that a kept finding
// replays in the test suite exactly as it ran under the fuzzer.
//
// The board behind the ports is a cheap stand-in: reads come from a
// generator, writes and waits go nowhere. A run is bounded by a budget of
// port accesses and of output bytes held here, outside the tool: when either
// is used up the harness raises the interrupt flag and the interpreter stops
// at its next instruction boundary, so an honest long program is cut short
// instead of being taken for a hang of the tool itself.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#include "app/diagnostics.h"
#include "board/catalogue.h"
#include "common/context.h"
#include "image/loader.h"
#include "platform/interrupt.h"
#include "platform/ports.h"

namespace qbx::fuzz {

constexpr uint64_t PORT_BUDGET = 250000;     // port accesses per input
constexpr uint64_t OUTPUT_BUDGET = 1000000;  // bytes of output per input

// What a run charges against its budget; raises the interrupt flag once.
struct Budget {
  uint64_t ports = 0;
  uint64_t output = 0;
  bool spent = false;

  void charge_ports(uint64_t n) {
    ports += n;
    check();
  }
  void charge_output(uint64_t n) {
    output += n;
    check();
  }
  void check() {
    if (!spent && (ports >= PORT_BUDGET || output >= OUTPUT_BUDGET)) {
      spent = true;
      set_interrupt_requested(true);
    }
  }
};

// Reads answer from a 32-bit xorshift generator (seed 0: every read is 0,
// so TDO stays low and a program can expect it).
class BudgetBackend : public PortBackend {
 public:
  BudgetBackend(Budget& budget, uint32_t seed) : budget_(budget), state_(seed) {}

  uint8_t in8(uint16_t) override {
    budget_.charge_ports(1);
    return static_cast<uint8_t>(step());
  }
  void out8(uint16_t, uint8_t) override { budget_.charge_ports(1); }
  uint32_t in32(uint16_t) override {
    budget_.charge_ports(1);
    return step();
  }
  void out32(uint16_t, uint32_t) override { budget_.charge_ports(1); }
  void delay_ms(uint16_t) override { budget_.charge_ports(1); }

 private:
  uint32_t step() {
    if (state_ == 0) return 0;
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  Budget& budget_;
  uint32_t state_;
};

// Board and read generator of one input, taken from its first byte and its
// length so that the fuzzer reaches every port layout and both kinds of TDO.
struct PlaySetup {
  BoardCode board = 0x18;
  uint32_t read_seed = 0;
};

inline PlaySetup setup_for(const uint8_t* data, size_t size) {
  PlaySetup s;
  unsigned first = size > 0 ? data[0] : 0;
  s.board = board_table[(first + size) % 10].code;
  s.read_seed = (size % 2 == 0) ? 0u : static_cast<uint32_t>(size * 2654435761u) | 1u;
  return s;
}

struct PlayOutcome {
  ResultCode rc = RC_PASS;
  Budget budget;
};

namespace detail {

inline ssize_t sink_write(void* cookie, const char*, size_t n) {
  static_cast<Budget*>(cookie)->charge_output(n);
  return static_cast<ssize_t>(n);
}

}  // namespace detail

// True for the result codes a play can end with.
inline bool is_result_code(ResultCode rc) { return rc >= RC_NO_FILE && rc <= RC_USERCODE_MATCH; }

// Brings the board up on a fresh Context, plays the file named, tears down.
// The interrupt flag is clear before and after.
inline PlayOutcome play_file(const char* path, const PlaySetup& setup) {
  PlayOutcome result;
  set_interrupt_requested(false);
  // Output is counted and dropped (fopencookie: glibc).
  cookie_io_functions_t sink_fns{};
  sink_fns.write = detail::sink_write;
  std::FILE* sink = fopencookie(&result.budget, "w", sink_fns);
  if (!sink) {
    result.rc = RC_FILE_ERROR;
    return result;
  }
  char sink_buf[1 << 14];
  std::setvbuf(sink, sink_buf, _IOFBF, sizeof sink_buf);

  BudgetBackend ports(result.budget, setup.read_seed);
  {
    Context ctx;
    Platform platform{&ports};
    ctx.platform = &platform;
    ctx.out = sink;
    ctx.diag = sink;  // the failure diagnostics see every kind of failure too
    ctx.board.board_code = setup.board;
    board_bring_up(ctx);
    result.rc = load_and_play(ctx, path);
    report_failure(ctx, result.rc, path);
    board_tear_down(ctx);
  }
  std::fclose(sink);
  set_interrupt_requested(false);
  return result;
}

}  // namespace qbx::fuzz
