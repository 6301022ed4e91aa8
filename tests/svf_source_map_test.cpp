// Compiled files that explain themselves in their SVF's terms: the source
// map qbxtool compile writes beside its output, read by qbxplay when a check
// fails on the simulated heron board (its two PLDs put in BYPASS, so TDO is
// TDI two clocks late); the loops policy against the "Compression flag not
// checked..." lines the real qbxplay prints; the cost of a slow clock
// against qbxtool estimate; the warning for a file that checks nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "format/source_map.h"
#include "support/pld_svf.h"
#include "support/qbx_files.h"
#include "support/run_tool.h"

namespace qbx {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::ToolRun;

void write_text(const fs::path& p, const std::string& text) {
  test::write_file(p, std::vector<uint8_t>(text.begin(), text.end()));
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

ToolRun play_on_heron(const fs::path& dir, const std::string& qbx) {
  return test::run_qbxplay({"-board", "heron", qbx}, dir, {{"QBXPLAY_PORTS", "sim"}});
}

// Random bits as SVF hex of n bits, and the same bits two places later (what
// the chain of two bypass registers returns), also as SVF hex.
struct BypassData {
  std::string tdi, tdo;
};
BypassData bypass_data(uint32_t n, uint32_t seed) {
  qbxfmt::Bits in = qbxfmt::Bits::zeros(n), out = qbxfmt::Bits::zeros(n);
  for (uint32_t k = 0; k < n; ++k) {
    seed = seed * 1103515245u + 12345u;
    in.set(k, (seed >> 16) & 1);
  }
  for (uint32_t k = 2; k < n; ++k) out.set(k, in.get(k - 2));
  return {qbxfmt::bits_to_svf_hex(in), qbxfmt::bits_to_svf_hex(out)};
}

// TDO with bit k turned over.
std::string flip(const std::string& hex, uint32_t n, uint32_t k) {
  qbxfmt::Bits b;
  EXPECT_TRUE(qbxfmt::bits_from_svf_hex(hex, n, &b));
  b.set(k, !b.get(k));
  return qbxfmt::bits_to_svf_hex(b);
}

constexpr const char* BYPASS_HEAD = "STATE RESET;\nSIR 16 TDI(FFFF);\n";  // lines 1 and 2

// ---- the map, failed on purpose ----

struct MapCase {
  const char* name;
  const char* loops;
  // Lines 3 on: the statements; fail_line is the one whose check fails.
  int rows;
  uint32_t row_bits;
  int fail_row;
  uint32_t fail_bit;
  const char* before;  // put before the rows
  const char* place;   // what the block says of the failing instruction
  const char* what;    // and of the statement
};

class SourceMapFailure : public ::testing::TestWithParam<MapCase> {};

TEST_P(SourceMapFailure, BlockNamesTheSvfLineAndItsUnmaskedTdo) {
  const MapCase& c = GetParam();
  TempDir d;
  std::string svf = BYPASS_HEAD;
  svf += c.before;
  const int first_row_line = 3 + static_cast<int>(count_of(c.before, "\n"));
  std::string fail_tdo, fail_mask;
  for (int r = 0; r < c.rows; ++r) {
    const BypassData b = bypass_data(c.row_bits, 77u + static_cast<uint32_t>(r));
    std::string tdo = b.tdo;
    // The first two bits are not compared: the mask clears them, and the
    // SVF's TDO holds ones there that the player's masked copy does not.
    qbxfmt::Bits mask = qbxfmt::Bits::ones(c.row_bits);
    mask.set(0, false);
    mask.set(1, false);
    tdo = flip(flip(tdo, c.row_bits, 0), c.row_bits, 1);
    if (r == c.fail_row) {
      tdo = flip(tdo, c.row_bits, c.fail_bit);
      fail_tdo = tdo;
      fail_mask = qbxfmt::bits_to_svf_hex(mask);
    }
    svf += "SDR " + std::to_string(c.row_bits) + " TDI(" + b.tdi + ") TDO(" + tdo + ") MASK(" +
           qbxfmt::bits_to_svf_hex(mask) + ");\n";
  }
  write_text(d.path / "f.svf", svf);
  ToolRun r = test::run_qbxtool({"compile", std::string("--loops=") + c.loops, "f.svf"}, d.path);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(fs::exists(d.path / "f.qbx.map"));

  const ToolRun with_map = play_on_heron(d.path, "f.qbx");
  EXPECT_EQ(with_map.status, 255) << with_map.out << with_map.err;
  const std::string line = std::to_string(first_row_line + c.fail_row);
  EXPECT_NE(with_map.err.find(c.place), std::string::npos) << with_map.err;
  EXPECT_NE(with_map.err.find("  compiled from f.svf:" + line + " (" + c.what + ")\n"), std::string::npos)
      << with_map.err;
  EXPECT_NE(with_map.err.find("at bit " + std::to_string(c.fail_bit)), std::string::npos) << with_map.err;
  if (c.row_bits <= 1024) {
    EXPECT_NE(with_map.err.find("  expected TDO  (" + fail_tdo + ") as the SVF file has it"), std::string::npos)
        << with_map.err;
    EXPECT_NE(with_map.err.find("  mask     MASK (" + fail_mask + ")\n"), std::string::npos) << with_map.err;
  }

  // Without the map, or with one of another image, the block is what it
  // always was; standard output never changes.
  fs::rename(d.path / "f.qbx.map", d.path / "kept.map");
  const ToolRun without = play_on_heron(d.path, "f.qbx");
  EXPECT_EQ(without.out, with_map.out);
  EXPECT_EQ(without.err.find("compiled from"), std::string::npos) << without.err;
  write_text(d.path / "other.svf", svf + "RUNTEST 5 TCK;\n");
  ASSERT_EQ(test::run_qbxtool({"compile", "-q", "other.svf", "-o", "other.qbx"}, d.path).status, 0);
  fs::copy_file(d.path / "other.qbx.map", d.path / "f.qbx.map");
  const ToolRun stale = play_on_heron(d.path, "f.qbx");
  EXPECT_EQ(stale.err, without.err);
}

const MapCase kMapCases[] = {
    // Rows of the same shape made into a loop: the iteration is that of the
    // failing row, counted from 1.
    {"loop", "always", 40, 64, 22, 40, "", "iteration 23 of its loop", "SDR"},
    // The same file without loops: the row is found by its offset alone.
    {"no_loops", "never", 40, 64, 22, 40, "", "(OP_SCAN_DR)", "SDR"},
    // A shift over 65535 bits in cascaded pieces: bits counted in the
    // statement.
    {"cascade", "auto", 2, 70000, 1, 68000, "", "(OP_SCAN_DR)", "SDR, bits 65528 to 69999 of it"},
    // After a run of clocks long enough to be looped: the offsets behind it
    // hold.
    {"after_repeat", "always", 3, 32, 2, 20, "RUNTEST 400000 TCK;\n", "iteration 3 of its loop", "SDR"},
};
INSTANTIATE_TEST_SUITE_P(Svf, SourceMapFailure, ::testing::ValuesIn(kMapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SourceMapDump, EachInstructionShowsItsSvfLineInEveryIteration) {
  TempDir d;
  std::string svf = BYPASS_HEAD;
  for (int r = 0; r < 5; ++r) {
    const BypassData b = bypass_data(24, 5u + static_cast<uint32_t>(r));
    svf += "SDR 24 TDI(" + b.tdi + ") TDO(" + b.tdo + ");\n";
  }
  write_text(d.path / "rows.svf", svf);
  ASSERT_EQ(test::run_qbxtool({"compile", "-q", "--loops=always", "rows.svf"}, d.path).status, 0);
  ToolRun r = test::run_qbxtool({"dump", "rows.qbx"}, d.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Source map: rows.qbx.map, compiled from rows.svf\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("OP_SCAN_IR 16 bits, send    <- SVF line 2 SIR\n"), std::string::npos) << r.out;
  std::vector<std::string> lines;
  const std::regex scan("OP_SCAN_DR 24 bits, compare    <- SVF line ([0-9]+) SDR\n");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), scan), end; it != end; ++it) lines.push_back((*it)[1]);
  EXPECT_EQ(lines, (std::vector<std::string>{"3", "4", "5", "6", "7"})) << r.out;
  EXPECT_NE(r.out.find("iterations"), std::string::npos) << "the rows are one loop";

