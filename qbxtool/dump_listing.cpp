// The listing behind qbxtool dump, built from the events of an oracle play:
// each instruction is listed when the player has carried it out, with the
// operands it read, the fields as its decoder left them and the settings
// it made, so every form, escape and shift step means what it means to
// qbxplay. The text goes out an instruction at a time; the JSON document
// is built whole, under its own limit.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/run.h"
#include "format/opcodes.h"
#include "format/qbx_reader.h"
#include "format/tap_ops.h"
#include "interp/program.h"
#include "qbxtool/dump.h"
#include "qbxtool/oracle_play.h"

namespace qbxtool {
namespace {

using json = nlohmann::ordered_json;

// Any board will do: the layouts differ in ports, not in what is read.
constexpr qbx::BoardCode DUMP_BOARD = 0x18;
// Bytes of texts kept for the list after the instructions; the rest are
// counted.
constexpr size_t MAX_TEXT_BYTES = 1u << 20;
// Fields listed with an instruction (a field list can repeat a tag without
// end); the rest are counted. And numbers kept of one instruction: enough
// for the most bit links one can set.
constexpr size_t MAX_FIELDS_LISTED = 64;
// OP_SET_BIT_LINKS reads a count and then two numbers per link: 65535 links make 1 + 131070 =
// 131071 numbers, which fits in these 131072.
constexpr size_t MAX_NUMBERS = 2 * 65535 + 2;

// digits is a minimum width: 5 with 4 digits gives 0x0005, while a value that needs more digits is
// printed in full.
std::string hex2(unsigned v, int digits = 2) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
  return buf;
}

// Printable ASCII, everything else as \xNN: texts stay one line and valid.
std::string printable(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // The backslash is escaped too, as \x5C, so that a literal \x41 in a message cannot be
    // mistaken for an escaped byte.
    if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '\\') {
      s.push_back(static_cast<char>(p[i]));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", p[i]);
      s += buf;
    }
  }
  return s;
}

std::string bits_hex(const uint8_t* data, uint16_t n) {
  // Starts as n zero bits, which is what comes out when data is null or n is 0.
  qbxfmt::Bits bits = qbxfmt::Bits::zeros(n);
  if (data && n > 0) {
    bits.bytes.assign(data, data + bits.bytes.size());
    // Clears the unused low bits of the last byte. For n = 11, n % 8 is 3 and 0xFF00 >> 3 is
    // 0x1FE0, whose low byte 0xE0 keeps the top three bits.
    if (n % 8) bits.bytes.back() = static_cast<uint8_t>(bits.bytes.back() & (0xFF00u >> (n % 8)));
  }
  return qbxfmt::bits_to_svf_hex(bits);
}

std::string state_text(uint8_t s) {
  // A state without a name is shown as its number in hex, so a listing line can still be made.
  const char* name = qbxfmt::state_name(s);
  return name ? name : hex2(s);
}

struct Field {
  std::string tag;
  uint32_t offset = 0;
  std::string form;
  // escape_after and escape_at mean something only while this is set.
  bool escaped = false;
  int32_t escape_after = 0;
  uint32_t escape_at = 0;
  bool has_value = false;
  std::string value;
  std::string moved;
  bool mask_zero = false;  // MASK: no bit set
};

// An instruction from its opcode to the next.
struct Ins {
  uint32_t offset = 0;
  uint8_t op = 0;
  const char* name = "";
  std::string args;
  // Set once args is final; settle then leaves the instruction alone. The owner of a loop or
  // repeat body gets it early, in body_begin.
  bool args_set = false;
  // The operands in the order the player read them, up to MAX_NUMBERS.
  std::vector<uint16_t> numbers;
  std::vector<Field> fields;
  uint64_t fields_left_out = 0;
  bool keep = false, tdo = false, mask = false, mask_zero = false;  // what the fields made of the scan
  std::string text;           // OP_MESSAGE
  uint32_t wait_ms = 0;       // OP_WAIT
  int64_t skip_end = -1;      // OP_SKIP: offset of the next instruction
  std::string scan_kind;      // scans: send, compare, read, read-modify-write
  const qbxfmt::SourceMapEntry* svf = nullptr;  // the SVF statement it was compiled from
  bool header_out = false;    // its line is written (it has a body)
  json bodies = json::array();// JSON: its iterations or attempts
};

// Instructions being listed at one depth: the program, or one iteration of
// a loop body or one attempt of a repeat body.
struct Level {
  // Where this level's instructions are read from. An instruction from another source shows that
  // the level has ended.
  qbx::ByteSource source = qbx::ByteSource::Image;
  bool body = false, repeat = false;
  // Counted from 0 as the player does; the listing shows it plus one.
  uint32_t index = 0;
  int depth = 0;
  json list = json::array();
  // open holds an instruction only while this is true; otherwise its content is left over.
  bool has_open = false;
  Ins open;
};

