// The simulator's waveform, read back with a small VCD reader: the four
// lines, a microsecond axis that counts port accesses and waits, and the
// TCK edges of a run of the real executable.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board/catalogue.h"
#include "sim/sim_backend.h"
#include "sim_jtag_helper.h"
#include "support/run_tool.h"

namespace qbx {
namespace {

struct Change {
  uint64_t time;
  int value;
};

struct Waveform {
  std::string timescale;
  std::map<std::string, std::vector<Change>> signals;  // by name
  bool times_increase = true;

  std::vector<uint64_t> rising(const std::string& name) const {
    std::vector<uint64_t> t;
    int last = -1;
    for (const Change& c : signals.at(name)) {
      if (last == 0 && c.value == 1) t.push_back(c.time);
      last = c.value;
    }
    return t;
  }
};

// Reads the subset of VCD the simulator writes: $timescale, 1-bit $vars,
// #time stamps, scalar changes, $dumpvars.
Waveform read_vcd(const std::string& text) {
  Waveform w;
  std::map<std::string, std::string> names;  // id -> name
  std::istringstream in(text);
  std::string tok;
  uint64_t now = 0;
  bool have_time = false, in_defs = true;
  while (in >> tok) {
    if (tok == "$timescale") {
      in >> w.timescale;
    } else if (tok == "$var") {
      std::string type, size, id, name;
      in >> type >> size >> id >> name;
      names[id] = name;
      w.signals[name];
    } else if (tok == "$enddefinitions") {
      in_defs = false;
    } else if (tok[0] == '#' && !in_defs) {
      uint64_t t = std::stoull(tok.substr(1));
      if (have_time && t <= now) w.times_increase = false;
      now = t;
      have_time = true;
    } else if ((tok[0] == '0' || tok[0] == '1') && !in_defs && names.count(tok.substr(1))) {
      w.signals[names[tok.substr(1)]].push_back({now, tok[0] - '0'});
    }
  }
  return w;
}

TEST(SimVcd, RecordsTheLinesOnAMicrosecondAxis) {
  test::TempDir dir;
  std::string path = (dir.path / "run.vcd").string();
  {
    sim::SimBackend sim(sim::SimOptions{"heron", "", path, stderr});
    ASSERT_TRUE(sim.board_chosen(0x18, false));
    Context ctx;
    Platform platform{&sim};
    ctx.platform = &platform;
    ctx.board.board_code = 0x18;
    board_bring_up(ctx);  // 4 accesses
    test::PinDriver pins{ctx};
    pins.clock(true);   // 5 accesses each on layout 1
    pins.clock(false);
    ctx.platform->delay_ms(3);
    pins.clock(true, true);
    sim.finish();
  }
  Waveform w = read_vcd(test::slurp(path));
  EXPECT_EQ(w.timescale, "1us");
  for (const char* name : {"TCK", "TMS", "TDI", "TDO"}) ASSERT_TRUE(w.signals.count(name)) << name;
  EXPECT_TRUE(w.times_increase);
  // Rising edges at the 4th access of each clock: bring-up took 0..3.
  EXPECT_EQ(w.rising("TCK"), (std::vector<uint64_t>{4 + 3, 4 + 5 + 3, 4 + 10 + 3000 + 3}));
  EXPECT_EQ(w.rising("TDI"), (std::vector<uint64_t>{4 + 10 + 3000 + 1}));
}

TEST(SimVcd, RunOfTheExecutableShowsTckEdgesAndKeepsStdoutClean) {
  test::TempDir dir;
  auto with_vcd = test::run_qbxplay({"-board", "egret", "id"}, dir.path,
                                    {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_VCD", "run.vcd"}});
  auto plain = test::run_qbxplay({"-board", "egret", "id"}, dir.path, {{"QBXPLAY_PORTS", "sim"}});
  EXPECT_EQ(with_vcd.out, plain.out);
  EXPECT_EQ(with_vcd.out.find("Simulated board"), std::string::npos);
  EXPECT_NE(with_vcd.err.find("Simulated board egret: about "), std::string::npos) << with_vcd.err;
  Waveform w = read_vcd(test::slurp(dir.path / "run.vcd"));
  EXPECT_TRUE(w.times_increase);
  std::vector<uint64_t> edges = w.rising("TCK");
  // At least the reset at the start and the end of the play.
  EXPECT_GE(edges.size(), 12u);
  for (size_t i = 1; i < edges.size(); ++i) EXPECT_GT(edges[i], edges[i - 1]);
}

}  // namespace
}  // namespace qbx
