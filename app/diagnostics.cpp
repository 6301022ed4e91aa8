#include "app/diagnostics.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/run.h"
#include "board/catalogue.h"
#include "format/image_frame.h"
#include "format/source_map.h"
#include "interp/program.h"

namespace qbx {
namespace {

using qbxfmt::Bits;

constexpr unsigned SHOWN_POSITIONS = 8;   // differing bits listed by position
constexpr uint32_t FULL_HEX_BITS = 1024;  // longer scans show a window
constexpr uint32_t WINDOW_BITS = 256;
constexpr int MAX_HINT_MOVE = 4;          // bits a chain may be longer or shorter by
constexpr uint32_t MIN_HINT_BITS = 8;     // compared bits a moved match must cover

Bits bits_from(const std::vector<uint8_t>& bytes, uint16_t length) {
  Bits b = Bits::zeros(length);
  for (size_t i = 0; i < b.bytes.size() && i < bytes.size(); ++i) b.bytes[i] = bytes[i];
  if (length % 8 != 0 && !b.bytes.empty()) b.bytes.back() &= static_cast<uint8_t>(0xFFu << (8 - length % 8));
  return b;
}

Bits slice(const Bits& b, uint32_t lo, uint32_t hi) {
  Bits s = Bits::zeros(hi - lo);
  for (uint32_t k = lo; k < hi; ++k) s.set(k - lo, b.get(k));
  return s;
}

std::string board_name(uint16_t code) {
  const char* n = board_nickname(static_cast<BoardCode>(code));
  return n ? n : "no board";
}

std::string image_name(const Context& ctx, const char* name) {
  if (name) return name;
  return "the built-in identification image of " + board_name(ctx.board.board_code);
}

// "byte 120 (OP_SCAN_DR, iteration 3 of its loop)".
std::string place_of(const FailureRecord& f) {
  if (!f.placed) return "an unknown place";
  std::string s = "byte " + std::to_string(f.offset);
  std::vector<std::string> notes;
  if (const OpEntry* op = find_op(f.opcode)) notes.push_back(op->name);
  if (f.in_loop) notes.push_back("iteration " + std::to_string(f.loop_iteration + 1u) + " of its loop");
  if (f.in_repeat) notes.push_back("attempt " + std::to_string(f.repeat_attempt + 1u) + " of its repeat, the last");
  for (size_t i = 0; i < notes.size(); ++i) s += (i == 0 ? " (" : ", ") + notes[i];
  if (!notes.empty()) s += ")";
  return s;
}

// The SVF statement of the failing instruction, from the source map beside
// the played file when it belongs to that file.
bool svf_source(const FailureRecord& f, const char* name, qbxfmt::SourceMapEntry* e, std::string* svf) {
  if (!name || !f.placed) return false;
  std::FILE* in = std::fopen(name, "rb");
  if (!in) return false;
  std::vector<uint8_t> image(qbxfmt::MAX_IMAGE_BYTES + 1);
  const size_t n = std::fread(image.data(), 1, image.size(), in);
  std::fclose(in);
  if (n > qbxfmt::MAX_IMAGE_BYTES) return false;
  return qbxfmt::source_map_lookup(qbxfmt::source_map_path(name), static_cast<uint32_t>(n),
                                   qbxfmt::source_map_crc(image.data(), n), f.offset,
                                   f.in_loop ? static_cast<uint16_t>(f.loop_iteration + 1u) : 0, e, svf);
}

void print_verify_block(Context& ctx, const FailureRecord& f, const char* name) {
  std::FILE* d = ctx.diag;
  Bits expected = bits_from(f.expected, f.length);
  const Bits read = bits_from(f.read, f.length);
  Bits mask = bits_from(f.mask, f.length);
  const bool ir = f.opcode == OP_SCAN_IR;
  std::fprintf(d, "Verification failed: %s, %s: %s register scan of %u bits\n", image_name(ctx, name).c_str(),
               place_of(f).c_str(), ir ? "instruction" : "data", static_cast<unsigned>(f.length));
  // With the map, bits are counted in the statement and the expected TDO is
  // shown as the SVF file writes it, before the mask.
  qbxfmt::SourceMapEntry src;
  std::string svf;
  uint32_t base = 0;
  bool unmasked = false;
  if (svf_source(f, name, &src, &svf)) {
    std::string what = src.keyword;
    if (src.has_check && src.tdo.length == f.length) {
      base = src.from;
      unmasked = true;
      expected = src.tdo;
      mask = src.mask;
      if (base > 0) what += ", bits " + std::to_string(base) + " to " + std::to_string(base + f.length - 1u) + " of it";
    }
    std::fprintf(d, "  compiled from %s:%llu (%s)\n", svf.c_str(), static_cast<unsigned long long>(src.line),
                 what.c_str());
  }

  uint32_t compared = 0;
  std::vector<uint32_t> positions;
  for (uint32_t k = 0; k < f.length; ++k) {
    if (!mask.get(k)) continue;
    ++compared;
    if (expected.get(k) != read.get(k) && positions.size() < SHOWN_POSITIONS) positions.push_back(k);
  }
  std::string list;
  for (size_t i = 0; i < positions.size(); ++i) list += (i ? ", " : "") + std::to_string(base + positions[i]);
  if (f.differing > positions.size()) list += ", ...";
  std::fprintf(d, unmasked && base > 0 ? "  %u of %u compared bits differ, at bit%s %s of the statement\n"
                                       : "  %u of %u compared bits differ, at bit%s %s (bit 0 is shifted first)\n",
               static_cast<unsigned>(f.differing), static_cast<unsigned>(compared), f.differing == 1 ? "" : "s",
               list.c_str());

  uint32_t lo = 0, hi = f.length;
  if (f.length > FULL_HEX_BITS) {
    const uint32_t first = positions.empty() ? 0 : positions.front();
    lo = first >= WINDOW_BITS / 2 ? (first - WINDOW_BITS / 2) / 4 * 4 : 0;
    hi = lo + WINDOW_BITS < f.length ? lo + WINDOW_BITS : f.length;
    std::fprintf(d, "  bits %u to %u of the %s, in SVF hex (last bit at the left):\n", static_cast<unsigned>(base + lo),
                 static_cast<unsigned>(base + hi - 1), unmasked ? "statement" : "scan");
  }
  std::fprintf(d, unmasked ? "  expected TDO  (%s) as the SVF file has it, compared under MASK\n"
                           : "  expected TDO  (%s)\n",
               qbxfmt::bits_to_svf_hex(slice(expected, lo, hi)).c_str());
  std::fprintf(d, "  read     TDO  (%s)\n", qbxfmt::bits_to_svf_hex(slice(read, lo, hi)).c_str());
  std::fprintf(d, "  mask     MASK (%s)\n", qbxfmt::bits_to_svf_hex(slice(mask, lo, hi)).c_str());
  if (f.attempts > 1) {
    std::fprintf(d, "  compare mode 3: %u attempts, none matched; shown: the first\n", f.attempts);
  }
  const std::string hint = compare_hint(expected, read, mask);
  if (!hint.empty()) std::fprintf(d, "  Hint: %s\n", hint.c_str());
}

}  // namespace

std::string compare_hint(const Bits& expected, const Bits& read, const Bits& mask) {
  const uint32_t n = read.length;
  if (n >= 2) {
    bool constant = true;
    for (uint32_t k = 1; k < n && constant; ++k) constant = read.get(k) == read.get(0);
    if (constant) {
      return std::string("TDO read ") + (read.get(0) ? "1" : "0") +
             " on every bit: the chain may be open, the board unpowered, or the board type wrong";
    }
  }
  // read[k + d] == expected[k] for every compared k that stays in the scan:
  // the data comes out d bits late (a longer chain) or early (a shorter one).
  for (int size = 1; size <= MAX_HINT_MOVE; ++size) {
    for (int d : {size, -size}) {
      uint32_t covered = 0;
      bool zeros = false, ones = false, match = true;
      for (uint32_t k = 0; k < n && match; ++k) {
        const int64_t at = static_cast<int64_t>(k) + d;
        if (!mask.get(k) || at < 0 || at >= static_cast<int64_t>(n)) continue;
        ++covered;
        (expected.get(k) ? ones : zeros) = true;
        match = read.get(static_cast<uint32_t>(at)) == expected.get(k);
      }
      if (!match || covered < MIN_HINT_BITS || !zeros || !ones) continue;
      const std::string bits = std::to_string(size) + (size == 1 ? " bit" : " bits");
      return "the data read is the expected data " + bits + (d > 0 ? " later" : " earlier") +
             ": the chain may be " + bits + (d > 0 ? " longer" : " shorter") + " than the file expects";
    }
  }
  return "";
}

void report_failure(Context& ctx, ResultCode rc, const char* name) {
  if (!ctx.diag) return;
  const FailureRecord& f = ctx.failure;
  if (rc == RC_VERIFY_FAIL && f.kind == FailureRecord::Kind::VERIFY) {
    print_verify_block(ctx, f, name);
  } else if (rc == RC_FILE_ERROR && f.kind == FailureRecord::Kind::FILE_ERROR) {
    std::fprintf(ctx.diag, "File error: %s, %s: %s\n", image_name(ctx, name).c_str(), place_of(f).c_str(),
                 f.reason.c_str());
  } else if ((rc == RC_FILE_NOT_FOUND || rc == RC_WRONG_FILE_TYPE) && f.kind == FailureRecord::Kind::FILE_ERROR) {
    std::fprintf(ctx.diag, "%s %s: %s\n", rc == RC_FILE_NOT_FOUND ? "Cannot load" : "Not a QBX file:",
                 image_name(ctx, name).c_str(), f.reason.c_str());
  }
}

void report_auto_attempt(Context& ctx, uint16_t board_code, ResultCode rc, bool retry, bool late) {
  if (!ctx.diag) return;
  const std::string board = board_name(board_code);
  const unsigned read = static_cast<unsigned>(ctx.interp.image_pos);
  if (retry) {
    std::fprintf(ctx.diag, "Auto: left %s: verification failed after %u image bytes; trying the next board\n",
                 board.c_str(), read);
  } else if (rc >= 0) {
    std::fprintf(ctx.diag, "Auto: settled on %s: the run passed there\n", board.c_str());
  } else if (rc != RC_VERIFY_FAIL) {
    std::fprintf(ctx.diag, "Auto: settled on %s: %s, which no other board would change\n", board.c_str(),
                 result_message(rc));
  } else if (late) {
    std::fprintf(ctx.diag,
                 "Auto: settled on %s: verification failed after %u image bytes, too late to try another board\n",
                 board.c_str(), read);
  } else {
    std::fprintf(ctx.diag, "Auto: settled on %s: verification failed, and every board of the auto list was tried\n",
                 board.c_str());
  }
}

}  // namespace qbx