// Keeps a stack of levels with the program at the bottom and the bodies being played above it.
// instruction() opens an entry on the top level, the other events add to that entry, and the next
// instruction at that level, the end of the level or finish() closes it, which settles its
// operands and lists it. Totals for the summary are gathered on the way.
class Lister : public qbx::PlayObserver {
 public:
  Lister(const std::vector<uint8_t>& image, bool as_json, uint64_t budget, const qbxfmt::SourceMap* map,
         const DumpSink& out)
      : image_(image), json_(as_json), budget_(budget), map_(map), out_(out) {
    // The program's level. The closing loops stop at size 1, so it is never popped and
    // levels_.back() is valid throughout.
    levels_.emplace_back();
  }

  // ---- events -------------------------------------------------------------

  void instruction(const qbx::PlayView& v, uint8_t op) override {
    if (stopped_) return;
    while (levels_.size() > 1 && levels_.back().source != v.source) close_level(v);
    // The levels of finished bodies are gone by now: when the player goes back from a loop body to
    // the image, the Loop level has been closed and this is the level that holds the loop
    // instruction.
    Level& top = levels_.back();
    const uint32_t at = offsets_.last_byte(v);
    // Where a skip ends is known only when the next opcode has been read, so it must be stored
    // before close_open settles the skip.
    if (top.has_open && top.open.op == qbx::OP_SKIP) top.open.skip_end = at;
    // The previous instruction has been carried out by now, so v shows the settings it left, which
    // settle reads for its operands.
    close_open(top, v);
    const qbx::OpEntry* e = qbx::find_op(op);
    if (!e) return;  // the player stops here, and says why
    // When the budget runs out here, the previous instruction is already listed and the new one is
    // not opened, so the listing ends on a whole entry.
    if (!charge(1)) return;
    ++by_kind_[e->name];
    if (op == qbx::OP_END_PROGRAM && v.source == qbx::ByteSource::Image) end_at_ = at;
    // A fresh entry, so that no numbers, fields or flags of the previous instruction carry over.
    top.open = Ins{};
    top.open.offset = at;
    top.open.op = op;
    top.open.name = e->name;
    top.has_open = true;
    // Must come after the finished levels were closed, since loop_iteration reads the stack: a
    // loop still on it would give the code after it an iteration number.
    if (map_) top.open.svf = qbxfmt::source_map_find(*map_, at, loop_iteration());
  }

  void number(const qbx::PlayView&, uint16_t value) override {
    Ins* i = open();
    if (i && i->numbers.size() < MAX_NUMBERS) i->numbers.push_back(value);
  }

  void field(const qbx::PlayView&, const qbx::FieldView& f) override {
    Ins* i = open();
    // Long fields cost extra because their hex fills the listing: 4096 bits cost 16 units, fewer
    // than 256 cost none beyond the instruction's own.
    if (!i || !charge(f.bits / 256u)) return;
    Field out;
    const char* tag = qbxfmt::field_tag_name(f.tag);
    out.tag = tag ? tag : "";
    // A tag inside a body is read from a copy; offsets_ turns its position there into an offset in
    // the image.
    out.offset = offsets_.at(f.tag_source, f.tag_at);
    // A negative type means that the field carried no type byte, which is listed as plain.
    out.form = f.tag == qbx::FIELD_TDO_REUSE ? "reuse"
               : f.type >= 0                 ? qbxfmt::form_name(static_cast<uint8_t>(f.type))
                                             : "plain";
    // 0 is a valid value here: the field is then escaped from its first byte. A negative value
    // means no escape.
    if (f.escape_after >= 0) {
      out.escaped = true;
      out.escape_after = f.escape_after;
      out.escape_at = offsets_.at(f.escape_source, f.escape_at);
      ++escapes_;
    }
    if (f.data) {
      out.has_value = true;
      out.value = bits_hex(f.data, f.bits);
      bool zero = true;
      for (uint32_t k = 0; k < (f.bits + 7u) / 8u && zero; ++k) zero = f.data[k] == 0;
      out.mask_zero = zero;
    }
    if (f.moved) out.moved = std::to_string(f.moved_by) + (f.moved == 1 ? " toward the first bit" : " toward the last bit");
    // These flags are set before the cap on listed fields is applied, so a scan's kind comes out
    // right even when the deciding field is left out of the list.
    if (f.tag == qbx::FIELD_KEEP_MASK) i->keep = true;
    if (f.tag == qbx::FIELD_TDO || f.tag == qbx::FIELD_TDO_REUSE) i->tdo = true;
    if (f.tag == qbx::FIELD_MASK) {
      i->mask = true;
      // If a scan repeats MASK, the last one decides.
      i->mask_zero = out.mask_zero;
    }
    if (i->fields.size() < MAX_FIELDS_LISTED) {
      i->fields.push_back(std::move(out));
    } else {
      ++i->fields_left_out;
    }
  }

