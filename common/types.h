// Shared value types of qbxplay: result codes, board codes, TAP states and
// pin identities. Every subsystem speaks these.
#pragma once

#include <cstdint>

#include "format/opcodes.h"

namespace qbx {

// Result of loading or playing. Zero and above count as a pass.
using ResultCode = int8_t;
constexpr ResultCode RC_USERCODE_MATCH = 1;
constexpr ResultCode RC_PASS = 0;
constexpr ResultCode RC_VERIFY_FAIL = -1;
constexpr ResultCode RC_FILE_NOT_FOUND = -2;
constexpr ResultCode RC_WRONG_FILE_TYPE = -3;
constexpr ResultCode RC_FILE_ERROR = -4;
constexpr ResultCode RC_OPTION_ERROR = -5;
constexpr ResultCode RC_CRC_ERROR = -6;
constexpr ResultCode RC_NO_FILE = -7;

// 8-bit board code; 0 = no board chosen.
using BoardCode = uint8_t;

// The six stable TAP states, numbered as QBX operands use them.
using TapState = uint8_t;
constexpr TapState TAP_RESET = STATE_RESET;
constexpr TapState TAP_IDLE = STATE_IDLE;
constexpr TapState TAP_IRPAUSE = STATE_IRPAUSE;
constexpr TapState TAP_DRPAUSE = STATE_DRPAUSE;
constexpr TapState TAP_SHIFTIR = STATE_SHIFTIR;
constexpr TapState TAP_SHIFTDR = STATE_SHIFTDR;

// Pin identities: argument of write_pin and bit of the level record.
constexpr uint8_t PIN_TDI = 0x01;
constexpr uint8_t PIN_TDO = 0x02;
constexpr uint8_t PIN_TMS = 0x04;
constexpr uint8_t PIN_TCK = 0x08;

}  // namespace qbx
