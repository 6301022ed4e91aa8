// Round trips between qbxtool decompile and qbxtool compile:
//   QBX -> decompile -> compile -> QBX' : qbxplay playing QBX' gives the
//   simulated chain the same wire-level operations as playing QBX;
//   SVF (within what QBX says) -> compile -> decompile : the same SVF
//   statements come back.
// On the examples, the built-in images and random programs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/qbx_files.h"
#include "support/random_program.h"
#include "support/run_tool.h"
#include "support/wire_ops.h"

namespace {

using qbx::test::run_qbxplay;
using qbx::test::run_qbxtool;
using qbx::test::slurp;
using qbx::test::TempDir;

using Source = qbx::test::QbxFile;

std::vector<Source> sources(const std::filesystem::path& dir) {
  std::vector<Source> s = qbx::test::shipped_qbx_files();
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    const std::string name = "random" + std::to_string(seed) + ".qbx";
    qbx::test::RandomProgram gen(seed);
    qbx::test::write_file(dir / name, gen.image());
    s.push_back({name, "heron"});
  }
  return s;
}

std::string from_first_scan(const std::vector<qbx::test::WireOp>& ops) {
  size_t i = 0;
  while (i < ops.size() && ops[i].kind != qbx::test::WireOp::Kind::Scan) ++i;
  return qbx::test::describe(std::vector<qbx::test::WireOp>(ops.begin() + static_cast<std::ptrdiff_t>(i), ops.end()));
}

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto probe = run_qbxtool({"compile", "none.svf"}, dir.path);
    if (probe.status == 2 && probe.err.find("not built yet") != std::string::npos) {
      GTEST_SKIP() << "qbxtool compile is not built yet";
    }
  }
  std::vector<qbx::test::WireOp> wires(const std::string& qbx, const char* board) {
    const auto r = run_qbxplay({"-board", board, qbx}, dir.path,
                               {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_VCD", "w.vcd"}});
    EXPECT_EQ(r.status, 0) << qbx << "\n" << r.out;
    return qbx::test::decode_vcd_file((dir.path / "w.vcd").string());
  }
  TempDir dir;
};

TEST_F(RoundTrip, DecompiledThenCompiledPlaysTheSameOnTheWires) {
  for (const Source& s : sources(dir.path)) {
    SCOPED_TRACE(s.path);
    const auto dec = run_qbxtool({"decompile", s.path, "-o", "rt.svf"}, dir.path);
    ASSERT_EQ(dec.status, 0) << dec.err;
    const auto comp = run_qbxtool({"compile", "rt.svf", "-o", "rt.qbx"}, dir.path);
    ASSERT_EQ(comp.status, 0) << comp.err;
    // From the first scan on: before it the chain of a layout-4 board sees
    // no reset at the start of a play (its TMS port is not written for the
    // first TMS-high clocks), so the decompiled file's own first reset
    // shows there and the player's does not.
    const std::string before = from_first_scan(wires(s.path, s.board));
    const std::string after = from_first_scan(wires("rt.qbx", s.board));
    ASSERT_EQ(after, before);
  }
}

// The statements of an SVF file, without its comments. Consecutive RUNTEST
// statements in one state are summed into one (clocks and time): their order
// there is not seen by the chain, and the compiler may order them its way.
// With player_wait, the last 1 ms, the wait after qbxplay's own closing
// reset, is taken off: the SVF compiled from a decompiled file has that
// wait in its program too, before the player's own.
std::vector<std::string> statements(const std::string& svf, bool player_wait) {
  std::vector<std::string> s;
  std::istringstream in(svf);
  std::string line;
  std::string run_state;
  uint64_t clocks = 0;
  double seconds = 0;
  auto flush = [&] {
    if (run_state.empty()) return;
    s.push_back("RUNTEST " + run_state + " " + std::to_string(clocks) + " TCK " + std::to_string(seconds) + " SEC");
    run_state.clear();
    clocks = 0;
    seconds = 0;
  };
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '!') continue;
    std::istringstream words(line);
    std::string kw, state, amount, unit;
    words >> kw >> state >> amount >> unit;
    if (kw == "RUNTEST") {
      if (state != run_state) flush();
      run_state = state;
      if (unit == "TCK") clocks += std::stoull(amount);
      else seconds += std::stod(amount);
      continue;
    }
    flush();
    s.push_back(line);
  }
  if (player_wait && run_state == "RESET" && clocks == 0 && seconds >= 0.001) {
    seconds -= 0.001;
    if (seconds < 1e-9) run_state.clear();
  }
  flush();
  return s;
}

TEST_F(RoundTrip, SvfWithinQbxCompiledThenDecompiledGivesTheSameStatements) {
  for (const Source& s : sources(dir.path)) {
    SCOPED_TRACE(s.path);
    ASSERT_EQ(run_qbxtool({"decompile", s.path, "-o", "a.svf"}, dir.path).status, 0);
    const auto comp = run_qbxtool({"compile", "a.svf", "-o", "a.qbx"}, dir.path);
    ASSERT_EQ(comp.status, 0) << comp.err;
    const auto dec = run_qbxtool({"decompile", "a.qbx", "-o", "b.svf"}, dir.path);
    ASSERT_EQ(dec.status, 0) << dec.err;
    const std::vector<std::string> a = statements(slurp(dir.path / "a.svf"), false);
    const std::vector<std::string> b = statements(slurp(dir.path / "b.svf"), true);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(b, a);
  }
}

}  // namespace
