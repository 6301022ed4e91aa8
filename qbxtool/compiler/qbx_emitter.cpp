#include "qbxtool/compiler/qbx_emitter.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "format/bit_order.h"
#include "format/field_forms.h"
#include "format/frequency.h"
#include "format/image_frame.h"
#include "format/numbers.h"
#include "format/opcodes.h"
#include "format/qbx_writer.h"
#include "format/tap_moves.h"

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
// How far back from there a cut is looked for that lets a check reuse the
// shift's TDI.
constexpr uint32_t CUT_SEARCH_BYTES = 64;
constexpr uint16_t ALL_FLOW_FLAGS = 0xFFFF;
// Waits: the millisecond form holds up to 32767 ms; up to 32 ms the
// microsecond form says the same in fewer bytes.
constexpr uint32_t MAX_US_FORM_MS = 32;
constexpr double FULL_SPEED_HZ = qbxfmt::FULL_SPEED_KHZ * 1000.0;
constexpr double SLOWEST_HZ = qbxfmt::SLOWEST_KHZ * 1000.0;
constexpr uint16_t FASTEST_OPERAND_HZ = qbxfmt::FASTEST_FREQUENCY_HZ;
// A move to Test-Logic-Reset from there clocks TMS high this many times.
constexpr uint64_t RESET_MOVE_CLOCKS = 6;
// Loops: the longest run of instructions tried as a body, and the body
// limit of the player's loop buffer (its size plus 2 must fit 16 bits).
constexpr size_t MAX_BODY_INSTRUCTIONS = 160;
// The least a program takes besides its instructions: the compression
// byte, the compare mode, the flow flags cleared, the end.
constexpr uint64_t LEAST_FRAMING_BYTES = 1 + 2 + 4 + 1;
constexpr size_t MAX_BODY_BYTES = 0xFFFD;
constexpr uint64_t MAX_LOOP_COUNT = 0xFFFF;
// Loops a single run of clocks or wait may take: each is 8 bytes or more.
// Origins are written to their file this many at a time.
constexpr size_t ORIGIN_BATCH = 4096;
// The map's text is handed on in pieces of about this size.
constexpr size_t MAP_PIECE_BYTES = 64 * 1024;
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
// bits past the end cleared, into out, whose room is kept.
void slice_into(Bytes& out, const Bits& b, uint32_t from, uint32_t n) {
  const size_t first = from / 8, nbytes = (n + 7) / 8;
  out.assign(b.bytes.begin() + static_cast<std::ptrdiff_t>(first),
             b.bytes.begin() + static_cast<std::ptrdiff_t>(first + nbytes));
  if (n % 8) out.back() = static_cast<uint8_t>(out.back() & (0xFF00u >> (n % 8)));
}

// A bit string whose bytes hold exactly its bits.
bool well_formed(const Bits& b) { return b.bytes.size() == (static_cast<size_t>(b.length) + 7) / 8; }

// The bits past n in the last byte: not part of the string.
uint8_t last_byte_bits(uint32_t n) { return n % 8 ? static_cast<uint8_t>(0xFF00u >> (n % 8)) : 0xFF; }

bool all_ones(const Bytes& d, uint32_t n) {
  const size_t whole = n / 8;
  for (size_t i = 0; i < whole; ++i) {
    if (d[i] != 0xFF) return false;
  }
  return n % 8 == 0 || (d[whole] & last_byte_bits(n)) == last_byte_bits(n);
}

// The one set bit of d, or -1.
int32_t one_hot(const Bytes& d) {
  int32_t pos = -1;
  for (size_t i = 0; i < d.size(); ++i) {
    if (!d[i]) continue;
    if (pos >= 0 || (d[i] & (d[i] - 1))) return -1;
    uint32_t k = static_cast<uint32_t>(i * 8);
    while (!qbxfmt::bit_at(d.data(), k)) ++k;
    pos = static_cast<int32_t>(k);
  }
  return pos;
}