  // Another image under the same name: its old map is not used.
  write_text(d.path / "rows.svf", svf + "RUNTEST 9 TCK;\n");
  ASSERT_EQ(test::run_qbxtool({"compile", "-q", "--no-map", "rows.svf"}, d.path).status, 0);
  r = test::run_qbxtool({"dump", "rows.qbx"}, d.path);
  EXPECT_EQ(r.out.find("SVF line"), std::string::npos) << r.out;
}

TEST(SourceMapFile, RoundTripsAndFindsTheIterationOrAny) {
  qbxfmt::SourceMap m;
  m.image_size = 123;
  m.image_crc = 0xBEEF;
  m.svf = "dir with space/a.svf";
  qbxfmt::SourceMapEntry any, it2;
  any.offset = 40;
  any.line = 7;
  any.keyword = "RUNTEST";
  it2.offset = 40;
  it2.iteration = 2;
  it2.line = 9;
  it2.keyword = "SDR";
  it2.has_check = true;
  it2.from = 65528;
  ASSERT_TRUE(qbxfmt::bits_from_svf_hex("1F", 5, &it2.tdo));
  ASSERT_TRUE(qbxfmt::bits_from_svf_hex("0E", 5, &it2.mask));
  m.entries = {any, it2};
  const std::string text = qbxfmt::write_source_map(m);
  EXPECT_EQ(text, "qbx source map 1\nimage 123 bytes, crc 0xBEEF\nsvf dir with space/a.svf\n40 - 7 RUNTEST\n"
                  "40 2 9 SDR 65528 5 1F 0E\n");

  TempDir d;
  const fs::path p = d.path / "x.qbx.map";
  write_text(p, text);
  std::FILE* f = std::fopen(p.c_str(), "rb");
  qbxfmt::SourceMap back;
  std::string error;
  ASSERT_TRUE(qbxfmt::read_source_map(f, &back, &error)) << error;
  std::fclose(f);
  EXPECT_EQ(qbxfmt::write_source_map(back), text);
  EXPECT_EQ(qbxfmt::source_map_find(back, 40, 2)->line, 9u);
  EXPECT_EQ(qbxfmt::source_map_find(back, 40, 3)->line, 7u);
  EXPECT_EQ(qbxfmt::source_map_find(back, 41, 0), nullptr);

  qbxfmt::SourceMapEntry e;
  std::string svf;
  EXPECT_TRUE(qbxfmt::source_map_lookup(p.string(), 123, 0xBEEF, 40, 2, &e, &svf));
  EXPECT_EQ(e.tdo, it2.tdo);
  EXPECT_EQ(svf, m.svf);
  EXPECT_FALSE(qbxfmt::source_map_lookup(p.string(), 123, 0xBEEE, 40, 2, &e, &svf)) << "another image";
  EXPECT_FALSE(qbxfmt::source_map_lookup(p.string(), 124, 0xBEEF, 40, 2, &e, &svf)) << "another image";

  for (const char* bad : {"qbx source map 2\n", "qbx source map 1\nimage 1 bytes\n",
                          "qbx source map 1\nimage 1 bytes, crc 0x0001\nsvf a\n1 0 3 SDR\n",
                          "qbx source map 1\nimage 1 bytes, crc 0x0001\nsvf a\n1 - 3 SDR 0 4 1\n"}) {
    write_text(p, bad);
    f = std::fopen(p.c_str(), "rb");
    EXPECT_FALSE(qbxfmt::read_source_map(f, &back, &error)) << bad;
    std::fclose(f);
  }
}