  void clocks(const qbx::PlayView&, uint16_t count) override {
    Ins* i = open();
    // Clocks reported while another instruction is open are left out, so the summary counts those
    // asked for by OP_CLOCK.
    if (i && i->op == qbx::OP_CLOCK) clocks_ += count;
  }

  void wait(const qbx::PlayView&, uint16_t, uint32_t ms) override {
    Ins* i = open();
    if (i && i->op == qbx::OP_WAIT) {
      i->wait_ms = ms;
      wait_ms_ += ms;
    }
  }

  void message(const qbx::PlayView&, const uint8_t* text, uint16_t n) override {
    Ins* i = open();
    if (!i || !charge(n / 256u)) return;
    i->text = printable(text, n);
    // Measured after escaping, where one byte can take four characters. A text that does not fit
    // is counted, though a shorter one after it may still be kept; the instruction's own line
    // shows its text either way.
    if (text_bytes_ + i->text.size() <= MAX_TEXT_BYTES) {
      text_bytes_ += i->text.size();
      texts_.push_back({{"offset", i->offset}, {"text", i->text}});
    } else {
      ++texts_left_out_;
    }
  }

  void body_begin(const qbx::PlayView& v, bool repeat, uint16_t count) override {
    // Comes before the test for an open instruction, so the offsets stay in step with the player
    // even after the listing has stopped.
    offsets_.body_begin(v, repeat);
    Ins* i = open();
    if (!i) return;
    const std::string at = std::to_string(offsets_.next_byte(v));
    if (repeat) {
      repeats_ = true;
      i->args = "up to " + std::to_string(count) + " attempts, body of " + std::to_string(v.repeat_body_len) +
                " bytes at " + at;
    } else {
      i->args = std::to_string(count) + " iterations, body of " + std::to_string(v.loop_body_len) + " bytes at " + at;
    }
    i->args_set = true;
    // The line goes out now because the iterations are printed below it as they are played;
    // close_open sees this flag and does not write the line again.
    i->header_out = true;
    write_line(*i, levels_.back().depth);
  }

  void body_run(const qbx::PlayView& v, bool repeat, uint32_t index) override {
    if (stopped_) return;
    // At index 0 the new body nests in the current level, so there is nothing to close.
    if (index > 0) {
      // The previous iteration or attempt, and whatever it left open.
      while (levels_.size() > 1) {
        // Read before close_level pops the level. With a repeat attempt still open inside loop
        // iteration 1, the start of iteration 2 closes the attempt first, goes on, closes
        // iteration 1 and stops there.
        const bool mine = levels_.back().body && levels_.back().repeat == repeat;
        close_level(v);
        if (mine) break;
      }
    }
    if (!charge((repeat ? v.repeat_body_len : v.loop_body_len) / 256u)) return;
    // A reference into levels_, so it must not be used after the push_back below, which may move
    // the vector.
    const Level& owner = levels_.back();
    Level l;
    l.source = repeat ? qbx::ByteSource::Repeat : qbx::ByteSource::Loop;
    l.body = true;
    l.repeat = repeat;
    l.index = index;
    // Two steps put the body's instruction names in the column of its "iteration" line: 9 + 2 * 2
    // = 13 for a loop in the program, the same as pad(0).
    l.depth = owner.depth + 2;
    if (!json_) {
      text_ += pad(owner.depth) + (repeat ? "attempt " : "iteration ") + std::to_string(index + 1) + ":\n";
    }
    levels_.push_back(std::move(l));
  }

  // How a spent budget ends the play: charge sets the flag and the player asks for it here.
  bool stop_requested() const override { return stopped_; }

  // ---- the end --------------------------------------------------------------