uint64_t hash_bytes(const Bytes& d) {
  return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// One piece of an instruction: operand bytes, or a data field. Kept small:
// the table holds one per piece of every distinct instruction.
// The forms a program is written in. Plain: uncompressed, every field
// sent (--plain, the form the others are checked against). Compact:
// compressed, each field in its smallest form (a type byte first), checks
// reused and TDI left out where the player's buffers hold them. Bare: the
// same reuse and leaving out in an uncompressed program, whose fields carry
// no type byte: smaller where the scans are short.
enum class Form : uint8_t { Plain, Compact, Bare };

bool compressed(Form f) { return f == Form::Compact; }
bool reduced(Form f) { return f != Form::Plain; }

struct Piece {
  // The operand bytes, or the bytes the field puts into its buffer; empty
  // for a single set bit in the table (hot and length say it all).
  Bytes data;
  uint64_t hash = 0;   // fields: of the data
  uint32_t length = 0;  // fields: bytes of data
  uint32_t size = 0;   // bytes in the compact form
  uint32_t escaped = 0;  // fields: bytes after a loop for one iteration (the compressed form without the tag)
  int32_t hot = -1;    // TDI fields: the one set bit, or -1
  FieldCode code;      // fields: the smallest form
  bool field = false;
  uint8_t tag = 0;
  bool reuse = false;  // reduced forms: FIELD_TDO_REUSE (data kept for the plain form)
  bool elide = false;  // reduced forms: not written, the TDI buffer holds it already
  uint32_t bare = 0;   // bytes in the bare form
};

struct Instr {
  std::vector<Piece> pieces;
  uint64_t times = 1;    // the pieces this many times over (a long run of clocks or waits)
  size_t size = 0;       // bytes in the compact form, written out without loops
  size_t bare = 0;       // the same in the bare form
  uint32_t shape = 0;    // instructions alike but for their field data share it
  bool loopable = true;  // may stand in a loop body
  bool frequency = false;  // sets the TCK frequency
};

// A field's data, made again for a single set bit kept without it (valid
// until the next call).
const Bytes& data_of(const Piece& p) {
  if (!p.field || p.hot < 0 || p.data.size() == p.length) return p.data;
  static thread_local Bytes made;
  made.assign(p.length, 0);
  qbxfmt::set_bit_at(made.data(), static_cast<uint32_t>(p.hot), true);
  return made;
}

// Fields with the same data.
bool same_data(const Piece& a, const Piece& b) {
  return a.length == b.length && a.hash == b.hash && a.hot == b.hot && (a.hot >= 0 || a.data == b.data);
}

void put_field_data(Bytes& out, const Piece& p, bool compact) {
  const Bytes& d = data_of(p);
  qbxfmt::put_field(out, d.data(), d.size(), p.code, compact);
}

void put_piece(Bytes& out, const Piece& p, Form f) {
  if (!p.field) {
    out.insert(out.end(), p.data.begin(), p.data.end());
    return;
  }
  if (reduced(f) && p.elide) return;
  if (reduced(f) && p.reuse) {
    out.push_back(FIELD_TDO_REUSE);
    return;
  }
  out.push_back(p.reuse ? FIELD_TDO : p.tag);
  put_field_data(out, p, compressed(f));
}

size_t piece_size(const Piece& p, Form f) {
  if (!p.field) return p.data.size();
  if (reduced(f) && p.elide) return 0;
  if (reduced(f) && p.reuse) return 1;
  const Bytes& d = data_of(p);
  return 1 + qbxfmt::field_size(d.data(), d.size(), p.code, compressed(f));
}


// Its sizes, and in key everything but the field data.
void make_key(Instr& in, std::string& key) {
  key.clear();
  in.size = in.bare = 0;
  for (Piece& p : in.pieces) {
    p.size = static_cast<uint32_t>(piece_size(p, Form::Compact));
    p.bare = static_cast<uint32_t>(piece_size(p, Form::Bare));
    in.bare += p.bare;
    if (p.field) p.escaped = static_cast<uint32_t>(qbxfmt::field_size(p.data.data(), p.data.size(), p.code, true));
    in.size += p.size;
    if (!p.field) {
      key.append(p.data.begin(), p.data.end());
    } else {
      // A check that reuses the TDO buffer, or TDI the buffer holds, is
      // alike one that carries its data: loops over rows take either.
      key.push_back(static_cast<char>(0x80 | p.tag));
    }
  }
  if (in.times > 1) {
    key += "*" + std::to_string(in.times);
    in.size *= in.times;
    in.bare *= in.times;
  }
}

// A run of one instruction's bytes as loops of up to 65535 iterations (a
// few left over written out): its size and its iterations.
size_t repeat_loops_size(size_t unit, uint64_t times, uint64_t* iterations) {
  size_t size = 0;
  *iterations = 0;
  while (times > 3) {
    const uint64_t n = times < MAX_LOOP_COUNT ? times : MAX_LOOP_COUNT;
    size += 2 + qbxfmt::number_size(static_cast<uint16_t>(unit + 1)) + 1 +
            qbxfmt::number_size(static_cast<uint16_t>(n)) + unit + 1;
    *iterations += n;
    times -= n;
  }
  return size + unit * times;
}

// What tells instructions apart, worked out without their key: the bytes
// of their operand pieces, the tag, flag and data of their fields.
uint64_t content_hash(const Instr& in) {
  constexpr uint64_t PRIME = 1099511628211ull;
  uint64_t h = (14695981039346656037ull ^ in.times ^ (in.loopable ? 1u << 31 : 0)) * PRIME;
  for (const Piece& p : in.pieces) {
    if (p.field) {
      h = (h ^ p.hash ^ p.tag ^ (p.reuse ? 0x100u : 0) ^ (p.elide ? 0x400u : 0)) * PRIME;
    } else {
      for (uint8_t b : p.data) h = (h ^ b) * PRIME;
    }
    h = (h ^ 0x200u) * PRIME;
  }
  return h;
}

bool same_instr(const Instr& a, const Instr& b) {
  if (a.loopable != b.loopable || a.times != b.times || a.pieces.size() != b.pieces.size()) return false;
  for (size_t i = 0; i < a.pieces.size(); ++i) {
    const Piece& x = a.pieces[i];
    const Piece& y = b.pieces[i];
    if (x.field != y.field) return false;
    if (!x.field) {
      if (x.data != y.data) return false;
      continue;
    }
    if (x.tag != y.tag || x.reuse != y.reuse || x.elide != y.elide || !same_data(x, y) || x.code.form != y.code.form ||
        x.code.param != y.code.param) {
      return false;
    }
  }
  return true;
}

// How one field of a loop body gets each iteration's data.
// Written: inline, the same data in every iteration, where some of them
// would need none (the TDI buffer holding it already); writing it again
// changes nothing.
enum class SlotUse : uint8_t { Inline, Written, Escaped, Shifted };

struct LoopPlan {
  size_t start = 0, length = 0, count = 0;
  std::vector<std::vector<SlotUse>> uses;  // per body instruction, per piece
  std::vector<uint8_t> steps;              // per body instruction: shift step, 0 for none
  long savings = 0;
};

// A place where a loop would save bytes: a run of instructions (plan), or
// one long run of clocks or waits (repeat).
struct LoopChoice {
  size_t start = 0;
  bool repeat = false;
  LoopPlan plan;
  long savings = 0;
  uint64_t iterations = 0;  // "Compression flag not checked..." lines it prints
};

// Where the image's program starts.
constexpr uint32_t PROGRAM_OFFSET = qbxfmt::CRC_PREFIX_BYTES + qbxfmt::SIGNATURE_BYTES;

// One form of the program, written; or only its size, when that is over
// what the player loads.
struct Built {
  uint64_t too_large = 0;
  Bytes program;
  std::string map;  // the source map's entry lines
  uint64_t loops = 0, shift_steps = 0, iterations = 0;
};

// The program as indices into the table of instructions, 4 bytes an
// instruction: a long one goes to a temporary file a block at a time and is
// read back through a few blocks kept in memory, so that its length costs
// room on disk and not in memory. Reads go mostly forward (the loop search
// looks ahead from where it is; the program is written in order).
class Entries {
 public:
  Entries() = default;
  Entries(const Entries&) = delete;
  Entries& operator=(const Entries&) = delete;
  ~Entries() {
    if (file_) std::fclose(file_);
  }

  size_t size() const { return blocks_ * BLOCK + tail_.size(); }
  // False once the temporary file failed: what is read back is then wrong.
  bool ok() const { return !failed_; }

  void push(uint32_t id) {
    tail_.push_back(id);
    if (tail_.size() == BLOCK) spill();
  }

  uint32_t operator[](size_t i) const {
    const size_t b = i / BLOCK;
    if (b == last_->block) return last_->ids[i % BLOCK];
    if (b == blocks_) return tail_[i % BLOCK];
    return block(b).ids[i % BLOCK];
  }

 private:
  static constexpr size_t BLOCK = size_t{1} << 16;
  static constexpr size_t CACHED = 4;
  struct Cached {
    size_t block = SIZE_MAX;
    uint64_t used = 0;
    std::vector<uint32_t> ids;
  };

  static bool read_block(int fd, size_t b, std::vector<uint32_t>* ids) {
    ids->resize(BLOCK);
    const ssize_t want = static_cast<ssize_t>(BLOCK * sizeof(uint32_t));
    return pread(fd, ids->data(), static_cast<size_t>(want), static_cast<off_t>(b * BLOCK * sizeof(uint32_t))) ==
           want;
  }

  void spill() {
    if (!file_ && memory_.empty()) file_ = std::tmpfile();
    const ssize_t want = static_cast<ssize_t>(BLOCK * sizeof(uint32_t));
    if (file_ && write(fileno(file_), tail_.data(), static_cast<size_t>(want)) == want) {
      ++blocks_;
      tail_.clear();
      return;
    }
    // Without the file every block stays in memory: those written so far
    // are read back.
    if (file_) {
      for (size_t b = 0; b < blocks_; ++b) {
        memory_.emplace_back();
        if (!read_block(fileno(file_), b, &memory_.back())) failed_ = true;
      }
      std::fclose(file_);
      file_ = nullptr;
    }
    memory_.push_back(std::move(tail_));
    tail_.clear();
    ++blocks_;
  }

  const Cached& block(size_t b) const {
    Cached* victim = &cache_[0];
    for (Cached& c : cache_) {
      if (c.block == b) {
        victim = &c;
        break;
      }
      if (c.used < victim->used) victim = &c;
    }
    if (victim->block != b) {
      victim->block = b;
      if (!file_) {
        victim->ids = memory_[b];
      } else if (!read_block(fileno(file_), b, &victim->ids)) {
        failed_ = true;
        std::fill(victim->ids.begin(), victim->ids.end(), 0);
      }
    }
    victim->used = ++clock_;
    last_ = victim;
    return *victim;
  }

  std::vector<uint32_t> tail_;
  size_t blocks_ = 0;  // whole blocks before the tail
  std::FILE* file_ = nullptr;
  std::vector<std::vector<uint32_t>> memory_;  // the blocks, when the file could not be had
  mutable bool failed_ = false;
  mutable std::array<Cached, CACHED> cache_;
  mutable const Cached* last_ = &cache_[0];
  mutable uint64_t clock_ = 0;
};

}  // namespace