// ---- loops policy ----

struct Compiled {
  bool ok = false;
  uint64_t bytes = 0, lines = 0;
};

// Compiles with the policy and reads the summary: bytes written and the
// "Compression flag" lines it announces.
Compiled compile_with(const fs::path& dir, const std::string& svf, const std::string& loops, const std::string& out) {
  Compiled c;
  ToolRun r = test::run_qbxtool({"compile", "--loops=" + loops, svf, "-o", out}, dir);
  c.ok = r.status == 0;
  if (!c.ok) {
    EXPECT_NE(r.err.find("qbxplay loads at most 100000"), std::string::npos) << r.err;
    return c;
  }
  std::smatch m;
  EXPECT_TRUE(std::regex_search(r.err, m, std::regex("; ([0-9]+) bytes written"))) << r.err;
  if (!m.empty()) c.bytes = std::stoull(m[1]);
  if (std::regex_search(r.err, m, std::regex("prints \"Compression flag not checked...\" ([0-9]+) time"))) {
    c.lines = std::stoull(m[1]);
  } else {
    EXPECT_NE(r.err.find("no loops, so no \"Compression flag not checked...\" line"), std::string::npos) << r.err;
  }
  return c;
}

TEST(SvfLoopsPolicy, SummaryCountsTheCompressionLinesQbxplayPrints) {
  TempDir d;
  ASSERT_EQ(test::run_qbxtool({"decompile", test::example_path("heron_pld_b_v2"), "-o", "heron_update.svf"}, d.path)
                .status,
            0);
  write_text(d.path / "pld_b.svf", test::svf_update("heron", 1, "bus-logic-2.00", 0x00020000));
  write_text(d.path / "pld_a.svf", test::program_pld_a_svf());
  // Read back nine times: too large without loops.
  write_text(d.path / "read_back.svf", test::svf_read_back("heron", 9));
  for (const char* name : {"heron_update", "pld_b", "pld_a", "read_back"}) {
    Compiled by[3];
    const char* policies[3] = {"never", "auto", "always"};
    for (int p = 0; p < 3; ++p) {
      const std::string qbx = std::string(name) + "_" + policies[p] + ".qbx";
      by[p] = compile_with(d.path, std::string(name) + ".svf", policies[p], qbx);
      RecordProperty(std::string(name) + "_" + policies[p] + "_bytes", static_cast<int>(by[p].bytes));
      RecordProperty(std::string(name) + "_" + policies[p] + "_lines", static_cast<int>(by[p].lines));
      if (!by[p].ok) {
        EXPECT_EQ(p, 0) << qbx << ": only the file without loops may not fit";
        continue;
      }
      const ToolRun run = play_on_heron(d.path, qbx);
      // Each play starts from a fresh simulated board.
      EXPECT_EQ(run.status, 0) << qbx << "\n" << run.out;
      EXPECT_EQ(count_of(run.out, "Compression flag not checked...\n"), by[p].lines) << qbx;
    }
    EXPECT_EQ(by[0].lines, 0u) << name;
    if (by[0].ok) {
      EXPECT_LE(by[2].bytes, by[0].bytes) << name;
    }
    if (by[0].ok && by[0].bytes <= 90000) {
      EXPECT_EQ(by[1].bytes, by[0].bytes) << name << ": fits without loops";
      EXPECT_EQ(by[1].lines, 0u) << name;
    } else {
      EXPECT_LE(by[1].bytes, 90000u) << name << ": loops until it fits with room";
      EXPECT_LT(by[1].lines, by[2].lines) << name << ": only the loops it needs";
    }
  }
}

