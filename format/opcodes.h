// The QBX instruction set in one place: opcodes, scan field tags and the
// format's marker bytes, with each instruction's operands in stream order.
// "number" is an unsigned 16-bit value sent in 7-bit groups, lowest first,
// bit 7 set on every byte but the last.
#pragma once

#include <cstdint>

namespace qbx {
inline namespace opcodes {

// First byte of a program.
constexpr uint8_t COMPRESSION_ON = 0xF1;   // data fields may be compressed
constexpr uint8_t COMPRESSION_OFF = 0xF2;  // data fields are plain

constexpr uint8_t OP_SET_DR_END_STATE = 0x02;  // state byte
constexpr uint8_t OP_SET_IR_END_STATE = 0x03;  // state byte
// number n; if n > 0: tag byte (ignored), plain field of n bits, FIELD_END
constexpr uint8_t OP_SET_IR_HEADER = 0x06;
constexpr uint8_t OP_SET_IR_TRAILER = 0x07;
constexpr uint8_t OP_SET_DR_HEADER = 0x08;
constexpr uint8_t OP_SET_DR_TRAILER = 0x09;
constexpr uint8_t OP_SET_FREQUENCY = 0x0B;     // number: hertz, read as signed
constexpr uint8_t OP_MOVE_STATE = 0x10;        // state byte
constexpr uint8_t OP_SCAN_IR = 0x11;           // number n (bits), field list
constexpr uint8_t OP_SCAN_DR = 0x12;           // number n (bits), field list
constexpr uint8_t OP_SCAN_DR_ALT = 0x16;       // as OP_SCAN_DR
constexpr uint8_t OP_SET_DATA_SIZE = 0x19;     // number: field_alloc_bits
constexpr uint8_t OP_WAIT = 0x1A;              // number: bit 15 set = ms, else us
constexpr uint8_t OP_CLOCK = 0x1B;             // number: clock count
constexpr uint8_t OP_SHIFT_LEFT_STEP = 0x23;   // signed byte step
constexpr uint8_t OP_SHIFT_RIGHT_STEP = 0x24;  // signed byte step
constexpr uint8_t OP_SET_FLOW_FLAGS = 0x30;    // number: bits to set
constexpr uint8_t OP_CLEAR_FLOW_FLAGS = 0x31;  // number: bits to clear
constexpr uint8_t OP_LOOP_SIZE = 0x32;         // LOOP_SIZE_MARK, number: body length
constexpr uint8_t OP_LOOP = 0x33;              // number: count, body ending OP_END_BODY
constexpr uint8_t OP_SET_COMPARE_MODE = 0x56;  // byte: 1, 2 or 3
constexpr uint8_t OP_END_BODY = 0x59;
constexpr uint8_t OP_CHECK_USERCODE = 0x61;
constexpr uint8_t OP_MESSAGE = 0x63;           // number n, n text bytes
constexpr uint8_t OP_SKIP = 0x64;              // number n, n bytes
constexpr uint8_t OP_REPEAT = 0x66;            // number: count, number: size, body
constexpr uint8_t OP_SET_BIT_LINKS = 0x71;     // number k, k pairs of numbers
constexpr uint8_t OP_END_PROGRAM = 0x7F;

// Scan field list entries: tag byte, then the tag's data.
constexpr uint8_t FIELD_TDI = 0x13;        // data field of n bits
constexpr uint8_t FIELD_TDO = 0x14;        // data field of n bits
constexpr uint8_t FIELD_MASK = 0x15;       // data field of n bits
constexpr uint8_t FIELD_TDO_REUSE = 0x18;  // no data
constexpr uint8_t FIELD_KEEP_MASK = 0x62;  // data field of n bits
constexpr uint8_t FIELD_END = 0x70;        // ends the list

// The six TAP states an operand names (end states, OP_MOVE_STATE).
constexpr uint8_t STATE_RESET = 0;
constexpr uint8_t STATE_IDLE = 1;
constexpr uint8_t STATE_IRPAUSE = 2;
constexpr uint8_t STATE_DRPAUSE = 3;
constexpr uint8_t STATE_SHIFTIR = 4;
constexpr uint8_t STATE_SHIFTDR = 5;
constexpr uint8_t STATE_COUNT = 6;

// The header or trailer instruction of ir or of dr scans, and which of the
// four sets a header.
constexpr uint8_t fixed_bits_opcode(bool ir, bool trailer) {
  return ir ? (trailer ? OP_SET_IR_TRAILER : OP_SET_IR_HEADER) : (trailer ? OP_SET_DR_TRAILER : OP_SET_DR_HEADER);
}
constexpr bool is_header_opcode(uint8_t op) { return op == OP_SET_IR_HEADER || op == OP_SET_DR_HEADER; }

// OP_WAIT's number: with this bit set, the rest counts milliseconds, else
// the whole counts microseconds.
constexpr uint16_t WAIT_IN_MS = 0x8000;
constexpr uint16_t MAX_WAIT_MS = 0x7FFF;

// Flow flags, set and cleared by OP_SET_FLOW_FLAGS and OP_CLEAR_FLOW_FLAGS.
constexpr uint16_t FLOW_CASCADE = 0x0002;         // scans join on the wire
constexpr uint16_t FLOW_SHIFT_LEFT = 0x0080;      // set by OP_SHIFT_LEFT_STEP
constexpr uint16_t FLOW_SHIFT_RIGHT = 0x0100;     // set by OP_SHIFT_RIGHT_STEP
constexpr uint16_t FLOW_USERCODE_CHECK = 0x0200;  // set by OP_CHECK_USERCODE

constexpr uint8_t LOOP_SIZE_MARK = 0x60;
// Inside a loop body: the rest of a data field comes from the enclosing source.
constexpr uint8_t DATA_ESCAPE = 0x55;

}  // namespace opcodes
}  // namespace qbx
