// A QBX program writer for generated programs: scans and the other
// instructions, data fields in a chosen form, loops and repeats, bit
// strings in shift order. Numbers, field forms, the CRC and the image frame
// come from numbers.h, field_forms.h, crc.h and image_frame.h.
//
// Errors (a field whose length is not its scan's, a loop body without its
// end, a compressed form in an uncompressed program) are kept in the
// Program: the first one stays in Program::error and the program is not to
// be used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/crc.h"
#include "format/field_forms.h"
#include "format/frequency.h"
#include "format/image_frame.h"
#include "format/numbers.h"
#include "format/opcodes.h"
#include "format/tap_ops.h"

namespace qbxfmt {

// Opcodes, field tags and markers of the format.
using namespace qbx::opcodes;

constexpr uint8_t ST_RESET = STATE_RESET, ST_IDLE = STATE_IDLE, ST_IRPAUSE = STATE_IRPAUSE, ST_DRPAUSE = STATE_DRPAUSE;

// Bit strings are the format's one type of them, Bits (tap_ops.h).
inline Bits zero_bits(uint16_t bits) { return Bits::zeros(bits); }
inline Bits ones_bits(uint16_t bits) { return Bits::ones(bits); }
// Packs a list of bit values, first bit first.
Bits pack_bits(const std::vector<bool>& bits);

// How a data field is written. Plain is the only form of an uncompressed
// program; the others need compression on.
enum class Form {
  Plain,     // type 0x00, or no type byte when compression is off
  Runs,      // runs of the more frequent of 0x00 and 0xFF
  Bitmap,    // fill byte 0x00 and flag bitmap
  Smallest,  // whichever form takes the fewest bytes
};

struct Field {
  uint8_t tag;
  Bits data;
  Form form = Form::Runs;
  // Bitmap form only: this many bytes equal to the fill byte are sent as
  // literals anyway, starting at byte literal_start; each costs one byte.
  uint16_t extra_literals = 0;
  uint16_t literal_start = 0;
  // Inside a loop body: only the escape is written here; each iteration's
  // field follows the loop (written with put_field_data).
  bool escaped = false;
};

// The program (or loop or repeat body) being written and whether its fields
// are compressed.
struct Program {
  Bytes bytes;
  bool compressed = true;
  std::string error;  // the first error, empty while there is none
};

// False (with *error) for a compressed form in an uncompressed program or
// more extra literals than fill bytes.
bool put_field_data(Bytes& out, const Bits& data, Form form, bool compressed, uint16_t extra_literals = 0,
                    uint16_t literal_start = 0, std::string* error = nullptr);

void begin_program(Program& p, bool compressed);
void put_op(Program& p, uint8_t opcode);
void put_op_byte(Program& p, uint8_t opcode, uint8_t operand);
void put_op_number(Program& p, uint8_t opcode, uint16_t operand);
void put_scan(Program& p, uint8_t opcode, uint16_t bits, const std::vector<Field>& fields);
void put_no_fixed_bits(Program& p);  // empty IR/DR headers and trailers
void put_message(Program& p, const std::string& text);
void put_bit_links(Program& p, const std::vector<std::pair<uint16_t, uint16_t>>& links);

// A loop of count iterations around body (written into a Program of its
// own, ending with OP_END_BODY); escaped holds the escaped fields of all
// iterations, in order.
void put_loop(Program& p, uint16_t count, const Bytes& body, const Bytes& escaped);
// The same into bytes, for writers that check their bodies themselves.
void put_loop(Bytes& out, uint16_t count, const Bytes& body, const Bytes& escaped);
// A header or trailer instruction (OP_SET_IR_HEADER ... OP_SET_DR_TRAILER)
// with its bit string, plain as the player reads those.
void put_fixed_bits(Bytes& out, uint8_t opcode, const Bits& bits);
// A repeat of at most count attempts around body (ended with OP_END_BODY).
void put_repeat(Program& p, uint16_t count, const Bytes& body);

}  // namespace qbxfmt