// ---- frequency ----

// "layout 1 (heron, osprey, falcon) 10.5 s and 0.8 s": the two times of
// each layout, in tenths of a second.
std::vector<std::pair<long, long>> cost_of(const std::string& err) {
  std::vector<std::pair<long, long>> v;
  const std::regex re("layout [1-4] \\([a-z, ]+\\) ([0-9]+)\\.([0-9]) s and ([0-9]+)\\.([0-9]) s");
  for (std::sregex_iterator it(err.begin(), err.end(), re), end; it != end; ++it) {
    v.push_back({std::stol((*it)[1]) * 10 + std::stol((*it)[2]), std::stol((*it)[3]) * 10 + std::stol((*it)[4])});
  }
  return v;
}

// The estimate of a board in tenths of a second.
long estimate_tenths(const fs::path& dir, const std::string& board, const std::string& qbx) {
  ToolRun r = test::run_qbxtool({"estimate", "-board", board, qbx}, dir);
  std::smatch m;
  if (!std::regex_search(r.out, m, std::regex("([0-9]+)\\.([0-9]{3}) ms\n"))) return -1;
  const double ms = std::stod(m[1].str() + "." + m[2].str());
  return std::lround(ms / 100.0);
}

TEST(SvfFrequency, WarningAtTheStatementStatesTheCostQbxtoolEstimates) {
  TempDir d;
  const std::string body = "SIR 16 TDI(FFFF);\nSDR 32 TDI(0) TDO(0);\nRUNTEST 20000 TCK;\n";
  write_text(d.path / "slow.svf", "STATE RESET;\n  FREQUENCY 1.00E+05 HZ;\n" + body);
  write_text(d.path / "fast.svf", "STATE RESET;\n" + body);
  ToolRun r = test::run_qbxtool({"compile", "slow.svf"}, d.path);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(test::run_qbxtool({"compile", "-q", "fast.svf"}, d.path).status, 0);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex("slow\\.svf:2:3: warning: the clock set here stays slow for the "
                                                     "rest of the run[^\n]*\n    FREQUENCY 1.00E\\+05 HZ;\n")))
      << r.err;
  const std::vector<std::pair<long, long>> cost = cost_of(m[0]);
  ASSERT_EQ(cost.size(), 4u) << m[0];
  // Each layout as its first board of the catalogue.
  const char* boards[4] = {"heron", "finch", "kestrel", "egret"};
  for (int layout = 0; layout < 4; ++layout) {
    EXPECT_EQ(cost[layout].first, estimate_tenths(d.path, boards[layout], "slow.qbx")) << boards[layout];
    EXPECT_EQ(cost[layout].second, estimate_tenths(d.path, boards[layout], "fast.qbx")) << boards[layout];
  }
  EXPECT_GT(cost[0].first, cost[0].second);
  EXPECT_EQ(r.err.find("(end of file)"), std::string::npos) << r.err;

  // A board that takes 100 kHz: the statement compiles to nothing.
  r = test::run_qbxtool({"compile", "--board-tck-max", "100kHz", "slow.svf", "-o", "capped.qbx"}, d.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  EXPECT_EQ(test::slurp(d.path / "capped.qbx"), test::slurp(d.path / "fast.qbx"));
  r = test::run_qbxtool({"compile", "--board-tck-max", "fast", "slow.svf"}, d.path);
  EXPECT_EQ(r.status, 2);
}

