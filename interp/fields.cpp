#include "interp/fields.h"

#include <cstdio>
#include <cstring>

#include "format/field_forms.h"
#include "interp/buffers.h"
#include "interp/interp.h"
#include "interp/stream.h"

namespace qbx {
namespace {


// One field's reading state: where the bytes come from and whether running
// out of them is an error.
struct FieldReader {
  Context& ctx;
  bool checked;        // compressed: the end of the data is an error
  FieldView* seen;     // for a watcher of the play, or null
  bool escaped = false;
  bool failed = false;

  uint8_t byte() {
    const uint8_t b = next_byte(ctx);
    if (checked && ctx.interp.source_exhausted) failed = true;
    return b;
  }
  uint16_t number() {
    uint16_t v = 0;
    if (read_number(ctx, v) != RC_PASS) failed = true;
    return v;
  }
  // From here (after bytes of the field) to its end, bytes come from
  // around the loop.
  void escape(uint32_t after) {
    escaped = true;
    ctx.interp.data_flags &= static_cast<uint16_t>(~DATA_FROM_LOOP);
    if (!seen) return;
    const PlayView v = play_view(ctx);
    seen->escape_after = static_cast<int32_t>(after);
    seen->escape_source = v.source;
    seen->escape_at = v.next;
  }
};

// Plain and run forms. fill is the run byte when runs are on.
void decode_runs(FieldReader& r, uint8_t* out, uint32_t n, bool runs, uint8_t fill) {
  const bool compressed = r.ctx.interp.data_flags & DATA_COMPRESSED;
  uint32_t run = 0;
  for (uint32_t i = 0; i < n && !r.failed; ++i) {
    if (run > 0) {
      const uint32_t k = run < n - i ? run : n - i;
      std::memset(out + i, fill, k);
      run -= k;
      i += k - 1;
      continue;
    }
    // Literal bytes straight from the image, up to the fill byte a run
    // count follows.
    uint32_t have = 0;
    const uint8_t* span = image_span(r.ctx, &have);
    if (have > 0) {
      uint32_t k = have < n - i ? have : n - i;
      if (runs) {
        const void* f = std::memchr(span, fill, k);
        if (f) k = static_cast<uint32_t>(static_cast<const uint8_t*>(f) - span) + 1;
      }
      std::memcpy(out + i, span, k);
      skip_image_bytes(r.ctx, k);
      i += k - 1;
      if (runs && out[i] == fill) run = r.number();
      continue;
    }
    uint8_t b = r.byte();
    if (!compressed && !r.escaped && (r.ctx.interp.data_flags & DATA_FROM_LOOP) && b == DATA_ESCAPE) {
      r.escape(i);
      b = r.byte();
    }
    if (r.failed) return;
    out[i] = b;
    if (runs && b == fill) run = r.number();
  }
}

void decode_fill_bitmap(FieldReader& r, uint8_t* out, uint32_t n) {
  const uint8_t fill = r.byte();
  uint8_t cur = 0;
  int left = 0;  // bits of cur not yet taken
  auto bit = [&]() -> uint8_t {
    if (left == 0) {
      cur = r.byte();
      left = 8;
    }
    --left;
    return (cur >> left) & 1;
  };
  for (uint32_t i = 0; i < n && !r.failed; ++i) {
    const uint8_t literal = bit();
    if (r.failed) return;
    if (!literal) {
      out[i] = fill;
      continue;
    }
    uint8_t v = 0;
    for (int k = 0; k < 8 && !r.failed; ++k) v = static_cast<uint8_t>((v << 1) | bit());
    if (r.failed) return;
    out[i] = v;
  }
}

void put_nibble(uint8_t* out, uint32_t index, uint8_t nibble) {
  uint8_t& b = out[index / 2];
  b = (index & 1) ? static_cast<uint8_t>((b & 0xF0) | nibble) : static_cast<uint8_t>((b & 0x0F) | (nibble << 4));
}

// The pattern of period nibbles, repeated as many whole times as fit.
void decode_pattern(FieldReader& r, uint8_t* out, uint32_t n, uint8_t period) {
  if (n > 0) std::memset(out, 0, n);
  const uint32_t reps = 2 * n / period;
  uint8_t pattern[256];
  uint8_t q = 0;
  for (uint32_t j = 0; j < period && !r.failed; ++j) {
    if ((j & 1) == 0) q = r.byte();
    pattern[j] = (j & 1) ? (q & 0x0F) : (q >> 4);
  }
  if (r.failed) return;
  // The data repeats itself every span bytes (a period of an odd number of
  // nibbles takes two to end on a byte): the first span bytes are made
  // nibble by nibble, then copied after themselves, doubling.
  const uint32_t total = reps * period;  // nibbles
  const uint32_t span = (period & 1) ? period : period / 2;
  const uint32_t head = total < 2 * span ? total : 2 * span;
  for (uint32_t j = 0; j < head; ++j) put_nibble(out, j, pattern[j % period]);
  for (uint32_t have = head / 2; have < total / 2;) {
    const uint32_t c = have < total / 2 - have ? have : total / 2 - have;
    std::memcpy(out + have, out, c);
    have += c;
  }
  if (total & 1) put_nibble(out, total - 1, pattern[(total - 1) % period]);
}

void decode_compressed(FieldReader& r, uint8_t* out, uint32_t n) {
  uint8_t t = r.byte();
  if (t == DATA_ESCAPE && (r.ctx.interp.data_flags & DATA_FROM_LOOP)) {
    r.escape(0);
    t = r.byte();
  }
  if (r.failed) return;
  if (r.seen) r.seen->type = t;
  switch (t) {
    case qbxfmt::FIELD_TYPE_PLAIN: decode_runs(r, out, n, false, 0xFF); break;
    case qbxfmt::FIELD_TYPE_ZERO_RUNS: decode_runs(r, out, n, true, 0x00); break;
    case qbxfmt::FIELD_TYPE_ONE_RUNS: decode_runs(r, out, n, true, 0xFF); break;
    case qbxfmt::FIELD_TYPE_BITMAP: decode_fill_bitmap(r, out, n); break;
    default: decode_pattern(r, out, n, t); break;
  }
}

}  // namespace

ResultCode decode_data_field(Context& ctx, Buffer& target, FieldView* seen) {
  InterpContext& in = ctx.interp;
  const uint32_t n = bytes_for_bits(in.scan_bits);
  if (n > 0 && !buffer_holds(target, n)) {
    char why[96];
    std::snprintf(why, sizeof why, "a scan of %u bits is longer than the data size (%u bits)",
                  static_cast<unsigned>(in.scan_bits), static_cast<unsigned>(in.field_alloc_bits));
    record_file_error(ctx.failure, why);
    return RC_FILE_ERROR;
  }
  const bool compressed = in.data_flags & DATA_COMPRESSED;
  FieldReader r{ctx, compressed, seen};
  uint8_t* out = target.data.get();
  if (compressed) {
    decode_compressed(r, out, n);
  } else {
    decode_runs(r, out, n, false, 0xFF);
  }
  if (r.escaped) in.data_flags |= DATA_FROM_LOOP;
  if (r.failed) record_file_error(ctx.failure, "a data field runs past the end of the data");
  return r.failed ? RC_FILE_ERROR : RC_PASS;
}

}  // namespace qbx
