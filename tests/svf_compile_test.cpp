// qbxtool compile end to end: the command line, its messages and its output
// file; and SVF snippets compiled and played by the real qbxplay on the
// simulated heron board (QPL-110 nearest TDI, QPL-240 nearest TDO), checked
// on the wires: the scans the chain saw (TDI bits in shift order), its
// Test-Logic-Reset entries and the clocks spent in Run-Test/Idle, decoded
// from the board's VCD.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/wire_ops.h"

namespace qbx {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::ToolRun;
using test::WireOp;

void write_text(const fs::path& p, const std::string& text) {
  test::write_file(p, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

// ---- the command ----

TEST(SvfCompileCli, WritesInWithQbxAndSaysWhatItDid) {
  TempDir d;
  write_text(d.path / "prog.svf", "SIR 16 TDI(FFFF);\nSDR 2 TDI(0) TDO(0);\nRUNTEST 10 TCK;\n");
  ToolRun r = test::run_qbxtool({"compile", "prog.svf"}, d.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_match(r.err, std::regex("prog\\.svf: 3 statements, 2 scans \\(1 checking TDO\\), [0-9]+ bits "
                                                 "shifted; [0-9]+ bytes written to prog\\.qbx \\(.* the plain "
                                                 "form's [0-9]+ bytes\\); no loops, .*\n")))
      << r.err;
  EXPECT_EQ(files_in(d.path), (std::vector<std::string>{"prog.qbx", "prog.qbx.map", "prog.svf"}));
  EXPECT_GT(fs::file_size(d.path / "prog.qbx"), 10u);

  // -o elsewhere, --quiet: nothing on standard error at all.
  fs::create_directory(d.path / "out");
  r = test::run_qbxtool({"compile", "-q", "prog.svf", "-o", "out/x.bin"}, d.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(test::slurp(d.path / "out/x.bin"), test::slurp(d.path / "prog.qbx"));

  // A name without an extension gets .qbx added.
  write_text(d.path / "plain", "STATE RESET;");
  r = test::run_qbxtool({"compile", "--quiet", "plain"}, d.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(d.path / "plain.qbx"));
}

TEST(SvfCompileCli, PlainFormIsTheSizeTheSummaryGivesAndPlaysTheSame) {
  TempDir d;
  std::string svf = "STATE RESET;\nHIR 8 TDI(FF);\nHDR 1 TDI(0);\nSIR 8 TDI(14);\n";
  for (int row = 0; row < 40; ++row) {
    char count[8];
    std::snprintf(count, sizeof count, "%02X", row);
    svf += "SDR 176 TDI(" + std::string(42, '0') + count + ");\nRUNTEST 2E-3 SEC;\n";
  }
  svf += "SIR 8 TDI(01);\nSDR 32 TDI(0) TDO(1011054B);\n";
  write_text(d.path / "rows.svf", svf);
  ToolRun compact = test::run_qbxtool({"compile", "rows.svf"}, d.path);
  ASSERT_EQ(compact.status, 0) << compact.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(compact.err, m, std::regex("; ([0-9]+) bytes written .* plain form's ([0-9]+) bytes")))
      << compact.err;
  EXPECT_EQ(std::stoull(m[1]), fs::file_size(d.path / "rows.qbx"));
  ToolRun plain = test::run_qbxtool({"compile", "--plain", "rows.svf", "-o", "plain.qbx"}, d.path);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(std::to_string(fs::file_size(d.path / "plain.qbx")), m[2].str());
  EXPECT_LT(fs::file_size(d.path / "rows.qbx"), fs::file_size(d.path / "plain.qbx"));

  std::vector<std::vector<WireOp>> wires;
  for (const char* qbx : {"rows.qbx", "plain.qbx"}) {
    const fs::path vcd = d.path / (std::string(qbx) + ".vcd");
    ToolRun r = test::run_qbxplay({"-board", "heron", qbx}, d.path,
                                  {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_VCD", vcd.string()}});
    EXPECT_EQ(r.status, 0) << qbx << "\n" << r.out;
    wires.push_back(test::decode_vcd_file(vcd.string()));
  }
  EXPECT_EQ(test::describe(wires[0]), test::describe(wires[1]));
  EXPECT_EQ(test::scans_only(wires[0]).size(), 43u);
}

TEST(SvfCompileCli, ErrorNamesFileLineColumnAndStatementAndLeavesNoFile) {
  TempDir d;
  write_text(d.path / "bad.svf", "SIR 16 TDI(FFFF);\n\n  SDR 8 TDI(00)\n      TDO(1G);\n");
  write_text(d.path / "bad.qbx", "old");  // an earlier output stays as it was
  ToolRun r = test::run_qbxtool({"compile", "bad.svf"}, d.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bad.svf:4:10: error: TDO '(1G)': 'G' is not a hex digit\n    SDR 8 TDI(00) TDO(1G);\n");
  EXPECT_EQ(test::slurp(d.path / "bad.qbx"), "old");
  EXPECT_EQ(files_in(d.path), (std::vector<std::string>{"bad.qbx", "bad.svf"}));

  // Warnings carry positions too, and --quiet keeps errors only.
  write_text(d.path / "w.svf", "TRST ON;\nRUNTEST 1E-3 SEC MAXIMUM 1 SEC;\nPIO (HL);\n");
  r = test::run_qbxtool({"compile", "w.svf"}, d.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "w.svf:1:1: warning: TRST ON: the boards have no TRST line; the chain is reset through TMS instead\n"
            "    TRST ON;\n"
            "w.svf:2:1: warning: MAXIMUM cannot be honoured: clocks and waits may take longer than the max time\n"
            "    RUNTEST 1E-3 SEC MAXIMUM 1 SEC;\n"
            "w.svf:3:1: error: PIO cannot be played: the boards have no parallel test pins\n"
            "    PIO (HL);\n");
  r = test::run_qbxtool({"compile", "--quiet", "w.svf"}, d.path);
  EXPECT_EQ(r.err, "w.svf:3:1: error: PIO cannot be played: the boards have no parallel test pins\n    PIO (HL);\n");
  EXPECT_FALSE(fs::exists(d.path / "w.qbx"));
}

TEST(SvfCompileCli, RefusalsOfTheEmitterComeWithThePositionOfTheirStatement) {
  TempDir d;
  // Below 1 kHz QBX cannot set the clock; an IR shift beyond one QBX scan.
  const char* cases[][2] = {{"STATE IDLE;\nFREQUENCY 500 HZ;\n", "f.svf:2:1: error: "},
                            {"SIR 8 TDI(0);\n SIR 70000 TDI(0);\n", "f.svf:2:2: error: "},
                            // A header that checks TDO: QBX cannot check those bits.
                            {"HDR 8 TDI(0) TDO(5A) MASK(0F);\n", "f.svf:1:1: error: "}};
  for (auto& c : cases) {
    write_text(d.path / "f.svf", c[0]);
    ToolRun r = test::run_qbxtool({"compile", "f.svf"}, d.path);
    EXPECT_EQ(r.status, 1) << c[0];
    EXPECT_EQ(r.err.rfind(c[1], 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(d.path / "f.qbx"));
  }
}

TEST(SvfCompileCli, ProgramTooLargeForThePlayerIsRefusedWithItsSize) {
  TempDir d;
  // 126 KB of data no form compresses; the scan of line 8 three times as
  // long as the others.
  std::string svf;
  uint32_t x = 12345;
  for (int scan = 0; scan < 60; ++scan) {
    const int bits = scan == 7 ? 48000 : 16000;
    std::string hex(bits / 4, '0');
    for (char& c : hex) {
      x = x * 1103515245u + 12345u;
      c = "0123456789ABCDEF"[(x >> 16) & 15];
    }
    svf += "SDR " + std::to_string(bits) + " TDI(" + hex + ");\n";
  }
  write_text(d.path / "big.svf", svf);
  ToolRun r = test::run_qbxtool({"compile", "big.svf"}, d.path);
  EXPECT_EQ(r.status, 1);
  // Refused at the statement from which the program can no longer fit,
  // without reading the rest.
  EXPECT_TRUE(std::regex_match(r.err, std::regex("big\\.svf:[0-9]+:1: error: .*[0-9]{6} bytes.*100000\n"
                                                 "    SDR 16000 TDI\\(.*\n"
                                                 "    the statements that take the most bytes .*\n"
                                                 "    big\\.svf:8: SDR, 60[0-9]{2} bytes\n"
                                                 "(    big\\.svf:[0-9]+: SDR, 20[0-9]{2} bytes\n){4}")))
      << r.err;
  EXPECT_EQ(files_in(d.path), (std::vector<std::string>{"big.svf"}));
}

TEST(SvfCompileCli, BadUsageAndUnreadableInput) {
  TempDir d;
  write_text(d.path / "a.svf", "STATE RESET;");
  struct {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{"compile"}, 2, "qbxtool compile: no SVF file named\nTry 'qbxtool help compile'.\n"},
      {{"compile", "a.svf", "-o"}, 2, "qbxtool compile: -o needs a file name\nTry 'qbxtool help compile'.\n"},
      {{"compile", "a.svf", "b.svf"}, 2,
       "qbxtool compile: one SVF file at a time ('a.svf' and 'b.svf')\nTry 'qbxtool help compile'.\n"},
      {{"compile", "-x", "a.svf"}, 2, "qbxtool compile: unknown option '-x'\nTry 'qbxtool help compile'.\n"},
      {{"compile", "missing.svf"}, 1, "qbxtool compile: cannot open missing.svf: No such file or directory\n"},
      {{"compile", "."}, 1, "qbxtool compile: . is not a regular file\n"},
      {{"compile", "a.svf", "-o", "a.svf"}, 1, "qbxtool compile: the output a.svf is the input file\n"},
      {{"compile", "a.svf", "-o", "no/such/dir/a.qbx"}, 1,
       "qbxtool compile: cannot write no/such/dir/a.qbx: No such file or directory\n"},
      {{"compile", "a.svf", "--map", "a.svf"}, 1, "qbxtool compile: the output a.svf is the input file\n"},
      {{"compile", "a.svf", "--loops=seldom"}, 2,
       "qbxtool compile: --loops= takes never, auto or always, not 'seldom'\nTry 'qbxtool help compile'.\n"},
      {{"compile", "a.svf", "--map"}, 2, "qbxtool compile: --map needs a file name\nTry 'qbxtool help compile'.\n"},
      {{"compile", "a.svf", "--map", "m", "--no-map"}, 2,
       "qbxtool compile: --map and --no-map together\nTry 'qbxtool help compile'.\n"},
      {{"compile", "a.svf", "--board-tck-max", "1 GHz"}, 2,
       "qbxtool compile: --board-tck-max: '1 GHz' is no frequency (e.g. 400kHz)\nTry 'qbxtool help compile'.\n"},
  };
  for (auto& c : cases) {
    ToolRun r = test::run_qbxtool(c.args, d.path);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(files_in(d.path), (std::vector<std::string>{"a.svf"}));

  // A pipe nobody writes to is no file, and does not hold the command.
  ASSERT_EQ(mkfifo((d.path / "pipe.svf").c_str(), 0600), 0);
  ToolRun p = test::run_qbxtool({"compile", "pipe.svf"}, d.path);
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.err, "qbxtool compile: pipe.svf is not a regular file\n");
  EXPECT_FALSE(fs::exists(d.path / "pipe.qbx"));

  ToolRun h = test::run_qbxtool({"help", "compile"}, d.path);
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out.rfind("usage: qbxtool compile IN.svf [-o OUT.qbx|-] [--map FILE|--no-map]\n", 0), 0u) << h.out;
  EXPECT_EQ(test::run_qbxtool({"compile", "--help"}, d.path).out, h.out);
}

// ---- on the wires ----

struct Played {
  int compile_status = -1, play_status = -1;
  std::string compile_err, play_out;
  std::vector<WireOp> wire;
};

Played compile_and_play(const std::string& svf, const std::string& board = "heron") {
  TempDir d;
  Played p;
  write_text(d.path / "t.svf", svf);
  ToolRun c = test::run_qbxtool({"compile", "-q", "t.svf"}, d.path);
  p.compile_status = c.status;
  p.compile_err = c.err;
  if (c.status != 0) return p;
  ToolRun r = test::run_qbxplay({"-board", board, "t.qbx"}, d.path,
                                {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_VCD", (d.path / "t.vcd").string()}});
  p.play_status = r.status;
  p.play_out = r.out;
  p.wire = test::decode_vcd_file((d.path / "t.vcd").string());
  return p;
}

// One line per wire operation: "sir BITS", "sdr BITS" (TDI in shift order),
// "reset", "idle N".
std::string trace(const std::vector<WireOp>& ops) {
  std::string s;
  for (const WireOp& op : ops) {
    switch (op.kind) {
      case WireOp::Kind::Reset: s += "reset\n"; break;
      case WireOp::Kind::Idle: s += "idle " + std::to_string(op.clocks) + "\n"; break;
      case WireOp::Kind::Scan: s += std::string(op.ir ? "sir " : "sdr ") + op.tdi + "\n"; break;
    }
  }
  return s;
}

// Expected lines may say "idle >=N": at least N clocks.
bool trace_matches(const std::string& got, const std::string& want) {
  std::istringstream g(got), w(want);
  std::string gl, wl;
  for (;;) {
    const bool more_g = static_cast<bool>(std::getline(g, gl));
    const bool more_w = static_cast<bool>(std::getline(w, wl));
    if (!more_g || !more_w) return more_g == more_w;
    if (wl.rfind("idle >=", 0) == 0) {
      if (gl.rfind("idle ", 0) != 0 || std::stoull(gl.substr(5)) < std::stoull(wl.substr(7))) return false;
    } else if (gl != wl) {
      return false;
    }
  }
}

std::string ones(size_t n) { return std::string(n, '1'); }
std::string zeros(size_t n) { return std::string(n, '0'); }

struct WireCase {
  const char* name;
  std::string svf;
  std::string wire;  // expected trace; the player's closing reset included
  bool pass;         // qbxplay reports a pass
};

// heron after reset: both devices hold IDCODE, the 64-bit DR reads
// 0x1011054B1024054B (QPL-240's IDCODE in the low half: it sits nearest TDO).
const WireCase WIRE_CASES[] = {
    {"bit_order_rightmost_digit_first", "SIR 16 TDI(8001);", "sir 1" + zeros(14) + "1\nreset\n", true},
    {"bit_order_within_a_digit", "SIR 16 TDI(0006);", "sir 0110" + zeros(12) + "\nreset\n", true},
    {"tdi_kept_while_length_stays", "SIR 16 TDI(00F1); SIR 16;",
     "sir 10001111" + zeros(8) + "\nsir 10001111" + zeros(8) + "\nreset\n", true},
    {"headers_before_trailers_after", "HIR 8 TDI(FF); TIR 4 TDI(0); SIR 4 TDI(1);",
     "sir " + ones(8) + "1000" + zeros(4) + "\nreset\n", true},
    {"headers_removed", "HIR 8 TDI(FF); SIR 8 TDI(01); HIR 0; SIR 16 TDI(0001);",
     "sir " + ones(8) + "10000000\nsir 1" + zeros(15) + "\nreset\n", true},
    {"data_header_and_trailer", "HDR 3 TDI(5); TDR 2 TDI(1); SDR 4 TDI(A);", "sdr 101" "0101" "10\nreset\n", true},
    {"tdo_checked", "SDR 64 TDI(0) TDO(1011054B1024054B);", "sdr " + zeros(64) + "\nreset\n", true},
    {"tdo_mismatch_fails", "SDR 64 TDI(0) TDO(1011054B1024054C);", "sdr " + zeros(64) + "\nreset\n", false},
    {"mask_hides_a_bit", "SDR 64 TDI(0) TDO(1011054B1024054C) MASK(FFFFFFFFFFFFFFF8);",
     "sdr " + zeros(64) + "\nreset\n", true},
    {"mask_kept_for_the_same_length",
     "SDR 64 TDI(0) TDO(1011054B1024054C) MASK(FFFFFFFFFFFFFFF8);\nSDR 64 TDO(1011054B1024054D);",
     "sdr " + zeros(64) + "\nsdr " + zeros(64) + "\nreset\n", true},
    {"mask_all_cares_after_a_new_length",
     "SDR 64 TDI(0) TDO(1011054B1024054C) MASK(FFFFFFFFFFFFFFF8);\nSDR 32 TDI(0) TDO(1024054C);",
     "sdr " + zeros(64) + "\nsdr " + zeros(32) + "\nreset\n", false},
    {"tdo_not_kept", "SDR 64 TDI(0) TDO(1011054B1024054B); SDR 64 TDI(1);",
     "sdr " + zeros(64) + "\nsdr 1" + zeros(63) + "\nreset\n", true},
    {"runtest_clocks", "RUNTEST 100 TCK;", "idle >=100\nreset\n", true},
    {"runtest_clocks_beyond_one_count", "RUNTEST 70000 TCK;", "idle >=70000\nreset\n", true},
    {"runtest_clocks_in_drpause_then_idle", "RUNTEST DRPAUSE 10 TCK ENDSTATE IDLE; RUNTEST 5 TCK;",
     "sdr \nsdr \nreset\n", true},
    {"runtest_end_state_sticky", "RUNTEST 4 TCK ENDSTATE DRPAUSE; SIR 16 TDI(0); RUNTEST 3 TCK;",
     "idle >=4\nsdr \nsir " + zeros(16) + "\nidle >=3\nsdr \nreset\n", true},
    {"scans_ending_in_pause_stay_apart", "ENDDR DRPAUSE; SDR 8 TDI(01); SDR 8 TDI(02);",
     "sdr 10000000\nsdr 01000000\nreset\n", true},
    {"ir_scans_ending_in_pause_stay_apart", "ENDIR IRPAUSE; SIR 16 TDI(0001); SIR 16 TDI(0002);",
     "sir 1" + zeros(15) + "\nsir 01" + zeros(14) + "\nreset\n", true},
    {"end_state_reset", "ENDIR RESET; SIR 16 TDI(FFFF); ENDIR IDLE; SIR 16 TDI(0000);",
     "sir " + ones(16) + "\nreset\nsir " + zeros(16) + "\nreset\n", true},
    {"end_state_irpause_after_dr_scan", "ENDDR IRPAUSE; SDR 4 TDI(F); SDR 4 TDI(0);",
     "sdr 1111\nsir \nsdr 0000\nsir \nreset\n", true},
    {"state_moves", "STATE IDLE; STATE DRPAUSE; STATE IRPAUSE; STATE RESET; STATE IDLE;",
     "sdr \nsir \nreset\nreset\n", true},
    {"state_path_of_vendor_files",
     "ENDIR IRPAUSE; SIR 16 TDI(FFFF);\nSTATE IREXIT2 IRUPDATE DRSELECT DRCAPTURE DREXIT1 DRUPDATE IDLE;\nRUNTEST 2 TCK;",
     "sir " + ones(16) + "\nsdr \nidle >=2\nreset\n", true},
    {"state_path_to_irpause", "STATE DRPAUSE;\nSTATE DREXIT2 DRUPDATE DRSELECT IRSELECT IRCAPTURE IREXIT1 IRPAUSE;",
     "sdr \nsir \nreset\n", true},
    {"runtest_run_state_reset_is_sticky", "STATE IDLE; RUNTEST RESET 10 TCK ENDSTATE IDLE; RUNTEST 3 TCK;",
     "reset\nreset\nreset\n", true},
    {"runtest_in_irpause_then_idle", "RUNTEST IRPAUSE 10 TCK; RUNTEST 3 TCK ENDSTATE IDLE; RUNTEST IDLE 7 TCK;",
     "sir \nidle >=7\nreset\n", true},
    {"trst_on_resets_off_does_nothing", "RUNTEST 5 TCK; TRST ON; TRST OFF; RUNTEST 6 TCK;",
     "idle >=5\nreset\nidle >=6\nreset\n", true},
};

class SvfOnTheWires : public ::testing::TestWithParam<WireCase> {};

TEST_P(SvfOnTheWires, ChainSeesWhatTheSvfSays) {
  const WireCase& c = GetParam();
  const Played p = compile_and_play(c.svf);
  ASSERT_EQ(p.compile_status, 0) << p.compile_err;
  EXPECT_EQ(p.play_status == 0 && p.play_out.find("| PASS! |") != std::string::npos, c.pass) << p.play_out;
  const std::string got = trace(p.wire);
  EXPECT_TRUE(trace_matches(got, c.wire)) << c.svf << "\nwire:\n" << got << "want:\n" << c.wire;
}

INSTANTIATE_TEST_SUITE_P(Svf, SvfOnTheWires, ::testing::ValuesIn(WIRE_CASES),
                         [](const ::testing::TestParamInfo<WireCase>& i) { return std::string(i.param.name); });

TEST(SvfOnTheWiresTimed, RuntestSpendsAtLeastItsClocksAndTimeInTheRunState) {
  // The simulated board's clock is virtual (1 us per port access plus the
  // waits), so a long wait costs nothing here.
  struct {
    const char* svf;
    uint64_t clocks, us;
  } cases[] = {
      {"RUNTEST 10 TCK 25E-3 SEC;\nSTATE DRPAUSE;\n", 10, 25000},
      {"RUNTEST 1.5E-3 SEC;\nRUNTEST 1 TCK;\nSTATE DRPAUSE;\n", 1, 1500},
      {"RUNTEST 100 SEC;\nRUNTEST 1 TCK;\nSTATE DRPAUSE;\n", 1, 100000000},  // more than one wait holds
      {"RUNTEST 3 TCK 165E-6 SEC;\nSTATE DRPAUSE;\n", 3, 165},
      {"FREQUENCY 10E3 HZ;\nRUNTEST 100 TCK;\nSTATE DRPAUSE;\n", 100, 10000},  // 100 clocks at 10 kHz
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.svf);
    const Played p = compile_and_play(c.svf);
    ASSERT_EQ(p.compile_status, 0) << p.compile_err;
    EXPECT_EQ(p.play_status, 0);
    std::vector<WireOp> idles;
    for (const WireOp& op : p.wire)
      if (op.kind == WireOp::Kind::Idle) idles.push_back(op);
    ASSERT_EQ(idles.size(), 1u) << trace(p.wire);
    EXPECT_GE(idles[0].clocks, c.clocks);
    EXPECT_GE(idles[0].end_us - idles[0].start_us, c.us);
  }
}

TEST(SvfOnTheWiresLong, ScanOf200000BitsIsOneUnbrokenShift) {
  // A pattern that tells every chunk from the next: digit i is i % 16, so
  // shift-order bits repeat every 64 but each 65535-bit chunk starts
  // elsewhere in the pattern.
  std::string hex(50000, '0');
  for (size_t i = 0; i < hex.size(); ++i) hex[i] = "0123456789ABCDEF"[(hex.size() - 1 - i) % 16];
  std::string want;
  for (size_t d = 0; d < hex.size(); ++d) {
    const unsigned v = d % 16;
    for (int b = 0; b < 4; ++b) want += (v >> b) & 1 ? '1' : '0';
  }
  const Played p = compile_and_play("SIR 16 TDI(FFFF);\nSDR 200000 TDI(" + hex + ") TDO(0) MASK(0);\n");
  ASSERT_EQ(p.compile_status, 0) << p.compile_err;
  EXPECT_EQ(p.play_status, 0) << p.play_out;
  const std::vector<WireOp> scans = test::scans_only(p.wire);
  ASSERT_EQ(scans.size(), 2u) << trace(p.wire).substr(0, 400);
  EXPECT_EQ(scans[1].tdi.size(), 200000u);
  EXPECT_TRUE(scans[1].tdi == want) << "first difference at bit "
                                    << std::mismatch(want.begin(), want.end(), scans[1].tdi.begin()).first - want.begin();
  // Both devices in BYPASS: what comes out is what went in, two bits late.
  EXPECT_EQ(scans[1].tdo.substr(2), want.substr(0, 199998));
}

TEST(SvfOnTheWiresLong, LongCheckedScanComparesEveryChunk) {
  // 131072 ones through two bypass bits: TDO is 00 then ones. A wrong bit
  // in any chunk must fail the play.
  std::string tdo((131072 + 3) / 4, 'F');
  tdo.back() = 'C';
  const std::string ok_svf = "SIR 16 TDI(FFFF);\nSDR 131072 TDI(" + std::string(32768, 'F') + ") TDO(" + tdo + ");\n";
  const Played ok = compile_and_play(ok_svf);
  ASSERT_EQ(ok.compile_status, 0) << ok.compile_err;
  EXPECT_EQ(ok.play_status, 0) << ok.play_out;
  // A wrong bit in the last chunk (bit 131071) and one in the middle.
  for (auto [at, digit] : {std::pair<size_t, char>{0, '7'}, {100, 'E'}}) {
    std::string bad_tdo = tdo;
    bad_tdo[at] = digit;
    const Played bad =
        compile_and_play("SIR 16 TDI(FFFF);\nSDR 131072 TDI(" + std::string(32768, 'F') + ") TDO(" + bad_tdo + ");\n");
    ASSERT_EQ(bad.compile_status, 0) << bad.compile_err;
    EXPECT_NE(bad.play_status, 0) << "digit " << at << "\n" << bad.play_out;
  }
}

}  // namespace
}  // namespace qbx

#include "support/svf_shapes.h"

namespace qbx {
namespace {

// The statements of a decompiled file, without the comments that say
// where loops were.
std::string statements(const std::string& text) {
  std::string s, line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (line.rfind("!", 0) != 0) s += line + "\n";
  }
  return s;
}

// Compiles svf in d with the options (c.qbx) and with --plain (p.qbx); both
// decompiled must give the same SVF, scan by scan, check by check.
void compiled_plays_as_plain(const TempDir& d, const std::string& svf, const std::vector<std::string>& options) {
  write_text(d.path / "s.svf", svf);
  std::vector<std::string> compile = {"compile", "-q", "s.svf", "-o", "c.qbx"};
  compile.insert(compile.end(), options.begin(), options.end());
  ASSERT_EQ(test::run_qbxtool(compile, d.path).status, 0);
  ASSERT_EQ(test::run_qbxtool({"compile", "-q", "--plain", "s.svf", "-o", "p.qbx"}, d.path).status, 0);
  ToolRun c = test::run_qbxtool({"decompile", "c.qbx", "-o", "c.svf"}, d.path);
  ToolRun p = test::run_qbxtool({"decompile", "p.qbx", "-o", "p.svf"}, d.path);
  ASSERT_EQ(c.status, 0) << c.err;
  ASSERT_EQ(p.status, 0) << p.err;
  const std::string cs = statements(test::slurp(d.path / "c.svf"));
  const std::string ps = statements(test::slurp(d.path / "p.svf"));
  EXPECT_TRUE(cs == ps) << "differ from byte "
                        << std::mismatch(cs.begin(), cs.end(), ps.begin(), ps.end()).first - cs.begin();
  EXPECT_NE(cs.find("TDO"), std::string::npos);
}

// Programming files in vendor shapes: the compact file (loops over rows,
// checks reused or escaped, TDI left out where the player holds it, fields
// in their forms, compressed or not) and the --plain one play the same on
// the player, with loops and without.
TEST(SvfCompileShapes, CompactAndPlainPlayTheSame) {
  const std::pair<const char*, std::string> shapes[] = {
      {"max7000s", shapes::max7000s(40, false)}, {"max7000s_masked", shapes::max7000s(40, true)},
      {"maxii", shapes::maxii(6, false)},        {"maxii_masked", shapes::maxii(6, true)},
      {"xc2c256", shapes::xc2c(12)},
  };
  for (const auto& [name, svf] : shapes) {
    for (const char* loops : {"--loops=always", "--loops=never"}) {
      SCOPED_TRACE(std::string(name) + " " + loops);
      TempDir d;
      compiled_plays_as_plain(d, svf, {loops});
      const uintmax_t plain = fs::file_size(d.path / "p.qbx");
      EXPECT_LT(fs::file_size(d.path / "c.qbx") * (loops == std::string("--loops=always") ? 2 : 1), plain);
    }
  }
}

// Short scans make an uncompressed program (no type byte per field); in a
// loop body of one, a field byte 0x55 would be taken for the escape, so
// data holding it comes from after the loop.
TEST(SvfCompileShapes, UncompressedLoopsCarryEscapeBytesOutside) {
  std::string svf = "ENDIR IDLE;\nENDDR IDLE;\n";
  for (int k = 0; k < 24; ++k) {
    char word[8];
    std::snprintf(word, sizeof word, "%04X", (k * 0x1F3D) & 0xFFFF);
    svf += std::string("SIR 8 TDI(AA);\nSDR 16 TDI(") + word + ");\nRUNTEST 100 TCK;\nSDR 16 TDI(AAAA) TDO(" +
           word + ") MASK(FFAA);\n";
  }
  TempDir d;
  compiled_plays_as_plain(d, svf, {"--loops=always"});
  const std::string listing = test::run_qbxtool({"dump", "c.qbx"}, d.path).out;
  EXPECT_NE(listing.find("Compression byte at 11: 0xF2"), std::string::npos) << listing.substr(0, 400);
  EXPECT_NE(listing.find("OP_LOOP "), std::string::npos);
}

// A statement-dense file of more instructions than the emitter keeps in
// memory at once (the rest wait in its temporary file), its loops running
// across that boundary: decompiled, the image gives back every scan of the
// file in order.
TEST(SvfCompileShapes, LongDenseFileKeepsEveryScanInOrder) {
  const std::string svf = shapes::dense(1300u << 10);
  TempDir d;
  write_text(d.path / "s.svf", svf);
  ToolRun c = test::run_qbxtool({"compile", "-q", "--loops=always", "s.svf", "-o", "c.qbx"}, d.path);
  ASSERT_EQ(c.status, 0) << c.err;
  ToolRun dec = test::run_qbxtool({"decompile", "c.qbx", "-o", "c.svf"}, d.path);
  ASSERT_EQ(dec.status, 0) << dec.err;
  auto scans = [](const std::string& text) {
    std::string s, line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
      if (line.rfind("SIR ", 0) != 0 && line.rfind("SDR ", 0) != 0) continue;
      const size_t gap = line.find("TDI (");
      if (gap != std::string::npos) line.erase(gap + 3, 1);
      s += line + "\n";
    }
    return s;
  };
  const std::string want = scans(svf), got = scans(test::slurp(d.path / "c.svf"));
  EXPECT_GT(std::count(want.begin(), want.end(), '\n'), 35000);  // each with its clocks: 70,000 instructions
  EXPECT_TRUE(got == want) << "differ from byte "
                           << std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
}

}  // namespace
}  // namespace qbx
