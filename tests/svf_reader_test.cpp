// The SVF reader: statements in, TAP-level operations out, as a table. Each
// case gives SVF text, the operations it makes (one line each, hex in SVF
// order), its warnings and its error with line and column.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "qbxtool/svf/svf_reader.h"

namespace {

using qbxfmt::Bits;
using qbxfmt::Tap;
using qbxfmt::TapOp;
using qbxtool::SvfLimits;
using qbxtool::SvfMessage;
using qbxtool::SvfReader;

// Renders one operation as one line of text, the form the table's ops column is written in. The
// table compares nothing but this text, so a field that is not printed here goes unchecked: a new
// TapOp field needs a place in its line, and a changed wording needs the same change in the
// expected rows.
std::string describe(const TapOp& op) {
  const std::string n = std::to_string(op.tdi.length);
  // The mask is printed only together with a TDO, since without one nothing is compared. After
  // "SDR 8 TDI(00) TDO(00) MASK(0F);" a plain "SDR 8 TDI(01);" therefore reads "SDR 8 TDI(01) end
  // IDLE", and that the mask was remembered shows only when a later statement gives a TDO again.
  auto checks = [&]() {
    return op.has_tdo ? " TDO(" + qbxfmt::bits_to_svf_hex(op.tdo) + ") MASK(" + qbxfmt::bits_to_svf_hex(op.mask) + ")"
                      : std::string();
  };
  // Shared by the two %g cases below. %g gives at most six significant digits plus sign, point and
  // exponent, so 64 bytes hold any double.
  char buf[64];
  switch (op.kind) {
    case TapOp::Kind::Scan:
      return std::string(op.ir ? "SIR " : "SDR ") + n + " TDI(" + qbxfmt::bits_to_svf_hex(op.tdi) + ")" + checks() +
             " end " + qbxfmt::tap_svf_name(op.end);
    // Two flags choose among four names: trailer picks T or H, ir picks IR or DR. A length of 0,
    // which removes the header or trailer, prints as "HDR 0" with no TDI. There is no end state in
    // the line, because these bits are not a scan of their own.
    case TapOp::Kind::Fixed:
      return std::string(op.trailer ? "T" : "H") + (op.ir ? "IR " : "DR ") + n +
             (op.tdi.length ? " TDI(" + qbxfmt::bits_to_svf_hex(op.tdi) + ")" : std::string()) + checks();
    // The path is listed as well as the end state, and its last entry is that end state again. An
    // empty path leaves the route open and prints nothing more, so "MOVE IDLE" and "MOVE IDLE path
    // IDLE" are different results: the second is what remains of "STATE RESET IDLE;" from IDLE
    // once the reset has become a move of its own.
    case TapOp::Kind::Move: {
      std::string s = std::string("MOVE ") + qbxfmt::tap_svf_name(op.end);
      if (!op.path.empty()) {
        s += " path";
        for (Tap t : op.path) s += std::string(" ") + qbxfmt::tap_svf_name(t);
      }
      return s;
    }
    // A RUNTEST with both a count and a min time makes two operations, this one first and then a
    // Wait: "RUNTEST 2000 TCK 1.0E-3 SEC" gives "CLOCKS 2000 ..." followed by "WAIT 0.001 ...".
    case TapOp::Kind::Clocks:
      return "CLOCKS " + std::to_string(op.count) + " in " + qbxfmt::tap_svf_name(op.run) + " end " +
             qbxfmt::tap_svf_name(op.end);
    // %g drops trailing zeros, so 10.0E-3 reads 0.01 and 1.0E+0 reads 1. It also rounds to six
    // significant digits, so a smaller error in the parsed time would not show in the table.
    case TapOp::Kind::Wait:
      std::snprintf(buf, sizeof buf, "%g", op.seconds);
      return std::string("WAIT ") + buf + " in " + qbxfmt::tap_svf_name(op.run) + " end " +
             qbxfmt::tap_svf_name(op.end);
    // %g changes to an exponent from 1e+06 on, hence "FREQ 100000" for 1E5 but "FREQ 1e+06" for
    // 1.0E6. A bare "FREQUENCY;" gives 0. The frequency_forms row expects four lines from three
    // statements: the closing "FREQ 0" follows the last statement, while a text that stops with an
    // error does not get it.
    case TapOp::Kind::Frequency:
      std::snprintf(buf, sizeof buf, "%g", op.hz);
      return std::string("FREQ ") + buf;
    // No row of the table expects this line, so a Comment operation coming out of the reader would
    // fail the row it appears in.
    case TapOp::Kind::Comment:
      return "COMMENT " + op.text;
  }
  // Reached only for a kind without a case above. No row expects "?", so such an operation fails
  // its row instead of passing unnoticed.
  return "?";
}

// One row: a text and the complete result expected of it. The name also becomes part of the test's
// name, so it has to be unique and made of letters, digits and underscores. All fields are plain
// pointers to literals, which is why a NUL inside svf needs special care where the text is made
// into a string.
struct Case {
  const char* name;
  const char* svf;
  const char* ops;       // one line per operation
  const char* warnings;  // "L:C: text" per line
  const char* error;     // "L:C: text", or "" when the text reads
};

// The same form serves warnings and errors. Lines and columns count from 1, a tab is one column,
// and a leading byte order mark takes none: in the byte_order_mark row the second '(' is at column
// 24 as if the mark were absent. The excerpt is left out here and has tests of its own.
std::string where(const SvfMessage& m) {
  return std::to_string(m.pos.line) + ":" + std::to_string(m.pos.column) + ": " + m.text;
}

// Operations and warnings end each entry with a newline; error is a single message without one,
// and stays empty when the text reads to its end.
struct Outcome {
  std::string ops, warnings, error;
};

// Runs a fresh reader over the text in pieces of chunk bytes and collects what it reports. Both
// callbacks append to o as the reader goes, so operations made before an error are kept. chunk
// must not be 0, or the loop would not advance.
Outcome read(const std::string& svf, size_t chunk, SvfLimits limits = {}) {
  Outcome o;
  SvfReader r(
      [&](const TapOp& op, const SvfMessage&, std::string*) {
        o.ops += describe(op) + "\n";
        // The sink accepts whatever it gets, so an error in the Outcome comes from the reader
        // itself; a refusing sink is tested separately further down.
        return true;
      },
      [&](const SvfMessage& w) { o.warnings += where(w) + "\n"; }, limits);
  bool ok = true;
  // The last piece may be shorter than chunk: 13 bytes in threes are fed as 3, 3, 3, 3 and 1. The
  // loop ends at the first refusal, and an empty text is not fed at all but goes straight to
  // finish().
  for (size_t i = 0; ok && i < svf.size(); i += chunk) ok = r.feed(svf.data() + i, std::min(chunk, svf.size() - i));
  // Only the end of the input can show that a ';' or ')' is missing, so those errors come from
  // here. It is skipped after a failed feed, whose error is the one to report.
  if (ok) ok = r.finish();
  if (!ok) o.error = where(r.error());
  return o;
}

// Lets the table leave out the last newline that read() puts after each entry: "MOVE IDLE" becomes
// "MOVE IDLE\n". An empty string stays empty, since it stands for no entries and not for one blank
// line.
std::string lines(const char* s) {
  std::string t = s;
  if (!t.empty() && t.back() != '\n') t += '\n';
  return t;
}

const Case CASES[] = {
    // ---- lexical ----
    {"comments_and_case", "// a comment\n! another\nsir 8 tdi (41); ! after\nSiR 8 TdI(42);// end\n",
     "SIR 8 TDI(41) end IDLE\nSIR 8 TDI(42) end IDLE", "", ""},
    {"statement_over_lines", "SDR\n  16\n  TDI\n  (AB\n   CD)\n  ;\n", "SDR 16 TDI(ABCD) end IDLE", "", ""},
    {"hex_with_breaks_and_comments_inside", "SDR 16 TDI (AB ! high byte\n  C D);", "SDR 16 TDI(ABCD) end IDLE", "",
     ""},
    {"two_statements_on_a_line", "SIR 4 TDI(1); SIR 4 TDI(2);", "SIR 4 TDI(1) end IDLE\nSIR 4 TDI(2) end IDLE", "",
     ""},
    {"crlf_lines", "\r\nSIR 4 TDI(1);\r\n\r\nSIR 4 TDI(G);", "SIR 4 TDI(1) end IDLE", "",
     "4:10: TDI '(G)': 'G' is not a hex digit"},
    {"no_newline_at_end", "SIR 4 TDI(1);", "SIR 4 TDI(1) end IDLE", "", ""},
    {"leading_zeros_beyond_length", "SIR 4 TDI(0001);", "SIR 4 TDI(1) end IDLE", "", ""},
    {"empty_file", "", "", "", ""},
    {"byte_order_mark", "\xEF\xBB\xBFSIR 4 TDI(1); SIR 4 TDI(X);", "SIR 4 TDI(1) end IDLE", "",
     "1:24: TDI '(X)': 'X' is not a hex digit"},
    {"byte_order_mark_cut_short", "\xEF\xBBSIR 4 TDI(1);", "", "", "1:1: unexpected byte 0xEF"},
    {"byte_order_mark_only_start", "\xEF\xBB", "", "", "1:1: unexpected byte 0xEF"},
    {"byte_order_mark_later", "SIR 4 TDI(1);\xEF\xBB\xBF", "SIR 4 TDI(1) end IDLE", "", "1:14: unexpected byte 0xEF"},
    {"non_ascii_in_comments", "! caf\xC3\xA9\nSIR 4 TDI(1); // \xFF\xFE\n", "SIR 4 TDI(1) end IDLE", "", ""},
    {"only_comments", "! nothing\n// here\n", "", "", ""},
    {"unterminated_statement", "SIR 4 TDI(1);\nSDR 8 TDI(00)", "SIR 4 TDI(1) end IDLE", "",
     "2:1: statement not ended: ';' expected before the end of the file"},
    {"unterminated_parenthesis", "SDR 8 TDI(00\n", "", "",
     "1:10: '(' not closed: ')' expected before the end of the file"},
    {"semicolon_inside_parentheses", "SDR 8 TDI(00;", "", "",
     "1:13: ';' inside parentheses: the '(' at line 1, column 10 needs its ')' first"},
    {"nested_parentheses", "SDR 8 TDI((0));", "", "", "1:11: '(' inside parentheses: ')' expected first"},
    {"close_without_open", "SDR 8 TDI 00);", "", "", "1:13: ')' without '('"},
    {"nul_byte", "SIR 4\0 TDI(1);", "", "", "1:6: NUL byte in the text: an SVF file is text"},
    {"control_byte", "SIR 4 \x01TDI(1);", "", "", "1:7: unexpected byte 0x01"},
    {"stray_character", "SIR 4 # TDI(1);", "", "", "1:7: unexpected character '#'"},
    {"single_slash", "SIR 4 TDI(1); / x", "SIR 4 TDI(1) end IDLE", "",
     "1:15: a single '/': comments start with '//' or '!'"},
    {"empty_statement", "SIR 4 TDI(1);\n ;", "SIR 4 TDI(1) end IDLE", "", "2:2: ';' without a command"},
    {"unknown_command", "FOO 1;", "", "",
     "1:1: 'FOO' is not an SVF command: expected ENDDR, ENDIR, FREQUENCY, HDR, HIR, PIO, PIOMAP, RUNTEST, SDR, "
     "SIR, STATE, TDR, TIR or TRST"},
    {"paren_as_command", "(12);", "", "", "1:1: command expected, found '(12)'"},
    {"slashes_of_a_comment_apart", "SIR 4 TDI(1); / / note\nSIR 4 TDI(2);",
     "SIR 4 TDI(1) end IDLE\nSIR 4 TDI(2) end IDLE", "", ""},
    {"lone_cr_line_breaks_in_comments_and_values", "SIR 4 TDI(1);\r! c\rSDR 8 TDI(\r0\r\n0) TDO(X);",
     "SIR 4 TDI(1) end IDLE", "", "5:7: TDO '(X)': 'X' is not a hex digit"},
    {"long_value_over_lines", "SDR 72 TDI(FF\n\t00000000\r\n\t00000001) TDO(1000000000000000000);", "", "",
     "3:15: TDO '(1000000000000000000)' is larger than its length of 72 bits"},

    // ---- SDR / SIR: values, bit order, sticky rules ----
    {"tdo_and_mask", "SDR 32 TDI(ABCD1234) TDO(11112222) MASK(0000FFFF);",
     "SDR 32 TDI(ABCD1234) TDO(11112222) MASK(0000FFFF) end IDLE", "", ""},
    {"tdo_without_mask_is_all_cares", "SDR 8 TDI(00) TDO(A5);", "SDR 8 TDI(00) TDO(A5) MASK(FF) end IDLE", "", ""},
    {"parameters_in_any_order", "SDR 8 MASK(0F) SMASK(FF) TDO(05) TDI(81);",
     "SDR 8 TDI(81) TDO(05) MASK(0F) end IDLE", "", ""},
    {"tdi_kept_while_length_stays", "SDR 8 TDI(5A); SDR 8 TDO(00);",
     "SDR 8 TDI(5A) end IDLE\nSDR 8 TDI(5A) TDO(00) MASK(FF) end IDLE", "", ""},
    {"tdo_never_kept", "SDR 8 TDI(5A) TDO(11); SDR 8;", "SDR 8 TDI(5A) TDO(11) MASK(FF) end IDLE\nSDR 8 TDI(5A) end IDLE",
     "", ""},
    {"mask_kept_while_length_stays_even_without_tdo",
     "SDR 8 TDI(00) TDO(00) MASK(0F); SDR 8 TDI(01); SDR 8 TDO(03);",
     "SDR 8 TDI(00) TDO(00) MASK(0F) end IDLE\nSDR 8 TDI(01) end IDLE\nSDR 8 TDI(01) TDO(03) MASK(0F) end IDLE", "", ""},
    {"mask_reset_to_all_cares_on_new_length", "SDR 8 TDI(00) TDO(00) MASK(0F); SDR 12 TDI(000) TDO(001);",
     "SDR 8 TDI(00) TDO(00) MASK(0F) end IDLE\nSDR 12 TDI(000) TDO(001) MASK(FFF) end IDLE", "", ""},
    {"mask_back_to_old_length_is_all_cares",
     "SDR 8 TDI(00) TDO(00) MASK(0F); SDR 4 TDI(0); SDR 8 TDI(00) TDO(00);",
     "SDR 8 TDI(00) TDO(00) MASK(0F) end IDLE\nSDR 4 TDI(0) end IDLE\nSDR 8 TDI(00) TDO(00) MASK(FF) end IDLE", "", ""},
    {"sdr_and_sir_remembered_apart", "SIR 8 TDI(11) TDO(01) MASK(03); SDR 8 TDI(22); SIR 8 TDO(01); SDR 8;",
     "SIR 8 TDI(11) TDO(01) MASK(03) end IDLE\nSDR 8 TDI(22) end IDLE\nSIR 8 TDI(11) TDO(01) MASK(03) end IDLE\n"
     "SDR 8 TDI(22) end IDLE",
     "", ""},
    {"first_scan_without_tdi", "SDR 8 TDO(00);", "", "", "1:1: SDR 8 without TDI: TDI must be given on the first SDR"},
    {"new_length_without_tdi", "SIR 8 TDI(00);\nSIR 6 TDO(00);", "SIR 8 TDI(00) end IDLE", "",
     "2:1: SIR 6 without TDI: TDI must be given when the length changes (it was 8)"},
    {"odd_length_top_digit", "SIR 6 TDI(3F);", "SIR 6 TDI(3F) end IDLE", "", ""},
    {"value_larger_than_length", "SIR 6 TDI(40);", "", "", "1:10: TDI '(40)' is larger than its length of 6 bits"},
    {"mask_larger_than_length", "SIR 6 TDI(0) MASK(7F);", "", "", "1:18: MASK '(7F)' is larger than its length of 6 bits"},
    {"empty_value_is_zero", "SIR 6 TDI();", "SIR 6 TDI(00) end IDLE", "", ""},
    {"length_zero_scan", "SDR 0;", "", "", "1:5: SDR length 0: a scan shifts at least one bit"},
    {"length_not_a_number", "SDR x8 TDI(0);", "", "", "1:5: length expected (a decimal integer), found 'x8'"},
    {"length_missing", "SDR;", "", "", "1:4: length expected before ';'"},
    {"length_over_32_bits", "SDR 4294967296 TDI(0);", "", "",
     "1:5: length '4294967296' out of range: at most 4294967295"},
    {"length_over_the_limit", "SDR 16777217 TDI(0);", "", "", "1:5: length 16777217 too large: at most 16777216 bits"},
    {"parameter_twice", "SDR 8 TDI(0) TDI(1);", "", "", "1:14: TDI given twice"},
    {"parameter_unknown", "SDR 8 TDI(0) TMS(1);", "", "", "1:14: unexpected 'TMS': expected TDI, TDO, MASK, SMASK or ';'"},
    {"parameter_without_value", "SDR 8 TDI TDO(1);", "", "", "1:11: '(' expected after TDI"},
    {"parameter_at_end_without_value", "SDR 8 TDI;", "", "", "1:10: '(' expected after TDI"},
    {"hex_bad_digit", "SDR 8 TDI(0) TDO(0X);", "", "", "1:17: TDO '(0X)': 'X' is not a hex digit"},
    {"end_states_of_scans", "ENDDR DRPAUSE; ENDIR IRPAUSE; SDR 1 TDI(1); SIR 1 TDI(0); ENDIR reset; SIR 1 TDI(1);",
     "SDR 1 TDI(1) end DRPAUSE\nSIR 1 TDI(0) end IRPAUSE\nSIR 1 TDI(1) end RESET", "", ""},
    {"end_state_not_stable", "ENDDR DRSHIFT;", "", "",
     "1:7: 'DRSHIFT' is not a stable state: expected RESET, IDLE, DRPAUSE or IRPAUSE"},
    {"end_state_unknown", "ENDIR PAUSE;", "", "",
     "1:7: 'PAUSE' is not a TAP state: expected RESET, IDLE, DRPAUSE or IRPAUSE"},
    {"end_state_extra_word", "ENDIR IDLE IDLE;", "", "", "1:12: unexpected 'IDLE': expected ';'"},

    // ---- headers and trailers ----
    {"headers_and_trailers", "HIR 8 TDI(83); HDR 16 TDI(FFFF); TIR 16 TDI(0000); TDR 8 TDI(12) TDO(12) MASK(00);",
     "HIR 8 TDI(83)\nHDR 16 TDI(FFFF)\nTIR 16 TDI(0000)\nTDR 8 TDI(12) TDO(12) MASK(00)", "", ""},
    {"header_removed", "HDR 4 TDI(F); HDR 0;", "HDR 4 TDI(F)\nHDR 0", "", ""},
    {"header_kept_tdi", "HIR 4 TDI(A); HIR 4 TDO(0) MASK(3);", "HIR 4 TDI(A)\nHIR 4 TDI(A) TDO(0) MASK(3)", "", ""},
    {"header_new_length_without_tdi", "HDR 4 TDI(A); HDR 5;", "HDR 4 TDI(A)", "",
     "1:15: HDR 5 without TDI: TDI must be given when the length changes (it was 4)"},
    {"header_sticky_apart_from_scan", "SDR 4 TDI(1); HDR 4 TDI(2); SDR 4; HDR 4;",
     "SDR 4 TDI(1) end IDLE\nHDR 4 TDI(2)\nSDR 4 TDI(1) end IDLE\nHDR 4 TDI(2)", "", ""},

    // ---- RUNTEST ----
    {"runtest_count", "RUNTEST 100 TCK;", "CLOCKS 100 in IDLE end IDLE", "", ""},
    {"runtest_count_endstate_sticky", "RUNTEST 1000 TCK ENDSTATE DRPAUSE; RUNTEST 5 TCK;",
     "CLOCKS 1000 in IDLE end DRPAUSE\nCLOCKS 5 in IDLE end DRPAUSE", "", ""},
    {"runtest_count_and_time", "RUNTEST 1000000 TCK 1 SEC;", "CLOCKS 1000000 in IDLE end IDLE\nWAIT 1 in IDLE end IDLE",
     "", ""},
    {"runtest_time_only", "RUNTEST 10.0E-3 SEC;", "WAIT 0.01 in IDLE end IDLE", "", ""},
    {"runtest_run_state_becomes_end_state", "RUNTEST DRPAUSE 50E-3 SEC; RUNTEST 2 TCK;",
     "WAIT 0.05 in DRPAUSE end DRPAUSE\nCLOCKS 2 in DRPAUSE end DRPAUSE", "", ""},
    {"runtest_explicit_end_beats_run_state", "RUNTEST DRPAUSE 50E-3 SEC ENDSTATE IDLE; RUNTEST 1 SEC;",
     "WAIT 0.05 in DRPAUSE end IDLE\nWAIT 1 in DRPAUSE end IDLE", "", ""},
    {"runtest_run_state_without_end_keeps_nothing_else", "RUNTEST 4 TCK ENDSTATE IRPAUSE; RUNTEST IDLE 1E-2 SEC;",
     "CLOCKS 4 in IDLE end IRPAUSE\nWAIT 0.01 in IDLE end IDLE", "", ""},
    {"runtest_zero_count", "RUNTEST 0 TCK ENDSTATE DRPAUSE;", "CLOCKS 0 in IDLE end DRPAUSE", "", ""},
    {"runtest_in_reset", "RUNTEST RESET 3 TCK ENDSTATE IDLE;", "CLOCKS 3 in RESET end IDLE", "", ""},
    {"runtest_maximum_warned_once",
     "RUNTEST 10.0E-3 SEC MAXIMUM 50.0E-3 SEC ENDSTATE IDLE;\nRUNTEST 1 SEC MAXIMUM 2 SEC;",
     "WAIT 0.01 in IDLE end IDLE\nWAIT 1 in IDLE end IDLE",
     "1:1: MAXIMUM cannot be honoured: clocks and waits may take longer than the max time", ""},
    {"runtest_count_time_maximum", "RUNTEST 2000 TCK 1.0E-3 SEC MAXIMUM 1.5E-3 SEC;",
     "CLOCKS 2000 in IDLE end IDLE\nWAIT 0.001 in IDLE end IDLE",
     "1:1: MAXIMUM cannot be honoured: clocks and waits may take longer than the max time", ""},
    {"runtest_maximum_below_min", "RUNTEST 2 SEC MAXIMUM 1 SEC;", "", "", "1:1: MAXIMUM time below the min time"},
    {"runtest_clocks_beyond_maximum_at_frequency",
     "FREQUENCY 1E5 HZ;\nRUNTEST 300000 TCK 1 SEC MAXIMUM 2 SEC;", "FREQ 100000", "",
     "2:1: 300000 TCK at the frequency set take longer than MAXIMUM 2 SEC"},
    {"runtest_sck_with_time", "RUNTEST 20 SCK 1E-3 SEC;", "WAIT 0.001 in IDLE end IDLE",
     "1:1: SCK counts are not clocked (the boards have no system clock); the min time is waited instead", ""},
    {"runtest_sck_without_time", "RUNTEST 20 SCK;", "", "",
     "1:1: RUNTEST with SCK counts and no min time cannot be played: the boards have no system clock; give the "
     "time they take (t SEC) as well"},
    {"runtest_nothing", "RUNTEST IDLE;", "", "", "1:1: RUNTEST needs a run count (n TCK) or a min time (t SEC)"},
    {"runtest_number_without_unit", "RUNTEST 100;", "", "", "1:9: '100' needs a unit: expected TCK, SCK or SEC after it"},
    {"runtest_bad_unit", "RUNTEST 100 TCK 5 MS;", "", "",
     "1:17: unexpected '5': expected a min time (t SEC), ENDSTATE or ';'"},
    {"runtest_count_not_integer", "RUNTEST 1E3 TCK;", "", "",
     "1:9: run count expected (a decimal integer), found '1E3'"},
    {"runtest_bad_real_forms", "RUNTEST .5 SEC;", "", "", "1:9: min time expected (a real number: digits [. digits] [E [+|-] digits]), found '.5'"},
    {"runtest_real_forms", "RUNTEST 1 SEC; RUNTEST 1E0 SEC; RUNTEST 1.0E+0 SEC; RUNTEST 165E-6 SEC; RUNTEST 1.5e-3 SEC;",
     "WAIT 1 in IDLE end IDLE\nWAIT 1 in IDLE end IDLE\nWAIT 1 in IDLE end IDLE\nWAIT 0.000165 in IDLE end IDLE\n"
     "WAIT 0.0015 in IDLE end IDLE",
     "", ""},
    {"runtest_real_trailing_dot", "RUNTEST 1. SEC;", "", "",
     "1:9: min time expected (a real number: digits [. digits] [E [+|-] digits]), found '1.'"},
    {"runtest_time_huge", "RUNTEST 1E400 SEC;", "", "", "1:9: min time '1E400' out of range"},
    {"runtest_time_too_long", "RUNTEST 2E6 SEC;", "", "", "1:1: min time too long: at most 1000000 SEC"},
    {"runtest_run_state_unstable", "RUNTEST DRSHIFT 1 TCK;", "", "",
     "1:9: 'DRSHIFT' is not a stable state: expected RESET, IDLE, DRPAUSE or IRPAUSE"},
    {"runtest_maximum_without_sec", "RUNTEST 1 SEC MAXIMUM 2;", "", "", "1:24: SEC expected after the max time"},

    // ---- STATE ----
    {"state_stable", "STATE DRPAUSE; STATE IDLE; state reset;", "MOVE DRPAUSE\nMOVE IDLE\nMOVE RESET", "", ""},
    {"state_path", "STATE IDLE; STATE DRSELECT DRCAPTURE DREXIT1 DRPAUSE;",
     "MOVE IDLE\nMOVE DRPAUSE path DRSELECT DRCAPTURE DREXIT1 DRPAUSE", "", ""},
    {"state_path_from_pause", "STATE DRPAUSE;\nSTATE DREXIT2 DRUPDATE DRSELECT IRSELECT IRCAPTURE IREXIT1 IRPAUSE;",
     "MOVE DRPAUSE\nMOVE IRPAUSE path DREXIT2 DRUPDATE DRSELECT IRSELECT IRCAPTURE IREXIT1 IRPAUSE", "", ""},
    {"state_path_after_scan_end", "ENDIR IRPAUSE; SIR 2 TDI(0); STATE IREXIT2 IRUPDATE IDLE;",
     "SIR 2 TDI(0) end IRPAUSE\nMOVE IDLE path IREXIT2 IRUPDATE IDLE", "", ""},
    {"state_path_starts_at_start_reset", "STATE RESET IDLE;", "MOVE IDLE path RESET IDLE", "", ""},
    {"state_path_reset_from_afar", "STATE IDLE; STATE RESET IDLE;", "MOVE IDLE\nMOVE RESET\nMOVE IDLE path IDLE", "", ""},
    {"state_path_illegal_step", "STATE IDLE;\nSTATE DRSELECT DRSHIFT DRPAUSE;", "MOVE IDLE", "",
     "2:16: STATE path: DRSHIFT cannot follow DRSELECT: expected DRCAPTURE or IRSELECT"},
    {"state_path_first_step_from_current", "STATE IRPAUSE DRPAUSE;", "", "",
     "1:7: STATE path: IRPAUSE cannot follow RESET: expected IDLE or RESET"},
    {"state_path_must_end_stable", "STATE IDLE DRSELECT;", "", "",
     "1:12: 'DRSELECT' is not a stable state: expected RESET, IDLE, DRPAUSE or IRPAUSE"},
    {"state_empty", "STATE;", "", "", "1:6: state expected before ';'"},

    // ---- FREQUENCY ----
    {"frequency_forms", "FREQUENCY 1.0E6 HZ; FREQUENCY; frequency 90E3 hz;",
     "FREQ 1e+06\nFREQ 0\nFREQ 90000\nFREQ 0", "", ""},
    {"frequency_without_hz", "FREQUENCY 1E6;", "", "", "1:14: HZ expected after the frequency"},
    {"frequency_zero", "FREQUENCY 0 HZ;", "", "", "1:11: frequency must be above 0 HZ"},

    // ---- TRST, PIO, PIOMAP ----
    {"trst_off_z_absent", "TRST ABSENT;", "", "", ""},
    {"trst_off_z", "TRST OFF; TRST Z;", "", "", ""},
    {"trst_on", "TRST ON;\nTRST ON;", "MOVE RESET\nMOVE RESET",
     "1:1: TRST ON: the boards have no TRST line; the chain is reset through TMS instead", ""},
    {"trst_after_absent", "TRST ABSENT; TRST OFF;", "", "", "1:14: TRST after TRST ABSENT: no further TRST is allowed"},
    {"trst_absent_late", "STATE IDLE; TRST ABSENT;", "MOVE IDLE", "",
     "1:13: TRST ABSENT after SIR, SDR, STATE or RUNTEST: it must come before them"},
    {"trst_bad_mode", "TRST LOW;", "", "", "1:6: 'LOW' is not a TRST mode: expected ON, OFF, Z or ABSENT"},
    {"pio_refused", "PIO (HLUDXZ);", "", "", "1:1: PIO cannot be played: the boards have no parallel test pins"},
    {"piomap_refused", "PIOMAP (IN STROBE ! first\n IN ALE);", "", "",
     "1:1: PIOMAP cannot be played: the boards have no parallel test pins"},
};

class SvfReaderTable : public ::testing::TestWithParam<Case> {};

// Each row is read three times, by a new reader each time, and must give the same result. The
// first size is larger than any text in the table. Single bytes cut between CR and LF, between the
// slashes of a comment and inside the byte order mark, so the reader has to carry its state from
// one feed to the next. Threes cut words at varying places.
TEST_P(SvfReaderTable, OperationsWarningsAndErrors) {
  const Case& c = GetParam();
  // Whole, and a byte at a time: the streaming reader sees the same.
  for (size_t chunk : {size_t(1) << 20, size_t(1), size_t(3)}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    // The length of a C string ends at the first NUL, so for nul_byte it counts only the 5 bytes
    // of "SIR 4". The 9 added are the NUL, the blank and the seven characters of "TDI(1);", 14 in
    // total and without the literal's own terminator. A change to that row's text needs a new
    // number here.
    const std::string svf(c.svf, c.svf + std::char_traits<char>::length(c.svf) +
                                     (std::string(c.name) == "nul_byte" ? 9 : 0));
    const Outcome o = read(svf, chunk);
    EXPECT_EQ(o.ops, lines(c.ops)) << c.svf;
    // Compared as a whole, so a repeated warning fails as well: trst_on has two TRST ON
    // statements, two moves and one warning.
    EXPECT_EQ(o.warnings, lines(c.warnings)) << c.svf;
    // An empty expectation also proves success, because read() fills error on failure alone and
    // then with at least a position.
    EXPECT_EQ(o.error, c.error) << c.svf;
  }
}

// The row's name replaces googletest's running index, so a single row can be picked with a filter
// and a failure names its case.
INSTANTIATE_TEST_SUITE_P(Svf, SvfReaderTable, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(SvfReader, BitOrderRightmostHexDigitLowestBitShiftedFirst) {
  std::vector<TapOp> ops;
  SvfMessage err;
  ASSERT_TRUE(qbxtool::read_svf_text("SDR 12 TDI(A81) TDO(003) MASK(801);", &ops, nullptr, &err)) << err.text;
  // An assertion and not an expectation, because the lines below index ops[0].
  ASSERT_EQ(ops.size(), 1u);
  std::string shift;
  // Bit 0 is the first to be shifted, so the string is built in shift order. The last digit 1
  // comes out as 1000, then 8 as 0001, then A as 0101.
  for (uint32_t k = 0; k < ops[0].tdi.length; ++k) shift += ops[0].tdi.get(k) ? '1' : '0';
  EXPECT_EQ(shift, "100000010101");  // 0xA81 = 1010 1000 0001, read from the right
  EXPECT_TRUE(ops[0].tdo.get(0));
  EXPECT_TRUE(ops[0].tdo.get(1));
  EXPECT_FALSE(ops[0].tdo.get(2));
  // Mask 801 has just its two outermost bits set, bit 0 and bit 11, so reading from the wrong end
  // would not show here. The TDO 003 above does tell the ends apart.
  EXPECT_TRUE(ops[0].mask.get(0));
  EXPECT_FALSE(ops[0].mask.get(1));
  EXPECT_TRUE(ops[0].mask.get(11));
}

TEST(SvfReader, ExcerptShowsTheStatementFolded) {
  SvfMessage err;
  ASSERT_FALSE(qbxtool::read_svf_text("SIR 8 TDI(00);\nSDR   16\n   TDI (12 ! c\n 34)  TDO(Z);", nullptr, nullptr, &err));
  // Runs of blanks and line breaks become one blank and the comment disappears, while digits
  // inside parentheses are joined without a gap. The statement before it is not part of the
  // excerpt.
  EXPECT_EQ(err.excerpt, "SDR 16 TDI (1234) TDO(Z);");
  EXPECT_EQ(err.pos.line, 4u);
}

TEST(SvfReader, LongStatementExcerptShortened) {
  SvfMessage err;
  // 400 hex digits are exactly 1600 bits, so TDI and TDO are accepted and the error is left to the
  // MASK at the end.
  const std::string hex(400, '0');
  ASSERT_FALSE(qbxtool::read_svf_text("SDR 1600 TDI(" + hex + ") TDO(" + hex + ") MASK(X);", nullptr, nullptr, &err));
  // 69 characters of the statement and three dots make the 72.
  EXPECT_EQ(err.excerpt.size(), 72u);
  EXPECT_EQ(err.excerpt.substr(69), "...");
}

TEST(SvfReader, LimitsNamedAtTheirPosition) {
  SvfLimits small;
  small.max_statement_bytes = 64;
  small.max_words = 8;
  EXPECT_EQ(read("SIR 4 TDI(1);\nSDR 400 TDI(" + std::string(100, '0') + ");", 1, small).error,
            "2:1: statement too long: more than 64 bytes before its ';'");
  EXPECT_EQ(read("STATE IDLE IDLE IDLE IDLE IDLE IDLE IDLE IDLE IDLE;", 5, small).error,
            "1:42: statement too long: more than 8 words before its ';'");
  // From here on the default limits apply. A value in parentheses may be longer than the 256
  // characters allowed for a word: 301 digits get as far as the check against the length of 4
  // bits. Only the first 12 characters are compared, which leaves open how so long a value is
  // quoted.
  EXPECT_EQ(read("SIR 4 TDI(" + std::string(300, 'A') + "B);", 7).error.substr(0, 12), "1:10: TDI '(");
  EXPECT_EQ(read("STATE " + std::string(300, 'I') + ";", 7).error,
            "1:7: word too long: more than 256 characters");
  // The excerpt ends where the statement grew too long.
  SvfLimits tiny;
  tiny.max_statement_bytes = 4;
  SvfMessage err;
  for (const char* svf : {"SIR 4 TDI(1);", "SIR 42 TDI(1);"}) {
    // Called directly instead of through read(), whose Outcome has no excerpt.
    ASSERT_FALSE(qbxtool::read_svf_text(svf, nullptr, nullptr, &err, tiny));
    EXPECT_EQ(err.text, "statement too long: more than 4 bytes before its ';'");
    // Blanks do not count towards the limit. In the first text S, I, R and 4 are the four allowed
    // bytes and T is the fifth; in the second the fifth is the 2. The excerpt includes the byte
    // that went over.
    EXPECT_EQ(err.excerpt, std::string(svf) == "SIR 4 TDI(1);" ? "SIR 4 T" : "SIR 42");
  }
}

// A sink can refuse an operation. The reader then stops, takes the sink's text as its error and
// adds the position of the statement the operation came from.
TEST(SvfReader, SinkRefusalStopsAtTheStatement) {
  int seen = 0;
  SvfReader r(
      [&](const TapOp& op, const SvfMessage& where, std::string* error) {
        ++seen;
        if (op.kind == TapOp::Kind::Move) {
          EXPECT_EQ(where.pos.line, 2u);
          EXPECT_EQ(where.excerpt, "STATE IDLE;");
          *error = "no moves today";
          return false;
        }
        return true;
      },
      nullptr);
  // The two blanks before STATE put it at column 3, and the statement after it shows that nothing
  // more is read once the sink has refused, even within the same feed.
  const std::string svf = "SIR 4 TDI(1);\n  STATE IDLE; SIR 4 TDI(2);";
  EXPECT_FALSE(r.feed(svf.data(), svf.size()));
  // The SIR and the refused move; the last SIR does not reach the sink.
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(where(r.error()), "2:3: no moves today");
  // A refusal is final: finish() fails too, although the text itself is complete.
  EXPECT_FALSE(r.finish());
  // The refused statement is counted, the one after it is not.
  EXPECT_EQ(r.stats().statements, 2u);
}

}  // namespace
