// The whole qbxplay process, run as a user runs it: CPU time (user + system,
// from wait4) against the time its port accesses take on a board at about
// 1 us each.
//
//   build/bench/qbxplay_process_bench [--benchmark_repetitions=5]
//
// QBXPLAY_BENCH_EXE=path runs that qbxplay instead of this tree's (to set
// another build beside it on the same machine in the same hour).
//
// BM_LongRandomScans: QBXPLAY_PORTS=null, a file of ten random scans of
//   65535 bits (compiled from SVF by qbxtool) played four times in one run,
//   per layout. cpu_share = CPU / (port accesses x 1 us); the accesses are
//   counted once beforehand by the same run on the simulated board.
// BM_SimulatedId: `qbxplay -board heron id` on the simulated board.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "support/run_tool.h"

extern char** environ;

namespace {

using qbx::test::TempDir;

std::string qbxplay_exe() {
  const char* e = std::getenv("QBXPLAY_BENCH_EXE");
  return e && *e ? e : QBXPLAY_EXE;
}

double min_of(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

struct ProcessRun {
  double cpu_s = 0;
  int status = -1;
};

// Runs exe with args in dir, standard streams to /dev/null (standard error
// to err_path when given), with env set on top of ours.
ProcessRun run_process(const std::vector<std::string>& args, const std::string& dir,
                       const std::vector<std::string>& env, const std::string& err_path = "") {
  std::vector<std::string> envs = env;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.empty() ? "/dev/null" : err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string here = get_current_dir_name();
  if (chdir(dir.c_str()) != 0) return {};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  if (chdir(here.c_str()) != 0) return {};
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return {};
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  ProcessRun r;
  r.cpu_s = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Port accesses of the simulator's closing line, or 0.
double sim_accesses(const std::string& err_path) {
  std::ifstream f(err_path);
  const std::string text((std::istreambuf_iterator<char>(f)), {});
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(R"(\((\d+) port accesses at 1 us)"))) return 0;
  return std::stod(m[1]);
}

// Ten random scans of the longest length a scan can have.
struct RandomScanFile {
  TempDir dir;
  std::string path;
  RandomScanFile() {
    std::mt19937 rng(22);
    std::ofstream svf(dir.path / "scans.svf");
    svf << "SIR 8 TDI(01);\n";
    for (int s = 0; s < 10; ++s) {
      svf << "SDR 65535 TDI(";
      svf << "7";  // 65535 bits: the top digit holds three
      for (int d = 0; d < 65532 / 4; ++d) svf << "0123456789ABCDEF"[rng() & 15];
      svf << ");\n";
    }
    svf.close();
    path = (dir.path / "scans.qbx").string();
    run_process({QBXTOOL_EXE, "compile", "scans.svf", "-o", "scans.qbx"}, dir.path.string(), {});
  }
};

const char* const kBoards[] = {"heron", "finch", "kestrel", "robin"};  // layouts 1-4
constexpr int kPlays = 4;

void BM_LongRandomScans(benchmark::State& state) {
  static RandomScanFile file;
  const std::string board = kBoards[state.range(0)];
  std::vector<std::string> args = {qbxplay_exe(), "-board", board};
  for (int i = 0; i < kPlays; ++i) args.push_back(file.path);
  const std::string err = (file.dir.path / "sim.err").string();
  run_process(args, file.dir.path.string(), {"QBXPLAY_PORTS=sim"}, err);
  const double accesses = sim_accesses(err);
  std::vector<double> cpu;
  for (auto _ : state) {
    const ProcessRun r = run_process(args, file.dir.path.string(), {"QBXPLAY_PORTS=null"});
    if (r.status != 0) state.SkipWithError("qbxplay failed");
    state.SetIterationTime(r.cpu_s);
    cpu.push_back(r.cpu_s);
  }
  // The least CPU time of the runs: on a shared machine the others carry
  // the neighbours' load as well.
  state.counters["accesses"] = accesses;
  state.counters["cpu_share"] = accesses > 0 ? min_of(cpu) / (accesses * 1e-6) : 0;
  state.SetLabel(board);
}
BENCHMARK(BM_LongRandomScans)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SimulatedId(benchmark::State& state) {
  TempDir dir;
  std::vector<double> cpu;
  for (auto _ : state) {
    const ProcessRun r = run_process({qbxplay_exe(), "-board", "heron", "id"}, dir.path.string(),
                                     {"QBXPLAY_PORTS=sim"});
    if (r.status != 0) state.SkipWithError("qbxplay failed");
    state.SetIterationTime(r.cpu_s);
    cpu.push_back(r.cpu_s);
  }
  state.counters["min_ms"] = min_of(cpu) * 1e3;
}
BENCHMARK(BM_SimulatedId)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
