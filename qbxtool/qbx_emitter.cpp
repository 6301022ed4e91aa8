#include "qbxtool/qbx_emitter.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "format/field_forms.h"
#include "format/image_frame.h"
#include "format/numbers.h"
#include "format/opcodes.h"
#include "format/qbx_writer.h"

namespace qbxtool {
namespace {

using qbxfmt::Bits;
using qbxfmt::Bytes;
using qbxfmt::FieldCode;
using qbxfmt::Tap;
using qbxfmt::TapOp;
using namespace qbx::opcodes;

using qbxfmt::ST_DRPAUSE;
using qbxfmt::ST_IDLE;
using qbxfmt::ST_IRPAUSE;
using qbxfmt::ST_RESET;

constexpr uint32_t MAX_SCAN_BITS = 0xFFFF;
// Cascaded pieces of a long data shift: whole bytes, so each piece is a
// slice of the bit string's bytes.
constexpr uint32_t CASCADE_PIECE_BITS = 65528;
constexpr uint16_t FLOW_CASCADE = 0x0002;
constexpr uint16_t ALL_FLOW_FLAGS = 0xFFFF;
// Waits: the millisecond form holds up to 32767 ms; up to 32 ms the
// microsecond form says the same in fewer bytes.
constexpr uint16_t WAIT_MS_FLAG = 0x8000;
constexpr uint32_t MAX_WAIT_MS = 0x7FFF;
constexpr uint32_t MAX_US_FORM_MS = 32;
constexpr double FULL_SPEED_HZ = 900e3;
constexpr double SLOWEST_HZ = 1000;
constexpr uint16_t FASTEST_OPERAND_HZ = qbxfmt::FASTEST_FREQUENCY_HZ;
// A move to Test-Logic-Reset from there clocks TMS high this many times.
constexpr uint64_t RESET_MOVE_CLOCKS = 6;
// Loops: the longest run of instructions tried as a body, and the body
// limit of the player's loop buffer (its size plus 2 must fit 16 bits).
constexpr size_t MAX_BODY_INSTRUCTIONS = 160;
constexpr size_t MAX_BODY_BYTES = 0xFFFD;
constexpr uint64_t MAX_LOOP_COUNT = 0xFFFF;
// The window of instructions kept before they are written out: this many,
// or this much distinct field data.
constexpr size_t WINDOW_INSTRUCTIONS = 1u << 15;
constexpr uint64_t WINDOW_DATA_BYTES = 4u << 20;
// The least a program takes besides its instructions: the compression
// byte, the compare mode, the flow flags cleared, the end.
constexpr uint64_t LEAST_FRAMING_BYTES = 1 + 2 + 4 + 1;
// Loops a single run of clocks or wait may take: each is 8 bytes or more.
constexpr uint64_t MAX_REPEAT_LOOPS = qbxfmt::MAX_IMAGE_BYTES / 8;

uint8_t state_code(Tap s) {
  switch (s) {
    case Tap::RESET: return ST_RESET;
    case Tap::IDLE: return ST_IDLE;
    case Tap::IRPAUSE: return ST_IRPAUSE;
    default: return ST_DRPAUSE;
  }
}

bool any_set(const Bytes& bytes) {
  for (uint8_t x : bytes) {
    if (x) return true;
  }
  return false;
}

// Bits [from, from + n) of b, from a multiple of 8, as whole bytes with the
// bits past the end cleared, into out.
void slice_into(Bytes& out, const Bits& b, uint32_t from, uint32_t n) {
  const size_t first = from / 8, nbytes = (n + 7) / 8;
  out.assign(b.bytes.begin() + static_cast<std::ptrdiff_t>(first),
             b.bytes.begin() + static_cast<std::ptrdiff_t>(first + nbytes));
  if (n % 8) out.back() = static_cast<uint8_t>(out.back() & (0xFF00u >> (n % 8)));
}

// A bit string whose bytes hold exactly its bits.
bool well_formed(const Bits& b) { return b.bytes.size() == (static_cast<size_t>(b.length) + 7) / 8; }

bool all_ones(const Bytes& d, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) {
    if (!((d[k / 8] >> (7 - k % 8)) & 1)) return false;
  }
  return true;
}

// The one set bit of d, or -1.
int32_t one_hot(const Bytes& d) {
  int32_t pos = -1;
  for (size_t i = 0; i < d.size(); ++i) {
    if (!d[i]) continue;
    if (pos >= 0 || (d[i] & (d[i] - 1))) return -1;
    int b = 0;
    while (!((d[i] >> (7 - b)) & 1)) ++b;
    pos = static_cast<int32_t>(i * 8 + b);
  }
  return pos;
}

uint64_t hash_bytes(const Bytes& d) {
  return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// One piece of an instruction: operand bytes, or a data field.
struct Piece {
  Bytes raw;
  bool field = false;
  uint8_t tag = 0;
  Bytes data;       // the bytes the field puts into its buffer
  FieldCode code;   // its smallest form
  bool reuse = false;  // FIELD_TDO_REUSE where allowed (data kept for the plain form)
  bool escape_byte = false;  // data holds 0x55, which a plain field in a loop body cannot carry
  uint64_t hash = 0;
  int32_t hot = -1;  // TDI fields: the one set bit, or -1
  size_t size[2] = {0, 0};  // bytes with plain fields, with compressed fields (tag included)
  size_t data_size[2] = {0, 0};  // the field's data alone (the type byte included when compressed)
};

struct Instr {
  std::vector<Piece> pieces;
  bool loopable = true;  // may stand in a loop body
  std::string key;       // everything but the field data
  size_t size[2] = {0, 0};  // bytes with plain fields, with compressed fields
};

Piece raw_piece(Bytes b) {
  Piece p;
  p.raw = std::move(b);
  return p;
}

Instr instr_of(Piece p) {
  Instr in;
  in.pieces.push_back(std::move(p));
  return in;
}

// How a program is written: fields compressed or plain, loops or none, and
// whether a check may reuse the TDI of the data scan before.
struct Style {
  bool compressed;
  bool loops;
  bool reuse;
};

void put_piece(Bytes& out, const Piece& p, const Style& style) {
  if (!p.field) {
    out.insert(out.end(), p.raw.begin(), p.raw.end());
    return;
  }
  if (style.reuse && p.reuse) {
    out.push_back(FIELD_TDO_REUSE);
    return;
  }
  out.push_back(p.reuse ? FIELD_TDO : p.tag);
  qbxfmt::put_field(out, p.data.data(), p.data.size(), p.code, style.compressed);
}

size_t data_size(const Piece& p, bool compressed) {
  return qbxfmt::field_size(p.data.data(), p.data.size(), p.code, compressed);
}

void make_key(Instr& in) {
  in.key.clear();
  in.size[0] = in.size[1] = 0;
  in.key.push_back(in.loopable ? 'l' : 'n');
  for (Piece& p : in.pieces) {
    for (int c = 0; c < 2; ++c) {
      p.data_size[c] = p.field ? data_size(p, c) : 0;
      p.size[c] = !p.field ? p.raw.size() : p.reuse ? 1 : 1 + p.data_size[c];
      in.size[c] += p.size[c];
    }
    // A check that reuses the TDO buffer is alike a check that carries its
    // data: loops over rows take either.
    if (!p.field) {
      in.key.append(p.raw.begin(), p.raw.end());
    } else {
      in.key.push_back(static_cast<char>(0x80 | p.tag));
    }
  }
}

bool same_instr(const Instr& a, const Instr& b) {
  if (a.key != b.key || a.pieces.size() != b.pieces.size()) return false;
  for (size_t i = 0; i < a.pieces.size(); ++i) {
    const Piece& x = a.pieces[i];
    const Piece& y = b.pieces[i];
    if (x.field && (x.reuse != y.reuse || x.hash != y.hash || x.data != y.data || x.code.form != y.code.form ||
                    x.code.param != y.code.param)) {
      return false;
    }
  }
  return true;
}

// How one field of a loop body gets each iteration's data.
enum class SlotUse : uint8_t { Inline, Escaped, Shifted };

struct LoopPlan {
  size_t start = 0, length = 0, count = 0;
  std::vector<std::vector<SlotUse>> uses;  // per body instruction, per piece
  std::vector<uint8_t> steps;              // per body instruction: shift step, 0 for none
  long savings = 0;
};

// A way of writing the program being built, and what it has written so
// far: bytes while it still fits the loader, else only their count.
struct Output {
  Style style;
  Bytes bytes;
  uint64_t size = 0;
  uint64_t loops = 0, shift_steps = 0;
};

}  // namespace

struct QbxEmitter::State {
  std::function<void(const std::string&)> warn;
  EmitOptions options;
  EmitStats st;
  // Instructions not yet written out, as indices into a table of the
  // distinct ones (files repeat the same instructions many times over, and
  // each is kept once). They are written out, loops found, whenever the
  // window grows past the limits below; memory then follows the output and
  // the longest scan, not the input.
  std::vector<uint32_t> program;
  std::vector<Instr> table;
  std::vector<uint32_t> shape;  // per table entry: its key's number
  std::unordered_multimap<uint64_t, uint32_t> index;  // content hash -> table entry
  std::unordered_map<std::string, uint32_t> shapes;   // key -> number
  std::unordered_map<uint64_t, uint32_t> raw_ids;     // operand-only instructions by their bytes
  Bytes scratch, mask_scratch, tdo_scratch;
  uint64_t window_bytes = 0;  // field data in the table
  // The least the window can add to any output: each distinct field's data
  // appears at least once, inline or after a loop (moving single bits and
  // reused checks aside).
  std::unordered_set<uint64_t> window_fields;
  uint64_t window_least = 0;
  std::vector<Output> outputs;
  std::string too_large;  // set once no output can fit the loader any more
  std::vector<bool> warned;

