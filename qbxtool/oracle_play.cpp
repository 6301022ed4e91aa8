#include "qbxtool/oracle_play.h"

#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>

#include "app/run.h"
#include "board/catalogue.h"
#include "image/loader.h"
#include "platform/interrupt.h"

namespace qbxtool {
namespace {

using qbx::Context;

// Counts every access as the simulator does and answers each read with the
// TDO level queued for it: all bits of the byte alike, so whichever bit the
// board's layout takes TDO from reads the intended level.
class OracleBackend : public qbx::PortBackend {
 public:
  explicit OracleBackend(uint64_t budget) : budget_(budget) {}

  uint8_t in8(uint16_t) override {
    count();
    if (answers_.empty()) return 0;
    const bool level = answers_.front();
    answers_.pop_front();
    return level ? 0xFF : 0x00;
  }
  void out8(uint16_t, uint8_t) override { count(); }
  uint32_t in32(uint16_t) override {
    count();
    return 0;
  }
  void out32(uint16_t, uint32_t) override { count(); }
  void delay_ms(uint16_t ms) override { wait_ms += ms; }

  void answer(std::deque<bool> levels) { answers_ = std::move(levels); }

  // Work that reaches no port but takes time all the same (replaying a
  // body reads up to its length in bytes), charged against the budget
  // only: the counts stay those of the ports.
  void charge(uint64_t n) {
    work_ += n;
    check();
  }

  // A held clock phase costs board time but no access.
  uint64_t now_ns() override { return (accesses + wait_ms * 1000) * 1000 + hold_ns; }
  void wait_until_ns(uint64_t t) override {
    if (t > now_ns()) hold_ns += t - now_ns();
  }

  uint64_t accesses = 0, wait_ms = 0, hold_ns = 0;
  bool cut_short = false;

 private:
  void count() {
    ++accesses;
    ++work_;
    check();
  }
  void check() {
    if (budget_ != 0 && work_ >= budget_ && !cut_short) {
      cut_short = true;
      qbx::set_interrupt_requested(true);
    }
  }
  uint64_t work_ = 0;
  uint64_t budget_;
  std::deque<bool> answers_;
};

bool bit_of(const qbx::Buffer& b, uint32_t k) {
  return b.present() && (k >> 3) < b.size && ((b.data[k >> 3] >> (7 - (k & 7))) & 1);
}

// Queues the answers of each compare and passes every event on.
class Oracle : public qbx::PlayObserver {
 public:
  Oracle(OracleBackend& backend, qbx::PlayObserver* next) : backend_(backend), next_(next) {}

  void instruction(Context& c, uint8_t op) override {
    if (next_) next_->instruction(c, op);
  }
  void shift(Context& c, qbx::ShiftKind kind, uint8_t fixed, uint16_t length) override {
    if (kind == qbx::ShiftKind::Compare) queue_answers(c, length);
    if (kind == qbx::ShiftKind::Capture) backend_.answer({});
    if (next_) next_->shift(c, kind, fixed, length);
  }
  void move(Context& c, qbx::TapState from, qbx::TapState to, uint32_t tms, uint8_t n) override {
    if (next_) next_->move(c, from, to, tms, n);
  }
  void clocks(Context& c, uint16_t count) override {
    if (next_) next_->clocks(c, count);
  }
  void wait(Context& c, uint16_t value, uint32_t ms) override {
    if (next_) next_->wait(c, value, ms);
  }
  void message(Context& c, const uint8_t* text, uint16_t n) override {
    if (next_) next_->message(c, text, n);
  }
  void body_begin(Context& c, bool repeat, uint16_t count) override {
    if (next_) next_->body_begin(c, repeat, count);
  }
  void body_run(Context& c, bool repeat, uint32_t index) override {
    backend_.charge(repeat ? c.interp.repeat_body_len : c.interp.loop_body_len);
    if (next_) next_->body_run(c, repeat, index);
  }

