/*
 * Turns the record of a failed play into text a person can act on. failure_facts checks that the
 * result code and the record agree, then builds a FailureFacts: image and place as text and, for a
 * failed compare, the three bit strings, the differing positions and a hint. report_failure asks
 * it for those facts and prints them in the form their kind calls for, the long one through
 * print_verify_block. Auto mode is split the same way: auto_attempt_reason makes the sentence and
 * report_auto_attempt prints it.
 */
#include "app/diagnostics.h"

#include <cstdio>
#include <string>
#include <utility>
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

// Copies as many bytes as both sides have, so bytes the record lacks stay zero and surplus ones
// are dropped. The unused low bits of the last byte are then cleared: with length 10, 0xFF << 6
// cut to a byte is 0xC0, which keeps the top two bits.
Bits bits_from(const std::vector<uint8_t>& bytes, uint16_t length) {
  Bits b = Bits::zeros(length);
  for (size_t i = 0; i < b.bytes.size() && i < bytes.size(); ++i) b.bytes[i] = bytes[i];
  if (length % 8 != 0 && !b.bytes.empty()) b.bytes.back() &= static_cast<uint8_t>(0xFFu << (8 - length % 8));
  return b;
}

// Takes bits lo up to but not including hi, bit lo becoming bit 0. lo must not exceed hi, or the
// unsigned length would wrap.
Bits slice(const Bits& b, uint32_t lo, uint32_t hi) {
  Bits s = Bits::zeros(hi - lo);
  for (uint32_t k = lo; k < hi; ++k) s.set(k - lo, b.get(k));
  return s;
}

std::string board_name(uint16_t code) {
  const char* n = board_nickname(static_cast<BoardCode>(code));
  return n ? n : "no board";
}

std::string image_name(uint16_t board_code, const char* name) {
  if (name) return name;
  return "the built-in identification image of " + board_name(board_code);
}

// "byte 120 (OP_SCAN_DR, iteration 3 of its loop)".
std::string place_of(const FailureRecord& f) {
  if (!f.placed) return "an unknown place";
  std::string s = "byte " + std::to_string(f.offset);
  std::vector<std::string> notes;
  if (const OpEntry* op = find_op(f.opcode)) notes.push_back(op->name);
  // Both counters start at 0, so a loop_iteration of 2 is printed as iteration 3.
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
  // One byte more than the largest image, so that a file that is too long shows as n >
  // MAX_IMAGE_BYTES instead of passing for a full-sized one.
  std::vector<uint8_t> image(qbxfmt::MAX_IMAGE_BYTES + 1);
  const size_t n = std::fread(image.data(), 1, image.size(), in);
  std::fclose(in);
  if (n > qbxfmt::MAX_IMAGE_BYTES) return false;
  // The iteration is passed counted from 1, which leaves 0 to say that the instruction is not in a
  // loop.
  return qbxfmt::source_map_lookup(qbxfmt::source_map_path(name), static_cast<uint32_t>(n),
                                   qbxfmt::source_map_crc(image.data(), n), f.offset,
                                   f.in_loop ? static_cast<uint16_t>(f.loop_iteration + 1u) : 0, e, svf);
}