  Tap tap = Tap::RESET;  // the player starts every play with a reset
  std::optional<uint8_t> end_ir, end_dr;  // end states in force
  // Headers and trailers: 0 HIR, 1 TIR, 2 HDR, 3 TDR.
  Bits fixed_wanted[4];
  std::optional<Bits> fixed_in_force[4];
  uint16_t frequency_operand = 0;  // 0: none set by this program
  uint32_t data_size = 0;
  // What the player's tdi_buffer and tdo_buffer hold, byte by byte (-1
  // unknown), for the reuse of a data scan's TDI as the next check.
  std::vector<int16_t> tdi_model, tdo_model;

  enum Warning { W_SLOWER, W_NO_SPEEDUP, W_COUNT };

  void warn_once(Warning w, const std::string& text) {
    if (warned.size() < W_COUNT) warned.resize(W_COUNT);
    if (warned[w]) return;
    warned[w] = true;
    if (warn) warn(text);
  }

  static bool refuse(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
  }

  const Instr& at(size_t i) const { return table[program[i]]; }
  uint32_t shape_at(size_t i) const { return shape[program[i]]; }

  void push(Instr in) { push_instr(in, true); }

  // Into the window; a new instruction goes into the table (moved when
  // take, else copied).
  void push_instr(Instr& in, bool take) {
    make_key(in);
    uint64_t h = std::hash<std::string>()(in.key);
    for (const Piece& p : in.pieces) h = h * 1099511628211ull ^ (p.field ? p.hash ^ p.reuse : 0);
    const auto range = index.equal_range(h);
    for (auto it = range.first; it != range.second; ++it) {
      if (same_instr(table[it->second], in)) {
        program.push_back(it->second);
        flush_if_full();
        return;
      }
    }
    const uint32_t id = static_cast<uint32_t>(table.size());
    for (const Piece& p : in.pieces) {
      window_bytes += p.data.size() + p.raw.size();
      if (p.field && !p.reuse && p.hot < 0 && window_fields.insert(p.hash).second) {
        window_least += std::min(p.data_size[0], p.data_size[1]);
      }
    }
    const auto sh = shapes.emplace(in.key, static_cast<uint32_t>(shapes.size())).first->second;
    shape.push_back(sh);
    if (take) {
      table.push_back(std::move(in));
    } else {
      table.push_back(in);
    }
    index.emplace(h, id);
    program.push_back(id);
    flush_if_full();
  }
  // An instruction of a few operand bytes, no field: found by its bytes
  // alone when it is in the window already (most of a file's instructions
  // are clocks, waits and moves met many times over).
  void push_raw(const uint8_t* b, size_t n) {
    uint64_t k = n;
    for (size_t i = 0; i < n; ++i) k |= static_cast<uint64_t>(b[i]) << (8 * (i + 1));
    const auto it = raw_ids.find(k);
    if (it != raw_ids.end()) {
      program.push_back(it->second);
      flush_if_full();
      return;
    }
    raw_ids.emplace(k, static_cast<uint32_t>(table.size()));
    push(instr_of(raw_piece(Bytes(b, b + n))));
  }
  void op(uint8_t opcode) { push_raw(&opcode, 1); }
  void op_byte(uint8_t opcode, uint8_t b) {
    const uint8_t raw[2] = {opcode, b};
    push_raw(raw, 2);
  }
  void op_number(uint8_t opcode, uint16_t v) {
    Bytes& raw = scratch;
    raw.assign(1, opcode);
    qbxfmt::put_number(raw, v);
    push_raw(raw.data(), raw.size());
  }

