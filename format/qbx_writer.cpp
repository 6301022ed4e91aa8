#include "format/qbx_writer.h"

#include <cstdio>
#include <cstdlib>

namespace qbxfmt {
namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "qbxgen: %s\n", what);
  std::exit(1);
}

constexpr uint16_t CRC_NIBBLE_TABLE[16] = {0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00,
                                           0x2800, 0xE401, 0xA001, 0x6C00, 0x7800, 0xB401,
                                           0x5000, 0x9C01, 0x8801, 0x4400};

uint8_t reverse_bits(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r << 1 | ((b >> i) & 1));
  return r;
}

void put_runs(Bytes& out, const Bytes& data) {
  size_t zeros = 0, ones = 0;
  for (uint8_t b : data) {
    zeros += b == 0x00;
    ones += b == 0xFF;
  }
  const uint8_t fill = zeros >= ones ? 0x00 : 0xFF;
  out.push_back(fill == 0x00 ? 0x01 : 0x02);
  for (size_t i = 0; i < data.size();) {
    out.push_back(data[i]);
    if (data[i] != fill) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < data.size() && data[j] == fill && j - i - 1 < 0xFFFF) ++j;
    put_number(out, static_cast<uint16_t>(j - i - 1));
    i = j;
  }
}

// Marks which bytes go as literals: every byte that differs from the fill,
// and extra ones among the fill bytes, from start on, wrapping around.
std::vector<bool> literal_map(const Bytes& data, uint8_t fill, uint16_t extra, uint16_t start) {
  std::vector<bool> lit(data.size());
  size_t fills = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    lit[i] = data[i] != fill;
    fills += !lit[i];
  }
  if (extra > fills) fail("bitmap field has fewer fill bytes than the literals asked for");
  for (size_t k = 0; extra > 0 && k < data.size(); ++k) {
    size_t i = (start + k) % data.size();
    if (!lit[i]) {
      lit[i] = true;
      --extra;
    }
  }
  return lit;
}

void put_bitmap(Bytes& out, const Bytes& data, uint16_t extra, uint16_t start) {
  const uint8_t fill = 0x00;
  std::vector<bool> lit = literal_map(data, fill, extra, start);
  out.push_back(0xFF);
  out.push_back(fill);
  std::vector<bool> stream;
  for (size_t i = 0; i < data.size(); ++i) {
    stream.push_back(lit[i]);
    if (!lit[i]) continue;
    for (int b = 7; b >= 0; --b) stream.push_back((data[i] >> b) & 1);
  }
  BitString packed = pack_bits(stream);
  out.insert(out.end(), packed.bytes.begin(), packed.bytes.end());
}

}  // namespace

BitString zero_bits(uint16_t bits) { return {bits, Bytes((bits + 7) / 8, 0x00)}; }

BitString ones_bits(uint16_t bits) {
  BitString s = zero_bits(bits);
  for (uint16_t k = 0; k < bits; ++k) s.bytes[k / 8] |= static_cast<uint8_t>(0x80 >> (k % 8));
  return s;
}

BitString pack_bits(const std::vector<bool>& bits) {
  if (bits.size() > 0xFFFF) fail("bit string longer than 65535 bits");
  BitString s = zero_bits(static_cast<uint16_t>(bits.size()));
  for (size_t k = 0; k < bits.size(); ++k) {
    if (bits[k]) s.bytes[k / 8] |= static_cast<uint8_t>(0x80 >> (k % 8));
  }
  return s;
}

void put_number(Bytes& out, uint16_t value) {
  do {
    uint8_t group = value & 0x7F;
    value = static_cast<uint16_t>(value >> 7);
    out.push_back(static_cast<uint8_t>(value ? group | 0x80 : group));
  } while (value);
}