struct QbxEmitter::State {
  std::function<void(const std::string&)> warn;
  EmitOptions options;
  EmitStats st;
  // The program as indices into a table of distinct instructions: files
  // repeat the same instructions many times over, and each is kept once.
  Entries program;
  std::deque<Instr> table;  // grows without copying what it holds
  std::vector<const Instr*> entry;  // entry[id]: &table[id], without the deque's arithmetic
  // The table entries by content hash: open addressing, at most half full,
  // each slot an entry's number (EMPTY when none), hashes[id] its hash.
  static constexpr uint32_t EMPTY = UINT32_MAX;
  std::vector<uint32_t> slots = std::vector<uint32_t>(1024, EMPTY);
  std::vector<uint64_t> hashes;

  // The table entry the same as in, or EMPTY; *slot where it is or would go.
  uint32_t find(const Instr& in, uint64_t h, size_t* slot) const {
    const size_t mask = slots.size() - 1;
    for (size_t k = h & mask;; k = (k + 1) & mask) {
      const uint32_t id = slots[k];
      if (id == EMPTY || (hashes[id] == h && same_instr(*entry[id], in))) {
        *slot = k;
        return id;
      }
    }
  }
  void index(uint32_t id, uint64_t h, size_t slot) {
    hashes.push_back(h);
    slots[slot] = id;
    if (hashes.size() * 2 <= slots.size()) return;
    std::vector<uint32_t> grown(slots.size() * 2, EMPTY);
    const size_t mask = grown.size() - 1;
    for (uint32_t e = 0; e < hashes.size(); ++e) {
      size_t k = hashes[e] & mask;
      while (grown[k] != EMPTY) k = (k + 1) & mask;
      grown[k] = e;
    }
    slots = std::move(grown);
  }
  // The least any image of the program takes: each distinct field's data
  // appears in it at least once, inline or after a loop (single moving bits
  // and reused checks aside), and so do the operand bytes of each shape of
  // instruction (a loop body holds them once for all its iterations),
  // beside the frame and the settings. Once it is over the loader's limit
  // the program is refused there.
  std::unordered_set<uint64_t> distinct_fields;
  uint64_t least_bytes = qbxfmt::CRC_PREFIX_BYTES + qbxfmt::SIGNATURE_BYTES + LEAST_FRAMING_BYTES;
  std::unordered_map<std::string, uint32_t> shapes;  // key -> number
  std::vector<bool> warned;

  // Where each instruction of the program comes from: one record per
  // program entry, so (with EmitOptions::map only) they go to a temporary
  // file as they are made and are read back in order for the map; the
  // keyword by its number in keywords, a check's bits in checks.
  std::vector<std::string> keywords;
  std::unordered_map<std::string, uint16_t> keyword_numbers;
  uint16_t last_keyword = 0;
  // The checking statement being compiled (TDO, MASK); the bits each of
  // its scans checks go to checks_file, where its origin points.
  Bits check_tdo, check_mask;
  Bytes check_piece[2];  // a scan piece's share of them, being written
  std::FILE* checks_file = nullptr;
  bool checks_failed = false;  // then no map
  struct Origin {  // 32 bytes, one per instruction in the file
    uint64_t line = 0;
    uint64_t check_at = 0;         // in checks_file: its TDO then MASK bits, whole bytes
    uint32_t source = UINT32_MAX;  // the statement's number; none before the first statement
    uint32_t from = 0, bits = 0;   // scans: the statement's bits this one shifts
    uint16_t keyword = 0;
    uint8_t check = 0;             // the statement checks TDO
  };
  uint32_t statements = 0;
  Origin next_origin;
  std::FILE* origins_file = nullptr;  // null: kept in origins_kept
  std::vector<Origin> origins_kept;   // with the file: those not written yet
  size_t origins_spilled = 0;
  mutable size_t origins_read = 0;    // records read back so far
  mutable std::vector<Origin> origins_batch;  // the last ones read, up to origins_read
  mutable Origin no_origin;
  mutable qbxfmt::SourceMapEntry map_entry;
  mutable bool checks_read_failed = false;
  // Where the map's text goes in pieces while it is made (null: kept whole).
  const std::function<void(const void*, size_t)>* map_sink = nullptr;
  // The statements that take the most bytes, as partial_sort over all of
  // them in order would pick them, without keeping them all: the first
  // LARGEST kept, then a heap where each later one may replace the least.
  struct Sized {
    uint64_t bytes = 0, line = 0;
    uint16_t keyword = 0;
  };
  static bool larger(const Sized& a, const Sized& b) { return a.bytes > b.bytes; }
  std::vector<Sized> largest;
  Sized pending;  // the statement being compiled
  static void offer(std::vector<Sized>* top, const Sized& x) {
    if (top->size() < LARGEST) {
      top->push_back(x);
      if (top->size() == LARGEST) std::make_heap(top->begin(), top->end(), larger);
      return;
    }
    if (!larger(x, top->front())) return;
    // pop_heap over the heap and x puts x in the place of the least.
    top->push_back(x);
    std::pop_heap(top->begin(), top->end(), larger);
    top->pop_back();
  }
  // After finish: the form written and the loops chosen (per place found).
  Form built_form = Form::Compact;
  std::vector<LoopChoice> choices;
  std::vector<bool> chosen;
  uint32_t map_image_size = 0;  // what the map names
  uint16_t map_image_crc = 0;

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

  const Instr& at(size_t i) const { return *entry[program[i]]; }

  // The instructions being made, one per number of pieces: kept, so that
  // their pieces keep their room from one instruction to the next; an
  // instruction is copied into the table only when it is new.
  Instr kept[6];
  std::string key;  // of the instruction being stored

  Instr& fresh(size_t pieces) {
    Instr& in = kept[pieces];
    in.pieces.resize(pieces);
    for (Piece& p : in.pieces) {
      p.data.clear();
      p.field = false;
      p.tag = 0;
      p.code = FieldCode{};
      p.reuse = false;
      p.elide = false;
      p.hash = 0;
      p.hot = -1;
      p.length = 0;
      p.size = 0;
      p.bare = 0;
    }
    in.loopable = true;
    in.frequency = false;
    in.times = 1;
    return in;
  }
  Instr& fresh_raw(std::initializer_list<uint8_t> bytes) {
    Instr& in = fresh(1);
    in.pieces[0].data.assign(bytes);
    return in;
  }