  // unit (one instruction's bytes) times times: inline when few, else as
  // loops of up to 65535 iterations.
  void repeated(const Bytes& unit, uint64_t times) {
    Bytes body = unit;
    body.push_back(OP_END_BODY);
    while (times > 3) {
      const uint64_t n = times < MAX_LOOP_COUNT ? times : MAX_LOOP_COUNT;
      Piece p;
      qbxfmt::put_loop(p.raw, static_cast<uint16_t>(n), body, {});
      Instr in = instr_of(p);
      in.loopable = false;
      push(std::move(in));
      times -= n;
    }
    for (; times > 0; --times) push(instr_of(raw_piece(unit)));
  }

  // ---- states ----

  void move_to(Tap s) {
    op_byte(OP_MOVE_STATE, state_code(s));
    tap = s;
  }
  // Into a stable state for clocks or a wait: only when not there yet.
  bool go(Tap s, std::string* error) {
    if (!qbxfmt::tap_is_stable(s)) {
      return refuse(error, std::string(qbxfmt::tap_svf_name(s)) + " is not a stable state");
    }
    if (s != tap) move_to(s);
    return true;
  }

  void clocks_in(Tap s, uint64_t count) {
    if (count == 0) return;
    if (s == Tap::RESET) {
      // The clock instruction keeps TMS low, which would leave
      // Test-Logic-Reset; the reset move stays there with TMS high.
      repeated({OP_MOVE_STATE, ST_RESET}, (count + RESET_MOVE_CLOCKS - 1) / RESET_MOVE_CLOCKS);
      return;
    }
    if (count >= 0xFFFF) {
      Bytes unit = {OP_CLOCK};
      qbxfmt::put_number(unit, 0xFFFF);
      repeated(unit, count / 0xFFFF);
    }
    if (count % 0xFFFF) op_number(OP_CLOCK, static_cast<uint16_t>(count % 0xFFFF));
  }

  void wait_ms(uint64_t ms) {
    if (ms >= MAX_WAIT_MS) {
      Bytes unit = {OP_WAIT};
      qbxfmt::put_number(unit, static_cast<uint16_t>(WAIT_MS_FLAG | MAX_WAIT_MS));
      repeated(unit, ms / MAX_WAIT_MS);
    }
    const uint32_t rest = static_cast<uint32_t>(ms % MAX_WAIT_MS);
    if (rest == 0) return;
    op_number(OP_WAIT, static_cast<uint16_t>(rest <= MAX_US_FORM_MS ? rest * 1000 : WAIT_MS_FLAG | rest));
  }

  // ---- operations ----

  bool frequency(const TapOp& o, std::string* error) {
    if (o.hz == 0 || o.hz >= FULL_SPEED_HZ) {
      if (frequency_operand != 0) {
        warn_once(W_NO_SPEEDUP, "TCK stays at the slower frequency set before: the frequency instruction "
                                "cannot ask for more than 32767 Hz, nor for full speed again");
      }
      return true;
    }
    if (!(o.hz >= SLOWEST_HZ)) {
      return refuse(error, "frequency below 1 kHz: qbxplay clocks no slower than 1 kHz, which would be "
                           "faster than the file allows");
    }
    const uint16_t operand =
        o.hz >= FASTEST_OPERAND_HZ ? FASTEST_OPERAND_HZ : static_cast<uint16_t>(std::floor(o.hz));
    if (operand != frequency_operand) {
      op_number(OP_SET_FREQUENCY, operand);
      frequency_operand = operand;
    }
    const unsigned khz = operand / 1000u;
    if (khz * 1000.0 < o.hz) {
      warn_once(W_SLOWER, "TCK runs slower than asked: qbxplay sets whole kHz up to 32 kHz, here " +
                              std::to_string(khz) + " kHz");
    }
    return true;
  }

  static const char* fixed_name(int slot) {
    static const char* names[4] = {"HIR", "TIR", "HDR", "TDR"};
    return names[slot];
  }

  bool fixed(const TapOp& o, std::string* error) {
    const int slot = (o.ir ? 0 : 2) + (o.trailer ? 1 : 0);
    if (!well_formed(o.tdi) || (o.has_tdo && !well_formed(o.mask))) {
      return refuse(error, std::string(fixed_name(slot)) + ": a bit string whose bytes do not match its length");
    }
    if (o.tdi.length > MAX_SCAN_BITS) {
      return refuse(error, std::string(fixed_name(slot)) + " of " + std::to_string(o.tdi.length) +
                               " bits: QBX headers and trailers hold at most 65535 bits");
    }
    if (o.has_tdo && any_set(o.mask.bytes)) {
      return refuse(error, std::string(fixed_name(slot)) +
                               " with TDO under a non-zero MASK: QBX cannot check header or trailer bits");
    }
    fixed_wanted[slot] = o.tdi;
    return true;
  }