 private:
  // Every compared bit reads as expected; under an armed USERCODE check the
  // first compared bit reads wrong, so the device counts as not programmed.
  void queue_answers(Context& c, uint16_t length) {
    const qbx::InterpContext& in = c.interp;
    const bool has_tdo = in.data_flags & qbx::DATA_HAS_TDO;
    const bool has_mask = in.data_flags & qbx::DATA_HAS_MASK;
    bool spoil = in.flow_flags & qbx::FLOW_USERCODE_CHECK;
    std::deque<bool> levels;
    for (uint32_t k = 0; k < length; ++k) {
      const bool compared = has_tdo && (!has_mask || bit_of(in.mask_buffer, k));
      bool level = compared && bit_of(in.tdo_buffer, k);
      if (compared && spoil) {
        level = !level;
        spoil = false;
      }
      levels.push_back(level);
    }
    backend_.answer(std::move(levels));
  }

  OracleBackend& backend_;
  qbx::PlayObserver* next_;
};

// Output of the player (progress lines, loader messages) is not wanted.
std::FILE* open_sink() { return std::fopen("/dev/null", "w"); }

}  // namespace

bool read_qbx_file(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *error = "cannot open " + path;
    return false;
  }
  bytes->clear();
  char buf[8192];
  while (f) {
    f.read(buf, sizeof buf);
    bytes->insert(bytes->end(), buf, buf + f.gcount());
    if (bytes->size() > qbx::MAX_IMAGE_BYTES) {
      *error = path + ": over " + std::to_string(qbx::MAX_IMAGE_BYTES) +
               " bytes; qbxplay does not load it (\"File too big.\")";
      return false;
    }
  }
  if (f.bad()) {
    *error = "cannot read " + path;
    return false;
  }
  return true;
}

OracleResult oracle_play(const std::vector<uint8_t>& image, qbx::BoardCode board,
                         const OracleOptions& options) {
  OracleResult result;
  OracleBackend backend(options.access_budget);
  Oracle oracle(backend, options.observer);
  std::FILE* sink = open_sink();
  qbx::set_interrupt_requested(false);
  {
    Context ctx;
    qbx::Platform platform{&backend};
    ctx.platform = &platform;
    if (sink) ctx.out = sink;
    ctx.board.board_code = board;
    qbx::board_bring_up(ctx);
    // The image plays as a file would: the loader reads it through the
    // byte stream from memory, with the same checks and the same moves.
    ctx.run.builtin_mode = true;
    if (!options.builtin) {
      ctx.board.builtin_image = image.data();
      ctx.interp.image_size = static_cast<uint32_t>(image.size());
    }
    ctx.observer = &oracle;
    result.rc = qbx::load_and_play(ctx, "id");
    ctx.observer = nullptr;
    result.image_pos = ctx.interp.image_pos;
    if (result.rc < 0) {
      result.placed = ctx.failure.placed;
      result.failed_at = ctx.failure.offset;
      if (ctx.failure.kind == qbx::FailureRecord::Kind::FILE_ERROR) result.failure = ctx.failure.reason;
    }
    qbx::board_tear_down(ctx);
  }
  qbx::set_interrupt_requested(false);
  if (sink) std::fclose(sink);
  result.port_accesses = backend.accesses;
  result.wait_ms = backend.wait_ms;
  result.hold_ns = backend.hold_ns;
  result.cut_short = backend.cut_short;
  return result;
}

std::string OracleResult::outcome() const {
  if (cut_short) return "not played to the end (budget)";
  if (rc == qbx::RC_USERCODE_MATCH) return "USERCODE match, ends early";
  if (rc >= 0) return "pass";
  std::string s = qbx::result_message(rc);
  s += " at byte " + std::to_string(stop_offset());
  if (!failure.empty()) s += ": " + failure;
  return s;
}

uint32_t SourceOffsets::current(const Context& ctx, int back) const {
  const qbx::InterpContext& in = ctx.interp;
  if (in.data_flags & qbx::DATA_FROM_LOOP) return loop_start_ + in.loop_read_pos - back;
  if (in.data_flags & qbx::DATA_FROM_REPEAT) return repeat_start_ + in.repeat_read_pos - back;
  return in.image_pos - back;
}

void SourceOffsets::body_begin(const Context& ctx, bool repeat) {
  (repeat ? repeat_start_ : loop_start_) = current(ctx, 0);
}

uint32_t SourceOffsets::last_byte(const Context& ctx) const { return current(ctx, 1); }

}  // namespace qbxtool