  // Closes the listing after the play and writes the rest of it.
  DumpResult finish(json doc, const OracleResult& r) {
    // The play is over and there are no settings left to read, so an empty view is passed. After a
    // failure settle does not look at it.
    const qbx::PlayView none;
    // The instruction the player failed in is listed with what it read.
    while (levels_.size() > 1) close_level(none, r.rc < 0);
    close_open(levels_.back(), none, r.rc < 0);
    json end;
    // Tested before the player's result, so a listing that used up its budget is reported as such
    // whatever r says.
    if (stopped_) {
      end = {{"cut_short", "the listing is cut short here, after " + std::to_string(budget_) + " units"}};
    } else if (r.cut_short) {
      end = {{"cut_short", "the play is stopped here (its budget of port accesses is spent)"}};
    } else if (r.rc >= 0) {
      end = {{"end_program_at", end_at_}};
    } else {
      end = {{"stopped_at", r.stop_offset()}, {"qbxplay", qbx::result_message(r.rc)}};
      if (!r.failure.empty()) end["reason"] = r.failure;
    }
    DumpResult result;
    // The other ends, cut short or stopped at a byte, carry no end_program_at and leave this
    // false.
    result.to_end = end.contains("end_program_at");
    result.end = end.dump(-1, ' ', true, json::error_handler_t::replace);
    json play = {{"result", r.cut_short                         ? std::string("not played to the end")
                            : r.rc == qbx::RC_USERCODE_MATCH ? std::string("USERCODE match, ends early")
                            : r.rc >= 0                      ? std::string("pass")
                                                             : std::string(qbx::result_message(r.rc))}};
    if (r.rc < 0 && !r.cut_short) play["at"] = r.stop_offset();
    if (!r.failure.empty()) play["reason"] = r.failure;
    if (json_) {
      // The bodies were moved into their owners as their levels closed, so the bottom level's list
      // now holds the whole tree. Members print in the order they are added, which puts the
      // instructions after the frame.
      doc["instructions"] = std::move(levels_.front().list);
      doc["texts"] = std::move(texts_);
      if (texts_left_out_) doc["texts_left_out"] = texts_left_out_;
      doc["summary"] = summary();
      doc["end"] = end;
      doc["play"] = play;
      text_ += doc.dump(2, ' ', true, json::error_handler_t::replace) + "\n";
    } else {
      write_texts();
      write_summary();
      write_end(end);
      text_ += "qbxplay playing it with every check passing: " + play["result"].get<std::string>();
      if (play.contains("at")) text_ += " at byte " + std::to_string(play["at"].get<unsigned>());
      if (play.contains("reason")) text_ += ": " + play["reason"].get<std::string>();
      text_ += "\n";
    }
    // Hands over what is left below the flush threshold; for JSON this is the whole document in
    // one piece.
    flush();
    return result;
  }

  // Text written before the instructions.
  void put(const std::string& s) { text_ += s; }

 private:
  // The instruction that the current event belongs to, or null when none is open or the listing
  // has stopped. The pointer goes into levels_ and is good only until a level is pushed or popped.
  Ins* open() {
    if (stopped_) return nullptr;
    Level& top = levels_.back();
    return top.has_open ? &top.open : nullptr;
  }

  // Charges the listing; once it is spent the play is stopped.
  bool charge(uint64_t units) {
    if (stopped_) return false;
    used_ += units;
    // The budget itself may be used up: with 10 units the tenth passes and the eleventh stops the
    // listing. From then on every charge fails.
    if (used_ > budget_) stopped_ = true;
    return !stopped_;
  }

  // Four columns to the right of the instruction's name, which starts after the 9 columns of the
  // offset plus two per depth.
  static std::string pad(int depth) { return std::string(9 + 2 * depth + 4, ' '); }

  // The iteration (from 1) of the loop being played, 0 outside loops.
  uint16_t loop_iteration() const {
    // Goes from the innermost level down to index 1, leaving out the program. Repeat attempts are
    // passed over, so code in a repeat inside a loop gets the loop's iteration.
    for (size_t k = levels_.size(); k-- > 1;) {
      if (levels_[k].body && !levels_[k].repeat) return static_cast<uint16_t>(levels_[k].index + 1);
    }
    return 0;
  }

