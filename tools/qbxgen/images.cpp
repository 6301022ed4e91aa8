#include "qbxgen/images.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qbxgen {
namespace {

namespace pld = qbx::pld;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "qbxgen: %s\n", what.c_str());
  std::exit(1);
}

// How the image is brought to its exact size: the TDO fields of some row
// reads go plain, and the mask of the first row read, a fill-and-bitmap
// field, sends some of its fill bytes as literals.
struct Padding {
  std::vector<bool> plain_tdo;  // per row read, in image order
  uint16_t literals = 0;
  uint16_t literal_start = 0;   // moved when the CRC comes out 0
};

size_t total_rows(const Chain& c) {
  size_t n = 0;
  for (const auto* d : c.devices) n += d->rows;
  return n;
}

uint16_t row_scan_bits(const Chain& c, int dev) {
  return static_cast<uint16_t>(c.devices[dev]->row_bytes * 8 + c.devices.size() - 1);
}

uint16_t largest_scan(const Chain& c) {
  uint16_t bits = static_cast<uint16_t>(32 * c.devices.size() + 32);
  for (size_t i = 0; i < c.devices.size(); ++i) {
    uint16_t r = row_scan_bits(c, static_cast<int>(i));
    if (r > bits) bits = r;
  }
  return bits;
}

void put_setup(Program& p, const Chain& c) {
  begin_program(p, true);
  put_op_number(p, OP_SET_DATA_SIZE, largest_scan(c));
  put_op_byte(p, OP_SET_COMPARE_MODE, 1);
  put_no_fixed_bits(p);
  // Every scan ends in Run-Test/Idle, so the next DR scan passes Capture-DR.
  put_op_byte(p, OP_SET_DR_END_STATE, ST_IDLE);
  put_op_byte(p, OP_SET_IR_END_STATE, ST_IDLE);
  put_op_number(p, OP_SET_FREQUENCY, FASTEST_FREQUENCY_HZ);
  put_op_byte(p, OP_MOVE_STATE, ST_IDLE);
}

// A wrong board fails here, a few dozen bytes into the image: the IR capture
// and then the IDCODE of every device and the chain's length are compared.
void put_idcode_check(Program& p, const Chain& c) {
  const uint16_t ir_bits = ir_scan_bits(c);
  std::vector<RegBits> capture, capture_mask;
  for (size_t i = 0; i < c.devices.size(); ++i) {
    capture.push_back(value_bits(pld::IR_CAPTURE, pld::IR_BITS));
    capture_mask.push_back(value_bits(0x03, pld::IR_BITS));
  }
  put_scan(p, OP_SCAN_IR, ir_bits,
           {{FIELD_TDI, ir_scan(c, -1, pld::INS_IDCODE), Form::Plain},
            {FIELD_TDO, dr_scan_all(capture), Form::Plain},
            {FIELD_MASK, dr_scan_all(capture_mask), Form::Plain}});
  const ChainCheck check = idcode_chain_check(c);
  put_scan(p, OP_SCAN_DR, check.bits,
           {{FIELD_TDI, check.tdi, Form::Runs},
            {FIELD_TDO, check.tdo, Form::Plain},
            {FIELD_MASK, ones_bits(check.bits), Form::Plain}});
  put_op_number(p, OP_CLOCK, 8);
}

void put_select(Program& p, const Chain& c, int dev, uint8_t ins) {
  put_scan(p, OP_SCAN_IR, ir_scan_bits(c), {{FIELD_TDI, ir_scan(c, dev, ins), Form::Runs}});
}

// A read-mode scan: TDO field and an all-zero mask, so nothing is compared
// and the bytes read feed the fingerprint (a 32-bit one stores it).
std::vector<Field> read_fields(uint16_t bits, Form tdo_form, Form mask_form, const Padding& pad) {
  Field mask{FIELD_MASK, zero_bits(bits), mask_form};
  if (mask_form == Form::Bitmap) {
    mask.extra_literals = pad.literals;
    mask.literal_start = pad.literal_start;
  }
  return {{FIELD_TDI, zero_bits(bits), Form::Runs}, {FIELD_TDO, zero_bits(bits), tdo_form}, mask};
}

void put_device_reads(Program& p, const Chain& c, int dev, const Padding& pad, size_t& row) {
  const pld::DeviceType& d = *c.devices[dev];
  put_select(p, c, dev, pld::INS_ADDRESS);
  put_scan(p, OP_SCAN_DR, static_cast<uint16_t>(16 + c.devices.size() - 1),
           {{FIELD_TDI, dr_scan(c, dev, value_bits(0, 16)), Form::Runs}});
  put_select(p, c, dev, pld::INS_READ);
  put_op_number(p, OP_WAIT, 100);
  const uint16_t bits = row_scan_bits(c, dev);
  for (uint16_t r = 0; r < d.rows; ++r, ++row) {
    Form tdo = pad.plain_tdo[row] ? Form::Plain : Form::Runs;
    Form mask = row == 0 ? Form::Bitmap : Form::Runs;
    put_scan(p, OP_SCAN_DR, bits, read_fields(bits, tdo, mask, pad));
  }
  // Closes this device's fingerprint.
  put_select(p, c, dev, pld::INS_IDCODE);
  put_scan(p, OP_SCAN_DR, 32, read_fields(32, Form::Runs, Form::Runs, pad));
  put_op_byte(p, OP_MOVE_STATE, ST_IDLE);
}

