#include "board/catalogue.h"

#include "board/builtin_images.h"
#include "platform/ports.h"

namespace qbx {

// Adding a board is one row here (and a Chipset value with its bring-up
// only for a new kind of chipset).
constexpr BoardEntry board_table[BOARD_COUNT] = {
    // nickname model      code  acts_as chipset         layout io_base image auto rank
    {"heron",   "sbc-3",   0x18, 0x18, Chipset::FIXED,         1, 0x0C00, 4, 3},
    {"osprey",  "sbc-8",   0xC0, 0xC0, Chipset::PCI_WINDOW,    1, 0x0C80, 6, 10},
    {"finch",   "mod-6",   0x20, 0x20, Chipset::CONFIG_ENABLE, 2, 0x0C00, 3, 8},
    {"wren",    "mod-16",  0x21, 0x20, Chipset::CONFIG_ENABLE, 2, 0x0C00, 3, 9},
    {"kestrel", "sbc-7",   0x28, 0x28, Chipset::DEVICE_BASES,  3, 0x0C00, 2, 5},
    {"plover",  nullptr,   0xF8, 0xF8, Chipset::DEVICE_BASES,  3, 0x0F80, 2, 6},
    {"falcon",  "mod-30",  0xD0, 0x18, Chipset::FIXED,         1, 0x0C00, 5, 4},
    {"raven",   "mod-18",  0x80, 0x20, Chipset::CONFIG_ENABLE, 2, 0x0C00, 2, 7},
    {"egret",   "mods-20", 0x03, 0x03, Chipset::FIXED,         4, 0x0C00, 1, 2},
    {"robin",   "mod-26",  0x07, 0x07, Chipset::FIXED,         4, 0x0C00, 1, 1},
};

namespace {

constexpr std::array<uint8_t, BOARD_COUNT + 1> ordered_by_auto_rank() {
  std::array<uint8_t, BOARD_COUNT + 1> list{};
  for (int rank = 1; rank <= BOARD_COUNT; ++rank)
    for (const BoardEntry& e : board_table)
      if (e.auto_rank == rank) list[rank - 1] = e.code;
  list[BOARD_COUNT] = AUTO_LIST_END;
  return list;
}

}  // namespace

constexpr std::array<uint8_t, BOARD_COUNT + 1> auto_board_list = ordered_by_auto_rank();

const BoardEntry* board_row(uint16_t code) {
  for (const BoardEntry& e : board_table)
    if (e.code == code) return &e;
  return nullptr;
}

std::optional<BoardCode> lookup_board_name(std::string_view name) {
  for (const BoardEntry& e : board_table) {
    if (name == e.nickname || (e.model && name == e.model)) return e.code;
  }
  return std::nullopt;
}

const char* board_nickname(BoardCode code) {
  const BoardEntry* e = board_row(code);
  return e ? e->nickname : nullptr;
}

int board_layout(uint16_t code) {
  const BoardEntry* e = board_row(code);
  return e ? e->layout : 0;
}

namespace {

constexpr uint16_t CONFIG_INDEX = 0x2E;
constexpr uint16_t CONFIG_DATA = 0x2F;
constexpr uint8_t CONFIG_ENTER = 0x55;
constexpr uint8_t CONFIG_LEAVE = 0xAA;
// Register 0xE4 of bus 0, device 0x1F, function 0: the chipset's I/O decode
// window (base port, bit 0 enables it); 0x0281 is its value at power-up.
constexpr uint8_t DECODE_BUS = 0, DECODE_DEVICE = 0x1F, DECODE_FUNCTION = 0, DECODE_REG = 0xE4;
constexpr uint16_t DECODE_RESET = 0x0281;

void config_reg(Context& ctx, uint8_t reg, uint8_t value) {
  ctx.platform->out8(CONFIG_INDEX, reg);
  ctx.platform->out8(CONFIG_DATA, value);
}

// Makes the GPIO block answer at io_base.
void open_block(Context& ctx, Chipset chipset, uint16_t base) {
  switch (chipset) {
    case Chipset::FIXED:
      break;
    case Chipset::PCI_WINDOW:
      pci_config_write16(ctx, DECODE_BUS, DECODE_DEVICE, DECODE_FUNCTION, DECODE_REG,
                         static_cast<uint16_t>(base | 1));
      break;
    case Chipset::CONFIG_ENABLE:
      // The block answers at 0x0C00 once enabled; TDI and TMS driven, TDO an input.
      ctx.platform->out8(CONFIG_INDEX, CONFIG_ENTER);
      config_reg(ctx, 0x31, 0x01);
      config_reg(ctx, 0x37, 0xA0);
      ctx.platform->out8(CONFIG_INDEX, CONFIG_LEAVE);
      break;
    case Chipset::DEVICE_BASES:
      // Logical device 0x0A places the block's registers and data ports.
      ctx.platform->out8(CONFIG_INDEX, CONFIG_ENTER);
      config_reg(ctx, 0x07, 0x0A);
      config_reg(ctx, 0x60, static_cast<uint8_t>(base >> 8));
      config_reg(ctx, 0x61, static_cast<uint8_t>(base & 0xFF));
      config_reg(ctx, 0x62, static_cast<uint8_t>(base >> 8));
      config_reg(ctx, 0x63, static_cast<uint8_t>(base & 0xFF));
      ctx.platform->out8(CONFIG_INDEX, CONFIG_LEAVE);
      break;
  }
}

}  // namespace

void board_bring_up(Context& ctx) {
  BoardSettings& b = ctx.board;
  const BoardEntry* row = board_row(b.board_code);
  if (!row) {
    // A code that names no board (the auto list's end marker): no image,
    // no writes; its pins read 0.
    b.builtin_image = nullptr;
    ctx.interp.image_size = 0;
    return;
  }
  const BuiltinImage img = builtin_image(row->image);
  b.builtin_image = img.bytes;
  ctx.interp.image_size = img.size;
  b.chosen_code = b.board_code;
  b.board_code = row->acts_as;
  b.io_base = row->io_base;
  open_block(ctx, row->chipset, row->io_base);
  const PinLayout& lay = PIN_LAYOUTS[row->layout];
  for (uint8_t i = 0; i < lay.setup_count; ++i)
    ctx.platform->out8(static_cast<uint16_t>(b.io_base + lay.setup[i].offset), lay.setup[i].value);
}

void board_tear_down(Context& ctx) {
  const BoardEntry* row = board_row(ctx.board.board_code);
  if (row && row->chipset == Chipset::PCI_WINDOW)
    pci_config_write16(ctx, DECODE_BUS, DECODE_DEVICE, DECODE_FUNCTION, DECODE_REG, DECODE_RESET);
}

void pci_config_write16(Context& ctx, uint8_t bus, uint8_t device, uint8_t function,
                        uint8_t reg, uint16_t value) {
  uint32_t address = 0x80000000u | (uint32_t{bus} << 16) | (uint32_t{device & 0x1Fu} << 11) |
                     (uint32_t{function & 0x07u} << 8) | (reg & 0xFCu);
  ctx.platform->out32(0xCF8, address);
  uint32_t dword = ctx.platform->in32(0xCFC);
  unsigned shift = 8u * (reg & 3u);
  // A 16-bit value at offset 3 would cross into the next dword: its upper
  // byte is dropped rather than written there.
  uint64_t mask = uint64_t{0xFFFF} << shift;
  uint64_t merged = (dword & ~mask) | (uint64_t{value} << shift);
  ctx.platform->out32(0xCFC, static_cast<uint32_t>(merged));
}

}  // namespace qbx
