#include "jtag/shift.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "format/bit_order.h"
#include "format/crc.h"
#include "jtag/clock.h"
#include "jtag/counted.h"

namespace qbx {

namespace {

uint32_t bytes_for(uint16_t bits) { return (static_cast<uint32_t>(bits) + 7) / 8; }

// A buffer that may be absent (TDI: then low) but, when present, must hold
// every byte the scan touches.
bool fits_if_present(const Buffer& b, uint32_t nbytes) { return !b.present() || b.size >= nbytes; }

// A buffer the scan cannot do without.
bool holds(const Buffer& b, uint32_t nbytes) {
  return nbytes == 0 || (b.present() && b.size >= nbytes);
}

const uint8_t* bytes_or_null(const Buffer& b) { return b.present() ? b.data.get() : nullptr; }

// Bytes a scan of 16-bit length can touch.
constexpr uint32_t MAX_SCAN_BYTES = (0xFFFFu + 7) / 8;

ResultCode too_long(Context& ctx, uint16_t length) {
  record_file_error(ctx.failure, "a bit string of " + std::to_string(length) +
                                     " bits is longer than the data given for it");
  return RC_FILE_ERROR;
}

// Calls step(level, clocked) for bits [start, end) of src (low where src is
// null; start a multiple of 8), clocked telling whether a clock follows (it
// does for bits below clocked). Whole bytes clocked throughout go unrolled,
// every level known by its place in the byte.
template <class Step>
[[gnu::always_inline]] inline void each_bit(const uint8_t* src, uint32_t start, uint32_t end, uint32_t clocked,
                                            Step&& step) {
  for (uint32_t k = start; k < end; k += 8) {
    const uint8_t byte = src ? src[k >> 3] : 0;
    if (end - k >= 8 && k + 8 <= clocked) {
#pragma GCC unroll 8
      for (uint32_t p = 0; p < 8; ++p) step(static_cast<uint8_t>((byte >> (7 - p)) & 1), true);
    } else {
      for (uint32_t p = 0; p < 8 && k + p < end; ++p) {
        step(static_cast<uint8_t>((byte >> (7 - p)) & 1), k + p < clocked);
      }
    }
  }
}

// Drives count bits onto TDI (low where src is null), clocking every bit but
// the last, which stays on TDI for the caller to clock unless clock_last.
void drive_bits(Context& ctx, const uint8_t* src, uint16_t count, bool clock_last) {
  const ClockPlan c = clock_plan(ctx.interp);
  const uint32_t clocked = clock_last ? count : count - 1u;
  with_pins(ctx, [&](auto& pins) __attribute__((always_inline)) {
    with_clock(pins, c, [&](auto clock) __attribute__((always_inline)) {
      each_bit(src, 0, count, clocked, [&](uint8_t level, bool clocked_here) __attribute__((always_inline)) {
        pins.write(PIN_TDI, level);
        if (clocked_here) clock();
      });
    });
  });
}

// Shifts length bits of tdi (low where null), clocking those below clocked
// and sampling TDO before each, in pieces of as many as the pins sample at
// a time: shifted first, their levels taken afterwards. Calls done(idx,
// bits, levels) for each byte, levels holding its bits (at most 8) as read,
// the first one highest.
template <class Pins, class Clock, class Done>
[[gnu::always_inline]] inline void shift_sampled(Pins& pins, Clock clock, const uint8_t* tdi, uint16_t length,
                                                 uint32_t clocked, Done&& done) {
  for (uint32_t start = 0; start < length; start += Pins::SAMPLES) {
    const uint32_t end = start + Pins::SAMPLES < length ? start + Pins::SAMPLES : length;
    each_bit(tdi, start, end, clocked, [&](uint8_t level, bool clocked_here) __attribute__((always_inline)) {
      pins.sample();
      pins.write(PIN_TDI, level);
      if (clocked_here) clock();
    });
    pins.flush();
    for (uint32_t first = start; first < end; first += 8) {
      const uint32_t bits = end - first < 8 ? end - first : 8;
      uint8_t levels = 0;
      if (bits == 8) {
        levels = pins.sampled_byte(first - start);
      } else {
        for (uint32_t p = 0; p < bits; ++p) {
          levels = static_cast<uint8_t>((levels << 1) | pins.sampled(first - start + p));
        }
      }
      done(first >> 3, bits, levels);
    }
    pins.clear_samples();
  }
}

// Set bits of a byte, without a library call on machines that lack the
// instruction.
uint32_t ones8(uint8_t x) {
  x = static_cast<uint8_t>(x - ((x >> 1) & 0x55));
  x = static_cast<uint8_t>((x & 0x33) + ((x >> 2) & 0x33));
  return static_cast<uint32_t>((x + (x >> 4)) & 0x0F);
}

bool all_zero(const uint8_t* bytes, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// What one compare pass works with, settled before the first pin moves.
struct ComparePlan {
  uint32_t nbytes = 0;
  const uint8_t* tdi = nullptr;
  const uint8_t* expected = nullptr;  // null: nothing to compare against
  const uint8_t* mask = nullptr;      // null: every bit compared
  uint8_t* store = nullptr;           // set in read mode only
  bool cascade = false;
};

ResultCode plan_compare(Context& ctx, uint16_t length, ComparePlan& plan) {
  InterpContext& in = ctx.interp;
  const bool has_tdo = in.data_flags & DATA_HAS_TDO;
  const bool has_mask = in.data_flags & DATA_HAS_MASK;
  plan.nbytes = bytes_for(length);
  if (!fits_if_present(in.tdi_buffer, plan.nbytes)) return too_long(ctx, length);
  if (has_tdo && !holds(in.tdo_buffer, plan.nbytes)) return too_long(ctx, length);
  if (has_mask && !holds(in.mask_buffer, plan.nbytes)) return too_long(ctx, length);
  const bool read_mode = has_mask && all_zero(in.mask_buffer.data.get(), plan.nbytes);
  if (read_mode && !holds(in.tdo_buffer, plan.nbytes)) return too_long(ctx, length);

  plan.tdi = bytes_or_null(in.tdi_buffer);
  if (has_tdo) plan.expected = in.tdo_buffer.data.get();
  if (has_mask) plan.mask = in.mask_buffer.data.get();
  if (read_mode) plan.store = in.tdo_buffer.data.get();
  plan.cascade = in.flow_flags & FLOW_CASCADE;
  return RC_PASS;
}

// Shifts the scan, collecting the bits read a byte at a time into read
// (first bit in bit 7) and counting, per byte, the compared bits that
// differ; in read mode whole bytes read are written over the expected data.
template <class Pins, class Clock>
[[gnu::always_inline]] inline uint32_t run_compare(Pins& pins, Clock clock, uint16_t length, const ComparePlan& plan,
                                                   uint8_t* read) {
  uint32_t mismatches = 0;
  const uint32_t clocked = plan.cascade ? length : length - 1u;
  shift_sampled(pins, clock, plan.tdi, length, clocked,
                [&](uint32_t idx, uint32_t bits, uint8_t levels) __attribute__((always_inline)) {
                  // A short last byte: its bits move up to where the buffers hold them.
                  const uint8_t got = static_cast<uint8_t>(levels << (8 - bits));
                  const uint8_t valid = static_cast<uint8_t>(0xFFu << (8 - bits));
                  read[idx] = got;
                  if (plan.expected) {
                    const uint8_t mask = plan.mask ? plan.mask[idx] : 0xFF;
                    mismatches += ones8(static_cast<uint8_t>((got ^ plan.expected[idx]) & mask & valid));
                  }
                  if (bits == 8 && plan.store) plan.store[idx] = levels;
                });
  return mismatches;
}

// The same for a run counted, not made (see counted.h): the bits read are
// the levels the backend gives for the run.
uint32_t counted_compare(Context& ctx, uint16_t length, const ComparePlan& plan, uint8_t* read) {
  ctx.platform->backend->tdo_levels(read, length);
  if (length % 8) read[length / 8] = static_cast<uint8_t>(read[length / 8] & (0xFF00u >> (length % 8)));
  if (plan.store) std::memcpy(plan.store, read, length / 8);
  return plan.expected ? count_differing(read, plan.expected, plan.mask, length) : 0;
}

// True when the compare looks at no bit at all: nothing to compare against,
// a scan of no bits, or a mask that is zero wherever the scan has bits.
bool compares_nothing(const ComparePlan& plan, uint16_t length) {
  if (!plan.expected || length == 0) return true;
  if (!plan.mask) return false;
  for (uint32_t i = 0; i < plan.nbytes; ++i) {
    const uint32_t bits_here = length - i * 8 >= 8 ? 8 : length - i * 8;
    const uint8_t valid = static_cast<uint8_t>(0xFFu << (8 - bits_here));
    if (plan.mask[i] & valid) return false;
  }
  return true;
}

// Keeps the compare that failed for the diagnostics.
void record_mismatch(Context& ctx, uint16_t length, const ComparePlan& plan, const uint8_t* read,
                     uint32_t mismatches) {
  FailureRecord& f = ctx.failure;
  f = FailureRecord{};
  f.kind = FailureRecord::Kind::VERIFY;
  f.length = length;
  f.differing = mismatches;
  f.attempts = 1;
  f.expected.assign(plan.expected, plan.expected + plan.nbytes);
  f.read.assign(read, read + plan.nbytes);
  if (plan.mask) {
    f.mask.assign(plan.mask, plan.mask + plan.nbytes);
  } else {
    f.mask.assign(plan.nbytes, 0xFF);
  }
}

// A 4-byte read closes the fingerprint of what was read before it; any
// other read feeds its bytes, last byte of the scan first.
void record_read(Context& ctx, const uint8_t* bytes, uint32_t nbytes) {
  IdResults& id = ctx.id;
  if (nbytes != 4) {
    for (uint32_t i = nbytes; i > 0; --i) fingerprint_update(ctx, bytes[i - 1]);
    return;
  }
  // Only two results have room; a further closing store is dropped.
  if (id.id_count < 2) {
    id.id_results[id.id_count] = id.id_fingerprint;
    ++id.id_count;
  }
  id.id_fingerprint = 0;
}

ResultCode compare_result(Context& ctx, uint32_t mismatches, bool compared_nothing) {
  InterpContext& in = ctx.interp;
  const bool usercode = in.flow_flags & FLOW_USERCODE_CHECK;
  // A compare that looks at no bit (a read, or a scan of no bits) is no
  // evidence that the device holds the USERCODE: the check stays armed for
  // the next compare, nothing is said, and the program goes on. Taking it
  // for a match would end the program before programming on no evidence.
  if (usercode && compared_nothing) return RC_PASS;
  in.flow_flags &= static_cast<uint16_t>(~FLOW_USERCODE_CHECK);
  // After an interrupted play of this file the USERCODE may be in place on
  // a device never verified: the check fails, so the file runs in full.
  if (mismatches > 0 || (usercode && ctx.run.usercode_untrusted)) {
    if (!usercode) return RC_VERIFY_FAIL;
    std::fputs("USERCODE verification failed.  Continue programming......\n\n", ctx.out);
    if (!ctx.run.past_usercode_check && ctx.run.programming_begins)
      ctx.run.programming_begins(ctx, ctx.run.programming_begins_arg);
    ctx.run.past_usercode_check = true;
    return RC_PASS;
  }
  if (!usercode) return RC_PASS;
  std::fputs("USERCODE verification passed.  Programming aborted. \n\n", ctx.out);
  return RC_USERCODE_MATCH;
}

// Marks the first link row that targets kept bit k.
void mark_link_hit(InterpContext& in, uint16_t k) {
  for (uint16_t i = 0; i < in.link_count; ++i) {
    if (in.link_table[i].target_bit == k) {
      in.link_table[i].hit = 1;
      return;
    }
  }
}

// The first row ever hit makes its target bit the inverse of its source bit;
// a row pointing outside this scan leaves the data alone.
void apply_first_link(InterpContext& in, uint16_t length, uint8_t* data) {
  if (!in.link_table) return;
  for (uint16_t i = 0; i < in.link_count; ++i) {
    const BitLink& link = in.link_table[i];
    if (!link.hit) continue;
    if (link.source_bit >= length || link.target_bit >= length) return;
    qbxfmt::set_bit_at(data, link.target_bit, !qbxfmt::bit_at(data, link.source_bit));
    return;
  }
}

// Tells the watcher of the play the shift about to run.
void report_shift(Context& ctx, ShiftKind kind, uint8_t fixed_kind, uint16_t length, const uint8_t* tdi,
                  const uint8_t* tdo, const uint8_t* mask) {
  ShiftView s;
  s.kind = kind;
  s.fixed_kind = fixed_kind;
  s.length = length;
  s.tdi = tdi;
  s.tdo = tdo;
  s.mask = mask;
  ctx.observer->shift(play_view(ctx), s);
}

// Byte idx of a capture, bits long (at most 8): kept bits (set in keep)
// from TDI, the rest as read (got, first bit in bit 7); kept bits mark the
// link rows that target them.
uint8_t capture_byte(InterpContext& in, bool links, uint32_t idx, uint32_t bits, uint8_t tdi, uint8_t keep,
                     uint8_t got) {
  const uint8_t valid = static_cast<uint8_t>(0xFF00u >> bits);
  if (links && (keep & valid)) {
    for (uint32_t p = 0; p < bits; ++p) {
      if ((keep >> (7 - p)) & 1) mark_link_hit(in, static_cast<uint16_t>(idx * 8 + p));
    }
  }
  return static_cast<uint8_t>(((tdi & keep) | (got & ~keep)) & valid);
}

// A capture made bit by bit.
template <class Pins, class Clock>
[[gnu::always_inline]] inline void run_capture(Pins& pins, Clock clock, uint16_t length, const uint8_t* tdi_src,
                                               const uint8_t* keep_src, bool links, InterpContext& in, uint8_t* out) {
  shift_sampled(pins, clock, tdi_src, length, length - 1u,
                [&](uint32_t idx, uint32_t bits, uint8_t levels) __attribute__((always_inline)) {
                  out[idx] = capture_byte(in, links, idx, bits, tdi_src ? tdi_src[idx] : 0,
                                          keep_src ? keep_src[idx] : 0, static_cast<uint8_t>(levels << (8 - bits)));
                });
}

}  // namespace

ResultCode shift_fixed_bits(Context& ctx, uint8_t kind, uint16_t count) {
  const Buffer* b = fixed_bits_buffer(ctx.interp, kind);
  if (!b) return RC_FILE_ERROR;
  if (count == 0) return RC_PASS;
  if (!holds(*b, bytes_for(count))) return too_long(ctx, count);
  if (ctx.observer) report_shift(ctx, ShiftKind::Fixed, kind, count, b->data.get(), nullptr, nullptr);
  if (!(counts_run(ctx, count) && count_steps(ctx, b->data.get(), count, false, false))) {
    drive_bits(ctx, b->data.get(), count, false);
  }
  return RC_PASS;
}

ResultCode shift_send(Context& ctx, uint16_t length) {
  const InterpContext& in = ctx.interp;
  if (length == 0) return RC_PASS;
  if (!fits_if_present(in.tdi_buffer, bytes_for(length))) return too_long(ctx, length);
  if (ctx.observer) report_shift(ctx, ShiftKind::Send, 0, length, bytes_or_null(in.tdi_buffer), nullptr, nullptr);
  const bool cascade = in.flow_flags & FLOW_CASCADE;
  if (!(counts_run(ctx, length) && count_steps(ctx, bytes_or_null(in.tdi_buffer), length, false, cascade))) {
    drive_bits(ctx, bytes_or_null(in.tdi_buffer), length, cascade);
  }
  return RC_PASS;
}

ResultCode shift_compare(Context& ctx, uint16_t length) {
  ComparePlan plan;
  const ResultCode rc = plan_compare(ctx, length, plan);
  if (rc != RC_PASS) return rc;
  if (ctx.observer) report_shift(ctx, ShiftKind::Compare, 0, length, plan.tdi, plan.expected, plan.mask);
  uint8_t read[MAX_SCAN_BYTES];
  const ClockPlan c = clock_plan(ctx.interp);
  const uint32_t mismatches =
      counts_run(ctx, length) && count_steps(ctx, plan.tdi, length, true, plan.cascade)
          ? counted_compare(ctx, length, plan, read)
          : with_pins(ctx, [&](auto& pins) __attribute__((always_inline)) {
              return with_clock(pins, c, [&](auto clock) __attribute__((always_inline)) {
                return run_compare(pins, clock, length, plan, read);
              });
            });
  if (plan.store) record_read(ctx, plan.store, plan.nbytes);
  const bool usercode = ctx.interp.flow_flags & FLOW_USERCODE_CHECK;
  if (mismatches > 0 && !usercode) record_mismatch(ctx, length, plan, read, mismatches);
  return compare_result(ctx, mismatches, usercode && compares_nothing(plan, length));
}

ResultCode shift_capture(Context& ctx, uint16_t length) {
  InterpContext& in = ctx.interp;
  const uint32_t nbytes = bytes_for(length);
  const bool has_keep = in.data_flags & DATA_HAS_KEEP_MASK;
  if (length == 0) return RC_PASS;
  if (!fits_if_present(in.tdi_buffer, nbytes)) return too_long(ctx, length);
  if (has_keep && !holds(in.keep_mask_buffer, nbytes)) return too_long(ctx, length);
  if (!holds(in.tdo_buffer, nbytes)) return too_long(ctx, length);
  if (ctx.observer) report_shift(ctx, ShiftKind::Capture, 0, length, bytes_or_null(in.tdi_buffer), nullptr, nullptr);

  const uint8_t* tdi_src = bytes_or_null(in.tdi_buffer);
  const uint8_t* keep_src = has_keep ? in.keep_mask_buffer.data.get() : nullptr;
  uint8_t* out = in.tdo_buffer.data.get();
  const bool links = in.link_table != nullptr;
  if (counts_run(ctx, length) && count_steps(ctx, tdi_src, length, true, false)) {
    // Kept bits from TDI, the rest as read.
    ctx.platform->backend->tdo_levels(out, length);
    for (uint32_t idx = 0; idx < nbytes; ++idx) {
      const uint32_t bits = length - idx * 8 >= 8 ? 8 : length - idx * 8;
      out[idx] = capture_byte(in, links, idx, bits, tdi_src ? tdi_src[idx] : 0, keep_src ? keep_src[idx] : 0, out[idx]);
    }
    apply_first_link(in, length, out);
    return RC_PASS;
  }
  const ClockPlan c = clock_plan(in);
  with_pins(ctx, [&](auto& pins) __attribute__((always_inline)) {
    with_clock(pins, c, [&](auto clock) __attribute__((always_inline)) {
      run_capture(pins, clock, length, tdi_src, keep_src, links, in, out);
    });
  });
  apply_first_link(in, length, out);
  return RC_PASS;
}

void fingerprint_update(Context& ctx, uint8_t byte) {
  uint32_t& fp = ctx.id.id_fingerprint;
  const uint16_t crc = qbxfmt::crc16_arc_update(static_cast<uint16_t>(fp >> 16), byte);
  fp = ((fp & 0xFFFFu) << 16) | crc;
}

}  // namespace qbx
