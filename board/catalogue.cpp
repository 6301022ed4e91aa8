#include "board/catalogue.h"

#include "board/builtin_images.h"
#include "platform/ports.h"

namespace qbx {

const uint8_t auto_board_list[11] = {0x07, 0x03, 0x18, 0xD0, 0x28, 0xF8,
                                     0x80, 0x20, 0x21, 0xC0, AUTO_LIST_END};

const BoardEntry board_table[10] = {
    {"heron", "sbc-3", 0x18},   {"osprey", "sbc-8", 0xC0}, {"finch", "mod-6", 0x20},
    {"wren", "mod-16", 0x21},   {"kestrel", "sbc-7", 0x28},{"plover", nullptr, 0xF8},
    {"falcon", "mod-30", 0xD0}, {"raven", "mod-18", 0x80}, {"egret", "mods-20", 0x03},
    {"robin", "mod-26", 0x07},
};

std::optional<BoardCode> lookup_board_name(std::string_view name) {
  for (const BoardEntry& e : board_table) {
    if (name == e.nickname || (e.model && name == e.model)) return e.code;
  }
  return std::nullopt;
}

const char* board_nickname(BoardCode code) {
  for (const BoardEntry& e : board_table)
    if (e.code == code) return e.nickname;
  return nullptr;
}

int board_layout(uint16_t code) {
  switch (code) {
    case 0x18: case 0xD0: case 0xC0: return 1;
    case 0x20: case 0x21: case 0x80: return 2;
    case 0x28: case 0xF8: return 3;
    case 0x03: case 0x07: return 4;
    default: return 0;
  }
}

namespace {

constexpr uint16_t CONFIG_INDEX = 0x2E;
constexpr uint16_t CONFIG_DATA = 0x2F;
constexpr uint8_t CONFIG_ENTER = 0x55;
constexpr uint8_t CONFIG_LEAVE = 0xAA;
// Register 0xE4 of bus 0, device 0x1F, function 0: the chipset's I/O decode
// window (base port, bit 0 enables it).
constexpr uint8_t DECODE_BUS = 0, DECODE_DEVICE = 0x1F, DECODE_FUNCTION = 0, DECODE_REG = 0xE4;

void config_reg(Context& ctx, uint8_t reg, uint8_t value) {
  ctx.platform->out8(CONFIG_INDEX, reg);
  ctx.platform->out8(CONFIG_DATA, value);
}

void select_image(Context& ctx, int n) {
  BuiltinImage img = builtin_image(n);
  ctx.board.builtin_image = img.bytes;
  ctx.interp.image_size = img.size;
}

// Layout 3: the super I/O's logical device 0x0A decides where the GPIO block
// answers; then the TMS, TCK and TDI lines are driven and TDO is an input.
void bring_up_layout3(Context& ctx, uint16_t base) {
  ctx.board.io_base = base;
  ctx.platform->out8(CONFIG_INDEX, CONFIG_ENTER);
  config_reg(ctx, 0x07, 0x0A);
  config_reg(ctx, 0x60, static_cast<uint8_t>(base >> 8));
  config_reg(ctx, 0x61, static_cast<uint8_t>(base & 0xFF));
  config_reg(ctx, 0x62, static_cast<uint8_t>(base >> 8));
  config_reg(ctx, 0x63, static_cast<uint8_t>(base & 0xFF));
  ctx.platform->out8(CONFIG_INDEX, CONFIG_LEAVE);
  ctx.platform->out8(base + 0x39, 0x00);
  ctx.platform->out8(base + 0x3A, 0x00);
  ctx.platform->out8(base + 0x47, 0x00);
  ctx.platform->out8(base + 0x48, 0x01);
}

// Layout 1: data port bits 0, 2, 3 driven, bit 1 (TDO) an input.
void configure_layout1_lines(Context& ctx) {
  uint16_t base = ctx.board.io_base;
  ctx.platform->out8(base + 0x2B, 0x00);
  ctx.platform->out8(base + 0x2C, 0x01);
  ctx.platform->out8(base + 0x2D, 0x00);
  ctx.platform->out8(base + 0x2E, 0x00);
}

}  // namespace

void board_bring_up(Context& ctx) {
  BoardSettings& b = ctx.board;
  switch (b.board_code) {
    case 0x18:
    case 0xD0:
      select_image(ctx, b.board_code == 0x18 ? 4 : 5);
      b.board_code = 0x18;
      b.io_base = 0x0C00;
      b.gpio_data_port = 0x0C4C;
      configure_layout1_lines(ctx);
      break;
    case 0xC0:
      select_image(ctx, 6);
      b.io_base = 0x0C80;
      b.gpio_data_port = 0x0CCC;
      pci_config_write16(ctx, DECODE_BUS, DECODE_DEVICE, DECODE_FUNCTION, DECODE_REG,
                         static_cast<uint16_t>(b.io_base | 1));
      configure_layout1_lines(ctx);
      break;
    case 0x20:
    case 0x21:
    case 0x80:
      select_image(ctx, b.board_code == 0x80 ? 2 : 3);
      b.board_code = 0x20;
      b.io_base = 0x0C00;
      ctx.platform->out8(CONFIG_INDEX, CONFIG_ENTER);
      config_reg(ctx, 0x31, 0x01);
      config_reg(ctx, 0x37, 0xA0);
      ctx.platform->out8(CONFIG_INDEX, CONFIG_LEAVE);
      break;
    case 0x28:
      select_image(ctx, 2);
      bring_up_layout3(ctx, 0x0C00);
      break;
    case 0xF8:
      select_image(ctx, 2);
      bring_up_layout3(ctx, 0x0F80);
      break;
    case 0x03:
    case 0x07:
      select_image(ctx, 1);
      b.io_base = 0x0C00;
      // Layout 4: TCK, TMS and TDI driven, TDO (data port 0x50 bit 0) an input.
      ctx.platform->out8(b.io_base + 0x3B, 0x00);
      ctx.platform->out8(b.io_base + 0x48, 0x00);
      ctx.platform->out8(b.io_base + 0x33, 0x00);
      ctx.platform->out8(b.io_base + 0x47, 0x01);
      break;
    default:
      // A code that names no board (the auto list's end marker): no image,
      // no writes; its pins read 0.
      b.builtin_image = nullptr;
      ctx.interp.image_size = 0;
      break;
  }
}

void board_tear_down(Context& ctx) {
  if (ctx.board.board_code == 0xC0)
    pci_config_write16(ctx, DECODE_BUS, DECODE_DEVICE, DECODE_FUNCTION, DECODE_REG, 0x0281);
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
