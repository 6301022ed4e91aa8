#include "qbxtool/oracle_play.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "app/run.h"
#include "board/catalogue.h"
#include "format/bit_order.h"
#include "image/loader.h"

namespace qbxtool {
namespace {

using qbx::Context;

bool bit_of(const uint8_t* bytes, uint32_t k) { return bytes && qbxfmt::bit_at(bytes, k); }

// Counts every access as the simulator does and answers each read with the
// TDO level queued for it: all bits of the byte alike, so whichever bit the
// board's layout takes TDO from reads the intended level. Long runs of
// bits come as counts, their reads as levels.
class OracleBackend : public qbx::PortBackend {
 public:
  explicit OracleBackend(uint64_t budget) : budget_(budget) {}

  uint8_t in8(uint16_t) override {
    count();
    if (next_ >= bits_) return 0;
    const bool level = bit_of(answers_.data(), next_++);
    return level ? 0xFF : 0x00;
  }
  void out8(uint16_t, uint8_t) override { count(); }
  uint32_t in32(uint16_t) override {
    count();
    return 0;
  }
  void out32(uint16_t, uint32_t) override { count(); }
  void delay_ms(uint16_t ms) override { wait_ms += ms; }

  bool takes_counts() const override { return true; }
  void count(uint64_t n) override {
    accesses += n;
    work_ += n;
    check();
  }
  void tdo_levels(uint8_t* bytes, uint32_t n) override {
    for (uint32_t i = 0; i < (n + 7) / 8; ++i) bytes[i] = 0;
    if (next_ == 0 && n <= bits_) {
      std::copy(answers_.begin(), answers_.begin() + (n + 7) / 8, bytes);
      next_ = n;
      return;
    }
    for (uint32_t k = 0; k < n && next_ < bits_; ++k, ++next_) {
      if (bit_of(answers_.data(), next_)) qbxfmt::set_bit_at(bytes, k, true);
    }
  }

  // The levels of the next reads, bits bits long (none: every read low).
  void answer(std::vector<uint8_t> levels, uint32_t bits) {
    answers_ = std::move(levels);
    bits_ = bits;
    next_ = 0;
  }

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
    if (budget_ != 0 && work_ >= budget_) cut_short = true;
  }
  uint64_t work_ = 0;
  uint64_t budget_;
  std::vector<uint8_t> answers_;
  uint32_t bits_ = 0, next_ = 0;
};

// Queues the answers of each compare, passes every event on, and stops
// the play when the budget is spent or the observer asks for it.
class Oracle : public qbx::PlayObserver {
 public:
  Oracle(OracleBackend& backend, qbx::PlayObserver* next, uint64_t step_budget)
      : backend_(backend), next_(next), step_budget_(step_budget) {}

  void instruction(const qbx::PlayView& v, uint8_t op) override {
    ++steps_;
    if (next_) next_->instruction(v, op);
  }
  void number(const qbx::PlayView& v, uint16_t value) override {
    if (next_) next_->number(v, value);
  }
  void field(const qbx::PlayView& v, const qbx::FieldView& f) override {
    if (next_) next_->field(v, f);
  }
  void shift(const qbx::PlayView& v, const qbx::ShiftView& s) override {
    steps_ += s.length / 64u;
    if (s.kind == qbx::ShiftKind::Compare) queue_answers(v, s);
    if (s.kind == qbx::ShiftKind::Capture) backend_.answer({}, 0);
    if (next_) next_->shift(v, s);
  }
  void move(const qbx::PlayView& v, qbx::TapState from, qbx::TapState to, uint32_t tms, uint8_t n) override {
    if (next_) next_->move(v, from, to, tms, n);
  }
  void clocks(const qbx::PlayView& v, uint16_t count) override {
    if (next_) next_->clocks(v, count);
  }
  void wait(const qbx::PlayView& v, uint16_t value, uint32_t ms) override {
    if (next_) next_->wait(v, value, ms);
  }
  void message(const qbx::PlayView& v, const uint8_t* text, uint16_t n) override {
    if (next_) next_->message(v, text, n);
  }
  void body_begin(const qbx::PlayView& v, bool repeat, uint16_t count) override {
    if (next_) next_->body_begin(v, repeat, count);
  }
  void body_run(const qbx::PlayView& v, bool repeat, uint32_t index) override {
    backend_.charge(repeat ? v.repeat_body_len : v.loop_body_len);
    steps_ += repeat ? v.repeat_body_len : v.loop_body_len;
    if (next_) next_->body_run(v, repeat, index);
  }
  bool stop_requested() const override {
    if (backend_.cut_short || (step_budget_ != 0 && steps_ >= step_budget_) || (next_ && next_->stop_requested())) {
      stopped_ = true;
    }
    return stopped_;
  }
  // Whether the play was stopped (a budget spent before its end).
  bool stopped() const { return stopped_; }

 private:
  // Every compared bit reads as expected; under an armed USERCODE check the
  // first compared bit reads wrong, so the device counts as not programmed.
  void queue_answers(const qbx::PlayView& v, const qbx::ShiftView& s) {
    bool spoil = v.flow_flags & qbx::FLOW_USERCODE_CHECK;
    const uint32_t nbytes = (s.length + 7u) / 8u;
    std::vector<uint8_t> levels(nbytes);
    if (s.tdo) {
      const auto compared = [&](uint32_t i) {
        const uint32_t bits = s.length - i * 8 >= 8 ? 8 : s.length - i * 8;
        return static_cast<uint8_t>((s.mask ? s.mask[i] : 0xFF) & (0xFF00u >> bits));
      };
      if (s.mask) {
        for (uint32_t i = 0; i < nbytes; ++i) levels[i] = static_cast<uint8_t>(s.tdo[i] & s.mask[i]);
      } else {
        std::copy(s.tdo, s.tdo + nbytes, levels.begin());
      }
      if (nbytes > 0) levels[nbytes - 1] = static_cast<uint8_t>(levels[nbytes - 1] & compared(nbytes - 1));
      for (uint32_t i = 0; i < nbytes && spoil; ++i) {
        const uint8_t c = compared(i);
        if (c == 0) continue;
        uint8_t first = 0x80;
        while (!(c & first)) first = static_cast<uint8_t>(first >> 1);
        levels[i] = static_cast<uint8_t>(levels[i] ^ first);
        spoil = false;
      }
    }
    backend_.answer(std::move(levels), s.length);
  }

  OracleBackend& backend_;
  qbx::PlayObserver* next_;
  uint64_t step_budget_;
  uint64_t steps_ = 0;
  mutable bool stopped_ = false;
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
  Oracle oracle(backend, options.observer, options.step_budget);
  std::FILE* sink = open_sink();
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
    if (result.rc < 0 && !oracle.stopped()) {
      result.placed = ctx.failure.placed;
      result.failed_at = ctx.failure.offset;
      if (ctx.failure.kind == qbx::FailureRecord::Kind::FILE_ERROR) result.failure = ctx.failure.reason;
    }
    qbx::board_tear_down(ctx);
  }
  if (sink) std::fclose(sink);
  result.port_accesses = backend.accesses;
  result.wait_ms = backend.wait_ms;
  result.hold_ns = backend.hold_ns;
  result.cut_short = oracle.stopped();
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

}  // namespace qbxtool
