// The listing behind qbxtool dump. The instructions are read with the
// interpreter's own byte stream, numbers, field decoder, shift steps and
// setup handlers on a Context of its own (no port, no TAP), so each field
// form, escape and shift step means what it means to qbxplay. Loops are
// walked iteration by iteration; a repeat's body is listed once. The
// listing is built as one JSON document; the text form is rendered from it.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/run.h"
#include "common/context.h"
#include "format/opcodes.h"
#include "format/qbx_reader.h"
#include "format/tap_ops.h"
#include "image/loader.h"
#include "interp/buffers.h"
#include "interp/fields.h"
#include "interp/interp.h"
#include "interp/loops.h"
#include "interp/program.h"
#include "interp/scan.h"
#include "interp/setup_ops.h"
#include "interp/stream.h"
#include "jtag/clock.h"
#include "qbxtool/dump.h"
#include "qbxtool/oracle_play.h"

namespace qbxtool {
namespace {

using json = nlohmann::ordered_json;
using qbx::Context;

std::string hex2(unsigned v, int digits = 2) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
  return buf;
}

// Printable ASCII, everything else as \xNN: texts stay one line and valid.
std::string printable(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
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

std::string bits_hex(const qbx::Buffer& b, uint16_t n) {
  qbxfmt::Bits bits = qbxfmt::Bits::zeros(n);
  for (uint32_t k = 0; k < n; ++k) {
    if (b.present() && (k >> 3) < b.size && ((b.data[k >> 3] >> (7 - (k & 7))) & 1)) bits.set(k, true);
  }
  return qbxfmt::bits_to_svf_hex(bits);
}

// Catches the texts of OP_MESSAGE as the player's handler reads them.
struct TextCatcher : qbx::PlayObserver {
  std::string last;
  void message(Context&, const uint8_t* text, uint16_t n) override { last = printable(text, n); }
};

class Walker {
 public:
  Walker(const std::vector<uint8_t>& image, uint64_t budget) : image_(image), budget_(budget) {
    ctx_.run.builtin_mode = true;
    ctx_.board.builtin_image = image_.data();
    ctx_.interp.image_size = static_cast<uint32_t>(image_.size());
    ctx_.observer = &texts_;
    sink_ = std::fopen("/dev/null", "w");
    if (sink_) ctx_.out = sink_;
  }
  ~Walker() {
    if (sink_) std::fclose(sink_);
  }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // Lists the program from the compression byte at program_offset on.
  json program(size_t program_offset) {
    json doc;
    auto& in = ctx_.interp;
    in.image_pos = static_cast<uint32_t>(program_offset);
    ins_at_ = static_cast<uint32_t>(program_offset);
    const uint8_t c = qbx::next_byte(ctx_);
    doc["compression"] = {{"offset", program_offset}, {"byte", hex2(c)}};
    json list = json::array();
    if (c == qbx::COMPRESSION_ON) {
      in.data_flags |= qbx::DATA_COMPRESSED;
    } else if (c != qbx::COMPRESSION_OFF) {
      stop(static_cast<uint32_t>(program_offset), "compression byte " + hex2(c) + " is neither 0xF1 nor 0xF2");
    }
    if (!stopped_) walk(list);
    doc["instructions"] = std::move(list);
    doc["texts"] = texts_list_;
    doc["summary"] = summary();
    doc["end"] = end_;
    return doc;
  }

 private:
  // Charges the listing; once it is spent the walk ends where it is.
  bool charge(uint64_t units) {
    used_ += units;
    if (used_ <= budget_ || stopped_) return !stopped_;
    stopped_ = true;
    end_ = {{"cut_short", "the listing is cut short here, after " + std::to_string(budget_) + " units"}};
    return false;
  }

  void stop(uint32_t offset, const std::string& why) {
    if (stopped_) return;
    stopped_ = true;
    end_ = {{"stopped_at", offset}, {"instruction_at", ins_at_}, {"reason", why}, {"qbxplay", "file error"}};
  }

  // The offset of the byte the next read takes from the source around a
  // loop body (where an escaped field's bytes come from).
  uint32_t enclosing_next() {
    auto& in = ctx_.interp;
    const uint16_t saved = in.data_flags;
    in.data_flags &= static_cast<uint16_t>(~qbx::DATA_FROM_LOOP);
    const uint32_t at = offsets_.next_byte(ctx_);
    in.data_flags = saved;
    return at;
  }

  // The byte the next read takes, without taking it.
  int peek() {
    auto& in = ctx_.interp;
    if (in.data_flags & qbx::DATA_FROM_LOOP) {
      return in.loop_read_pos < in.loop_body_len ? in.loop_buffer.data[in.loop_read_pos] : -1;
    }
    if (in.data_flags & qbx::DATA_FROM_REPEAT) {
      return in.repeat_read_pos < in.repeat_body_len ? in.repeat_buffer.data[in.repeat_read_pos] : -1;
    }
    return in.image_pos < image_.size() ? image_[in.image_pos] : -1;
  }

  bool number(uint16_t* v, const char* what) {
    if (qbx::read_number(ctx_, *v) == qbx::RC_PASS) return true;
    stop(offsets_.last_byte(ctx_), std::string(what) + " runs past the end of the data");
    return false;
  }

  void walk(json& list) {
    auto& in = ctx_.interp;
    while (!stopped_) {
      const uint8_t op = qbx::next_byte(ctx_);
      const uint32_t off = offsets_.last_byte(ctx_);
      ins_at_ = off;
      if (in.source_exhausted) {
        stop(off, (in.data_flags & (qbx::DATA_FROM_LOOP | qbx::DATA_FROM_REPEAT))
                      ? "the body ends without OP_END_BODY"
                      : "the data ends without OP_END_PROGRAM");
        return;
      }
      const qbx::OpEntry* e = qbx::find_op(op);
      if (!e) {
        stop(off, "byte " + hex2(op) + " is no opcode");
        return;
      }
      in.current_opcode = op;
      ++by_kind_[e->name];
      if (!charge(1)) return;
      json ins = {{"offset", off}, {"name", e->name}};
      if (!e->handler) {
        list.push_back(std::move(ins));
        if (op == qbx::OP_END_PROGRAM && !(in.data_flags & (qbx::DATA_FROM_LOOP | qbx::DATA_FROM_REPEAT))) {
          end_ = {{"end_program_at", off}};
        }
        return;
      }
      operands(op, off, ins);
      list.push_back(std::move(ins));
    }
  }

  void operands(uint8_t op, uint32_t off, json& ins) {
    auto& in = ctx_.interp;
    uint16_t v = 0;
    switch (op) {
      case qbx::OP_SET_DR_END_STATE:
      case qbx::OP_SET_IR_END_STATE:
      case qbx::OP_MOVE_STATE: {
        const uint8_t s = qbx::next_byte(ctx_);
        const char* name = qbxfmt::state_name(s);
        ins["args"] = name ? name : hex2(s);
        if (op == qbx::OP_MOVE_STATE && !name) stop(offsets_.last_byte(ctx_), "state " + hex2(s) + " does not exist");
        if (op == qbx::OP_SET_DR_END_STATE) in.end_dr_state = s;
        if (op == qbx::OP_SET_IR_END_STATE) in.end_ir_state = s;
        break;
      }
      case qbx::OP_SET_IR_HEADER:
      case qbx::OP_SET_IR_TRAILER:
      case qbx::OP_SET_DR_HEADER:
      case qbx::OP_SET_DR_TRAILER: {
        const qbx::ResultCode rc = qbx::op_set_fixed_bits(ctx_);
        const uint16_t n = in.scan_bits;
        const qbx::Buffer& b = op == qbx::OP_SET_IR_HEADER    ? in.header_ir_buffer
                               : op == qbx::OP_SET_IR_TRAILER ? in.trailer_ir_buffer
                               : op == qbx::OP_SET_DR_HEADER  ? in.header_dr_buffer
                                                              : in.trailer_dr_buffer;
        ins["args"] = std::to_string(n) + " bits" + (n > 0 ? " (" + bits_hex(b, n) + ")" : "");
        if (n > 0) ++fixed_set_;
        if (rc != qbx::RC_PASS) stop(offsets_.last_byte(ctx_), "the header or trailer does not end with 0x70");
        break;
      }
      case qbx::OP_SET_FREQUENCY:
        if (!number(&v, "the frequency")) break;
        qbx::set_frequency(ctx_, v);
        ins["args"] = std::to_string(v) + " Hz (setting " + std::to_string(in.tck_frequency_khz) + " kHz)";
        break;
      case qbx::OP_SCAN_IR:
      case qbx::OP_SCAN_DR:
      case qbx::OP_SCAN_DR_ALT: scan(op, ins); break;
      case qbx::OP_SET_DATA_SIZE:
        if (!number(&v, "the data size")) break;
        in.field_alloc_bits = v;
        ins["args"] = std::to_string(v) + " bits";
        break;
      case qbx::OP_WAIT: {
        if (!number(&v, "the wait")) break;
        const uint32_t ms = (v & 0x8000) ? (v & 0x7FFFu) : (v / 1000u == 0 ? 1u : v / 1000u);
        wait_ms_ += ms;
        ins["args"] = (v & 0x8000) ? std::to_string(v & 0x7FFF) + " ms" : std::to_string(v) + " us (" + std::to_string(ms) + " ms)";
        break;
      }
      case qbx::OP_CLOCK:
        if (!number(&v, "the clock count")) break;
        clocks_ += v;
        ins["args"] = std::to_string(v) + " clocks";
        break;
      case qbx::OP_SHIFT_LEFT_STEP:
      case qbx::OP_SHIFT_RIGHT_STEP: {
        const int p = peek();
        qbx::op_shift_step(ctx_);
        ins["args"] = "step " + std::to_string(static_cast<int8_t>(p < 0 ? 0xFF : p)) + ", moves the next TDI " +
                      std::to_string(static_cast<uint16_t>(in.shift_amount)) + " places";
        break;
      }
      case qbx::OP_SET_FLOW_FLAGS:
      case qbx::OP_CLEAR_FLOW_FLAGS:
        if (!number(&v, "the flag word")) break;
        if (op == qbx::OP_SET_FLOW_FLAGS) {
          in.flow_flags |= v;
        } else {
          in.flow_flags &= static_cast<uint16_t>(~v);
        }
        if (in.flow_flags & qbx::FLOW_CASCADE) cascade_ = true;
        if (in.flow_flags & qbx::FLOW_USERCODE_CHECK) usercode_ = true;
        ins["args"] = hex2(v, 4) + " (flags now " + hex2(in.flow_flags, 4) + ")";
        break;
      case qbx::OP_LOOP_SIZE: {
        const int mark = peek();
        if (qbx::op_loop_size(ctx_) != qbx::RC_PASS) {
          stop(offsets_.last_byte(ctx_), mark != qbx::LOOP_SIZE_MARK ? "the byte after OP_LOOP_SIZE is not 0x60"
                                                : "the loop size cannot be had");
          break;
        }
        ins["args"] = std::to_string(in.loop_body_len) + " bytes";
        break;
      }
      case qbx::OP_LOOP: loop(off, ins); break;
      case qbx::OP_SET_COMPARE_MODE:
        qbx::op_set_compare_mode(ctx_);
        if (in.compare_mode == 3) mode3_ = true;
        ins["args"] = "mode " + std::to_string(in.compare_mode);
        break;
      case qbx::OP_CHECK_USERCODE:
        qbx::op_check_usercode(ctx_);
        usercode_ = true;
        break;
      case qbx::OP_MESSAGE:
        texts_.last.clear();
        if (qbx::op_message(ctx_) != qbx::RC_PASS) {
          stop(offsets_.last_byte(ctx_), "the text length runs past the end of the data");
          break;
        }
        ins["args"] = "\"" + texts_.last + "\"";
        texts_list_.push_back({{"offset", off}, {"text", texts_.last}});
        break;
      case qbx::OP_SKIP: {
        const uint32_t before = offsets_.next_byte(ctx_);
        if (qbx::op_skip(ctx_) != qbx::RC_PASS) {
          stop(offsets_.last_byte(ctx_), "the skip length runs past the end of the data");
          break;
        }
        ins["args"] = std::to_string(offsets_.next_byte(ctx_) - before) + " bytes passed over (count included)";
        break;
      }
      case qbx::OP_REPEAT: repeat(off, ins); break;
      case qbx::OP_SET_BIT_LINKS: {
        if (qbx::op_set_bit_links(ctx_) != qbx::RC_PASS) {
          stop(offsets_.last_byte(ctx_), "the bit links run past the end of the data");
          break;
        }
        std::string s = std::to_string(in.link_count) + " links";
        for (uint16_t i = 0; i < in.link_count; ++i) {
          s += (i == 0 ? ": " : ", ") + std::to_string(in.link_table[i].source_bit) + "->" +
               std::to_string(in.link_table[i].target_bit);
        }
        if (in.link_count > 0) links_ = true;
        ins["args"] = s;
        break;
      }
      default: break;
    }
  }

  void scan(uint8_t op, json& ins) {
    auto& in = ctx_.interp;
    const bool ir = op == qbx::OP_SCAN_IR;
    uint16_t n = 0;
    if (!number(&n, "the scan length")) return;
    in.scan_bits = n;
    in.data_flags &= static_cast<uint16_t>(
        ~(qbx::DATA_HAS_TDI | qbx::DATA_HAS_TDO | qbx::DATA_HAS_MASK | qbx::DATA_HAS_KEEP_MASK));
    json fields = json::array();
    for (;;) {
      const uint8_t tag = qbx::next_byte(ctx_);
      const uint32_t toff = offsets_.last_byte(ctx_);
      if (tag == qbx::FIELD_END) break;
      const char* name = qbxfmt::field_tag_name(tag);
      if (in.source_exhausted || !name) {
        stop(toff, in.source_exhausted ? "the field list runs past the end of its source"
                                       : "byte " + hex2(tag) + " is no field tag");
        break;
      }
      if (qbx::alloc_buffer(ctx_, tag, in.field_alloc_bits) != qbx::RC_PASS) {
        stop(toff, "the field buffer cannot be had");
        break;
      }
      json f = {{"tag", name}, {"offset", toff}};
      qbx::Buffer* target = tag == qbx::FIELD_TDI        ? &in.tdi_buffer
                            : tag == qbx::FIELD_TDO      ? &in.tdo_buffer
                            : tag == qbx::FIELD_MASK     ? &in.mask_buffer
                            : tag == qbx::FIELD_KEEP_MASK ? &in.keep_mask_buffer
                                                         : nullptr;
      in.data_flags |= tag == qbx::FIELD_TDI    ? qbx::DATA_HAS_TDI
                       : tag == qbx::FIELD_MASK ? qbx::DATA_HAS_MASK
                       : tag == qbx::FIELD_KEEP_MASK ? qbx::DATA_HAS_KEEP_MASK
                                                     : qbx::DATA_HAS_TDO;
      if (!target) {
        f["form"] = "reuse";
      } else if (!field(*target, f)) {
        break;
      }
      if (tag == qbx::FIELD_TDI) move_tdi(f);
      if (!charge(n / 256u)) break;
      if (target || tag == qbx::FIELD_TDO_REUSE) f["value"] = bits_hex(target ? *target : in.tdo_buffer, n);
      fields.push_back(std::move(f));
    }
    if (stopped_) {
      // The field list ended where qbxplay stops: no kind, no TDO copy.
      ins["args"] = std::to_string(n) + " bits";
      ins["fields"] = std::move(fields);
      return;
    }
    std::string kind = "send";
    const uint32_t nbytes = qbx::bytes_for_bits(n);
    if (in.data_flags & qbx::DATA_HAS_KEEP_MASK) {
      kind = "read-modify-write";
      rmw_ = true;
    } else if (in.data_flags & qbx::DATA_HAS_TDO) {
      // As the player plans a compare: read mode needs the whole mask.
      bool read = (in.data_flags & qbx::DATA_HAS_MASK) && qbx::buffer_holds(in.mask_buffer, nbytes);
      for (uint32_t i = 0; i < nbytes && read; ++i) read = in.mask_buffer.data[i] == 0;
      kind = read ? "read" : "compare";
      ++(read ? reads_ : compares_);
    }
    (ir ? ir_scans_ : dr_scans_) += 1;
    (ir ? ir_bits_ : dr_bits_) += n;
    ins["args"] = std::to_string(n) + " bits, " + kind;
    ins["register"] = ir ? "IR" : "DR";
    ins["bits"] = n;
    ins["kind"] = kind;
    ins["fields"] = std::move(fields);
    // Data-register scans leave their TDI data for a later reuse compare.
    if (!ir && in.tdo_buffer.present()) {
      const uint32_t c = n / 8u + 1u;
      for (uint32_t i = 0; i < c && i < in.tdo_buffer.size; ++i) {
        in.tdo_buffer.data[i] = in.tdi_buffer.present() && i < in.tdi_buffer.size ? in.tdi_buffer.data[i] : 0;
      }
    }
  }

  // One data field through the interpreter's decoder, with its form.
  bool field(qbx::Buffer& target, json& f) {
    auto& in = ctx_.interp;
    const uint32_t nbytes = qbx::bytes_for_bits(in.scan_bits);
    if (nbytes > 0 && !qbx::buffer_holds(target, nbytes)) {
      stop(f["offset"], "a scan of " + std::to_string(in.scan_bits) + " bits is longer than the data size (" +
                            std::to_string(in.field_alloc_bits) + " bits)");
      return false;
    }
    const bool in_loop = in.data_flags & qbx::DATA_FROM_LOOP;
    const bool compressed = in.data_flags & qbx::DATA_COMPRESSED;
    int escape_at = -1;
    const uint32_t around = in_loop ? enclosing_next() : 0;
    std::string form = "plain";
    if (compressed) {
      int t = peek();
      if (in_loop && t == qbx::DATA_ESCAPE) {
        escape_at = 0;
        const uint32_t save_pos = in.loop_read_pos;
        ++in.loop_read_pos;
        in.data_flags &= static_cast<uint16_t>(~qbx::DATA_FROM_LOOP);
        t = peek();
        in.data_flags |= qbx::DATA_FROM_LOOP;
        in.loop_read_pos = static_cast<uint16_t>(save_pos);
      }
      form = t < 0 ? "past the end" : qbxfmt::form_name(static_cast<uint8_t>(t));
    } else if (in_loop) {
      for (uint32_t i = 0; i < nbytes && in.loop_read_pos + i < in.loop_body_len; ++i) {
        if (in.loop_buffer.data[in.loop_read_pos + i] == qbx::DATA_ESCAPE) {
          escape_at = static_cast<int>(i);
          break;
        }
      }
    }
    if (qbx::decode_data_field(ctx_, target) != qbx::RC_PASS) {
      stop(offsets_.last_byte(ctx_), "the field runs past the end of its source");
      return false;
    }
    f["form"] = form;
    if (escape_at >= 0) {
      f["escape"] = {{"from_byte", escape_at}, {"data_at", around}};
      ++escapes_;
    }
    return true;
  }

  // The shift steps armed for this TDI field, applied as the player does.
  void move_tdi(json& f) {
    auto& in = ctx_.interp;
    const uint16_t count = static_cast<uint16_t>(in.shift_amount);
    if (in.flow_flags & qbx::FLOW_SHIFT_RIGHT) {
      qbx::move_tdi_bits(ctx_, qbx::TdiMove::TowardLast, count);
      in.flow_flags &= static_cast<uint16_t>(~qbx::FLOW_SHIFT_RIGHT);
      f["moved"] = std::to_string(count) + " toward the last bit";
    }
    if (in.flow_flags & qbx::FLOW_SHIFT_LEFT) {
      qbx::move_tdi_bits(ctx_, qbx::TdiMove::TowardFirst, count);
      in.flow_flags &= static_cast<uint16_t>(~qbx::FLOW_SHIFT_LEFT);
      f["moved"] = std::to_string(count) + " toward the first bit";
    }
  }

  bool capture(qbx::Buffer& body, uint16_t len, bool repeat) {
    offsets_.body_begin(ctx_, repeat);
    for (uint32_t i = 0; i < len; ++i) body.data[i] = qbx::next_byte(ctx_);
    return true;
  }

  void loop(uint32_t off, json& ins) {
    auto& in = ctx_.interp;
    if (in.loop_running || !in.loop_buffer.present()) {
      stop(off, in.loop_running ? "a loop inside a loop body" : "no OP_LOOP_SIZE before the loop in this play");
      return;
    }
    in.loop_index = 0;
    uint16_t count = 0;
    if (!number(&count, "the loop count")) return;
    in.shift_amount = 0;
    const uint32_t body_at = offsets_.next_byte(ctx_);
    capture(in.loop_buffer, in.loop_body_len, false);
    if (in.loop_body_len == 0 || in.loop_buffer.data[in.loop_body_len - 1] != qbx::OP_END_BODY) {
      stop(offsets_.last_byte(ctx_), "the loop body does not end with OP_END_BODY");
      return;
    }
    ins["args"] = std::to_string(count) + " iterations, body of " + std::to_string(in.loop_body_len) +
                  " bytes at " + std::to_string(body_at);
    json its = json::array();
    in.loop_running = true;
    in.data_flags |= qbx::DATA_FROM_LOOP;
    for (uint32_t k = 0; k < count && !stopped_; ++k) {
      // An iteration may read its whole body however few instructions it
      // lists (one long number, say).
      if (!charge(in.loop_body_len / 256u)) break;
      in.loop_read_pos = 0;
      json list = json::array();
      walk(list);
      ++in.loop_index;
      its.push_back({{"iteration", k}, {"instructions", std::move(list)}});
    }
    in.data_flags &= static_cast<uint16_t>(~qbx::DATA_FROM_LOOP);
    in.loop_running = false;
    ins["iterations"] = std::move(its);
  }

  void repeat(uint32_t off, json& ins) {
    auto& in = ctx_.interp;
    if (in.repeat_running) {
      stop(off, "a repeat inside a repeat body");
      return;
    }
    uint16_t count = 0;
    if (!number(&count, "the repeat count") || !number(&in.repeat_body_len, "the repeat size")) return;
    if (qbx::alloc_buffer(ctx_, qbx::KIND_REPEAT, in.repeat_body_len) != qbx::RC_PASS) {
      stop(offsets_.last_byte(ctx_), "a repeat body of " + std::to_string(in.repeat_body_len) + " bytes cannot be had");
      return;
    }
    const uint32_t body_at = offsets_.next_byte(ctx_);
    capture(in.repeat_buffer, in.repeat_body_len, true);
    ins["args"] = "up to " + std::to_string(count) + " attempts, body of " + std::to_string(in.repeat_body_len) +
                  " bytes at " + std::to_string(body_at) + " (listed once)";
    repeats_ = true;
    if (count == 0) return;
    const bool in_loop = in.data_flags & qbx::DATA_FROM_LOOP;
    in.data_flags = static_cast<uint16_t>((in.data_flags & ~qbx::DATA_FROM_LOOP) | qbx::DATA_FROM_REPEAT);
    in.repeat_running = true;
    in.repeat_read_pos = 0;
    charge(in.repeat_body_len / 256u);
    json list = json::array();
    walk(list);
    in.repeat_running = false;
    in.data_flags &= static_cast<uint16_t>(~qbx::DATA_FROM_REPEAT);
    if (in_loop) in.data_flags |= qbx::DATA_FROM_LOOP;
    ins["attempt"] = std::move(list);
  }

  json summary() const {
    json kinds = json::object();
    for (const auto& [name, n] : by_kind_) kinds[name] = n;
    json features = json::array();
    if (cascade_) features.push_back("cascade");
    if (rmw_) features.push_back("read-modify-write");
    if (links_) features.push_back("bit links");
    if (usercode_) features.push_back("USERCODE check");
    if (mode3_) features.push_back("compare mode 3 retries");
    if (repeats_) features.push_back("repeat");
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

  const std::vector<uint8_t>& image_;
  uint64_t budget_, used_ = 0;
  Context ctx_;
  TextCatcher texts_;
  std::FILE* sink_ = nullptr;
  SourceOffsets offsets_;
  bool stopped_ = false;
  uint32_t ins_at_ = 0;  // the instruction being read
  json end_ = json::object();
  json texts_list_ = json::array();
  std::map<std::string, uint64_t> by_kind_;
  uint64_t ir_scans_ = 0, ir_bits_ = 0, dr_scans_ = 0, dr_bits_ = 0, compares_ = 0, reads_ = 0;
  uint64_t clocks_ = 0, wait_ms_ = 0, fixed_set_ = 0, escapes_ = 0;
  bool cascade_ = false, rmw_ = false, links_ = false, usercode_ = false, mode3_ = false, repeats_ = false;
};

// ---- text rendering -------------------------------------------------------

void render_list(std::string& out, const json& list, int depth);

void render_ins(std::string& out, const json& ins, int depth) {
  char head[32];
  std::snprintf(head, sizeof head, "%7u  ", ins["offset"].get<unsigned>());
  out += head + std::string(2 * depth, ' ') + ins["name"].get<std::string>();
  if (ins.contains("args")) out += " " + ins["args"].get<std::string>();
  if (ins.contains("svf")) {
    out += "    <- SVF line " + std::to_string(ins["svf"]["line"].get<uint64_t>()) + " " +
           ins["svf"]["statement"].get<std::string>();
  }
  out += "\n";
  const std::string pad(9 + 2 * depth + 4, ' ');
  if (ins.contains("fields")) {
    for (const json& f : ins["fields"]) {
      out += pad + f["tag"].get<std::string>() + " at " + std::to_string(f["offset"].get<unsigned>()) + ": ";
      if (f.contains("escape")) {
        const unsigned after = f["escape"]["from_byte"].get<unsigned>();
        out += "escape" + (after > 0 ? " after " + std::to_string(after) + " bytes" : std::string()) +
               " to byte " + std::to_string(f["escape"]["data_at"].get<unsigned>()) + ", ";
      }
      out += f["form"].get<std::string>();
      if (f.contains("value")) out += " (" + f["value"].get<std::string>() + ")";
      if (f.contains("moved")) out += ", moved " + f["moved"].get<std::string>();
      out += "\n";
    }
  }
  if (ins.contains("iterations")) {
    for (const json& it : ins["iterations"]) {
      out += pad + "iteration " + std::to_string(it["iteration"].get<unsigned>()) + ":\n";
      render_list(out, it["instructions"], depth + 2);
    }
  }
  if (ins.contains("attempt")) {
    out += pad + "attempt:\n";
    render_list(out, ins["attempt"], depth + 2);
  }
}

void render_list(std::string& out, const json& list, int depth) {
  for (const json& ins : list) render_ins(out, ins, depth);
}

std::string render_text(const json& doc) {
  std::string out;
  out += "QBX file " + doc["file"].get<std::string>() + ", " + std::to_string(doc["size"].get<unsigned>()) +
         " bytes\n";
  const json& fr = doc["frame"];
  if (fr["prefix"].get<bool>()) {
    out += "Frame: CRC prefix, stored CRC " + fr["stored_crc"].get<std::string>() + ", computed " +
           fr["computed_crc"].get<std::string>() + ": " + fr["crc"].get<std::string>() + "\n";
  } else {
    out += "Frame: no CRC prefix\n";
  }
  out += "Signature: " + fr["signature"].get<std::string>() + (fr["signature_ok"].get<bool>() ? " (accepted)" : " (not accepted)") + "\n";
  if (doc.contains("source_map")) {
    out += "Source map: " + doc["source_map"]["file"].get<std::string>() + ", compiled from " +
           doc["source_map"]["svf"].get<std::string>() + "\n";
  }
  if (doc.contains("compression")) {
    out += "Compression byte at " + std::to_string(doc["compression"]["offset"].get<unsigned>()) + ": " +
           doc["compression"]["byte"].get<std::string>() + "\n";
  }
  if (doc.contains("instructions")) {
    out += "Instructions:\n";
    render_list(out, doc["instructions"], 0);
  }
  if (doc.contains("texts") && !doc["texts"].empty()) {
    out += "Texts:\n";
    for (const json& t : doc["texts"]) {
      out += "  at " + std::to_string(t["offset"].get<unsigned>()) + ": \"" + t["text"].get<std::string>() + "\"\n";
    }
  }
  if (doc.contains("summary")) {
    const json& s = doc["summary"];
    out += "Summary:\n  instructions:";
    for (const auto& [name, n] : s["instructions"].items()) out += " " + name + " " + std::to_string(n.get<uint64_t>());
    out += "\n";
    out += "  IR scans " + std::to_string(s["ir_scans"].get<uint64_t>()) + " (" + std::to_string(s["ir_bits"].get<uint64_t>()) +
           " bits), DR scans " + std::to_string(s["dr_scans"].get<uint64_t>()) + " (" +
           std::to_string(s["dr_bits"].get<uint64_t>()) + " bits)\n";
    out += "  compares " + std::to_string(s["compares"].get<uint64_t>()) + ", reads " +
           std::to_string(s["reads"].get<uint64_t>()) + "\n";
    out += "  clocks " + std::to_string(s["clocks"].get<uint64_t>()) + ", waits " +
           std::to_string(s["wait_ms"].get<uint64_t>()) + " ms\n";
    out += "  headers and trailers set: " + std::to_string(s["headers_and_trailers_set"].get<uint64_t>()) + "\n";
    out += "  features:";
    if (s["features"].empty()) out += " none";
    for (const json& f : s["features"]) out += " " + f.get<std::string>() + ",";
    if (out.back() == ',') out.pop_back();
    out += "\n";
  }
  const json& end = doc["end"];
  if (end.contains("end_program_at")) {
    out += "End: OP_END_PROGRAM at " + std::to_string(end["end_program_at"].get<unsigned>()) + "\n";
  } else if (end.contains("stopped_at")) {
    out += "Damaged: the listing stops at byte " + std::to_string(end["stopped_at"].get<unsigned>()) +
           " (in the instruction at byte " + std::to_string(end["instruction_at"].get<unsigned>()) +
           "): " + end["reason"].get<std::string>() + "; qbxplay ends with " + end["qbxplay"].get<std::string>() +
           "\n";
  } else if (end.contains("cut_short")) {
    out += "Cut short: " + end["cut_short"].get<std::string>() + "\n";
  } else if (end.contains("refused")) {
    out += "qbxplay does not play it: " + end["refused"].get<std::string>() + "\n";
  }
  if (doc.contains("play")) {
    out += "qbxplay playing it with every check passing: " + doc["play"]["result"].get<std::string>();
    if (doc["play"].contains("at")) out += " at byte " + std::to_string(doc["play"]["at"].get<unsigned>());
    if (doc["play"].contains("reason")) out += ": " + doc["play"]["reason"].get<std::string>();
    out += "\n";
  }
  return out;
}

}  // namespace

nlohmann::ordered_json dump_document(const std::string& name, const std::vector<uint8_t>& image,
                                     const DumpOptions& options) {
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
  if (!fr.crc_ok) {
    doc["end"] = {{"refused", "crc verification error"}};
    return doc;
  }
  if (!fr.signature_ok) {
    doc["end"] = {{"refused", "wrong file type"}};
    return doc;
  }
  Walker w(image, options.listing_budget);
  json prog = w.program(fr.program_offset);
  for (auto& [k, v] : prog.items()) doc[k] = v;
  if (options.play) {
    OracleOptions o;
    o.access_budget = options.access_budget;
    const OracleResult r = oracle_play(image, 0x18, o);
    json play = {{"result", r.cut_short                         ? std::string("not played to the end")
                            : r.rc == qbx::RC_USERCODE_MATCH ? std::string("USERCODE match, ends early")
                            : r.rc >= 0                      ? std::string("pass")
                                                             : std::string(qbx::result_message(r.rc))}};
    if (r.rc < 0 && !r.cut_short) play["at"] = r.stop_offset();
    if (!r.failure.empty()) play["reason"] = r.failure;
    doc["play"] = play;
  }
  return doc;
}

std::string dump_text(const nlohmann::ordered_json& doc) { return render_text(doc); }

}  // namespace qbxtool
