// Board catalogue: one row per board with everything the player knows of
// it (names, codes, chipset, pin layout, GPIO base, built-in image, place in
// the auto order). Bring-up, tear-down, the ports a board needs and the auto
// order are derived from these rows; pin access from the layouts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "board/pin_layout.h"
#include "common/context.h"

namespace qbx {

// What decides where a board's GPIO block answers, and so what bring-up and
// tear-down write before and after the lines are set up.
enum class Chipset : uint8_t {
  FIXED,           // the block always answers at its base
  PCI_WINDOW,      // a chipset decode window opened at bring-up, restored at tear-down
  CONFIG_ENABLE,   // a super I/O register pair enables the block and sets directions
  DEVICE_BASES,    // a super I/O logical device places the block at its base
};

struct BoardEntry {
  const char* nickname;
  const char* model;    // nullptr when the board has one name only
  BoardCode code;
  BoardCode acts_as;    // the code bring-up leaves (a board that plays as another)
  Chipset chipset;
  uint8_t layout;       // index into PIN_LAYOUTS
  uint16_t io_base;
  uint8_t image;        // built-in identification image, 1 to 6
  uint8_t auto_rank;    // place in the auto order, from 1
};

constexpr int BOARD_COUNT = 10;
extern const BoardEntry board_table[BOARD_COUNT];

constexpr uint8_t AUTO_LIST_END = 0xFF;
// The boards in the order auto mode tries them, ended by AUTO_LIST_END.
extern const std::array<uint8_t, BOARD_COUNT + 1> auto_board_list;

// The row of a code, or nullptr.
const BoardEntry* board_row(uint16_t code);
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