  void push(Instr& in) {
    const uint64_t h = content_hash(in);
    size_t slot = 0;
    const uint32_t found = find(in, h, &slot);
    if (options.map) keep_origin();
    next_origin.from = next_origin.bits = 0;
    if (found != EMPTY) {
      if (next_origin.source != UINT32_MAX) pending.bytes += entry[found]->size;
      program.push(found);
      return;
    }
    make_key(in, key);
    if (next_origin.source != UINT32_MAX) pending.bytes += in.size;
    const uint32_t id = static_cast<uint32_t>(table.size());
    for (const Piece& p : in.pieces) {
      if (p.field && !p.reuse && !p.elide && p.hot < 0 && distinct_fields.insert(p.hash).second) {
        least_bytes += std::min(p.data.size(), qbxfmt::field_size(p.data.data(), p.data.size(), p.code, true));
      }
    }
    key += in.loopable ? 'l' : 'n';
    const auto shape = shapes.emplace(key, static_cast<uint32_t>(shapes.size()));
    in.shape = shape.first->second;
    if (shape.second) {
      for (const Piece& p : in.pieces) least_bytes += p.field ? 0 : p.data.size();
    }
    table.push_back(in);
    entry.push_back(&table.back());
    // A single set bit says all its field's data: a walking bit over a long
    // register would otherwise keep a register's worth for every position.
    for (Piece& p : table.back().pieces) {
      if (p.field && p.hot >= 0) Bytes().swap(p.data);
    }
    index(id, h, slot);
    program.push(id);
  }
  void op(uint8_t opcode) { push(fresh_raw({opcode})); }
  void op_byte(uint8_t opcode, uint8_t b) { push(fresh_raw({opcode, b})); }
  void op_number(uint8_t opcode, uint16_t v) {
    Instr& in = fresh_raw({opcode});
    qbxfmt::put_number(in.pieces[0].data, v);
    push(in);
  }