  // Puts the headers and trailers wanted for a scan of ir into force.
  void sync_fixed(bool ir, bool none) {
    for (int slot = ir ? 0 : 2, end = slot + 2; slot < end; ++slot) {
      const Bits want = none ? Bits{} : fixed_wanted[slot];
      if (fixed_in_force[slot] && *fixed_in_force[slot] == want) continue;
      Piece p;
      qbxfmt::put_fixed_bits(p.raw, static_cast<uint8_t>(OP_SET_IR_HEADER + slot), want);
      Instr in = instr_of(p);
      // Plain header data in a loop body would take a 0x55 byte for the escape.
      in.loopable = false;
      push(std::move(in));
      fixed_in_force[slot] = want;
    }
  }

  void set_end_state(bool ir, uint8_t code) {
    std::optional<uint8_t>& e = ir ? end_ir : end_dr;
    if (e && *e == code) return;
    op_byte(ir ? OP_SET_IR_END_STATE : OP_SET_DR_END_STATE, code);
    e = code;
  }

  void model_write(std::vector<int16_t>& m, const Bytes& d) {
    if (m.size() < d.size() + 1) m.resize(d.size() + 1, -1);
    for (size_t i = 0; i < d.size(); ++i) m[i] = d[i];
  }

  bool reusable(const Bytes& tdo, const Bytes& mask, bool has_mask, uint32_t n) const {
    for (uint32_t k = 0; k < n; ++k) {
      const size_t i = k / 8;
      const int b = 7 - static_cast<int>(k % 8);
      if (has_mask && !((mask[i] >> b) & 1)) continue;
      if (i >= tdo_model.size() || tdo_model[i] < 0) return false;
      if (((tdo_model[i] >> b) & 1) != ((tdo[i] >> b) & 1)) return false;
    }
    return true;
  }

  static Bytes masked(Bytes tdo, const Bytes& mask) {
    for (size_t i = 0; i < tdo.size(); ++i) tdo[i] &= mask[i];
    return tdo;
  }