  // The operands of an instruction the player has carried out, from the
  // numbers it read and the settings it left.
  void settle(Ins& i, const qbx::PlayView& v, bool failed) {
    if (i.args_set) return;
    i.args_set = true;
    // -1 stands for an operand that was not read, which 0 could not, being a possible value.
    const auto num = [&](size_t k) -> int64_t { return k < i.numbers.size() ? i.numbers[k] : -1; };
    if (failed) {
      // Cut off by a failure: only the numbers the player got to.
      if (!i.numbers.empty() && (i.op == qbx::OP_SCAN_IR || i.op == qbx::OP_SCAN_DR || i.op == qbx::OP_SCAN_DR_ALT))
        i.args = std::to_string(i.numbers[0]) + " bits";
      // Returning here also keeps a scan the player failed in out of the scan, bit and compare
      // totals; its opcode was already counted in by_kind_.
      return;
    }
    switch (i.op) {
      case qbx::OP_SET_DR_END_STATE: i.args = state_text(v.end_dr); break;
      case qbx::OP_SET_IR_END_STATE: i.args = state_text(v.end_ir); break;
      case qbx::OP_MOVE_STATE: i.args = state_text(v.tap_state); break;
      case qbx::OP_SET_IR_HEADER:
      case qbx::OP_SET_IR_TRAILER:
      case qbx::OP_SET_DR_HEADER:
      case qbx::OP_SET_DR_TRAILER: {
        // A missing length is taken as 0, and a length of 0 does not count as a header or trailer
        // set.
        const int64_t n = num(0) < 0 ? 0 : num(0);
        i.args = std::to_string(n) + " bits";
        if (n > 0) {
          ++fixed_set_;
          if (!i.fields.empty() && i.fields[0].has_value) i.args += " (" + i.fields[0].value + ")";
        }
        // The bits are part of args by now; left in place, they would be printed a second time as
        // a field line.
        i.fields.clear();
        break;
      }
      case qbx::OP_SET_FREQUENCY:
        i.args = std::to_string(num(0)) + " Hz (setting " + std::to_string(v.khz) + " kHz)";
        break;
      case qbx::OP_SCAN_IR:
      case qbx::OP_SCAN_DR:
      case qbx::OP_SCAN_DR_ALT: settle_scan(i); break;
      case qbx::OP_SET_DATA_SIZE: i.args = std::to_string(v.data_size) + " bits"; break;
      case qbx::OP_WAIT: {
        const int64_t w = num(0);
        // With WAIT_IN_MS set the other bits are the milliseconds; without it the operand is in
        // microseconds and the milliseconds the player reported are shown beside it.
        i.args = (w & qbx::WAIT_IN_MS) ? std::to_string(w & qbx::MAX_WAIT_MS) + " ms"
                              : std::to_string(w) + " us (" + std::to_string(i.wait_ms) + " ms)";
        break;
      }
      case qbx::OP_CLOCK: i.args = std::to_string(num(0)) + " clocks"; break;
      case qbx::OP_SHIFT_LEFT_STEP:
      case qbx::OP_SHIFT_RIGHT_STEP: {
        // The step is the byte after the opcode: bodies are copies of the image.
        const int8_t step = static_cast<int8_t>(i.offset + 1 < image_.size() ? image_[i.offset + 1] : 0xFF);
        i.args = "step " + std::to_string(step) + ", moves the next TDI " +
                 std::to_string(static_cast<uint16_t>(v.shift_amount)) + " places";
        break;
      }
      case qbx::OP_SET_FLOW_FLAGS:
      case qbx::OP_CLEAR_FLOW_FLAGS:
        // v holds the flags after the change. One sighting is enough for the summary: clearing a
        // flag later does not take the feature back.
        if (v.flow_flags & qbx::FLOW_CASCADE) cascade_ = true;
        if (v.flow_flags & qbx::FLOW_USERCODE_CHECK) usercode_ = true;
        i.args = hex2(static_cast<unsigned>(num(0)), 4) + " (flags now " + hex2(v.flow_flags, 4) + ")";
        break;
      case qbx::OP_LOOP_SIZE: i.args = std::to_string(v.loop_body_len) + " bytes"; break;
      case qbx::OP_SET_COMPARE_MODE:
        if (v.compare_mode == 3) mode3_ = true;
        i.args = "mode " + std::to_string(v.compare_mode);
        break;
      case qbx::OP_CHECK_USERCODE: usercode_ = true; break;
      case qbx::OP_MESSAGE: i.args = "\"" + i.text + "\""; break;
      case qbx::OP_SKIP:
        // With the skip at 100 and the next opcode at 110, 110 - 101 gives 9 bytes. skip_end is
        // still -1 when no instruction followed, and args then stays empty.
        if (i.skip_end >= 0) i.args = std::to_string(i.skip_end - (i.offset + 1)) + " bytes passed over (count included)";
        break;
      case qbx::OP_SET_BIT_LINKS: {
        const size_t k = i.numbers.empty() ? 0 : i.numbers[0];
        std::string s = std::to_string(k) + " links";
        // The numbers are the count and then from, to pairs: 2, 5, 7, 9, 1 gives "2 links: 5->7,
        // 9->1". The second condition asks for the later number of a pair, so a half-read pair is
        // not printed.
        for (size_t r = 0; r < k && 2 + 2 * r < i.numbers.size(); ++r) {
          s += (r == 0 ? ": " : ", ") + std::to_string(i.numbers[1 + 2 * r]) + "->" + std::to_string(i.numbers[2 + 2 * r]);
        }
        if (k > 0) links_ = true;
        i.args = s;
        break;
      }
      // Takes the flag back, so that the JSON has no "args" member for an instruction without
      // operands.
      default: i.args_set = false; break;
    }
  }

