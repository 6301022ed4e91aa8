// dump, decompile and estimate on the files that cost them most: a short
// loop of a million state moves, 24 kB of DR scans reusing 65535 bits
// (ending in Idle, so each is a scan of its own), and a loop body of 65532
// one-byte instructions (cut short by the step limit). Each run plays the
// file with the player itself, as the commands do; the output goes to a
// sink that only counts it. Counters: out_MB (text made), accesses (port
// accesses counted by the play), maxrss_MB (the process's peak so far: run
// one benchmark per process, with --benchmark_filter, for its own figure).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board/catalogue.h"
#include "format/numbers.h"
#include "qbxtool/inspect/dump.h"
#include "qbxtool/inspect/oracle_play.h"
#include "qbxtool/svf/svf_writer.h"
#include "qbxtool/inspect/tap_recorder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes with_signature(const Bytes& program) {
  Bytes image = {'_', '_', 'Q', 'B', 'X', '3', '.', '0'};
  image.insert(image.end(), program.begin(), program.end());
  return image;
}

void loop(Bytes& p, uint16_t count, const Bytes& body) {
  p.insert(p.end(), {0x32, 0x60});
  qbxfmt::put_number(p, static_cast<uint16_t>(body.size()));
  p.push_back(0x33);
  qbxfmt::put_number(p, count);
  p.insert(p.end(), body.begin(), body.end());
}

Bytes million_moves() {
  Bytes body;
  for (int i = 0; i < 8; ++i) body.insert(body.end(), {0x10, 0x01, 0x10, 0x03});
  body.push_back(0x59);
  Bytes p = {0xF2};
  loop(p, 65535, body);
  p.push_back(0x7F);
  return with_signature(p);
}

Bytes reuse_scans() {
  Bytes p = {0xF1, 0x02, 0x01, 0x19, 0xFF, 0xFF, 0x03, 0x12, 0xFF, 0xFF, 0x03, 0x13, 0x04, 0xA5, 0x5A, 0x70};
  while (p.size() < 24000) p.insert(p.end(), {0x12, 0xFF, 0xFF, 0x03, 0x18, 0x70});
  p.push_back(0x7F);
  return with_signature(p);
}

Bytes dense_loop() {
  Bytes body(65532, 0x61);
  body.push_back(0x59);
  Bytes p = {0xF2};
  loop(p, 65535, body);
  p.push_back(0x7F);
  return with_signature(p);
}

const Bytes& file(int64_t which) {
  static const Bytes files[] = {million_moves(), reuse_scans(), dense_loop()};
  return files[which];
}

double maxrss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_Dump(benchmark::State& state) {
  uint64_t made = 0;
  for (auto _ : state) {
    made = 0;
    const qbxtool::DumpSink count = [&](const std::string& s) { made += s.size(); };
    qbxtool::DumpOptions o;
    o.json = state.range(1) != 0;
    qbxtool::dump_listing("f.qbx", file(state.range(0)), o, count);
  }
  state.counters["out_MB"] = static_cast<double>(made) / (1 << 20);
  state.counters["maxrss_MB"] = maxrss_mb();
}

void BM_Decompile(benchmark::State& state) {
  uint64_t made = 0;
  for (auto _ : state) {
    made = 0;
    qbxtool::SvfWriter svf({"bench"});
    qbxtool::TapRecorder rec([&](const qbxfmt::TapOp& op) {
      svf.op(op);
      if (svf.pending() >= (1u << 16)) made += svf.take().size();
    });
    qbxtool::OracleOptions o;
    o.observer = &rec;
    o.step_budget = qbxtool::PLAY_STEP_LIMIT;
    qbxtool::oracle_play(file(state.range(0)), 0x18, o);
    rec.finish();
    made += svf.take().size();
  }
  state.counters["out_MB"] = static_cast<double>(made) / (1 << 20);
  state.counters["maxrss_MB"] = maxrss_mb();
}

// Every board of the table, as estimate without -board.
void BM_EstimateAllBoards(benchmark::State& state) {
  uint64_t accesses = 0;
  for (auto _ : state) {
    accesses = 0;
    for (const qbx::BoardEntry& e : qbx::board_table) {
      qbxtool::OracleOptions o;
      o.step_budget = qbxtool::PLAY_STEP_LIMIT;
      accesses += qbxtool::oracle_play(file(state.range(0)), e.code, o).port_accesses;
    }
  }
  state.counters["accesses"] = static_cast<double>(accesses);
  state.counters["maxrss_MB"] = maxrss_mb();
}

// Files: 0 the million moves, 1 the reused scans, 2 the dense loop.
BENCHMARK(BM_Dump)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({2, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decompile)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstimateAllBoards)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