  // Expected bits under a mask: the bits not compared carry nothing, so
  // they are set to whatever makes the field smallest: each byte the fill
  // of a bitmap or a run where its compared bits allow, else with its free
  // bits following the fill; the fill tried among 0x00, 0xFF and the most
  // frequent compared value.
  static Bytes free_bits_chosen(const Bytes& tdo, const Bytes& mask, uint32_t n) {
    std::array<uint32_t, 256> count{};
    for (size_t i = 0; i < tdo.size(); ++i) {
      if (mask[i] == 0xFF) ++count[tdo[i]];
    }
    const uint8_t common = static_cast<uint8_t>(std::max_element(count.begin(), count.end()) - count.begin());
    Bytes best;
    size_t best_size = SIZE_MAX;
    for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, common}) {
      Bytes d(tdo.size());
      for (size_t i = 0; i < tdo.size(); ++i) {
        d[i] = static_cast<uint8_t>((tdo[i] & mask[i]) | (fill & ~mask[i]));
      }
      if (n % 8) d.back() = static_cast<uint8_t>(d.back() & (0xFF00u >> (n % 8)));
      const qbxfmt::FieldCode code = qbxfmt::smallest_field(d.data(), d.size());
      const size_t size = qbxfmt::field_size(d.data(), d.size(), code, true);
      if (size < best_size) {
        best_size = size;
        best = std::move(d);
      }
    }
    return best;
  }

  // The last field of each tag (TDI, TDO, MASK) as worked out: files
  // shift the same long value many times over.
  Piece last_field[3];

  // Makes p the field of tag with the data it holds.
  void make_field(Piece& p, uint8_t tag) {
    const Bytes& data = p.data;
    p.raw.clear();
    p.field = true;
    p.tag = tag;
    p.reuse = false;
    Piece& last = last_field[tag == FIELD_TDI ? 0 : tag == FIELD_TDO ? 1 : 2];
    if (last.field && last.data == data) {
      p.code = last.code;
      p.hash = last.hash;
      p.hot = last.hot;
      p.escape_byte = last.escape_byte;
      return;
    }
    p.code = qbxfmt::smallest_field(data.data(), data.size());
    p.hash = hash_bytes(data);
    p.hot = tag == FIELD_TDI ? one_hot(data) : -1;
    p.escape_byte = std::find(data.begin(), data.end(), DATA_ESCAPE) != data.end();
    last = p;
  }

  static void make_raw(Piece& p) {
    p.field = false;
    p.reuse = false;
    p.hot = -1;
    p.escape_byte = false;
    p.data.clear();
  }

  // Scans are built in one of these per number of pieces (3 to 5), so that
  // their room is kept from one scan to the next: most are met before and
  // never stored.
  Instr scan_scratch[6];

  // One QBX scan of n <= 65535 bits from bits [from, from + n) of the op.
  void scan_piece(const TapOp& o, uint32_t from, uint32_t n) {
    Bytes& mask = mask_scratch;
    bool checked = false, has_mask = false;
    if (o.has_tdo) {
      slice_into(mask, o.mask, from, n);
      checked = any_set(mask);
      has_mask = checked && !all_ones(mask, n);
    }
    Instr& in = scan_scratch[3 + checked + has_mask];
    in.pieces.resize(3 + checked + has_mask);
    in.loopable = true;
    size_t k = 0;
    Piece& head = in.pieces[k++];
    make_raw(head);
    head.raw.assign(1, o.ir ? OP_SCAN_IR : OP_SCAN_DR);
    qbxfmt::put_number(head.raw, static_cast<uint16_t>(n));
    Piece& tdi = in.pieces[k++];
    slice_into(tdi.data, o.tdi, from, n);
    make_field(tdi, FIELD_TDI);
    if (checked) {
      Bytes& tdo = tdo_scratch;
      slice_into(tdo, o.tdo, from, n);
      const bool reuse = reusable(tdo, mask, has_mask, n);
      Piece& t = in.pieces[k++];
      t.data = has_mask && !reuse ? free_bits_chosen(tdo, mask, n) : masked(tdo, mask);
      make_field(t, FIELD_TDO);
      t.reuse = reuse;
      if (reuse) {
        ++st.reused_tdo;
      } else {
        model_write(tdo_model, t.data);
      }
      if (has_mask) {
        Piece& m = in.pieces[k++];
        m.data = mask;
        make_field(m, FIELD_MASK);
      }
    }
    Piece& end = in.pieces[k++];
    make_raw(end);
    end.raw.assign(1, FIELD_END);
    model_write(tdi_model, tdi.data);
    if (!o.ir) {
      // The player copies n / 8 + 1 bytes of TDI data over the TDO data.
      const size_t c = n / 8 + 1;
      if (tdo_model.size() < c) tdo_model.resize(c, -1);
      if (tdi_model.size() < c) tdi_model.resize(c, -1);
      for (size_t i = 0; i < c; ++i) tdo_model[i] = tdi_model[i];
    }
    if (n > data_size) data_size = n;
    push_instr(in, false);
  }

  bool scan(const TapOp& o, std::string* error) {
    const uint32_t n = o.tdi.length;
    const char* what = o.ir ? "SIR" : "SDR";
    if (!well_formed(o.tdi) || (o.has_tdo && (!well_formed(o.tdo) || !well_formed(o.mask)))) {
      return refuse(error, std::string(what) + ": a bit string whose bytes do not match its length");
    }
    if (o.has_tdo && (o.tdo.length != n || o.mask.length != n)) {
      return refuse(error, std::string(what) + ": TDO and MASK differ in length from TDI");
    }
    if (!qbxfmt::tap_is_stable(o.end)) {
      return refuse(error, std::string(what) + " end state " + qbxfmt::tap_svf_name(o.end) + " is not stable");
    }
    if (o.ir && n > MAX_SCAN_BITS) {
      return refuse(error, "SIR of " + std::to_string(n) +
                               " bits: QBX instruction scans hold at most 65535 bits, and a cascaded "
                               "instruction scan cannot end without shifting an extra bit");
    }
    const int base = o.ir ? 0 : 2;
    ++st.scans;
    st.bits_shifted += n + fixed_wanted[base].length + fixed_wanted[base + 1].length;
    if (n == 0) return empty_scan(o, error);

    sync_fixed(o.ir, false);
    // From the pause state of its own register the player would shift on
    // where the last scan stopped: go through Update by Run-Test/Idle.
    const Tap own_pause = o.ir ? Tap::IRPAUSE : Tap::DRPAUSE;
    if (tap == own_pause) move_to(Tap::IDLE);
    const Tap player_end = o.end == Tap::IDLE ? Tap::IDLE : own_pause;
    set_end_state(o.ir, state_code(player_end));
    if (n <= MAX_SCAN_BITS) {
      scan_piece(o, 0, n);
    } else {
      // One Shift-DR: entered from Pause-DR with the header, each piece
      // clocking its own last bit; the last piece leaves with the trailer.
      move_to(Tap::DRPAUSE);
      op_number(OP_SET_FLOW_FLAGS, FLOW_CASCADE);
      uint32_t from = 0;
      for (; n - from > CASCADE_PIECE_BITS; from += CASCADE_PIECE_BITS) scan_piece(o, from, CASCADE_PIECE_BITS);
      op_number(OP_CLEAR_FLOW_FLAGS, FLOW_CASCADE);
      scan_piece(o, from, n - from);
    }
    tap = player_end;
    if (o.end != player_end) move_to(o.end);
    return true;
  }

  // A scan of no bits of its own: with headers or trailers those are the
  // shift; without, Capture and Update with no shift between them.
  bool empty_scan(const TapOp& o, std::string* error) {
    const int base = o.ir ? 0 : 2;
    const Bits& h = fixed_wanted[base];
    const Bits& t = fixed_wanted[base + 1];
    const Tap own_pause = o.ir ? Tap::IRPAUSE : Tap::DRPAUSE;
    if (h.length + t.length == 0) {
      if (tap == own_pause) move_to(Tap::IDLE);
      move_to(own_pause);
      if (o.end != own_pause) move_to(o.end);
      return true;
    }
    TapOp whole = o;
    whole.has_tdo = false;
    whole.tdi = Bits::zeros(h.length + t.length);
    for (uint32_t k = 0; k < h.length; ++k) whole.tdi.set(k, h.get(k));
    for (uint32_t k = 0; k < t.length; ++k) whole.tdi.set(h.length + k, t.get(k));
    if (whole.tdi.length > MAX_SCAN_BITS && o.ir) {
      return refuse(error, "SIR 0 with headers and trailers over 65535 bits");
    }
    Bits saved[2] = {h, t};
    fixed_wanted[base] = Bits{};
    fixed_wanted[base + 1] = Bits{};
    --st.scans;
    st.bits_shifted -= whole.tdi.length;
    const bool ok = scan(whole, error);
    fixed_wanted[base] = saved[0];
    fixed_wanted[base + 1] = saved[1];
    return ok;
  }

  bool move(const TapOp& o, std::string* error) {
    if (!qbxfmt::tap_is_stable(o.end)) {
      return refuse(error, std::string("STATE ends in ") + qbxfmt::tap_svf_name(o.end) + ", not a stable state");
    }
    if (o.path.empty()) {
      if (o.end != tap || o.end == Tap::RESET) move_to(o.end);
      return true;
    }
    return path(o, error);
  }

  // An explicit path, as table moves passing the same Capture, Update,
  // Test-Logic-Reset and Run-Test/Idle states, with the same clocks spent
  // in Run-Test/Idle and the pause states.
  enum Event : uint8_t { E_RESET, E_IDLE, E_CAPDR, E_CAPIR, E_UPDR, E_UPIR, E_DWELL };

  bool path(const TapOp& o, std::string* error) {
    if (o.path.back() != o.end) return refuse(error, "STATE path does not end in its end state");
    std::vector<Event> events;
    Tap cur = tap;
    for (Tap s : o.path) {
      if (qbxfmt::tap_next(cur, false) != s && qbxfmt::tap_next(cur, true) != s) {
        return refuse(error, std::string("STATE path: ") + qbxfmt::tap_svf_name(s) + " cannot follow " +
                                 qbxfmt::tap_svf_name(cur));
      }
      if (s == Tap::DRSHIFT || s == Tap::IRSHIFT) {
        return refuse(error, std::string("STATE path through ") + qbxfmt::tap_svf_name(s) +
                                 ": QBX state moves never clock in a shift state (only scans do)");
      }
      if (s == cur) {
        events.push_back(E_DWELL);
      } else if (s == Tap::RESET) {
        events.push_back(E_RESET);
      } else if (s == Tap::IDLE) {
        events.push_back(E_IDLE);
      } else if (s == Tap::DRCAPTURE) {
        events.push_back(E_CAPDR);
      } else if (s == Tap::IRCAPTURE) {
        events.push_back(E_CAPIR);
      } else if (s == Tap::DRUPDATE) {
        events.push_back(E_UPDR);
      } else if (s == Tap::IRUPDATE) {
        events.push_back(E_UPIR);
      }
      cur = s;
    }
    struct TableMove {
      Tap from, to;
      std::vector<Event> passes;
    };
    static const TableMove moves[] = {
        {Tap::RESET, Tap::DRPAUSE, {E_IDLE, E_CAPDR}}, {Tap::RESET, Tap::IRPAUSE, {E_IDLE, E_CAPIR}},
        {Tap::RESET, Tap::IDLE, {E_IDLE}},             {Tap::IDLE, Tap::RESET, {E_RESET}},
        {Tap::IDLE, Tap::DRPAUSE, {E_CAPDR}},          {Tap::IDLE, Tap::IRPAUSE, {E_CAPIR}},
        {Tap::DRPAUSE, Tap::RESET, {E_UPDR, E_RESET}}, {Tap::DRPAUSE, Tap::IDLE, {E_UPDR, E_IDLE}},
        {Tap::DRPAUSE, Tap::IRPAUSE, {E_UPDR, E_CAPIR}}, {Tap::IRPAUSE, Tap::RESET, {E_UPIR, E_RESET}},
        {Tap::IRPAUSE, Tap::IDLE, {E_UPIR, E_IDLE}},   {Tap::IRPAUSE, Tap::DRPAUSE, {E_UPIR, E_CAPDR}},
    };
    // Worked out in full before anything is emitted.
    std::vector<std::pair<Tap, uint64_t>> plan;  // move to a state, or clocks (state = current) there
    Tap s = tap;
    for (size_t i = 0; i < events.size();) {
      if (events[i] == E_DWELL) {
        uint64_t c = 0;
        while (i < events.size() && events[i] == E_DWELL) ++c, ++i;
        plan.push_back({s, c});
        continue;
      }
      const TableMove* found = nullptr;
      for (const TableMove& m : moves) {
        if (m.from != s || i + m.passes.size() > events.size()) continue;
        if (std::equal(m.passes.begin(), m.passes.end(), events.begin() + static_cast<std::ptrdiff_t>(i))) {
          found = &m;
          break;
        }
      }
      if (!found) {
        const bool dr = events[i] == E_UPDR;
        return refuse(error, std::string("STATE path from ") + (dr ? "DRUPDATE" : "IRUPDATE") + " to " +
                                 (dr ? "DRCAPTURE" : "IRCAPTURE") +
                                 " without Run-Test/Idle: the player's moves pass IDLE between them");
      }
      plan.push_back({found->to, 0});
      s = found->to;
      i += found->passes.size();
    }
    if (s != o.end) return refuse(error, "STATE path cannot be reproduced by the player's moves");
    for (const auto& [to, clocks] : plan) {
      if (clocks == 0) {
        move_to(to);
      } else {
        clocks_in(to, clocks);
      }
    }
    tap = o.end;
    return true;
  }

  bool add(const TapOp& o, std::string* error) {
    switch (o.kind) {
      case TapOp::Kind::Comment: return true;
      case TapOp::Kind::Frequency: return frequency(o, error);
      case TapOp::Kind::Fixed: return fixed(o, error);
      case TapOp::Kind::Scan: return scan(o, error);
      case TapOp::Kind::Move: return move(o, error);
      case TapOp::Kind::Clocks:
        if (!go(o.run, error) || !qbxfmt::tap_is_stable(o.end)) {
          return error->empty() ? refuse(error, "RUNTEST end state is not stable") : false;
        }
        {
          // Each loop gives at most 65535 x 65535 clocks (65535 resets of 6
          // in Test-Logic-Reset); far more loops than an image holds is
          // refused here rather than written out.
          const uint64_t per_loop = (o.run == Tap::RESET ? RESET_MOVE_CLOCKS : 0xFFFF) * MAX_LOOP_COUNT;
          if (o.count / per_loop > MAX_REPEAT_LOOPS) {
            return refuse(error, "RUNTEST of " + std::to_string(o.count) +
                                     " clocks: more loops of clocks than a QBX image can hold");
          }
        }
        clocks_in(o.run, o.count);
        if (o.end != tap) move_to(o.end);
        return true;
      case TapOp::Kind::Wait: {
        if (!go(o.run, error)) return false;
        if (!qbxfmt::tap_is_stable(o.end)) return refuse(error, "RUNTEST end state is not stable");
        if (!(o.seconds >= 0)) return refuse(error, "RUNTEST min time below 0");
        // At least the time asked; a hair under a whole millisecond (from
        // decimal fractions) counts as that millisecond.
        const double ms = std::ceil(o.seconds * 1000.0 - 1e-9);
        if (ms / MAX_WAIT_MS / MAX_LOOP_COUNT > MAX_REPEAT_LOOPS) {
          return refuse(error, "RUNTEST min time too long: more loops of waits than a QBX image can hold");
        }
        if (ms > 0) wait_ms(static_cast<uint64_t>(ms));
        if (o.end != tap) move_to(o.end);
        return true;
      }
    }
    return refuse(error, "unknown operation");
  }

  // ---- loops ----

  bool slot_shift(const std::vector<const Piece*>& its, uint8_t* step) const {
    if (its[0]->tag != FIELD_TDI || its[0]->hot < 0 || its.size() < 2) return false;
    const int32_t s = its[0]->hot - its[1]->hot;
    if (s < 1 || s > 127) return false;
    for (size_t k = 0; k < its.size(); ++k) {
      if (its[k]->hot < 0 || its[k]->hot != its[0]->hot - static_cast<int32_t>(k) * s) return false;
    }
    *step = static_cast<uint8_t>(s);
    return true;
  }

  // Bytes a field of the window takes after a loop, for one iteration: its
  // form without the tag (the type byte stays when compressed).
  static size_t escaped_size(const Piece& p, bool compressed) { return p.data_size[compressed]; }

  // The loop of count runs of length instructions from start, its body
  // worked out, and what it saves.
  LoopPlan plan_loop(size_t start, size_t length, size_t count, const Style& style) const {
    const bool c = style.compressed;
    LoopPlan lp;
    lp.start = start;
    lp.length = length;
    lp.count = count;
    size_t unrolled = 0;
    for (size_t i = start; i < start + length * count; ++i) unrolled += at(i).size[c];
    size_t body = 1, escaped = 0;
    lp.uses.resize(length);
    lp.steps.assign(length, 0);
    std::vector<const Piece*> its(count);
    for (size_t j = 0; j < length; ++j) {
      const Instr& first = at(start + j);
      lp.uses[j].assign(first.pieces.size(), SlotUse::Inline);
      for (size_t q = 0; q < first.pieces.size(); ++q) {
        const Piece& p = first.pieces[q];
        if (!p.field) {
          body += p.size[c];
          continue;
        }
        bool same = true, all_reuse = true;
        for (size_t k = 0; k < count; ++k) {
          const uint32_t id = program[start + k * length + j];
          its[k] = &table[id].pieces[q];
          all_reuse = all_reuse && its[k]->reuse;
          same = same && (id == program[start + j] ||
                          (its[k]->reuse == p.reuse && its[k]->hash == p.hash && its[k]->data == p.data));
        }
        uint8_t step = 0;
        // A plain field in a loop body cannot carry 0x55: that byte is the
        // escape there.
        const bool inline_ok = c || !p.escape_byte || p.reuse;
        if (all_reuse || (same && inline_ok)) {
          body += p.size[c];
        } else if (slot_shift(its, &step)) {
          lp.uses[j][q] = SlotUse::Shifted;
          lp.steps[j] = step;
          body += p.size[c] + 2;
        } else {
          lp.uses[j][q] = SlotUse::Escaped;
          body += 2;
          for (const Piece* it : its) escaped += escaped_size(*it, c);
        }
      }
    }
    if (body > MAX_BODY_BYTES) return lp;
    const size_t cost = 2 + qbxfmt::number_size(static_cast<uint16_t>(body)) + 1 +
                        qbxfmt::number_size(static_cast<uint16_t>(count)) + body + escaped;
    lp.savings = static_cast<long>(unrolled) - static_cast<long>(cost);
    return lp;
  }

  void put_loop(Bytes& out, const LoopPlan& lp, const Style& style) const {
    Bytes body, after;
    for (size_t j = 0; j < lp.length; ++j) {
      if (lp.steps[j]) {
        body.push_back(OP_SHIFT_LEFT_STEP);
        body.push_back(lp.steps[j]);
      }
      const Instr& first = at(lp.start + j);
      for (size_t q = 0; q < first.pieces.size(); ++q) {
        if (lp.uses[j][q] != SlotUse::Escaped) {
          put_piece(body, first.pieces[q], style);
          continue;
        }
        body.push_back(first.pieces[q].tag);
        body.push_back(DATA_ESCAPE);
      }
    }
    body.push_back(OP_END_BODY);
    // The escaped fields in the order the iterations read them.
    for (size_t k = 0; k < lp.count; ++k) {
      for (size_t j = 0; j < lp.length; ++j) {
        const Instr& in = at(lp.start + k * lp.length + j);
        for (size_t q = 0; q < in.pieces.size(); ++q) {
          if (lp.uses[j][q] != SlotUse::Escaped) continue;
          const Piece& p = in.pieces[q];
          qbxfmt::put_field(after, p.data.data(), p.data.size(), p.code, style.compressed);
        }
      }
    }
    qbxfmt::put_loop(out, static_cast<uint16_t>(lp.count), body, after);
  }

  // Times the length instructions from i repeat back to back, alike but for
  // field data (the first run counted).
  size_t repeats(size_t i, size_t len) const {
    const size_t m = program.size();
    size_t count = 1;
    while (count < MAX_LOOP_COUNT && i + (count + 1) * len <= m) {
      const size_t base = i + count * len;
      size_t j = 0;
      while (j < len && shape_at(base + j) == shape_at(i + j)) ++j;
      if (j < len) break;
      ++count;
    }
    return count;
  }

  // The window into out, in style: loops where they save bytes.
  void put_window(Output& o) {
    const size_t m = program.size();
    Bytes chunk;
    for (size_t i = 0; i < m;) {
      LoopPlan best;
      if (o.style.loops) {
        for (size_t len = 1; len <= MAX_BODY_INSTRUCTIONS && i + 2 * len <= m; ++len) {
          if (!at(i + len - 1).loopable) break;
          if (shape_at(i + len) != shape_at(i)) continue;
          const size_t count = repeats(i, len);
          if (count < 2) continue;
          LoopPlan lp = plan_loop(i, len, count, o.style);
          if (lp.savings > best.savings) best = std::move(lp);
        }
      }
      if (best.savings > 0) {
        put_loop(chunk, best, o.style);
        ++o.loops;
        for (uint8_t step : best.steps) o.shift_steps += step != 0;
        i += best.length * best.count;
      } else {
        for (const Piece& p : at(i).pieces) put_piece(chunk, p, o.style);
        ++i;
      }
      append(o, chunk);
    }
  }

  // The most instruction bytes an image the loader takes can hold: the
  // frame and the settings around them take the rest (finish checks the
  // whole image exactly).
  static constexpr uint64_t body_limit() {
    return qbxfmt::MAX_IMAGE_BYTES - qbxfmt::CRC_PREFIX_BYTES - qbxfmt::SIGNATURE_BYTES - LEAST_FRAMING_BYTES;
  }

  static void append(Output& o, Bytes& chunk) {
    o.size += chunk.size();
    if (o.size <= body_limit()) {
      o.bytes.insert(o.bytes.end(), chunk.begin(), chunk.end());
    } else if (!o.bytes.empty()) {
      Bytes().swap(o.bytes);
    }
    chunk.clear();
  }

  // Written out when the window is full, and as soon as it cannot fit
  // anywhere, so that a program too large is refused there.
  void flush_if_full() {
    uint64_t least = UINT64_MAX;
    for (const Output& o : outputs) least = std::min(least, o.size);
    if (outputs.empty()) least = 0;
    if (program.size() >= WINDOW_INSTRUCTIONS || window_bytes >= WINDOW_DATA_BYTES ||
        least + window_least > body_limit()) {
      flush();
    }
  }

  // Writes the window out in every style still in the running and
  // empties it.
  void flush() {
    if (outputs.empty()) {
      outputs.push_back({{false, false, false}, {}, 0, 0, 0});  // the plain form
      if (options.compact) {
        outputs.push_back({{true, true, true}, {}, 0, 0, 0});
        outputs.push_back({{false, true, true}, {}, 0, 0, 0});
      }
    }
    for (Output& o : outputs) {
      // The plain form is kept for its size even when it is too large.
      if (o.size > body_limit() && &o != &outputs[0]) continue;
      put_window(o);
    }
    program.clear();
    table.clear();
    shape.clear();
    index.clear();
    shapes.clear();
    raw_ids.clear();
    window_fields.clear();
    window_bytes = window_least = 0;
    uint64_t least = UINT64_MAX;
    for (const Output& o : outputs) least = std::min(least, o.size);
    if (least > body_limit() && too_large.empty()) {
      too_large = "the QBX image needs " +
                  std::to_string(least + qbxfmt::CRC_PREFIX_BYTES + qbxfmt::SIGNATURE_BYTES + LEAST_FRAMING_BYTES) +
                  " bytes or more; qbxplay loads at most " + std::to_string(qbxfmt::MAX_IMAGE_BYTES);
    }
  }

  // The settings every program starts with: the player keeps them from one
  // file to the next, so each one this program relies on is put.
  Bytes preamble(bool compressed) const {
    Bytes prog = {compressed ? COMPRESSION_ON : COMPRESSION_OFF};
    if (data_size > 0) {
      prog.push_back(OP_SET_DATA_SIZE);
      qbxfmt::put_number(prog, static_cast<uint16_t>(data_size));
    }
    prog.insert(prog.end(), {OP_SET_COMPARE_MODE, 1, OP_CLEAR_FLOW_FLAGS});
    qbxfmt::put_number(prog, ALL_FLOW_FLAGS);
    return prog;
  }
};