void print_verify_block(Context& ctx, const FailureRecord& f, const FailureFacts& v) {
  std::FILE* d = ctx.diag;
  std::fprintf(d, "Verification failed: %s, %s: %s register scan of %u bits\n", v.image.c_str(), v.place.c_str(),
               v.register_kind.c_str(), static_cast<unsigned>(f.length));
  if (v.svf_line != 0) {
    std::fprintf(d, "  compiled from %s:%llu (%s)\n", v.svf_file.c_str(), static_cast<unsigned long long>(v.svf_line),
                 v.svf_what.c_str());
  }
  // Added to scan positions only when they are printed; the bit strings themselves are indexed
  // from 0. It stays 0 unless the statement's own TDO was taken.
  const uint32_t base = v.svf_from;
  std::string list;
  for (size_t i = 0; i < v.positions.size(); ++i) list += (i ? ", " : "") + std::to_string(base + v.positions[i]);
  if (f.differing > v.positions.size()) list += ", ...";
  std::fprintf(d, v.unmasked && base > 0 ? "  %u of %u compared bits differ, at bit%s %s of the statement\n"
                                         : "  %u of %u compared bits differ, at bit%s %s (bit 0 is shifted first)\n",
               static_cast<unsigned>(f.differing), static_cast<unsigned>(v.compared), f.differing == 1 ? "" : "s",
               list.c_str());

  uint32_t lo = 0, hi = f.length;
  if (f.length > FULL_HEX_BITS) {
    const uint32_t first = v.positions.empty() ? 0 : v.positions.front();
    // Starts the window half its width before the first differing bit, rounded down to a multiple
    // of 4 so that it begins on a hex digit of the scan. With first 1001 in a scan of 2000 bits,
    // 873 rounds to 872 and the window is bits 872 to 1127. A first bit below 128 starts it at 0,
    // as the unsigned subtraction would wrap.
    lo = first >= WINDOW_BITS / 2 ? (first - WINDOW_BITS / 2) / 4 * 4 : 0;
    // Near the end of the scan the window is cut short rather than moved back.
    hi = lo + WINDOW_BITS < f.length ? lo + WINDOW_BITS : f.length;
    std::fprintf(d, "  bits %u to %u of the %s, in SVF hex (last bit at the left):\n", static_cast<unsigned>(base + lo),
                 static_cast<unsigned>(base + hi - 1), v.unmasked ? "statement" : "scan");
  }
  std::fprintf(d, v.unmasked ? "  expected TDO  (%s) as the SVF file has it, compared under MASK\n"
                             : "  expected TDO  (%s)\n",
               qbxfmt::bits_to_svf_hex(slice(v.expected, lo, hi)).c_str());
  std::fprintf(d, "  read     TDO  (%s)\n", qbxfmt::bits_to_svf_hex(slice(v.read, lo, hi)).c_str());
  std::fprintf(d, "  mask     MASK (%s)\n", qbxfmt::bits_to_svf_hex(slice(v.mask, lo, hi)).c_str());
  if (f.attempts > 1) {
    std::fprintf(d, "  compare mode 3: %u attempts, none matched; shown: the first\n", f.attempts);
  }
  if (!v.hint.empty()) std::fprintf(d, "  Hint: %s\n", v.hint.c_str());
}

}  // namespace

std::string compare_hint(const Bits& expected, const Bits& read, const Bits& mask) {
  const uint32_t n = read.length;
  // A single bit is trivially constant and would say nothing about the chain. The test looks at
  // every bit read, whether the mask compares it or not.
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
    // The smallest move wins, and at equal size late is tried before early.
    for (int d : {size, -size}) {
      uint32_t covered = 0;
      bool zeros = false, ones = false, match = true;
      for (uint32_t k = 0; k < n && match; ++k) {
        // Signed and wider than k, because an early move takes the first bits below 0: k 0 with d
        // -1 gives -1, which is skipped.
        const int64_t at = static_cast<int64_t>(k) + d;
        if (!mask.get(k) || at < 0 || at >= static_cast<int64_t>(n)) continue;
        ++covered;
        (expected.get(k) ? ones : zeros) = true;
        match = read.get(static_cast<uint32_t>(at)) == expected.get(k);
      }
      // Few bits, or bits all at one level, would fit a moved match by chance, so at least
      // MIN_HINT_BITS compared bits with both a 0 and a 1 among the expected ones are required.
      if (!match || covered < MIN_HINT_BITS || !zeros || !ones) continue;
      const std::string bits = std::to_string(size) + (size == 1 ? " bit" : " bits");
      return "the data read is the expected data " + bits + (d > 0 ? " later" : " earlier") +
             ": the chain may be " + bits + (d > 0 ? " longer" : " shorter") + " than the file expects";
    }
  }
  return "";
}