  // A scan's kind, as the player plans it from the fields it read.
  void settle_scan(Ins& i) {
    const uint16_t n = i.numbers.empty() ? 0 : i.numbers[0];
    std::string kind = "send";
    // FIELD_KEEP_MASK decides first, whatever other fields the scan has, and such a scan counts
    // neither as a read nor as a compare.
    if (i.keep) {
      kind = "read-modify-write";
      rmw_ = true;
    } else if (i.tdo) {
      // A compare under a mask with no bit set cannot fail, so it is listed as a read. A scan with
      // TDO and no MASK field of its own is a compare.
      const bool read = i.mask && i.mask_zero;
      kind = read ? "read" : "compare";
      ++(read ? reads_ : compares_);
    }
    const bool ir = i.op == qbx::OP_SCAN_IR;
    (ir ? ir_scans_ : dr_scans_) += 1;
    (ir ? ir_bits_ : dr_bits_) += n;
    i.args = std::to_string(n) + " bits, " + kind;
    i.scan_kind = kind;
  }

  void close_open(Level& l, const qbx::PlayView& v, bool failed = false) {
    if (!l.has_open) return;
    // Cleared first, so that closing the same level twice lists the instruction once.
    l.has_open = false;
    Ins& i = l.open;
    settle(i, v, failed);
    if (json_) {
      l.list.push_back(to_json(i));
    } else if (!i.header_out) {
      write_line(i, l.depth);
    }
    // Text is handed on between entries. For JSON text_ stays empty until finish, so nothing goes
    // out here.
    flush_if_full();
  }

  // Ends the top level; a body's list goes to the instruction that owns it.
  void close_level(const qbx::PlayView& v, bool failed = false) {
    Level& top = levels_.back();
    // The last instruction of the body has to be in top.list before that list is moved out below.
    close_open(top, v, failed);
    if (json_) {
      json body = {{top.repeat ? "attempt" : "iteration", top.index + 1}, {"instructions", std::move(top.list)}};
      // Needs a level underneath, which the callers make sure of by testing for more than one. The
      // loop or repeat instruction is still open there while its bodies run, so the list can be
      // attached to it.
      Level& owner = levels_[levels_.size() - 2];
      if (owner.has_open) owner.open.bodies.push_back(std::move(body));
    }
    // Ends the life of top, so nothing may use that reference after this.
    levels_.pop_back();
  }

  json to_json(Ins& i) const {
    json ins = {{"offset", i.offset}, {"name", i.name}};
    // settle marks OP_CHECK_USERCODE as done with empty args, so it is left out by name here.
    if (i.args_set && !(i.op == qbx::OP_CHECK_USERCODE)) ins["args"] = i.args;
    if (i.svf) ins["svf"] = {{"line", i.svf->line}, {"statement", i.svf->keyword}};
    const bool scan = i.op == qbx::OP_SCAN_IR || i.op == qbx::OP_SCAN_DR || i.op == qbx::OP_SCAN_DR_ALT;
    if (scan) {
      ins["register"] = i.op == qbx::OP_SCAN_IR ? "IR" : "DR";
      ins["bits"] = i.numbers.empty() ? 0 : i.numbers[0];
      if (!i.scan_kind.empty()) ins["kind"] = i.scan_kind;
      json fields = json::array();
      for (const Field& f : i.fields) {
        json jf = {{"tag", f.tag}, {"offset", f.offset}, {"form", f.form}};
        if (f.escaped) jf["escape"] = {{"from_byte", f.escape_after}, {"data_at", f.escape_at}};
        if (f.has_value) jf["value"] = f.value;
        if (!f.moved.empty()) jf["moved"] = f.moved;
        fields.push_back(std::move(jf));
      }
      ins["fields"] = std::move(fields);
      if (i.fields_left_out) ins["fields_left_out"] = i.fields_left_out;
    }
    // Moves the bodies out of i although the method is const, so an instruction can be converted
    // once only.
    if (!i.bodies.empty()) ins[i.op == qbx::OP_REPEAT ? "attempts" : "iterations"] = std::move(i.bodies);
    return ins;
  }

  // The line of an instruction, and the lines of its fields: where a
  // listing line is made.
  void write_line(const Ins& i, int depth) {
    // JSON entries are made in to_json instead, so callers need not ask which form is wanted.
    if (json_) return;
    char head[32];
    std::snprintf(head, sizeof head, "%7u  ", static_cast<unsigned>(i.offset));
    text_ += head + std::string(2 * depth, ' ') + i.name;
    if (i.args_set && !i.args.empty()) text_ += " " + i.args;
    if (i.svf) text_ += "    <- SVF line " + std::to_string(i.svf->line) + " " + i.svf->keyword;
    text_ += "\n";
    for (const Field& f : i.fields) {
      text_ += pad(depth) + f.tag + " at " + std::to_string(f.offset) + ": ";
      if (f.escaped) {
        // The byte count is given when part of the field came before the escape; at 0 the whole
        // field is escaped and the words "after ... bytes" are dropped.
        text_ += "escape" + (f.escape_after > 0 ? " after " + std::to_string(f.escape_after) + " bytes" : std::string()) +
                 " to byte " + std::to_string(f.escape_at) + ", ";
      }
      text_ += f.form;
      if (f.has_value) text_ += " (" + f.value + ")";
      if (!f.moved.empty()) text_ += ", moved " + f.moved;
      text_ += "\n";
    }
    if (i.fields_left_out) text_ += pad(depth) + "(" + std::to_string(i.fields_left_out) + " more fields left out)\n";
  }

