// `qbxtool compile` as a whole process, side by side with other builds of
// it (QBXTOOL_BEFORE=path, or path:path for two, "before" and "before2")
// and with OpenOCD's `svf -nil` parsing the same generated files: MB/s of
// SVF text and peak RSS (of the child, from wait4) on 1, 10, 50 and 200 MiB
// files, on inputs that once ran out of memory, and the sizes of the
// programming-file shapes against --plain and against `xz -9` of their raw
// scan bits.
//
// Run by hand: qbxtool_compare_bench [--benchmark_filter=...]. Set
// QBXTOOL_BENCH_DIR to keep the generated files there.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <lzma.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "qbxtool/svf/svf_reader.h"
#include "support/svf_shapes.h"

namespace {

std::string dir() {
  static std::string d = [] {
    if (const char* keep = std::getenv("QBXTOOL_BENCH_DIR")) {
      mkdir(keep, 0755);
      return std::string(keep);
    }
    char name[] = "/tmp/qbxtool-compare-XXXXXX";
    return std::string(mkdtemp(name) ? name : "/tmp");
  }();
  return d;
}

// One SVF with its generator, written on first use.
const std::string& svf_file(const std::string& name) {
  static std::map<std::string, std::string> paths;
  auto it = paths.find(name);
  if (it != paths.end()) return it->second;
  static const std::map<std::string, std::function<std::string()>> make = {
      {"long_1MiB", [] { return qbx::shapes::long_scans(1u << 20); }},
      {"long_10MiB", [] { return qbx::shapes::long_scans(10u << 20); }},
      {"long_50MiB", [] { return qbx::shapes::long_scans(50u << 20); }},
      {"dense_1MiB", [] { return qbx::shapes::dense(1u << 20); }},
      {"dense_10MiB", [] { return qbx::shapes::dense(10u << 20); }},
      {"dense_50MiB", [] { return qbx::shapes::dense(50u << 20); }},
      {"dense_200MiB", [] { return qbx::shapes::dense(200u << 20); }},
      {"max7000s", [] { return qbx::shapes::max7000s(300, false); }},
      {"max7000s_masked", [] { return qbx::shapes::max7000s(300, true); }},
      {"maxii", [] { return qbx::shapes::maxii(56, false); }},
      {"maxii_masked", [] { return qbx::shapes::maxii(56, true); }},
      {"xc2c256", [] { return qbx::shapes::xc2c(96); }},
      // One random 16-Mbit scan, then 1000 more of the same length.
      {"huge_scans",
       [] {
         std::mt19937 rng(1);
         std::string hex(1u << 22, '0');
         for (char& c : hex) c = "0123456789ABCDEF"[rng() % 16];
         std::string s = "SDR 16777216 TDI(" + hex + ");\n";
         for (int i = 0; i < 1000; ++i) s += "SDR 16777216;\n";
         return s;
       }},
      // 3000 headers of 65532 random bits, each before a scan.
      {"distinct_headers",
       [] {
         std::mt19937 rng(2);
         std::string s;
         for (int i = 0; i < 3000; ++i) {
           std::string hex(16383, '0');
           for (char& c : hex) c = "0123456789ABCDEF"[rng() % 16];
           s += "HIR 65532 TDI(" + hex + ");\nSIR 1 TDI(0);\n";
         }
         return s;
       }},
      // A single bit walking over a 65535-bit register, 3000 positions.
      {"walking_bit",
       [] {
         std::string s = "ENDDR IDLE;\n";
         for (int i = 0; i < 3000; ++i) {
           std::string hex(16384, '0');
           hex[16383 - i / 4] = "1248"[i % 4];
           s += "SDR 65535 TDI(" + hex + ");\n";
         }
         return s;
       }},
      // One SIR 65535 reused 100,000 times.
      {"sir_reuse",
       [] {
         std::string s = "SIR 65535 TDI(" + std::string(16384, '0') + ");\n";
         for (int i = 0; i < 100000; ++i) s += "SIR 65535;\n";
         return s;
       }},
  };
  const std::string path = dir() + "/" + name + ".svf";
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // Made in a child of its own: a child of this process starts from the
    // resident size this process has when it forks, and the text of a
    // 50 MiB file would stay in that of every compile measured after it.
    const pid_t pid = fork();
    if (pid == 0) {
      std::ofstream(path, std::ios::binary) << make.at(name)();
      _exit(0);
    }
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
  }
  return paths[name] = path;
}

uint64_t file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

struct Child {
  int status = -1;
  double seconds = 0;
  double maxrss_mb = 0;
};

// fork (not posix_spawn, whose child shares the parent's memory until exec
// and so inherits its peak) and exec, with the child's own peak RSS.
Child run(const std::vector<std::string>& argv) {
  std::vector<char*> a;
  for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  Child c;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return c;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  c.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  c.maxrss_mb = static_cast<double>(u.ru_maxrss) / 1024.0;
  return c;
}

std::string tool(const std::string& which) {
  if (which.rfind("before", 0) == 0) {
    const char* b = std::getenv("QBXTOOL_BEFORE");
    const std::string all = b ? b : "";
    const size_t colon = all.find(':');
    if (which == "before") return all.substr(0, colon);
    return colon == std::string::npos ? "" : all.substr(colon + 1);
  }
  return QBXTOOL_EXE;
}