QbxEmitter::QbxEmitter(std::function<void(const std::string&)> warn, EmitOptions options) : s_(new State) {
  s_->warn = std::move(warn);
  s_->options = options;
}

QbxEmitter::~QbxEmitter() = default;

bool QbxEmitter::add(const qbxfmt::TapOp& op, std::string* error) {
  std::string local;
  std::string* e = error ? error : &local;
  e->clear();
  if (!s_->too_large.empty()) return State::refuse(e, s_->too_large);
  if (!s_->add(op, e)) return false;
  return s_->too_large.empty() || State::refuse(e, s_->too_large);
}

bool QbxEmitter::finish(std::vector<uint8_t>* image, std::string* error) {
  s_->flush();
  const uint64_t frame = qbxfmt::CRC_PREFIX_BYTES + qbxfmt::SIGNATURE_BYTES;
  s_->st.plain_bytes = frame + s_->preamble(false).size() + s_->outputs[0].size + 1;
  if (!s_->too_large.empty()) return State::refuse(error, s_->too_large);
  // The smallest output; the plain form when it is as small.
  const Output* best = &s_->outputs[0];
  for (const Output& o : s_->outputs) {
    if (o.size < best->size) best = &o;
  }
  Bytes program = s_->preamble(best->style.compressed);
  program.insert(program.end(), best->bytes.begin(), best->bytes.end());
  program.push_back(OP_END_PROGRAM);
  s_->st.loops = best->loops;
  s_->st.shift_steps = best->shift_steps;
  Bytes out = qbxfmt::frame_image_any(program);
  s_->st.bytes = out.size();
  if (out.size() > qbxfmt::MAX_IMAGE_BYTES) {
    return State::refuse(error, "the QBX image needs " + std::to_string(out.size()) +
                                    " bytes; qbxplay loads at most " + std::to_string(qbxfmt::MAX_IMAGE_BYTES));
  }
  *image = std::move(out);
  return true;
}

EmitStats QbxEmitter::stats() const { return s_->st; }

}  // namespace qbxtool
