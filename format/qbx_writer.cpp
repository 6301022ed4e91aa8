/*
 * Builds program bytes by appending instructions in stream order. put_scan hands each field's data
 * to put_field_data, which applies the chosen form, and misuse is noted in the Program's error
 * while appending goes on, so a caller can check once at the end. Loop and repeat bodies are built
 * beforehand, because their byte length is written ahead of them. put_fixed_bits and the Bytes
 * form of put_loop check nothing.
 */
#include "format/qbx_writer.h"

namespace qbxfmt {
namespace {

void set_error(Program& p, const std::string& what) {
  if (p.error.empty()) p.error = what;
}

// Marks which bytes go as literals: every byte that differs from the fill,
// and extra ones among the fill bytes, from start on, wrapping around.
bool literal_map(const Bytes& data, uint8_t fill, uint16_t extra, uint16_t start, std::vector<bool>* lit) {
  lit->assign(data.size(), false);
  size_t fills = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    (*lit)[i] = data[i] != fill;
    fills += !(*lit)[i];
  }
  // Past this test there are enough fill bytes for the single pass below to place every extra.
  // With data 00 5A 00 00, extra 2 and start 3, bytes 3 and 0 become literals; a byte that is
  // already literal is passed over without using up an extra.
  if (extra > fills) return false;
  for (size_t k = 0; extra > 0 && k < data.size(); ++k) {
    const size_t i = (start + k) % data.size();
    if (!(*lit)[i]) {
      (*lit)[i] = true;
      --extra;
    }
  }
  return true;
}

}  // namespace

Bits pack_bits(const std::vector<bool>& bits) {
  // The length rounds up to whole bytes: 9 bits take 2.
  Bits s{static_cast<uint32_t>(bits.size()), Bytes((bits.size() + 7) / 8, 0x00)};
  for (size_t k = 0; k < bits.size(); ++k) {
    if (bits[k]) s.set(static_cast<uint32_t>(k), true);
  }
  return s;
}

bool put_field_data(Bytes& out, const Bits& data, Form form, bool compressed, uint16_t extra_literals,
                    uint16_t literal_start, std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = what;
    return false;
  };
  // Both failures return before anything is appended, so out stays as it was.
  if (!compressed && form != Form::Plain) return fail("compressed field form in an uncompressed program");
  const uint8_t* d = data.bytes.data();
  const size_t n = data.bytes.size();
  switch (form) {
    case Form::Plain:
      put_field(out, d, n, {FieldForm::Plain, 0}, compressed);
      return true;
    case Form::Runs: {
      size_t zeros = 0, ones = 0;
      for (uint8_t b : data.bytes) {
        zeros += b == 0x00;
        ones += b == 0xFF;
      }
      // A tie goes to runs of 0x00, also when the field holds neither value.
      put_field(out, d, n, {zeros >= ones ? FieldForm::ZeroRuns : FieldForm::OneRuns, 0}, true);
      return true;
    }
    case Form::Bitmap: {
      std::vector<bool> lit;
      if (!literal_map(data.bytes, 0x00, extra_literals, literal_start, &lit)) {
        return fail("bitmap field has fewer fill bytes than the literals asked for");
      }
      put_bitmap_field(out, d, n, 0x00, lit);
      return true;
    }
    case Form::Smallest:
      put_field(out, d, n, smallest_field(d, n), true);
      return true;
  }
  return true;
}

void begin_program(Program& p, bool compressed) {
  // put_scan encodes by this flag. A loop or repeat body must not start with a compression byte,
  // so its Program does not come through here and needs the flag set to match the enclosing
  // program.
  p.compressed = compressed;
  p.bytes.push_back(compressed ? COMPRESSION_ON : COMPRESSION_OFF);
}

void put_op(Program& p, uint8_t opcode) { p.bytes.push_back(opcode); }

void put_op_byte(Program& p, uint8_t opcode, uint8_t operand) {
  p.bytes.push_back(opcode);
  p.bytes.push_back(operand);
}