std::vector<std::string> command(const std::string& which, const std::string& svf, const std::string& out,
                                 bool plain, bool loops = false) {
  if (which == "openocd") {
    return {"/usr/bin/openocd", "-c", "adapter driver dummy", "-c", "adapter speed 1000", "-c",
            "transport select jtag", "-c", "jtag newtap chip tap -irlen 10", "-c", "init", "-c",
            "svf -quiet -nil -ignore_error " + svf, "-c", "shutdown"};
  }
  std::vector<std::string> c = {tool(which), "compile", "-q", svf, "-o", out};
  if (plain) c.push_back("--plain");
  // The builds that know --loops leave loops out by default while a file
  // fits without them; the sizes compared are those with every loop that
  // saves bytes, as the oldest build always made them.
  if (loops && which != "before") c.push_back("--loops=always");
  return c;
}

// Wall time and peak RSS of the tool on the file: the fastest of the runs
// (the machine may be shared), the largest peak.
void BM_Compile(benchmark::State& state, std::string which, std::string name) {
  if (tool(which).empty()) {
    state.SkipWithError("QBXTOOL_BEFORE not set");
    return;
  }
  const std::string& svf = svf_file(name);
  const std::string out = dir() + "/" + name + "." + which + ".qbx";
  unlink(out.c_str());
  Child c;
  double rss = 0, best = 0;
  for (auto _ : state) {
    c = run(command(which, svf, out, false));
    state.SetIterationTime(c.seconds);
    rss = std::max(rss, c.maxrss_mb);
    if (best == 0 || c.seconds < best) best = c.seconds;
  }
  const double mb = static_cast<double>(file_size(svf)) / (1 << 20);
  state.counters["svf_MB"] = mb;
  state.counters["MB_per_s"] = best > 0 ? mb / best : 0;
  state.counters["maxrss_MB"] = rss;
  state.counters["status"] = c.status;
  if (which != "openocd") state.counters["qbx_bytes"] = static_cast<double>(file_size(out));
}

// The raw scan bits of a file (every scan's TDI, and TDO and MASK where it
// checks), packed, and the size xz -9 makes of them.
size_t xz_bound(const std::string& svf) {
  std::vector<uint8_t> raw;
  std::vector<qbxfmt::TapOp> ops;
  std::vector<qbxtool::SvfMessage> warnings;
  qbxtool::SvfMessage error;
  std::ifstream in(svf, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!qbxtool::read_svf_text(text, &ops, &warnings, &error)) return 0;
  for (const qbxfmt::TapOp& op : ops) {
    if (op.kind != qbxfmt::TapOp::Kind::Scan) continue;
    raw.insert(raw.end(), op.tdi.bytes.begin(), op.tdi.bytes.end());
    if (!op.has_tdo) continue;
    raw.insert(raw.end(), op.tdo.bytes.begin(), op.tdo.bytes.end());
    raw.insert(raw.end(), op.mask.bytes.begin(), op.mask.bytes.end());
  }
  std::vector<uint8_t> out(lzma_stream_buffer_bound(raw.size()));
  size_t pos = 0;
  if (lzma_easy_buffer_encode(9, LZMA_CHECK_NONE, nullptr, raw.data(), raw.size(), out.data(), &pos, out.size()) !=
      LZMA_OK) {
    return 0;
  }
  return pos;
}

// Compiled sizes of a programming-file shape: compact, plain, the xz bound.
void BM_Size(benchmark::State& state, std::string which, std::string name) {
  if (tool(which).empty()) {
    state.SkipWithError("QBXTOOL_BEFORE not set");
    return;
  }
  const std::string& svf = svf_file(name);
  const std::string out = dir() + "/" + name + "." + which + ".qbx";
  const std::string plain = dir() + "/" + name + "." + which + ".plain.qbx";
  unlink(out.c_str());
  unlink(plain.c_str());
  Child c;
  for (auto _ : state) {
    c = run(command(which, svf, out, false, true));
    state.SetIterationTime(c.seconds);
  }
  run(command(which, svf, plain, true));
  if (which != "before") {
    // And as they come by default (--loops=auto).
    const std::string by_default = dir() + "/" + name + "." + which + ".auto.qbx";
    unlink(by_default.c_str());
    run(command(which, svf, by_default, false));
    state.counters["auto_bytes"] = static_cast<double>(file_size(by_default));
  }
  const size_t xz = xz_bound(svf);
  state.counters["status"] = c.status;
  state.counters["qbx_bytes"] = static_cast<double>(file_size(out));
  state.counters["plain_bytes"] = static_cast<double>(file_size(plain));
  state.counters["xz_bound"] = static_cast<double>(xz);
  state.counters["x_xz"] = xz ? static_cast<double>(file_size(out)) / static_cast<double>(xz) : 0;
}

void register_all() {
  const char* speed[] = {"long_1MiB",    "long_10MiB", "long_50MiB",       "dense_1MiB",  "dense_10MiB",
                         "dense_50MiB",  "max7000s",   "maxii",            "dense_200MiB", "huge_scans",
                         "distinct_headers", "walking_bit", "sir_reuse"};
  const char* shapes[] = {"max7000s", "max7000s_masked", "maxii", "maxii_masked", "xc2c256", "dense_1MiB",
                          "long_10MiB"};
  // Each file by every tool in turn, so that they share the machine's load.
  for (const char* name : speed) {
    for (const char* which : {"before", "before2", "after", "openocd"}) {
      const std::string n = name;
      if (which == std::string("openocd") && (n == "huge_scans" || n == "sir_reuse")) continue;
      benchmark::RegisterBenchmark(("Compile/" + std::string(which) + "/" + n).c_str(), BM_Compile, which, n)
          ->UseManualTime()
          ->Iterations(n == "dense_200MiB" || n == "huge_scans" ? 1 : 3)
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (const char* which : {"before", "before2", "after"}) {
    for (const char* name : shapes) {
      benchmark::RegisterBenchmark(("Size/" + std::string(which) + "/" + name).c_str(), BM_Size, which,
                                   std::string(name))
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