Bytes image_bytes(const ImageDesc& desc, const Chain& c, const Padding& pad) {
  Program p;
  put_setup(p, c);
  put_idcode_check(p, c);
  size_t row = 0;
  for (size_t dev = 0; dev < c.devices.size(); ++dev) {
    put_device_reads(p, c, static_cast<int>(dev), pad, row);
  }
  put_op(p, OP_END_PROGRAM);
  if (!p.error.empty()) fail("image " + std::to_string(desc.number) + ": " + p.error);
  return make_image(desc.signature, p.bytes);
}

// Bytes a row's TDO field grows by when sent plain instead of as a run.
size_t plain_extra(const Chain& c, int dev) {
  Bytes plain, runs;
  Bits zeros = zero_bits(row_scan_bits(c, dev));
  put_field_data(plain, zeros, Form::Plain, true);
  put_field_data(runs, zeros, Form::Runs, true);
  return plain.size() - runs.size();
}

Padding plan_padding(const ImageDesc& desc, const Chain& c) {
  Padding pad;
  pad.plain_tdo.assign(total_rows(c), false);
  size_t base = image_bytes(desc, c, pad).size();
  if (base > desc.size) fail("image " + std::to_string(desc.number) + " does not fit its size");
  size_t rest = desc.size - base, row = 0;
  for (size_t dev = 0; dev < c.devices.size(); ++dev) {
    size_t extra = plain_extra(c, static_cast<int>(dev));
    for (uint16_t r = 0; r < c.devices[dev]->rows; ++r, ++row) {
      if (rest < extra) continue;
      pad.plain_tdo[row] = true;
      rest -= extra;
    }
  }
  // The first row's mask has one fill byte per byte of the scan.
  if (rest > (row_scan_bits(c, 0) + 7u) / 8u) {
    fail("image " + std::to_string(desc.number) + " cannot be padded");
  }
  pad.literals = static_cast<uint16_t>(rest);
  return pad;
}


}  // namespace

bool read_image_descs(const std::string& path, std::vector<ImageDesc>& out, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = path + ": cannot be read";
    return false;
  }
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string word;
    if (!(words >> word)) continue;
    ImageDesc d;
    std::string colon;
    if (word != "image" || !(words >> d.number >> d.size >> d.signature >> d.chain_board >> colon) ||
        colon != ":") {
      error = path + ":" + std::to_string(n) + ": expected: image <n> <size> <signature> <board> : <devices>";
      return false;
    }
    while (words >> word) d.device_names.push_back(word);
    out.push_back(d);
  }
  return true;
}

bool check_image_desc(const ImageDesc& d, std::string& error) {
  const std::string which = "image " + std::to_string(d.number);
  Chain c = board_chain(d.chain_board.c_str());
  if (c.devices.empty()) {
    error = which + ": no board " + d.chain_board + " in the PLD family table";
    return false;
  }
  bool same = c.devices.size() == d.device_names.size();
  for (size_t i = 0; same && i < c.devices.size(); ++i) {
    same = d.device_names[i] == c.devices[i]->name;
  }
  if (!same) {
    error = which + ": the devices named are not the chain of " + d.chain_board;
    return false;
  }
  for (const pld::BoardChain& b : pld::BOARD_CHAINS) {
    if (d.chain_board == b.board && b.image != d.number) {
      error = which + ": " + d.chain_board + " uses image " + std::to_string(b.image);
      return false;
    }
  }
  if (d.signature.size() != 8) {
    error = which + ": a signature has 8 characters";
    return false;
  }
  return true;
}

Bytes build_identification_image(const ImageDesc& d) {
  Chain c = board_chain(d.chain_board.c_str());
  Padding pad = plan_padding(d, c);
  const size_t first_row_bytes = (row_scan_bits(c, 0) + 7) / 8;
  for (pad.literal_start = 0; pad.literal_start < first_row_bytes; ++pad.literal_start) {
    Bytes image = image_bytes(d, c, pad);
    if (image.size() != d.size) fail("image " + std::to_string(d.number) + " missed its size");
    // A stored CRC of 0 would switch the check off: move the literals.
    if (image[1] != 0 || image[2] != 0) return image;
  }
  fail("image " + std::to_string(d.number) + ": every padding gives a CRC of 0");
}

}  // namespace qbxgen
