#include "qbxgen/examples.h"

#include <cstdio>
#include <cstdlib>

#include "qbxgen/chain.h"
#include "sim/factory.h"

namespace qbxgen {
namespace {

namespace pld = qbx::pld;

// Waits with a margin over the devices' timed operations.
constexpr uint16_t WAIT_ERASE = 0x8000 | 60;  // 60 ms, in the millisecond form
constexpr uint16_t WAIT_PROGRAM = 3000;       // 3 ms, in microseconds

struct Target {
  Chain chain;
  int dev;
};

// A new design's rows: the factory generator run on a name of its own.
Bytes design_rows(const char* design, const pld::DeviceType& t) {
  Bytes rows(size_t{t.rows} * t.row_bytes);
  qbx::sim::factory_fill(design, 0, rows.data(), rows.size());
  return rows;
}

// The finished program in its frame; a writer error ends qbxgen.
Bytes sign(const Program& p) {
  if (!p.error.empty()) {
    std::fprintf(stderr, "qbxgen: %s\n", p.error.c_str());
    std::exit(1);
  }
  return make_image("____12.0", p.bytes);
}

uint16_t dr_bits(const Target& t, size_t reg_bits) {
  return static_cast<uint16_t>(reg_bits + t.chain.devices.size() - 1);
}

void put_setup(Program& p, uint16_t data_size) {
  begin_program(p, true);
  put_op_number(p, OP_SET_DATA_SIZE, data_size);
  put_op_byte(p, OP_SET_COMPARE_MODE, 1);
  put_no_fixed_bits(p);
  put_op_byte(p, OP_SET_DR_END_STATE, ST_IDLE);
  put_op_byte(p, OP_SET_IR_END_STATE, ST_IDLE);
  put_op_byte(p, OP_MOVE_STATE, ST_IDLE);
}

void put_select(Program& p, const Target& t, uint8_t ins) {
  put_scan(p, OP_SCAN_IR, ir_scan_bits(t.chain), {{FIELD_TDI, ir_scan(t.chain, t.dev, ins), Form::Runs}});
}

void put_send(Program& p, const Target& t, const RegBits& reg, Form form) {
  put_scan(p, OP_SCAN_DR, dr_bits(t, reg.size()), {{FIELD_TDI, dr_scan(t.chain, t.dev, reg), form}});
}

// Compares the device's register with expected, the bypass bits masked off.
void put_verify(Program& p, const Target& t, const RegBits& expected, Form form) {
  uint16_t bits = dr_bits(t, expected.size());
  put_scan(p, OP_SCAN_DR, bits,
           {{FIELD_TDI, zero_bits(bits), Form::Runs},
            {FIELD_TDO, dr_scan(t.chain, t.dev, expected), form},
            {FIELD_MASK, dr_mask(t.chain, t.dev, expected.size()), Form::Runs}});
}

void put_idcode_check(Program& p, const Target& t) {
  const ChainCheck check = idcode_chain_check(t.chain);
  put_scan(p, OP_SCAN_IR, ir_scan_bits(t.chain),
           {{FIELD_TDI, ir_scan(t.chain, -1, pld::INS_IDCODE), Form::Plain}});
  put_scan(p, OP_SCAN_DR, check.bits,
           {{FIELD_TDI, check.tdi, Form::Plain},
            {FIELD_TDO, check.tdo, Form::Plain},
            {FIELD_MASK, ones_bits(check.bits), Form::Runs}});
}

// A device that already holds the new USERCODE ends the program here,
// without being programmed and without failure.
void put_usercode_check(Program& p, const Target& t, uint32_t usercode) {
  put_select(p, t, pld::INS_USERCODE);
  put_op(p, OP_CHECK_USERCODE);
  put_verify(p, t, value_bits(usercode, 32), Form::Plain);
}

void put_erase(Program& p, const Target& t) {
  put_select(p, t, pld::INS_ERASE);
  put_op_number(p, OP_WAIT, WAIT_ERASE);
}

void put_address(Program& p, const Target& t, uint16_t row) {
  put_select(p, t, pld::INS_ADDRESS);
  put_send(p, t, value_bits(row, 16), Form::Runs);
}

void put_program_rows(Program& p, const Target& t, const Bytes& rows) {
  const pld::DeviceType& d = *t.chain.devices[t.dev];
  put_address(p, t, 0);
  put_select(p, t, pld::INS_PROGRAM);
  for (uint16_t r = 0; r < d.rows; ++r) {
    put_send(p, t, row_bits(&rows[size_t{r} * d.row_bytes], d.row_bytes), Form::Plain);
    put_op_number(p, OP_WAIT, WAIT_PROGRAM);
  }
}

void put_program_usercode(Program& p, const Target& t, uint32_t usercode) {
  put_select(p, t, pld::INS_PROGRAM_USERCODE);
  put_send(p, t, value_bits(usercode, 32), Form::Plain);
  put_op_number(p, OP_WAIT, WAIT_PROGRAM);
}

void put_verify_rows(Program& p, const Target& t, const Bytes& rows) {
  const pld::DeviceType& d = *t.chain.devices[t.dev];
  put_address(p, t, 0);
  put_select(p, t, pld::INS_READ);
  for (uint16_t r = 0; r < d.rows; ++r) {
    put_verify(p, t, row_bits(&rows[size_t{r} * d.row_bytes], d.row_bytes), Form::Plain);
  }
}

// Enters programming mode and confirms it: the IR capture shows the mode
// only from the scan after ENABLE, so the first attempt fails and the
// second passes.
void put_confirmed_enable(Program& p, const Target& t) {
  Program body;
  body.compressed = p.compressed;
  std::vector<RegBits> capture, mask;
  for (size_t i = 0; i < t.chain.devices.size(); ++i) {
    bool me = static_cast<int>(i) == t.dev;
    capture.push_back(value_bits(me ? pld::IR_CAPTURE | pld::IR_CAPTURE_PROGRAMMING : 0, pld::IR_BITS));
    mask.push_back(value_bits(me ? pld::IR_CAPTURE_PROGRAMMING : 0, pld::IR_BITS));
  }
  put_scan(body, OP_SCAN_IR, ir_scan_bits(t.chain),
           {{FIELD_TDI, ir_scan(t.chain, t.dev, pld::INS_ENABLE), Form::Runs},
            {FIELD_TDO, dr_scan_all(capture), Form::Plain},
            {FIELD_MASK, dr_scan_all(mask), Form::Plain}});
  put_op(body, OP_END_BODY);
  put_repeat(p, 3, body.bytes);
}

struct Update {
  const char* name;
  const char* board;
  int dev;
  const char* design;  // names the new rows
  uint32_t usercode;
  const char* message;
  bool confirm_enable;  // enter programming mode inside a repeat
};

Bytes update_file(const Update& u) {
  Target t{board_chain(u.board), u.dev};
  const pld::DeviceType& d = *t.chain.devices[t.dev];
  Bytes rows = design_rows(u.design, d);
  Program p;
  put_setup(p, dr_bits(t, d.row_bytes * 8u));
  put_message(p, u.message);
  put_usercode_check(p, t, u.usercode);
  put_idcode_check(p, t);
  if (u.confirm_enable) {
    put_confirmed_enable(p, t);
  } else {
    put_select(p, t, pld::INS_ENABLE);
  }
  put_erase(p, t);
  put_program_rows(p, t, rows);
  put_program_usercode(p, t, u.usercode);
  put_select(p, t, pld::INS_DISABLE);
  put_verify_rows(p, t, rows);
  put_select(p, t, pld::INS_USERCODE);
  put_verify(p, t, value_bits(u.usercode, 32), Form::Plain);
  put_op(p, OP_END_PROGRAM);
  return sign(p);
}

// Scan position of register bit i of the target device: the bypass bits of
// the devices nearer TDO come first.
uint16_t scan_pos(const Target& t, uint16_t i) {
  return static_cast<uint16_t>(t.chain.devices.size() - 1 - t.dev + i);
}

// A walking-bit test pattern: row r holds only register bit
// (row bits - 1 - r). One loop programs every row, its TDI bit moved one
// place further per iteration by the shift step; a second loop verifies the
// rows, each iteration taking its expected data from after the loop through
// the data escape.
Bytes walk_file(const char* board, const char* message) {
  Target t{board_chain(board), 0};
  const pld::DeviceType& d = *t.chain.devices[0];
  const uint16_t reg_bits = static_cast<uint16_t>(d.row_bytes * 8);
  const uint16_t bits = dr_bits(t, reg_bits);
  Program p;
  put_setup(p, bits);
  put_message(p, message);
  put_idcode_check(p, t);
  put_select(p, t, pld::INS_ENABLE);
  put_erase(p, t);
  put_address(p, t, 0);
  put_select(p, t, pld::INS_PROGRAM);

  RegBits last_bit(reg_bits, false);
  last_bit.back() = true;
  Program program_body;
  put_op_byte(program_body, OP_SHIFT_LEFT_STEP, 1);
  put_scan(program_body, OP_SCAN_DR, bits, {{FIELD_TDI, dr_scan(t.chain, t.dev, last_bit), Form::Runs}});
  put_op_number(program_body, OP_WAIT, WAIT_PROGRAM);
  put_op(program_body, OP_END_BODY);
  put_loop(p, d.rows, program_body.bytes, {});

  put_select(p, t, pld::INS_DISABLE);
  put_address(p, t, 0);
  put_select(p, t, pld::INS_READ);
  Program verify_body;
  put_scan(verify_body, OP_SCAN_DR, bits,
           {{FIELD_TDI, zero_bits(bits), Form::Runs},
            {FIELD_TDO, zero_bits(bits), Form::Runs, 0, 0, true},
            {FIELD_MASK, dr_mask(t.chain, t.dev, reg_bits), Form::Runs}});
  put_op(verify_body, OP_END_BODY);
  Bytes expected;
  for (uint16_t r = 0; r < d.rows; ++r) {
    RegBits row(reg_bits, false);
    row[reg_bits - 1 - r % reg_bits] = true;
    put_field_data(expected, dr_scan(t.chain, t.dev, row), Form::Runs, true);
  }
  put_loop(p, d.rows, verify_body.bytes, expected);
  put_op(p, OP_END_PROGRAM);
  return sign(p);
}

// Read-modify-write of PLD A's address register: the address read back
// keeps its bits, bit 5 is set from TDI and bit 6 is made the inverse of bit
// 0 by a bit link; the rows at the new address are then compared with the
// factory design. Reads only: the PLD is left as it was.
Bytes rmw_file(const char* board, uint16_t start_row, const char* message) {
  Target t{board_chain(board), 0};
  const pld::DeviceType& d = *t.chain.devices[0];
  const uint16_t reg_bits = static_cast<uint16_t>(d.row_bytes * 8);
  Program p;
  put_setup(p, dr_bits(t, reg_bits));
  put_message(p, message);
  put_idcode_check(p, t);
  put_address(p, t, start_row);

  RegBits new_bits = value_bits(0x60, 16);
  RegBits keep = value_bits(0x60, 16);
  put_bit_links(p, {{scan_pos(t, 0), scan_pos(t, 6)}});
  const uint16_t abits = dr_bits(t, 16);
  put_scan(p, OP_SCAN_DR, abits,
           {{FIELD_TDI, dr_scan(t.chain, t.dev, new_bits), Form::Plain},
            {FIELD_KEEP_MASK, dr_scan(t.chain, t.dev, keep), Form::Plain}});

  uint16_t row = static_cast<uint16_t>((start_row | 0x20) & ~0x40);
  if (!(start_row & 1)) row |= 0x40;
  row = static_cast<uint16_t>(row % d.rows);
  Bytes rows(size_t{d.rows} * d.row_bytes);
  qbx::sim::factory_fill(board, t.dev, rows.data(), rows.size());
  put_select(p, t, pld::INS_READ);
  for (int k = 0; k < 2; ++k, row = static_cast<uint16_t>((row + 1) % d.rows)) {
    put_verify(p, t, row_bits(&rows[size_t{row} * d.row_bytes], d.row_bytes), Form::Plain);
  }
  put_op(p, OP_END_PROGRAM);
  return sign(p);
}

}  // namespace

std::vector<ExampleFile> build_examples() {
  const Update updates[] = {
      {"heron_pld_b_v2.qbx", "heron", 1, "heron-b-2.0", 0x5D020101,
       "Heron PLD B (QPL-240): bus logic 2.00", false},
      {"falcon_v2.qbx", "falcon", 0, "falcon-2.0", 0x5D020200, "Falcon PLD (QPL-240): 2.00", true},
  };
  std::vector<ExampleFile> files;
  for (const Update& u : updates) files.push_back({u.name, update_file(u)});
  files.push_back({"osprey_walk.qbx", walk_file("osprey", "Osprey PLD (QPL-110): walking-bit test pattern")});
  files.push_back({"wren_rmw_rows.qbx", rmw_file("wren", 5, "Wren PLD A: address read-modify-write, row check")});
  return files;
}

std::vector<ExampleFile> build_fleet_updates() {
  std::vector<ExampleFile> files;
  uint32_t n = 0;
  for (const pld::BoardChain& c : pld::BOARD_CHAINS) {
    const int dev = c.device_count - 1;
    const std::string design = std::string(c.board) + "-fleet-3.0";
    const std::string message = std::string(c.board) + " PLD " + static_cast<char>('A' + dev) + " (" +
                                c.devices[dev]->name + "): fleet update 3.00";
    const Update u{"", c.board, dev, design.c_str(), 0x5D030000u | ++n, message.c_str(), false};
    files.push_back({std::string(c.board) + "_v3.qbx", update_file(u)});
  }
  return files;
}

}  // namespace qbxgen