void put_field_data(Bytes& out, const BitString& data, Form form, bool compressed,
                    uint16_t extra_literals, uint16_t literal_start) {
  if (!compressed && form != Form::Plain) fail("compressed field form in an uncompressed program");
  switch (form) {
    case Form::Plain:
      if (compressed) out.push_back(0x00);
      out.insert(out.end(), data.bytes.begin(), data.bytes.end());
      break;
    case Form::Runs:
      put_runs(out, data.bytes);
      break;
    case Form::Bitmap:
      put_bitmap(out, data.bytes, extra_literals, literal_start);
      break;
  }
}

void begin_program(Program& p, bool compressed) {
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
    if (f.tag == FIELD_TDO_REUSE) continue;
    if (f.data.bits != bits) fail("field length differs from its scan length");
    if (f.escaped) {
      p.bytes.push_back(DATA_ESCAPE);
      continue;
    }
    put_field_data(p.bytes, f.data, f.form, p.compressed, f.extra_literals, f.literal_start);
  }
  p.bytes.push_back(FIELD_END);
}

void put_no_fixed_bits(Program& p) {
  for (uint8_t op : {OP_SET_IR_HEADER, OP_SET_IR_TRAILER, OP_SET_DR_HEADER, OP_SET_DR_TRAILER}) {
    put_op_number(p, op, 0);
  }
}

void put_message(Program& p, const std::string& text) {
  put_op_number(p, OP_MESSAGE, static_cast<uint16_t>(text.size()));
  p.bytes.insert(p.bytes.end(), text.begin(), text.end());
}

void put_bit_links(Program& p, const std::vector<std::pair<uint16_t, uint16_t>>& links) {
  put_op_number(p, OP_SET_BIT_LINKS, static_cast<uint16_t>(links.size()));
  for (const auto& [source, target] : links) {
    put_number(p.bytes, source);
    put_number(p.bytes, target);
  }
}

void put_loop(Program& p, uint16_t count, const Bytes& body, const Bytes& escaped) {
  if (body.empty() || body.back() != OP_END_BODY) fail("loop body must end with OP_END_BODY");
  if (body.size() > 0xFFFF) fail("loop body too long");
  put_op_byte(p, OP_LOOP_SIZE, LOOP_SIZE_MARK);
  put_number(p.bytes, static_cast<uint16_t>(body.size()));
  put_op_number(p, OP_LOOP, count);
  p.bytes.insert(p.bytes.end(), body.begin(), body.end());
  p.bytes.insert(p.bytes.end(), escaped.begin(), escaped.end());
}

void put_repeat(Program& p, uint16_t count, const Bytes& body) {
  if (body.empty() || body.back() != OP_END_BODY) fail("repeat body must end with OP_END_BODY");
  if (body.size() > 0xFFFF) fail("repeat body too long");
  put_op_number(p, OP_REPEAT, count);
  put_number(p.bytes, static_cast<uint16_t>(body.size()));
  p.bytes.insert(p.bytes.end(), body.begin(), body.end());
}

uint16_t qbx_crc(const Bytes& bytes, size_t from) {
  uint16_t crc = 0;
  for (size_t i = from; i < bytes.size(); ++i) {
    uint8_t r = reverse_bits(bytes[i]);
    crc = static_cast<uint16_t>((crc >> 4) ^ CRC_NIBBLE_TABLE[crc & 0x0F] ^ CRC_NIBBLE_TABLE[r & 0x0F]);
    crc = static_cast<uint16_t>((crc >> 4) ^ CRC_NIBBLE_TABLE[crc & 0x0F] ^ CRC_NIBBLE_TABLE[r >> 4]);
  }
  return crc;
}

Bytes make_image(const std::string& signature, const Bytes& program) {
  if (signature.size() != 8) fail("a signature has 8 characters");
  Bytes image = {CRC_PREFIX_MARKER, 0, 0};
  image.insert(image.end(), signature.begin(), signature.end());
  image.insert(image.end(), program.begin(), program.end());
  uint16_t crc = qbx_crc(image, 3);
  image[1] = static_cast<uint8_t>(crc >> 8);
  image[2] = static_cast<uint8_t>(crc & 0xFF);
  return image;
}

}  // namespace qbxfmt
