#include "jtag/counted.h"

#include "board/pins.h"
#include "format/bit_order.h"
#include "jtag/clock.h"

namespace qbx {
namespace {

// Below this many bits a run is made bit by bit: measuring costs more.
constexpr uint32_t MIN_COUNTED_RUN = 64;

class CountingBackend : public PortBackend {
 public:
  uint8_t in8(uint16_t) override {
    ++n;
    return 0;
  }
  void out8(uint16_t, uint8_t) override { ++n; }
  uint32_t in32(uint16_t) override {
    ++n;
    return 0;
  }
  void out32(uint16_t, uint32_t) override { ++n; }
  void delay_ms(uint16_t) override {}
  uint64_t n = 0;
};

bool same(const PinRecord& a, const PinRecord& b) {
  return a.pin_shadow == b.pin_shadow && a.pin_shadow_last == b.pin_shadow_last;
}

// Makes single steps on the pin layer against a counting backend, from a
// given level record; the play's own backend, trace and record come back
// when it goes.
class Probe {
 public:
  explicit Probe(Context& ctx)
      : ctx_(ctx), backend_(ctx.platform->backend), trace_(ctx.platform->trace), pins_(ctx.pins) {
    ctx.platform->backend = &counter_;
    ctx.platform->trace = nullptr;
  }
  ~Probe() {
    ctx_.platform->backend = backend_;
    ctx_.platform->trace = trace_;
    ctx_.pins = pins_;
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // Accesses of work from record from.
  uint64_t run(const PinRecord& from, void (*work)(Context&, const void*), const void* arg, PinRecord* after) {
    ctx_.pins = from;
    counter_.n = 0;
    work(ctx_, arg);
    *after = ctx_.pins;
    return counter_.n;
  }

  // Accesses of one step from record from (level < 0: TDI not written).
  uint64_t step(const PinRecord& from, bool read, int level, bool pulse, PinRecord* after) {
    ctx_.pins = from;
    counter_.n = 0;
    if (read) read_pin(ctx_);
    if (level >= 0) write_pin(ctx_, PIN_TDI, static_cast<uint8_t>(level));
    if (pulse) tck_pulse(ctx_);
    *after = ctx_.pins;
    return counter_.n;
  }

 private:
  Context& ctx_;
  PortBackend* backend_;
  std::FILE* trace_;
  PinRecord pins_;
  CountingBackend counter_;
};

bool bit(const uint8_t* b, uint32_t k) { return b && qbxfmt::bit_at(b, k); }

// Eight bytes as one word, the first bit of the run in its top bit.
uint64_t word_at(const uint8_t* b) {
  uint64_t w = 0;
  for (int i = 0; i < 8; ++i) w = (w << 8) | b[i];
  return w;
}

// Set bits of a word, without a library call on machines that lack the
// instruction.
int ones64(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

// Ones among bits [0, n) and level changes between neighbours among them.
void levels(const uint8_t* b, uint32_t n, uint64_t* ones, uint64_t* changes) {
  *ones = 0;
  *changes = 0;
  if (!b || n == 0) return;
  const uint32_t words = n / 64;
  for (uint32_t i = 0; i < words; ++i) {
    const uint64_t w = word_at(b + 8 * i);
    *ones += static_cast<uint64_t>(ones64(w));
    *changes += static_cast<uint64_t>(ones64((w ^ (w >> 1)) & 0x7FFFFFFFFFFFFFFFull));
    if (i > 0 && (b[8 * i - 1] & 1) != (w >> 63)) ++*changes;
  }
  for (uint32_t k = words * 64; k < n; ++k) {
    *ones += bit(b, k);
    if (k > 0 && bit(b, k) != bit(b, k - 1)) ++*changes;
  }
}

// Pin work already measured, by everything it depends on.
struct Measured {
  bool used = false;
  uint32_t key = 0;
  uint16_t board = 0, io_base = 0;
  int16_t khz = 0;
  PinRecord from, after;
  uint64_t accesses = 0;
};

bool same_work(const Measured& m, const Context& ctx, uint32_t key) {
  return m.used && m.key == key && m.board == ctx.board.board_code && m.io_base == ctx.board.io_base &&
         m.khz == ctx.interp.tck_frequency_khz && same(m.from, ctx.pins);
}

}  // namespace

bool count_work(Context& ctx, uint32_t key, void (*work)(Context&, const void*), const void* arg) {
  thread_local Measured memory[64];
  Measured& m = memory[(key ^ ctx.pins.pin_shadow ^ (ctx.pins.pin_shadow_last << 3)) % 64];
  if (!same_work(m, ctx, key)) {
    Measured fresh;
    fresh.used = true;
    fresh.key = key;
    fresh.board = ctx.board.board_code;
    fresh.io_base = ctx.board.io_base;
    fresh.khz = ctx.interp.tck_frequency_khz;
    fresh.from = ctx.pins;
    {
      Probe p(ctx);
      fresh.accesses = p.run(fresh.from, work, arg, &fresh.after);
    }
    m = fresh;
  }
  ctx.pins = m.after;
  ctx.platform->backend->count(m.accesses);
  return true;
}

bool counts_here(const Context& ctx) {
  return ctx.platform->counts_only() && clock_plan(ctx.interp).hold_ns == 0;
}

bool counts_run(const Context& ctx, uint32_t bits) { return bits >= MIN_COUNTED_RUN && counts_here(ctx); }

bool count_steps(Context& ctx, const uint8_t* tdi, uint16_t bits, bool read, bool pulse_last) {
  if (bits < 2) return false;
  uint64_t total = 0;
  PinRecord end;
  {
    Probe p(ctx);
    const PinRecord s0 = ctx.pins;
    // The record after a pulsed step must depend on its level alone.
    PinRecord after[2], x;
    uint64_t first[2], mid[2][2], last[2][2];
    PinRecord last_after[2][2];
    for (int b = 0; b < 2; ++b) first[b] = p.step(s0, read, b, true, &after[b]);
    for (int u = 0; u < 2; ++u) {
      for (int v = 0; v < 2; ++v) {
        mid[u][v] = p.step(after[u], read, v, true, &x);
        if (!same(x, after[v])) return false;
        last[u][v] = p.step(after[u], read, v, pulse_last, &last_after[u][v]);
      }
    }
    // Steps 1 .. bits-2 go from the level of the step before to their own:
    // count those pairs by kind from the levels of bits 0 .. bits-2.
    const uint32_t n = bits - 1u;  // bits 0 .. bits-2
    uint64_t ones_all = 0, changes = 0, ones_head = 0, unused = 0;
    levels(tdi, n, &ones_all, &changes);
    const int b0 = bit(tdi, 0), bl = bit(tdi, n - 1u);
    ones_head = ones_all - static_cast<uint64_t>(bl);  // bits 0 .. bits-3
    (void)unused;
    const uint64_t pairs = n - 1u;
    const uint64_t up = (changes + static_cast<uint64_t>(bl) - static_cast<uint64_t>(b0)) / 2;  // 0 then 1
    const uint64_t down = changes - up;
    const uint64_t high = ones_head - down;
    const uint64_t low = pairs - up - down - high;
    const int b_last = bit(tdi, bits - 1u);
    total = first[b0] + low * mid[0][0] + up * mid[0][1] + down * mid[1][0] + high * mid[1][1] +
            last[bl][b_last];
    end = last_after[bl][b_last];
  }
  ctx.pins = end;
  ctx.platform->backend->count(total);
  return true;
}

uint32_t count_differing(const uint8_t* read, const uint8_t* expected, const uint8_t* mask, uint32_t bits) {
  uint32_t n = 0;
  const uint32_t words = bits / 64;
  for (uint32_t i = 0; i < words; ++i) {
    const uint64_t m = mask ? word_at(mask + 8 * i) : ~0ull;
    n += static_cast<uint32_t>(ones64((word_at(read + 8 * i) ^ word_at(expected + 8 * i)) & m));
  }
  for (uint32_t k = words * 64; k < bits; ++k) {
    if ((!mask || bit(mask, k)) && bit(read, k) != bit(expected, k)) ++n;
  }
  return n;
}

bool count_pulses(Context& ctx, uint16_t count) {
  if (count < 2) return false;
  uint64_t total = 0;
  PinRecord end;
  {
    Probe p(ctx);
    PinRecord a, b;
    const uint64_t first = p.step(ctx.pins, false, -1, true, &a);
    const uint64_t next = p.step(a, false, -1, true, &b);
    if (!same(a, b)) return false;
    total = first + (count - 1u) * next;
    end = b;
  }
  ctx.pins = end;
  ctx.platform->backend->count(total);
  return true;
}

}  // namespace qbx
