// Board catalogue: names and codes, per-board port settings, built-in
// identification images, the auto order, bring-up and tear-down.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/context.h"

namespace qbx {

constexpr uint8_t AUTO_LIST_END = 0xFF;
// The boards in the order auto mode tries them, ended by AUTO_LIST_END.
extern const uint8_t auto_board_list[11];

struct BoardEntry {
  const char* nickname;
  const char* model;  // nullptr when the board has one name only
  BoardCode code;
};
extern const BoardEntry board_table[10];

// A lower-cased name gives its code, or nothing.
std::optional<BoardCode> lookup_board_name(std::string_view lowercase_name);
// Nickname of a chosen code (heron for 0x18, ...), or nullptr.
const char* board_nickname(BoardCode code);
// Port layout (1 to 4) of a code, 0 when the code is not in the catalogue.
int board_layout(uint16_t code);

void board_bring_up(Context& ctx);
void board_tear_down(Context& ctx);
void pci_config_write16(Context& ctx, uint8_t bus, uint8_t device, uint8_t function,
                        uint8_t reg, uint16_t value);

}  // namespace qbx