// Builds the facts in a local and hands them over only on success, so *facts is untouched when
// this returns false. Both rc and f.kind must fit a case; a record that does not belong to the
// result is not explained.
bool failure_facts(const FailureRecord& f, ResultCode rc, const char* name, uint16_t board_code,
                   FailureFacts* facts) {
  FailureFacts v;
  v.image = image_name(board_code, name);
  v.place = place_of(f);
  if (rc == RC_VERIFY_FAIL && f.kind == FailureRecord::Kind::VERIFY) {
    v.kind = FailureFacts::Kind::VERIFY;
    v.register_kind = f.opcode == OP_SCAN_IR ? "instruction" : "data";
    v.expected = bits_from(f.expected, f.length);
    v.read = bits_from(f.read, f.length);
    v.mask = bits_from(f.mask, f.length);
    // With the map, bits are counted in the statement and the expected TDO is
    // shown as the SVF file writes it, before the mask.
    qbxfmt::SourceMapEntry src;
    // Without a usable map the values taken from the record above stand, and svf_line stays 0,
    // which leaves the source line out of the printed block.
    if (svf_source(f, name, &src, &v.svf_file)) {
      v.svf_line = src.line;
      v.svf_what = src.keyword;
      // The loop below indexes expected, read and mask with the same k, so the statement's TDO
      // replaces the recorded one only when its length is that of the scan.
      if (src.has_check && src.tdo.length == f.length) {
        v.svf_from = src.from;
        v.unmasked = true;
        v.expected = src.tdo;
        v.mask = src.mask;
        // A scan that starts inside the statement names its share: from 16 with length 8 gives
        // "bits 16 to 23 of it".
        if (src.from > 0) {
          v.svf_what += ", bits " + std::to_string(src.from) + " to " + std::to_string(src.from + f.length - 1u) +
                        " of it";
        }
      }
    }
    // Counts all compared bits but keeps only the first SHOWN_POSITIONS differing ones; the
    // printed total comes from f.differing.
    for (uint32_t k = 0; k < f.length; ++k) {
      if (!v.mask.get(k)) continue;
      ++v.compared;
      if (v.expected.get(k) != v.read.get(k) && v.positions.size() < SHOWN_POSITIONS) v.positions.push_back(k);
    }
    v.hint = compare_hint(v.expected, v.read, v.mask);
  } else if (rc == RC_FILE_ERROR && f.kind == FailureRecord::Kind::FILE_ERROR) {
    v.kind = FailureFacts::Kind::FILE_ERROR;
  } else if ((rc == RC_FILE_NOT_FOUND || rc == RC_WRONG_FILE_TYPE) && f.kind == FailureRecord::Kind::FILE_ERROR) {
    // The record has the same kind as a file error met during play; only rc tells that the image
    // was refused at loading, where there is no place to print.
    v.kind = FailureFacts::Kind::NOT_LOADED;
  } else {
    return false;
  }
  *facts = std::move(v);
  return true;
}

void report_failure(Context& ctx, ResultCode rc, const char* name) {
  if (!ctx.diag) return;
  const FailureRecord& f = ctx.failure;
  FailureFacts v;
  if (!failure_facts(f, rc, name, ctx.board.chosen_code, &v)) return;
  switch (v.kind) {
    case FailureFacts::Kind::VERIFY:
      print_verify_block(ctx, f, v);
      break;
    case FailureFacts::Kind::FILE_ERROR:
      std::fprintf(ctx.diag, "File error: %s, %s: %s\n", v.image.c_str(), v.place.c_str(), f.reason.c_str());
      break;
    case FailureFacts::Kind::NOT_LOADED:
      std::fprintf(ctx.diag, "%s %s: %s\n", rc == RC_FILE_NOT_FOUND ? "Cannot load" : "Not a QBX file:",
                   v.image.c_str(), f.reason.c_str());
      break;
  }
}

// The order of the tests carries the meaning. Once a retry, a pass, another kind of failure and a
// late failure are ruled out, the end of the auto list is the one reason left for not going on, as
// auto_retries in run.cpp decides it.
std::string auto_attempt_reason(uint16_t board_code, ResultCode rc, uint32_t image_bytes_read, bool retry,
                                bool late) {
  const std::string board = board_name(board_code);
  const std::string read = std::to_string(image_bytes_read);
  if (retry) return "left " + board + ": verification failed after " + read + " image bytes; trying the next board";
  if (rc >= 0) return "settled on " + board + ": the run passed there";
  if (rc != RC_VERIFY_FAIL) {
    return "settled on " + board + ": " + result_message(rc) + ", which no other board would change";
  }
  if (late) {
    return "settled on " + board + ": verification failed after " + read +
           " image bytes, too late to try another board";
  }
  return "settled on " + board + ": verification failed, and every board of the auto list was tried";
}

// Takes the byte count from ctx.interp as the last play left it, so it must be called before the
// next board is played.
void report_auto_attempt(Context& ctx, uint16_t board_code, ResultCode rc, bool retry, bool late) {
  if (!ctx.diag) return;
  std::fprintf(ctx.diag, "Auto: %s\n", auto_attempt_reason(board_code, rc, ctx.interp.image_pos, retry, late).c_str());
}

}  // namespace qbx