  // unit (one instruction's bytes) times times: inline when few, else one
  // entry that is written as loops of up to 65535 iterations or out in full,
  // as the loops are chosen.
  void repeated(const Bytes& unit, uint64_t times) {
    if (times > 3) {
      Instr& in = fresh(1);
      in.pieces[0].data = unit;
      in.loopable = false;
      in.times = times;
      push(in);
      return;
    }
    for (; times > 0; --times) {
      Instr& in = fresh(1);
      in.pieces[0].data = unit;
      push(in);
    }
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
      qbxfmt::put_number(unit, static_cast<uint16_t>(WAIT_IN_MS | MAX_WAIT_MS));
      repeated(unit, ms / MAX_WAIT_MS);
    }
    const uint32_t rest = static_cast<uint32_t>(ms % MAX_WAIT_MS);
    if (rest == 0) return;
    op_number(OP_WAIT, static_cast<uint16_t>(rest <= MAX_US_FORM_MS ? rest * 1000 : WAIT_IN_MS | rest));
  }

  // ---- operations ----

  bool frequency(const TapOp& o, std::string* error) {
    const double board_max = options.board_tck_max_hz;
    if (o.hz == 0 || o.hz >= FULL_SPEED_HZ || (board_max > 0 && o.hz >= board_max)) {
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
      Instr& in = fresh_raw({OP_SET_FREQUENCY});
      qbxfmt::put_number(in.pieces[0].data, operand);
      in.frequency = true;
      in.loopable = false;  // so that the full-speed form differs in these alone
      push(in);
      frequency_operand = operand;
      ++st.frequency_sets;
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
      Instr& in = fresh(1);
      qbxfmt::put_fixed_bits(in.pieces[0].data, fixed_bits_opcode(slot < 2, slot & 1), want);
      // Plain header data in a loop body would take a 0x55 byte for the escape.
      in.loopable = false;
      push(in);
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

  static bool holds(const std::vector<int16_t>& m, const Bytes& d) {
    if (m.size() < d.size()) return false;
    for (size_t i = 0; i < d.size(); ++i) {
      if (m[i] != d[i]) return false;
    }
    return true;
  }

  bool reusable(const Bytes& tdo, const Bytes& mask, bool has_mask, uint32_t n) const {
    const size_t bytes = (n + 7) / 8;
    for (size_t i = 0; i < bytes; ++i) {
      uint8_t compared = has_mask ? mask[i] : 0xFF;
      if (i + 1 == bytes) compared &= last_byte_bits(n);
      if (!compared) continue;
      if (i >= tdo_model.size() || tdo_model[i] < 0) return false;
      if ((static_cast<uint8_t>(tdo_model[i]) ^ tdo[i]) & compared) return false;
    }
    return true;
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

  // The last fields of each tag (TDI, TDO, MASK) as worked out, the latest
  // first: files shift the same long values many times over, often two
  // rows in turn, each in the two pieces of a cascaded shift.
  static constexpr int RECENT = 4;
  Piece last_field[3][RECENT];

  // p, its data in place, as a field of tag.
  void field(Piece& p, uint8_t tag) {
    p.field = true;
    p.tag = tag;
    p.length = static_cast<uint32_t>(p.data.size());
    Piece* last = last_field[tag == FIELD_TDI ? 0 : tag == FIELD_TDO ? 1 : 2];
    for (int k = 0; k < RECENT; ++k) {
      if (!last[k].field || last[k].data != p.data) continue;
      p.code = last[k].code;
      p.hash = last[k].hash;
      p.hot = last[k].hot;
      std::rotate(last, last + k, last + k + 1);
      return;
    }
    p.code = qbxfmt::smallest_field(p.data.data(), p.data.size());
    p.hash = hash_bytes(p.data);
    if (tag == FIELD_TDI) p.hot = one_hot(p.data);
    std::rotate(last, last + RECENT - 1, last + RECENT);
    last[0] = p;
  }

  Bytes mask_bits;  // the MASK of the scan piece being made

  // One QBX scan of n <= 65535 bits from bits [from, from + n) of the op.
  void scan_piece(const TapOp& o, uint32_t from, uint32_t n) {
    bool check = false, has_mask = false;
    if (o.has_tdo) {
      slice_into(mask_bits, o.mask, from, n);
      check = any_set(mask_bits);
      has_mask = check && !all_ones(mask_bits, n);
    }
    Instr& in = fresh(3 + check + has_mask);
    Piece& head = in.pieces[0];
    head.data.push_back(o.ir ? OP_SCAN_IR : OP_SCAN_DR);
    qbxfmt::put_number(head.data, static_cast<uint16_t>(n));
    Piece& tdi = in.pieces[1];
    slice_into(tdi.data, o.tdi, from, n);
    field(tdi, FIELD_TDI);
    // The player shifts what its TDI buffer holds, field or no field: a
    // buffer that holds these very bytes (from the scan before, when the
    // scans between were shorter) needs none. Whole bytes, so that a loop
    // that writes the field for some iterations leaves the buffer the same.
    tdi.elide = holds(tdi_model, tdi.data);
    if (check) {
      Piece& t = in.pieces[2];
      slice_into(t.data, o.tdo, from, n);
      const bool reuse = reusable(t.data, mask_bits, has_mask, n);
      if (has_mask && !reuse) {
        t.data = free_bits_chosen(t.data, mask_bits, n);
      } else {
        for (size_t i = 0; i < t.data.size(); ++i) t.data[i] &= mask_bits[i];
      }
      field(t, FIELD_TDO);
      t.reuse = reuse;
      if (reuse) {
        ++st.reused_tdo;
      } else {
        model_write(tdo_model, t.data);
      }
      if (has_mask) {
        Piece& m = in.pieces[3];
        m.data = mask_bits;
        field(m, FIELD_MASK);
      }
    }
    in.pieces.back().data.push_back(FIELD_END);
    next_origin.from = from;
    next_origin.bits = n;
    if (options.map && next_origin.check) keep_check(from, n);
    if (!tdi.elide) model_write(tdi_model, tdi.data);
    if (!o.ir) {
      // The player copies n / 8 + 1 bytes of TDI data over the TDO data.
      const size_t c = n / 8 + 1;
      if (tdo_model.size() < c) tdo_model.resize(c, -1);
      if (tdi_model.size() < c) tdi_model.resize(c, -1);
      for (size_t i = 0; i < c; ++i) tdo_model[i] = tdi_model[i];
    }
    if (n > data_size) data_size = n;
    push(in);
  }

  // Where a data shift of two pieces is cut. The player copies the TDI of
  // the last piece over the start of its TDO buffer, so a check of the same
  // bits right after reuses that buffer only where the last piece equals
  // the first bits of the shift: the cut goes where it does (the last piece
  // at most CUT_SEARCH_BYTES long), and a check as long as the data shift
  // before it is cut where that one was.
  struct Cut {
    uint32_t bits = 0, first = 0;  // a shift of bits cut after first
  } last_cut;

  uint32_t cascade_cut(const TapOp& o) const {
    const uint32_t n = o.tdi.length;
    if (o.has_tdo && n == last_cut.bits) return last_cut.first;
    for (uint32_t cut = CASCADE_PIECE_BITS; n - cut <= 8 * CUT_SEARCH_BYTES && n - cut <= CASCADE_PIECE_BITS;
         cut -= 8) {
      uint32_t k = 0;
      while (k < n - cut && o.tdi.get(cut + k) == o.tdi.get(k)) ++k;
      if (k == n - cut) return cut;
    }
    return CASCADE_PIECE_BITS;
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
    if (o.has_tdo && any_set(o.mask.bytes)) {
      ++st.checks;
      if (options.map && next_origin.source != UINT32_MAX) {
        next_origin.check = 1;
        check_tdo = o.tdo;
        check_mask = o.mask;
      }
    }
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
      if (!o.ir) last_cut = {};
    } else {
      // One Shift-DR: entered from Pause-DR with the header, each piece
      // clocking its own last bit; the last piece leaves with the trailer.
      move_to(Tap::DRPAUSE);
      op_number(OP_SET_FLOW_FLAGS, FLOW_CASCADE);
      uint32_t from = 0;
      const uint32_t cut = cascade_cut(o);
      for (; n - from > CASCADE_PIECE_BITS; from += from ? CASCADE_PIECE_BITS : cut) {
        scan_piece(o, from, from ? CASCADE_PIECE_BITS : cut);
      }
      op_number(OP_CLEAR_FLOW_FLAGS, FLOW_CASCADE);
      scan_piece(o, from, n - from);
      last_cut = {n, cut};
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

  // The event of entering state s, false for a state that makes none.
  static bool event_of(Tap s, Event* e) {
    switch (s) {
      case Tap::RESET: *e = E_RESET; return true;
      case Tap::IDLE: *e = E_IDLE; return true;
      case Tap::DRCAPTURE: *e = E_CAPDR; return true;
      case Tap::IRCAPTURE: *e = E_CAPIR; return true;
      case Tap::DRUPDATE: *e = E_UPDR; return true;
      case Tap::IRUPDATE: *e = E_UPIR; return true;
      default: return false;
    }
  }

  struct TableMove {
    Tap from, to;
    std::vector<Event> passes;
  };

  // The player's moves between the states a path may stop in, with the
  // events each passes, walked from its TMS clocks.
  static std::vector<TableMove> table_moves() {
    static const Tap stops[] = {Tap::RESET, Tap::IDLE, Tap::DRPAUSE, Tap::IRPAUSE};
    std::vector<TableMove> moves;
    for (Tap from : stops) {
      for (Tap to : stops) {
        if (from == to) continue;
        TableMove m{from, to, {}};
        const qbxfmt::TmsPath p = qbxfmt::tap_move_path(state_code(from), state_code(to));
        Tap at = from;
        Event e;
        for (uint8_t k = 0; k < p.clocks; ++k) {
          at = qbxfmt::tap_next(at, (p.tms >> k) & 1);
          if (event_of(at, &e)) m.passes.push_back(e);
        }
        moves.push_back(std::move(m));
      }
    }
    return moves;
  }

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
      Event e;
      if (s == cur) {
        events.push_back(E_DWELL);
      } else if (event_of(s, &e)) {
        events.push_back(e);
      }
      cur = s;
    }
    static const std::vector<TableMove> moves = table_moves();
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
      // The longest move that matches: from Test-Logic-Reset, the move to
      // Run-Test/Idle begins the moves to the pause states.
      const TableMove* found = nullptr;
      for (const TableMove& m : moves) {
        if (m.from != s || i + m.passes.size() > events.size()) continue;
        if (found && found->passes.size() >= m.passes.size()) continue;
        if (std::equal(m.passes.begin(), m.passes.end(), events.begin() + static_cast<std::ptrdiff_t>(i))) found = &m;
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

  // The loop of count runs of length instructions from start, its body
  // worked out, and what it saves. The iterations are read in order, each
  // field of the body followed through them.
  // Bytes a field takes after a loop in form f, for one iteration.
  static size_t escaped_in(const Piece& p, Form f) { return compressed(f) ? p.escaped : p.length; }

  // In an uncompressed program the player takes the first 0x55 byte of a
  // field in a loop body for the escape: such data cannot stand there.
  static bool holds_escape(const Piece& p, Form f) {
    return !compressed(f) && std::find(p.data.begin(), p.data.end(), DATA_ESCAPE) != p.data.end();
  }

  LoopPlan plan_loop(size_t start, size_t length, size_t count, Form f) const {
    LoopPlan lp;
    lp.start = start;
    lp.length = length;
    lp.count = count;
    lp.uses.resize(length);
    lp.steps.assign(length, 0);
    // A field of the body through the iterations: the same in all, a check
    // reusing the TDO buffer in all, a single bit moving by the same step
    // each time, and what it takes after the loop when escaped.
    struct Slot {
      size_t j = 0, q = 0;
      bool same = true, all_reuse = true, all_elide = true, any_elide = false, shifts = false;
      int32_t step = 0;
      size_t escaped = 0;
    };
    std::vector<Slot> slots;
    size_t body = 1, unrolled = 0;
    std::vector<uint32_t> first_ids(length);
    std::vector<const Instr*> firsts(length);
    for (size_t j = 0; j < length; ++j) {
      first_ids[j] = program[start + j];
      firsts[j] = entry[first_ids[j]];
      const Instr& first = *firsts[j];
      lp.uses[j].assign(first.pieces.size(), SlotUse::Inline);
      for (size_t q = 0; q < first.pieces.size(); ++q) {
        const Piece& p = first.pieces[q];
        if (!p.field) {
          body += p.data.size();
          continue;
        }
        Slot slot;
        slot.j = j;
        slot.q = q;
        slot.shifts = p.tag == FIELD_TDI && p.hot >= 0 && count >= 2;
        slots.push_back(slot);
      }
    }
    size_t at_slot = 0;
    for (size_t k = 0, i = start; k < count; ++k) {
      at_slot = 0;
      for (size_t j = 0; j < length; ++j, ++i) {
        const uint32_t id = program[i];
        const Instr& in = *entry[id];
        unrolled += f == Form::Bare ? in.bare : in.size;
        for (; at_slot < slots.size() && slots[at_slot].j == j; ++at_slot) {
          Slot& slot = slots[at_slot];
          const Piece& it = in.pieces[slot.q];
          const Piece& p = firsts[j]->pieces[slot.q];
          slot.all_reuse = slot.all_reuse && it.reuse;
          slot.all_elide = slot.all_elide && it.elide;
          slot.any_elide = slot.any_elide || it.elide;
          slot.same = slot.same && (id == first_ids[j] || (it.reuse == p.reuse && same_data(it, p)));
          slot.escaped += escaped_in(it, f);
          if (!slot.shifts) continue;
          if (k == 1) {
            slot.step = p.hot - it.hot;
            slot.shifts = slot.step >= 1 && slot.step <= 127;
          }
          slot.shifts = slot.shifts && it.hot >= 0 && it.hot == p.hot - static_cast<int32_t>(k) * slot.step;
        }
      }
    }
    size_t escaped = 0;
    for (const Slot& slot : slots) {
      const Piece& p = firsts[slot.j]->pieces[slot.q];
      if (slot.all_reuse || slot.all_elide || (slot.same && !slot.any_elide && !holds_escape(p, f))) {
        body += f == Form::Bare ? p.bare : p.size;
      } else if (slot.same && !holds_escape(p, f)) {
        lp.uses[slot.j][slot.q] = SlotUse::Written;
        body += 1 + escaped_in(p, f);
      } else if (slot.shifts) {
        // Written in every iteration, the shift step moving its bit.
        lp.uses[slot.j][slot.q] = SlotUse::Shifted;
        lp.steps[slot.j] = static_cast<uint8_t>(slot.step);
        body += 1 + escaped_in(p, f) + 2;
      } else {
        lp.uses[slot.j][slot.q] = SlotUse::Escaped;
        body += 2;
        escaped += slot.escaped;
      }
    }
    if (body > MAX_BODY_BYTES) return lp;
    const size_t cost = 2 + qbxfmt::number_size(static_cast<uint16_t>(body)) + 1 +
                        qbxfmt::number_size(static_cast<uint16_t>(count)) + body + escaped;
    lp.savings = static_cast<long>(unrolled) - static_cast<long>(cost);
    return lp;
  }

  // ---- the source map ----

  // The origin of program entry i, read in order: i never goes back but
  // after a rewind.
  void rewind_origins() {
    spill_origins();
    origins_read = 0;
    origins_batch.clear();
    if (checks_file && std::fflush(checks_file) != 0) checks_read_failed = true;
    if (origins_file) {
      std::fflush(origins_file);
      std::rewind(origins_file);
    }
  }
  // The statement's bits [from, from + n) that a scan piece checks.
  // from is a multiple of 8: the pieces of a long shift are whole bytes.
  void keep_check(uint32_t from, uint32_t n) {
    Bytes& tdo = check_piece[0];
    Bytes& mask = check_piece[1];
    slice_into(tdo, check_tdo, from, n);
    slice_into(mask, check_mask, from, n);
    if (!checks_file) {
      checks_failed = true;
      return;
    }
    const off_t at = ftello(checks_file);
    next_origin.check_at = at < 0 ? 0 : static_cast<uint64_t>(at);
    if (at < 0 || std::fwrite(tdo.data(), 1, tdo.size(), checks_file) != tdo.size() ||
        std::fwrite(mask.data(), 1, mask.size(), checks_file) != mask.size()) {
      checks_failed = true;
    }
  }
  void keep_origin() {
    origins_kept.push_back(next_origin);
    if (origins_file && origins_kept.size() >= ORIGIN_BATCH) spill_origins();
  }
  // The origins kept go to the file in one write; when that fails, what
  // the file holds is taken back into memory and they all stay there.
  void spill_origins() {
    if (!origins_file || origins_kept.empty()) return;
    const size_t n = origins_kept.size();
    if (std::fwrite(origins_kept.data(), sizeof(Origin), n, origins_file) == n) {
      origins_spilled += n;
      origins_kept.clear();
      return;
    }
    std::vector<Origin> back(origins_spilled);
    std::fflush(origins_file);
    std::rewind(origins_file);
    const bool ok = std::fread(back.data(), sizeof(Origin), back.size(), origins_file) == back.size();
    std::fclose(origins_file);
    origins_file = nullptr;
    if (!ok) checks_failed = true;  // the map cannot be made
    back.insert(back.end(), origins_kept.begin(), origins_kept.end());
    origins_kept = std::move(back);
  }
  const Origin& origin(size_t i) const {
    if (!origins_file) return origins_kept[i];
    while (origins_read <= i) {
      origins_batch.resize(ORIGIN_BATCH);
      const size_t n = std::fread(origins_batch.data(), sizeof(Origin), ORIGIN_BATCH, origins_file);
      origins_batch.resize(n);
      if (n == 0) return no_origin = Origin{};
      origins_read += n;
    }
    return origins_batch[origins_batch.size() - (origins_read - i)];
  }

  // The entry of program entry i, at program byte at; false when the
  // instruction comes from no statement.
  void note(std::string* map, size_t i, size_t at, uint16_t iteration) const {
    if (!map) return;
    const Origin& o = origin(i);
    if (o.source == UINT32_MAX) return;
    qbxfmt::SourceMapEntry& e = map_entry;  // its room kept from one entry to the next
    e.has_check = false;
    e.offset = static_cast<uint32_t>(PROGRAM_OFFSET + at);
    e.iteration = iteration;
    e.line = o.line;
    e.keyword = keywords[o.keyword];
    if (o.check && o.bits > 0) {
      e.has_check = true;
      e.from = o.from;
      e.tdo = Bits::zeros(o.bits);
      e.mask = Bits::zeros(o.bits);
      const size_t n = e.tdo.bytes.size();
      if (!checks_file || pread(fileno(checks_file), e.tdo.bytes.data(), n, static_cast<off_t>(o.check_at)) !=
                              static_cast<ssize_t>(n) ||
          pread(fileno(checks_file), e.mask.bytes.data(), n, static_cast<off_t>(o.check_at + n)) !=
              static_cast<ssize_t>(n)) {
        checks_read_failed = true;
      }
    }
    qbxfmt::append_source_map_entry(map, e);
    if (map_sink && map->size() >= MAP_PIECE_BYTES) {
      (*map_sink)(map->data(), map->size());
      map->clear();
    }
  }

  // ---- writing ----

  void put_loop(Built& b, const LoopPlan& lp, Form f, bool with_map) const {
    Bytes& out = b.program;
    Bytes body, after;
    std::vector<size_t> body_at(lp.length);
    for (size_t j = 0; j < lp.length; ++j) {
      if (lp.steps[j]) {
        body.push_back(OP_SHIFT_LEFT_STEP);
        body.push_back(lp.steps[j]);
      }
      body_at[j] = body.size();
      const Instr& first = at(lp.start + j);
      for (size_t q = 0; q < first.pieces.size(); ++q) {
        const SlotUse use = lp.uses[j][q];
        if (use == SlotUse::Written || use == SlotUse::Shifted) {
          Piece written = first.pieces[q];
          written.elide = false;
          put_piece(body, written, f);
          continue;
        }
        if (use != SlotUse::Escaped) {
          put_piece(body, first.pieces[q], f);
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
          put_field_data(after, in.pieces[q], compressed(f));
        }
      }
    }
    qbxfmt::put_loop(out, static_cast<uint16_t>(lp.count), body, after);
    if (with_map) {
      const size_t body_start = out.size() - after.size() - body.size();
      for (size_t k = 0; k < lp.count; ++k) {
        for (size_t j = 0; j < lp.length; ++j) {
          note(&b.map, lp.start + k * lp.length + j, body_start + body_at[j], static_cast<uint16_t>(k + 1));
        }
      }
    }
    ++b.loops;
    b.iterations += lp.count;
    for (uint8_t step : lp.steps) b.shift_steps += step != 0;
  }

  // Program entry i; a long run of clocks or waits as loops or out in full.
  void put_instr(Built& b, size_t i, Form f, bool loops, bool with_map) const {
    Bytes& out = b.program;
    const Instr& in = at(i);
    if (in.times == 1) {
      if (with_map) note(&b.map, i, out.size(), 0);
      for (const Piece& p : in.pieces) put_piece(out, p, f);
      return;
    }
    Bytes unit;
    for (const Piece& p : in.pieces) put_piece(unit, p, f);
    Bytes body = unit;
    body.push_back(OP_END_BODY);
    uint64_t times = in.times;
    while (loops && times > 3) {
      const uint64_t n = times < MAX_LOOP_COUNT ? times : MAX_LOOP_COUNT;
      if (with_map) note(&b.map, i, out.size(), 0);
      qbxfmt::put_loop(out, static_cast<uint16_t>(n), body, {});
      if (with_map) note(&b.map, i, out.size() - body.size(), 0);
      ++b.loops;
      b.iterations += n;
      times -= n;
    }
    for (; times > 0; --times) {
      if (with_map) note(&b.map, i, out.size(), 0);
      out.insert(out.end(), unit.begin(), unit.end());
    }
  }

  // The places where a loop saves bytes, left to right, each the best loop
  // starting there; the compact form also makes loops of instruction runs.
  std::vector<LoopChoice> find_loops(Form f, bool runs) const {
    std::vector<LoopChoice> found;
    const size_t m = program.size();
    for (size_t i = 0; i < m;) {
      const Instr& in = at(i);
      if (in.times > 1) {
        LoopChoice c;
        c.start = i;
        c.repeat = true;
        const size_t unit = in.size / in.times;
        c.savings = static_cast<long>(in.size) - static_cast<long>(repeat_loops_size(unit, in.times, &c.iterations));
        if (c.savings > 0) found.push_back(std::move(c));
        ++i;
        continue;
      }
      LoopPlan best;
      if (runs) {
        for (size_t len = 1; len <= MAX_BODY_INSTRUCTIONS && i + 2 * len <= m; ++len) {
          if (!at(i + len - 1).loopable) break;
          if (at(i + len).shape != in.shape) continue;
          size_t count = 1;
          while (count < MAX_LOOP_COUNT && i + (count + 1) * len <= m) {
            bool same = true;
            for (size_t j = 0; j < len && same; ++j) same = at(i + count * len + j).shape == at(i + j).shape;
            if (!same) break;
            ++count;
          }
          if (count < 2) continue;
          LoopPlan lp = plan_loop(i, len, count, f);
          if (lp.savings > best.savings) best = std::move(lp);
        }
      }
      if (best.savings > 0) {
        LoopChoice c;
        c.start = i;
        c.savings = best.savings;
        c.iterations = best.count;
        i += best.length * best.count;
        c.plan = std::move(best);
        found.push_back(std::move(c));
        continue;
      }
      ++i;
    }
    return found;
  }

  // Which of the places found get their loop, by the policy; loopless is
  // the image's size with none.
  std::vector<bool> choose_loops(const std::vector<LoopChoice>& found, uint64_t loopless) const {
    switch (options.loops) {
      case LoopPolicy::Always: return std::vector<bool>(found.size(), true);
      case LoopPolicy::Never: return std::vector<bool>(found.size(), false);
      case LoopPolicy::Auto: break;
    }
    std::vector<bool> take(found.size(), false);
    if (loopless <= LOOPLESS_ROOM_BYTES) return take;
    // The most bytes saved per line printed first, until the image fits
    // with room to spare (or every loop is taken).
    std::vector<size_t> order(found.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return static_cast<double>(found[a].savings) * static_cast<double>(found[b].iterations) >
             static_cast<double>(found[b].savings) * static_cast<double>(found[a].iterations);
    });
    uint64_t size = loopless;
    for (size_t k : order) {
      if (size <= LOOPLESS_ROOM_BYTES) break;
      take[k] = true;
      size -= static_cast<uint64_t>(found[k].savings);
    }
    return take;
  }

  Bytes prologue(Form f) const {
    Bytes prog = {compressed(f) ? COMPRESSION_ON : COMPRESSION_OFF};
    // The player keeps its settings from one file to the next: put every
    // one this program relies on.
    if (data_size > 0) {
      prog.push_back(OP_SET_DATA_SIZE);
      qbxfmt::put_number(prog, static_cast<uint16_t>(data_size));
    }
    prog.insert(prog.end(), {OP_SET_COMPARE_MODE, 1, OP_CLEAR_FLOW_FLAGS});
    qbxfmt::put_number(prog, ALL_FLOW_FLAGS);
    return prog;
  }

  // The program with the loops of take (none when null); without the
  // frequency instructions when full_speed. The map's entries, with_map,
  // follow map_head.
  Built build(Form f, const std::vector<LoopChoice>& found, const std::vector<bool>* take, bool with_map,
              bool full_speed = false, std::string map_head = {}) const {
    Built b;
    b.map = std::move(map_head);
    b.program = prologue(f);
    size_t next = 0;
    for (size_t i = 0; i < program.size();) {
      bool looped = false;
      if (next < found.size() && found[next].start == i) {
        const LoopChoice& c = found[next];
        looped = take && (*take)[next];
        ++next;
        if (looped && !c.repeat) {
          put_loop(b, c.plan, f, with_map);
          i += c.plan.length * c.plan.count;
          continue;
        }
      }
      if (!(full_speed && at(i).frequency)) put_instr(b, i, f, looped, with_map);
      ++i;
    }
    b.program.push_back(OP_END_PROGRAM);
    return b;
  }

  uint64_t image_size(const Built& b) const { return PROGRAM_OFFSET + b.program.size(); }

  // The image's size without loops, worked out without writing it.
  uint64_t loopless_size(Form f) const {
    uint64_t n = PROGRAM_OFFSET + prologue(f).size() + 1;
    for (size_t i = 0; i < program.size(); ++i) {
      const Instr& in = at(i);
      if (f != Form::Plain) {
        n += f == Form::Bare ? in.bare : in.size;
        continue;
      }
      uint64_t unit = 0;
      for (const Piece& p : in.pieces) unit += piece_size(p, Form::Plain);
      n += unit * in.times;
    }
    return n;
  }

  // The size of the image with the loops of take: loops save what they were
  // chosen by, to the byte.
  static uint64_t size_with(uint64_t loopless, const std::vector<LoopChoice>& found, const std::vector<bool>& take) {
    for (size_t k = 0; k < found.size(); ++k) {
      if (take[k]) loopless -= static_cast<uint64_t>(found[k].savings);
    }
    return loopless;
  }

  // As build, but a program over the player's limit is not written: only
  // its size is wanted then. Without the map, which can be far larger than
  // the image: it is made for the form chosen only.
  Built build_within(Form f, const std::vector<LoopChoice>& found, const std::vector<bool>& take,
                     uint64_t loopless) const {
    const uint64_t size = size_with(loopless, found, take);
    if (size > qbxfmt::MAX_IMAGE_BYTES) {
      Built b;
      b.too_large = size;
      return b;
    }
    return build(f, found, &take, false);
  }

  // The image by the loop policy, in the compact or the bare form,
  // whichever is smaller without loops (fields of a few bytes are smaller
  // without a type byte each); the plain one if that is smaller still.
  Built build_chosen() {
    // The plain form's only loops are those of long runs of clocks or waits.
    std::vector<LoopChoice> plain_found = find_loops(Form::Plain, false);
    const uint64_t plain_loopless = loopless_size(Form::Plain);
    std::vector<bool> plain_take = choose_loops(plain_found, plain_loopless);
    Built plain = build_within(Form::Plain, plain_found, plain_take, plain_loopless);
    st.plain_bytes = plain_loopless;
    for (const LoopChoice& c : plain_found) st.plain_bytes -= static_cast<uint64_t>(c.savings);
    built_form = Form::Plain;
    choices = std::move(plain_found);
    chosen = std::move(plain_take);
    st.loopless_bytes = plain_loopless;
    if (!options.compact) return plain;
    const uint64_t compact_loopless = loopless_size(Form::Compact);
    const uint64_t bare_loopless = loopless_size(Form::Bare);
    const Form f = bare_loopless < compact_loopless ? Form::Bare : Form::Compact;
    const uint64_t loopless = f == Form::Bare ? bare_loopless : compact_loopless;
    // The search for loops is the costly part: not made when none would be
    // taken, and made in the one form.
    const bool none = options.loops == LoopPolicy::Never ||
                      (options.loops == LoopPolicy::Auto && loopless <= LOOPLESS_ROOM_BYTES);
    std::vector<LoopChoice> found = find_loops(f, !none);
    std::vector<bool> take = choose_loops(found, loopless);
    Built built = build_within(f, found, take, loopless);
    const uint64_t plain_size = plain.too_large ? plain.too_large : image_size(plain);
    const uint64_t built_size = built.too_large ? built.too_large : image_size(built);
    if (built_size > plain_size) return plain;
    built_form = f;
    choices = std::move(found);
    chosen = std::move(take);
    st.loopless_bytes = loopless;
    return built;
  }
};

QbxEmitter::QbxEmitter(std::function<void(const std::string&)> warn, EmitOptions options) : s_(new State) {
  s_->warn = std::move(warn);
  s_->options = options;
  if (options.map) {
    s_->origins_file = std::tmpfile();
    s_->checks_file = std::tmpfile();
  }
}

QbxEmitter::~QbxEmitter() {
  if (s_->origins_file) std::fclose(s_->origins_file);
  if (s_->checks_file) std::fclose(s_->checks_file);
}

void QbxEmitter::statement(uint64_t line, const std::string& keyword) {
  // A file repeats a few keywords: the last one is tried first.
  uint16_t number = s_->last_keyword;
  if (number >= s_->keywords.size() || s_->keywords[number] != keyword) {
    const auto k = s_->keyword_numbers.find(keyword);
    if (k != s_->keyword_numbers.end()) {
      number = k->second;
    } else {
      number = static_cast<uint16_t>(s_->keywords.size());
      s_->keyword_numbers.emplace(keyword, number);
      s_->keywords.push_back(keyword);
    }
    s_->last_keyword = number;
  }
  if (s_->statements > 0) State::offer(&s_->largest, s_->pending);
  s_->pending = State::Sized{0, line, number};
  State::Origin& o = s_->next_origin;
  o.source = s_->statements++;
  o.line = line;
  o.keyword = number;
  o.check = 0;
}

bool QbxEmitter::add(const qbxfmt::TapOp& op, std::string* error) {
  std::string local;
  std::string* e = error ? error : &local;
  e->clear();
  if (s_->least_bytes > qbxfmt::MAX_IMAGE_BYTES) return State::refuse(e, "no more operations after a refusal");
  if (!s_->add(op, e)) return false;
  if (s_->least_bytes <= qbxfmt::MAX_IMAGE_BYTES) return true;
  s_->st.bytes = s_->least_bytes;
  return State::refuse(e, "the QBX image needs " + std::to_string(s_->least_bytes) +
                              " bytes or more; qbxplay loads at most " + std::to_string(qbxfmt::MAX_IMAGE_BYTES));
}

bool QbxEmitter::finish(std::vector<uint8_t>* image, std::string* error) {
  Built b = s_->build_chosen();
  if (!s_->program.ok()) {
    if (error) *error = "the temporary file of the program failed";
    return false;
  }
  s_->st.loops = b.loops;
  s_->st.shift_steps = b.shift_steps;
  s_->st.loop_iterations = b.iterations;
  Bytes out = b.too_large ? Bytes{} : qbxfmt::frame_image_any(b.program);
  s_->st.bytes = b.too_large ? b.too_large : out.size();
  s_->map_image_size = static_cast<uint32_t>(out.size());
  s_->map_image_crc = qbxfmt::source_map_crc(out.data(), out.size());
  if (s_->st.bytes > qbxfmt::MAX_IMAGE_BYTES) {
    if (error) {
      *error = "the QBX image needs " + std::to_string(s_->st.bytes) + " bytes; qbxplay loads at most " +
               std::to_string(qbxfmt::MAX_IMAGE_BYTES);
    }
    return false;
  }
  *image = std::move(out);
  return true;
}

EmitStats QbxEmitter::stats() const { return s_->st; }

bool QbxEmitter::write_source_map(const std::string& svf,
                                  const std::function<void(const void*, size_t)>& write) const {
  std::string text = qbxfmt::source_map_head(s_->map_image_size, s_->map_image_crc, svf);
  if (s_->options.map) {
    // The chosen form once more, its entries handed on as they are made.
    s_->rewind_origins();
    if ((s_->origins_file && std::ferror(s_->origins_file)) || s_->checks_failed) return false;
    s_->map_sink = &write;
    text = s_->build(s_->built_form, s_->choices, &s_->chosen, true, false, std::move(text)).map;
    s_->map_sink = nullptr;
    if ((s_->origins_file && std::ferror(s_->origins_file)) || s_->checks_read_failed || !s_->program.ok()) {
      return false;
    }
  }
  write(text.data(), text.size());
  return true;
}

std::vector<uint8_t> QbxEmitter::full_speed_image() {
  const Built b = s_->build(s_->built_form, s_->choices, &s_->chosen, false, true);
  return qbxfmt::frame_image_any(b.program);
}

std::vector<StatementSize> QbxEmitter::largest_statements() const {
  std::vector<State::Sized> top = s_->largest;
  if (s_->statements > 0) State::offer(&top, s_->pending);
  if (top.size() < LARGEST) std::make_heap(top.begin(), top.end(), State::larger);
  std::sort_heap(top.begin(), top.end(), State::larger);
  std::vector<StatementSize> out;
  for (size_t k = 0; k < top.size() && top[k].bytes > 0; ++k) {
    out.push_back({top[k].line, s_->keywords[top[k].keyword], top[k].bytes});
  }
  return out;
}

}  // namespace qbxtool