  void write_texts() {
    // Empty here means that no text was listed: a message has at most 65535 bytes, so 262140
    // characters escaped, and the first one fits under MAX_TEXT_BYTES.
    if (texts_.empty()) return;
    text_ += "Texts:\n";
    for (const json& t : texts_) {
      text_ += "  at " + std::to_string(t["offset"].get<unsigned>()) + ": \"" + t["text"].get<std::string>() + "\"\n";
    }
    if (texts_left_out_) text_ += "  (" + std::to_string(texts_left_out_) + " more texts left out)\n";
  }

  json summary() const {
    json kinds = json::object();
    // by_kind_ is a sorted map, so the kinds come out in the order of their names, not of their
    // first use.
    for (const auto& [name, n] : by_kind_) kinds[name] = n;
    json features = json::array();
    if (cascade_) features.push_back("cascade");
    if (rmw_) features.push_back("read-modify-write");
    if (links_) features.push_back("bit links");
    if (usercode_) features.push_back("USERCODE check");
    if (mode3_) features.push_back("compare mode 3 retries");
    if (repeats_) features.push_back("repeat");
    // Unlike the flags above this is a count of escaped fields, tested for being nonzero.
    if (escapes_) features.push_back("loop escapes");
    return {{"instructions", kinds},
            {"ir_scans", ir_scans_},
            {"ir_bits", ir_bits_},
            {"dr_scans", dr_scans_},
            {"dr_bits", dr_bits_},
            {"compares", compares_},
            {"reads", reads_},
            {"clocks", clocks_},
            {"wait_ms", wait_ms_},
            {"headers_and_trailers_set", fixed_set_},
            {"features", features}};
  }

  void write_summary() {
    // Built by the same method as the JSON summary, so the kinds and features agree in both forms.
    const json s = summary();
    text_ += "Summary:\n  instructions:";
    for (const auto& [name, n] : s["instructions"].items()) text_ += " " + name + " " + std::to_string(n.get<uint64_t>());
    text_ += "\n";
    text_ += "  IR scans " + std::to_string(ir_scans_) + " (" + std::to_string(ir_bits_) + " bits), DR scans " +
             std::to_string(dr_scans_) + " (" + std::to_string(dr_bits_) + " bits)\n";
    text_ += "  compares " + std::to_string(compares_) + ", reads " + std::to_string(reads_) + "\n";
    text_ += "  clocks " + std::to_string(clocks_) + ", waits " + std::to_string(wait_ms_) + " ms\n";
    text_ += "  headers and trailers set: " + std::to_string(fixed_set_) + "\n";
    text_ += "  features:";
    if (s["features"].empty()) text_ += " none";
    for (const json& f : s["features"]) text_ += " " + f.get<std::string>() + ",";
    // Each feature was written with a comma after it and the last one goes here; " none" ends in a
    // letter and is left alone.
    if (text_.back() == ',') text_.pop_back();
    text_ += "\n";
  }

  void write_end(const json& end) {
    // The members are the same ones finish chose between, so one of these branches applies and the
    // text says what the JSON "end" holds.
    if (end.contains("end_program_at")) {
      text_ += "End: OP_END_PROGRAM at " + std::to_string(end["end_program_at"].get<unsigned>()) + "\n";
    } else if (end.contains("stopped_at")) {
      text_ += "Damaged: qbxplay stops at byte " + std::to_string(end["stopped_at"].get<unsigned>()) + " with " +
               end["qbxplay"].get<std::string>();
      if (end.contains("reason")) text_ += ": " + end["reason"].get<std::string>();
      text_ += "\n";
    } else if (end.contains("cut_short")) {
      text_ += "Cut short: " + end["cut_short"].get<std::string>() + "\n";
    }
  }

  void flush_if_full() {
    // Pieces go out from 65536 bytes on, so a long text listing does not build up in memory.
    if (text_.size() >= 1u << 16) flush();
  }
  void flush() {
    // The sink is never handed an empty piece.
    if (text_.empty()) return;
    out_(text_);
    text_.clear();
  }

