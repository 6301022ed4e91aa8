// Random QBX programs for property tests of the tools that read QBX.
#pragma once

#include <cstdint>
#include <vector>

#include "format/qbx_writer.h"

namespace qbx::test {

using namespace qbxfmt;

// Random programs of every kind of move the player makes: scans of both
// registers from every state, end states, headers and trailers, cascades,
// moves, clocks (also in Pause and Shift), waits and loops with shift steps
// and escaped TDI. TDO only in read mode, so qbxplay plays them to their end
// whatever the simulated chain returns.
struct RandomProgram {
  uint32_t x;
  explicit RandomProgram(uint32_t seed) : x(seed * 2654435761u | 1u) {}
  uint32_t next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
  uint32_t below(uint32_t n) { return next() % n; }

  Bits bits(uint16_t n) {
    std::vector<bool> v(n);
    for (uint16_t i = 0; i < n; ++i) v[i] = below(2);
    return pack_bits(v);
  }

  void fixed(Program& p, uint8_t op) {
    const uint16_t n = static_cast<uint16_t>(below(2) == 0 ? 1 + below(12) : 0);
    put_op_number(p, op, n);
    if (n == 0) return;
    p.bytes.push_back(FIELD_TDI);
    const Bits b = bits(n);
    p.bytes.insert(p.bytes.end(), b.bytes.begin(), b.bytes.end());
    p.bytes.push_back(FIELD_END);
  }

  void scan(Program& p, bool escaped_tdi = false) {
    const bool ir = below(3) == 0;
    // Now and then a scan of no bits, which still clocks once in Shift.
    uint16_t n = static_cast<uint16_t>(below(12) == 0 ? 0 : ir ? 1 + below(16) : 1 + below(90));
    // A plain field of no bits reads no byte, so it cannot carry the escape.
    if (escaped_tdi && n == 0 && !p.compressed) n = 1;
    std::vector<Field> fields;
    Field tdi{FIELD_TDI, bits(n)};
    tdi.form = below(2) ? Form::Runs : Form::Plain;
    if (!p.compressed) tdi.form = Form::Plain;
    tdi.escaped = escaped_tdi;
    fields.push_back(tdi);
    if (below(3) == 0) {
      fields.push_back({FIELD_TDO, bits(n), p.compressed ? Form::Runs : Form::Plain});
      fields.push_back({FIELD_MASK, zero_bits(n), p.compressed ? Form::Runs : Form::Plain});
    }
    put_scan(p, ir ? OP_SCAN_IR : (below(4) == 0 ? OP_SCAN_DR_ALT : OP_SCAN_DR), n, fields);
    if (escaped_tdi) escaped_n.push_back(n);
  }

  void step(Program& p) {
    switch (below(9)) {
      case 0: put_op_byte(p, OP_MOVE_STATE, static_cast<uint8_t>(below(4))); break;
      case 1: put_op_number(p, OP_CLOCK, static_cast<uint16_t>(below(12))); break;
      case 2: put_op_number(p, OP_WAIT, static_cast<uint16_t>(below(2) ? 0x8000 | below(3) : below(3000))); break;
      case 3: put_op_byte(p, OP_SET_DR_END_STATE, below(2) ? ST_IDLE : ST_DRPAUSE); break;
      case 4: put_op_byte(p, OP_SET_IR_END_STATE, below(2) ? ST_IDLE : ST_IRPAUSE); break;
      case 5: {
        // A cascade of two or three scans, then back to ordinary scans.
        put_op_number(p, OP_SET_FLOW_FLAGS, FLOW_CASCADE_BIT);
        for (uint32_t i = 0, k = 2 + below(2); i < k; ++i) scan(p);
        put_op_number(p, OP_CLEAR_FLOW_FLAGS, FLOW_CASCADE_BIT);
        break;
      }
      case 6: fixed(p, static_cast<uint8_t>(OP_SET_IR_HEADER + below(4))); break;
      default: scan(p); break;
    }
  }

  std::vector<uint8_t> image() {
    Program p;
    begin_program(p, below(2));
    put_op_number(p, OP_SET_DATA_SIZE, 128);
    put_no_fixed_bits(p);
    for (uint32_t i = 0, n = 4 + below(14); i < n; ++i) step(p);
    // A loop whose TDI moves by a shift step and comes from after the loop.
    Program body;
    body.compressed = p.compressed;
    put_op_byte(body, below(2) ? OP_SHIFT_LEFT_STEP : OP_SHIFT_RIGHT_STEP, static_cast<uint8_t>(1 + below(3)));
    escaped_n.clear();
    scan(body, true);
    put_op(body, OP_END_BODY);
    const uint16_t count = static_cast<uint16_t>(1 + below(4));
    Bytes escaped;
    for (uint16_t k = 0; k < count; ++k) {
      for (uint16_t n : escaped_n) put_field_data(escaped, bits(n), Form::Plain, p.compressed);
    }
    put_loop(p, count, body.bytes, escaped);
    for (uint32_t i = 0, n = below(5); i < n; ++i) step(p);
    put_op(p, OP_END_PROGRAM);
    return make_image("__QBX3.0", p.bytes);
  }

  static constexpr uint16_t FLOW_CASCADE_BIT = 0x0002;
  std::vector<uint16_t> escaped_n;
};

}  // namespace qbx::test