// ---- files that do nothing ----

TEST(SvfCompileNoOp, NothingCheckedWarnsAndNoStatementIsRefused) {
  TempDir d;
  const std::string warning = "f.svf: warning: checks nothing it reads: it passes on any board, even with no chain\n";
  struct {
    const char* svf;
    int status;
    bool warns;
  } cases[] = {
      {"", 1, false},
      {"! TDO checks left as comments\n// SDR 32 TDI(0) TDO(1);\n", 1, false},
      {"SIR 8 TDI(01);\nSDR 32 TDI(0);\n", 0, true},
      {"SIR 8 TDI(01);\nSDR 32 TDI(0) TDO(12345678) MASK(0);\n", 0, true},
      {"RUNTEST 10 TCK;\n", 0, true},
      {"SIR 8 TDI(01);\nSDR 32 TDI(0) TDO(12345678) MASK(10);\n", 0, false},
  };
  for (const auto& c : cases) {
    write_text(d.path / "f.svf", c.svf);
    fs::remove(d.path / "f.qbx");
    ToolRun r = test::run_qbxtool({"compile", "f.svf"}, d.path);
    EXPECT_EQ(r.status, c.status) << c.svf << r.err;
    EXPECT_EQ(r.err.find(warning) != std::string::npos, c.warns) << c.svf << r.err;
    EXPECT_EQ(fs::exists(d.path / "f.qbx"), c.status == 0) << c.svf;
    if (c.status != 0) {
      EXPECT_EQ(r.err, "f.svf: error: no SVF statement: a QBX file of it would do nothing and pass\n");
    }
  }
}

// ---- standard output ----

TEST(SvfCompileStdout, DashWritesTheImageThereAndNoMapUnlessNamed) {
  TempDir d;
  write_text(d.path / "p.svf", "SIR 8 TDI(01);\nSDR 32 TDI(0) TDO(1011054B);\n");
  ASSERT_EQ(test::run_qbxtool({"compile", "-q", "p.svf"}, d.path).status, 0);
  ToolRun r = test::run_qbxtool({"compile", "-q", "p.svf", "-o", "-"}, d.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, test::slurp(d.path / "p.qbx"));
  EXPECT_FALSE(fs::exists(d.path / "-"));
  EXPECT_FALSE(fs::exists(d.path / "-.map"));
  r = test::run_qbxtool({"compile", "-q", "p.svf", "-o", "-", "--map", "named.map"}, d.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::slurp(d.path / "named.map"), test::slurp(d.path / "p.qbx.map"));
  fs::remove(d.path / "p.qbx.map");
  EXPECT_EQ(test::run_qbxtool({"compile", "-q", "--no-map", "p.svf"}, d.path).status, 0);
  EXPECT_FALSE(fs::exists(d.path / "p.qbx.map"));
}

}  // namespace
}  // namespace qbx