  // The image, the map and the sink are held by reference or pointer and must outlive the Lister.
  const std::vector<uint8_t>& image_;
  const bool json_;
  const uint64_t budget_;
  const qbxfmt::SourceMap* map_;
  const DumpSink& out_;
  std::string text_;  // written out in pieces
  std::vector<Level> levels_;
  SourceOffsets offsets_;
  // Units charged so far, over all levels together: a loop costs its instructions again on each
  // iteration.
  uint64_t used_ = 0;
  bool stopped_ = false;
  uint32_t end_at_ = 0;
  json texts_ = json::array();
  uint64_t texts_left_out_ = 0;
  size_t text_bytes_ = 0;
  std::map<std::string, uint64_t> by_kind_;
  uint64_t ir_scans_ = 0, ir_bits_ = 0, dr_scans_ = 0, dr_bits_ = 0, compares_ = 0, reads_ = 0;
  uint64_t clocks_ = 0, wait_ms_ = 0, fixed_set_ = 0, escapes_ = 0;
  bool cascade_ = false, rmw_ = false, links_ = false, usercode_ = false, mode3_ = false, repeats_ = false;
};

}  // namespace

// Reads the frame, lists its facts and then, unless the player would refuse the file, plays the
// image with a Lister as observer. The text head and the JSON members are built side by side, and
// options.json decides which of them reaches out.
DumpResult dump_listing(const std::string& name, const std::vector<uint8_t>& image, const DumpOptions& options,
                        const DumpSink& out) {
  json doc;
  doc["file"] = name;
  doc["size"] = image.size();
  const qbxfmt::Frame fr = qbxfmt::read_frame(image.data(), image.size());
  doc["frame"] = {{"prefix", fr.prefix},
                  {"stored_crc", hex2(fr.stored_crc, 4)},
                  {"computed_crc", hex2(fr.computed_crc, 4)},
                  {"crc", !fr.prefix ? "none" : fr.stored_crc == 0 ? "not checked (stored 0x0000)"
                                      : fr.crc_ok                 ? "match"
                                                                  : "MISMATCH"},
                  {"signature", printable(fr.signature, 8)},
                  {"signature_ok", fr.signature_ok}};
  std::string head = "QBX file " + name + ", " + std::to_string(image.size()) + " bytes\n";
  if (fr.prefix) {
    head += "Frame: CRC prefix, stored CRC " + hex2(fr.stored_crc, 4) + ", computed " + hex2(fr.computed_crc, 4) +
            ": " + doc["frame"]["crc"].get<std::string>() + "\n";
  } else {
    head += "Frame: no CRC prefix\n";
  }
  head += "Signature: " + printable(fr.signature, 8) + (fr.signature_ok ? " (accepted)" : " (not accepted)") + "\n";
  // The map is taken as given: its offsets are looked up without a test here, so the caller must
  // pass the map of this very image.
  if (options.source_map) {
    doc["source_map"] = {{"file", options.source_map_file}, {"svf", options.source_map->svf}};
    head += "Source map: " + options.source_map_file + ", compiled from " + options.source_map->svf + "\n";
  }
  // The player refuses such a frame before the program: nothing to list.
  const char* refused = !fr.crc_ok ? qbx::result_message(qbx::RC_CRC_ERROR)
                        : !fr.signature_ok ? qbx::result_message(qbx::RC_WRONG_FILE_TYPE)
                                           : nullptr;
  if (refused) {
    DumpResult r;
    // The end names the refusal and no end_program_at, and out still gets the facts of the frame.
    const json end = {{"refused", refused}};
    r.end = end.dump();
    if (options.json) {
      doc["end"] = end;
      out(doc.dump(2, ' ', true, json::error_handler_t::replace) + "\n");
    } else {
      out(head + "qbxplay does not play it: " + refused + "\n");
    }
    return r;
  }
  // An image that ends right after its frame has no compression byte; 0xFF is then shown in its
  // place and nothing is read past the end.
  const uint8_t c = fr.program_offset < image.size() ? image[fr.program_offset] : 0xFF;
  doc["compression"] = {{"offset", fr.program_offset}, {"byte", hex2(c)}};
  head += "Compression byte at " + std::to_string(fr.program_offset) + ": " + hex2(c) + "\nInstructions:\n";

  // 0 asks for the default, which depends on the form because JSON is kept in memory until the end
  // while text goes out in pieces.
  const uint64_t budget = options.listing_budget ? options.listing_budget
                          : options.json         ? JSON_LISTING_BUDGET
                                                 : TEXT_LISTING_BUDGET;
  Lister lister(image, options.json, budget, options.source_map, out);
  // Must be put in before the play starts, since the first instructions are appended to the same
  // buffer.
  if (!options.json) lister.put(head);
  OracleOptions o;
  o.observer = &lister;
  o.access_budget = options.access_budget;
  // The instructions are listed during this call, through the observer; finish then closes what is
  // still open and adds the texts, the summary and the end.
  const OracleResult r = oracle_play(image, DUMP_BOARD, o);
  return lister.finish(std::move(doc), r);
}

}  // namespace qbxtool