void put_op_number(Program& p, uint8_t opcode, uint16_t operand) {
  p.bytes.push_back(opcode);
  put_number(p.bytes, operand);
}

void put_scan(Program& p, uint8_t opcode, uint16_t bits, const std::vector<Field>& fields) {
  put_op_number(p, opcode, bits);
  for (const Field& f : fields) {
    p.bytes.push_back(f.tag);
    // The reuse tag carries no data, so the length of its Field does not matter.
    if (f.tag == FIELD_TDO_REUSE) continue;
    if (f.data.length != bits) set_error(p, "field length differs from its scan length");
    if (f.escaped) {
      p.bytes.push_back(DATA_ESCAPE);
      continue;
    }
    std::string error;
    if (!put_field_data(p.bytes, f.data, f.form, p.compressed, f.extra_literals, f.literal_start, &error)) {
      set_error(p, error);
    }
  }
  p.bytes.push_back(FIELD_END);
}

void put_no_fixed_bits(Program& p) {
  for (uint8_t op : {OP_SET_IR_HEADER, OP_SET_IR_TRAILER, OP_SET_DR_HEADER, OP_SET_DR_TRAILER}) {
    // A bit count of 0 completes the instruction: no tag, field or end marker follows.
    put_op_number(p, op, 0);
  }
}

void put_message(Program& p, const std::string& text) {
  if (text.size() > 0xFFFF) set_error(p, "message longer than 65535 bytes");
  // The cast keeps the low 16 bits: a text of 65536 bytes would announce 0 and its bytes would be
  // taken for instructions, hence the error above.
  put_op_number(p, OP_MESSAGE, static_cast<uint16_t>(text.size()));
  p.bytes.insert(p.bytes.end(), text.begin(), text.end());
}

void put_bit_links(Program& p, const std::vector<std::pair<uint16_t, uint16_t>>& links) {
  if (links.size() > 0xFFFF) set_error(p, "more than 65535 bit links");
  put_op_number(p, OP_SET_BIT_LINKS, static_cast<uint16_t>(links.size()));
  for (const auto& [source, target] : links) {
    put_number(p.bytes, source);
    put_number(p.bytes, target);
  }
}

void put_loop(Program& p, uint16_t count, const Bytes& body, const Bytes& escaped) {
  // empty() has to be tested first, since back() on an empty vector is undefined.
  if (body.empty() || body.back() != OP_END_BODY) set_error(p, "loop body must end with OP_END_BODY");
  if (body.size() > 0xFFFF) set_error(p, "loop body too long");
  put_loop(p.bytes, count, body, escaped);
}

void put_loop(Bytes& out, uint16_t count, const Bytes& body, const Bytes& escaped) {
  out.push_back(OP_LOOP_SIZE);
  out.push_back(LOOP_SIZE_MARK);
  // The size covers the body with its OP_END_BODY, not the escaped fields behind it. In hex, a
  // 5-byte body run 3 times starts 32 60 05 33 03.
  put_number(out, static_cast<uint16_t>(body.size()));
  out.push_back(OP_LOOP);
  put_number(out, count);
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), escaped.begin(), escaped.end());
}

void put_fixed_bits(Bytes& out, uint8_t opcode, const Bits& bits) {
  out.push_back(opcode);
  put_number(out, static_cast<uint16_t>(bits.length));
  if (bits.length == 0) return;
  out.push_back(FIELD_TDI);  // read and ignored
  out.insert(out.end(), bits.bytes.begin(), bits.bytes.end());
  out.push_back(FIELD_END);
}

void put_repeat(Program& p, uint16_t count, const Bytes& body) {
  if (body.empty() || body.back() != OP_END_BODY) set_error(p, "repeat body must end with OP_END_BODY");
  if (body.size() > 0xFFFF) set_error(p, "repeat body too long");
  // Here the count comes before the size, the reverse of a loop.
  put_op_number(p, OP_REPEAT, count);
  put_number(p.bytes, static_cast<uint16_t>(body.size()));
  p.bytes.insert(p.bytes.end(), body.begin(), body.end());
}

}  // namespace qbxfmt
