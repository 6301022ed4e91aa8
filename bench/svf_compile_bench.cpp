// Speed and memory of `qbxtool compile`'s two halves on a large generated SVF
// file (several MB: scans of 1 to 200000 bits with TDI, TDO and MASK, headers,
// RUNTEST in every form, STATE paths, comments and statements over several
// lines), and on the generated long-scan and statement-dense shapes of 1, 10
// and 50 MiB. The text is streamed from a file in 64 KiB chunks, as the
// command reads it.
//
// Counters: MB/s of SVF text (bytes_per_second), peak_heap_MB (the most heap
// held at once during one compile, from a counting allocator: it follows the
// longest statement, not the file), svf_MB (file size), maxrss_MB (the
// process's peak resident size, the generated text included).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "qbxtool/compiler/qbx_emitter.h"
#include "qbxtool/svf/svf_reader.h"
#include "support/svf_shapes.h"

// A counting allocator (the sized delete goes to the plain one).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

size_t g_live = 0, g_peak = 0;

}  // namespace

void* operator new(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  g_live += malloc_usable_size(p);
  if (g_live > g_peak) g_peak = g_live;
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  g_live -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

std::string hex_digits(std::mt19937& rng, uint32_t bits, bool sparse) {
  std::string s((bits + 3) / 4, '0');
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned v = sparse ? (rng() % 16 == 0 ? rng() % 16 : 0) : rng() % 16;
    s[i] = "0123456789ABCDEF"[v];
  }
  if (bits % 4) s[0] = "0123456789ABCDEF"[(s[0] >= 'A' ? s[0] - 'A' + 10 : s[0] - '0') & ((1u << (bits % 4)) - 1)];
  return s;
}

// Hex broken into lines of 64 digits, as vendor tools write long values.
std::string wrapped(const std::string& hex) {
  std::string s;
  for (size_t i = 0; i < hex.size(); i += 64) {
    if (i) s += "\n\t";
    s += hex.substr(i, 64);
  }
  return s;
}

// An SVF text of about target bytes with scans of every size up to
// max_bits.
std::string make_svf(size_t target, uint32_t max_bits) {
  std::mt19937 rng(12345);
  std::string s = "// generated for the compile benchmark\nTRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\n"
                  "FREQUENCY 1E6 HZ;\nHIR 8 TDI(FF);\nHDR 1 TDI(0);\n";
  const uint32_t sizes[] = {1, 8, 13, 32, 64, 176, 512, 1592, 4096, 20000, 65535, 65536, 100000, 200000};
  size_t k = 0;
  while (s.size() < target) {
    const uint32_t bits = sizes[k++ % (sizeof sizes / sizeof sizes[0])];
    if (bits > max_bits) continue;
    s += "SIR 8 TDI(" + hex_digits(rng, 8, false) + ") TDO(01) MASK(03);\n";
    s += "! scan of " + std::to_string(bits) + " bits\n";
    s += "SDR " + std::to_string(bits) + " TDI (" + wrapped(hex_digits(rng, bits, k % 3 == 0)) + ")";
    if (k % 2) s += "\n  TDO (" + wrapped(hex_digits(rng, bits, false)) + ")\n  MASK (" + wrapped(hex_digits(rng, bits, true)) + ")";
    s += ";\n";
    switch (k % 5) {
      case 0: s += "RUNTEST 100 TCK;\n"; break;
      case 1: s += "RUNTEST IDLE 2E-3 SEC ENDSTATE IDLE;\n"; break;
      case 2: s += "RUNTEST 1000 TCK 1.0E-3 SEC;\n"; break;
      case 3: s += "STATE DRPAUSE;\nSTATE DREXIT2 DRUPDATE IDLE;\n"; break;
      default: s += "SDR " + std::to_string(bits) + " TDO(" + std::string((bits + 3) / 4, '0') + ");\n"; break;
    }
  }
  return s;
}

// A device programmed row by row, as vendor files do: the same statements
// over and over, each row's data mostly zeros with a count in its low
// bytes. Several MB that compile into a program the player loads.
std::string make_rows_svf(size_t target) {
  std::string s = "STATE RESET;\nSTATE IDLE;\nHIR 8 TDI(FF);\nHDR 1 TDI(0);\nSIR 8 TDI(13);\nSDR 16 TDI(0000);\n"
                  "SIR 8 TDI(14);\n";
  char count[8];
  for (unsigned row = 0; s.size() < target; ++row) {
    std::snprintf(count, sizeof count, "%04X", row & 0xFFFF);
    s += "SDR 1592 TDI(" + std::string(394, '0') + count + ");\nRUNTEST 2E-3 SEC;\n";
  }
  return s + "SIR 8 TDI(15);\nSDR 1592 TDI(0) TDO(" + std::string(398, '0') + ");\n";
}

std::string write_temp(const std::string& text) {
  char name[] = "/tmp/qbxtool-bench-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return "";
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok ? name : "";
}

double maxrss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// One compile of the file: reader alone (emit = false) or reader and emitter.
bool compile_file(const std::string& path, bool emit, size_t* image_bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  qbxtool::QbxEmitter emitter([](const std::string&) {});
  qbxtool::SvfReader reader(
      [&](const qbxfmt::TapOp& op, const qbxtool::SvfMessage&, std::string* error) {
        return !emit || emitter.add(op, error);
      },
      nullptr);
  std::vector<char> buf(64 * 1024);
  bool ok = true;
  size_t n;
  while (ok && (n = std::fread(buf.data(), 1, buf.size(), f)) > 0) ok = reader.feed(buf.data(), n);
  std::fclose(f);
  ok = ok && reader.finish();
  std::vector<uint8_t> image;
  std::string error;
  if (ok && emit) ok = emitter.finish(&image, &error);
  *image_bytes = image.size();
  return ok;
}

void run_text(benchmark::State& state, const std::string& text, bool emit) {
  const std::string path = write_temp(text);
  if (path.empty()) {
    state.SkipWithError("cannot write the SVF file");
    return;
  }
  const long size = [&] {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    const long s = std::ftell(f);
    std::fclose(f);
    return s;
  }();
  size_t peak = 0, image = 0;
  bool ok = true;
  for (auto _ : state) {
    const size_t base = g_live;
    g_peak = g_live;
    ok = compile_file(path, emit, &image) && ok;
    peak = std::max(peak, g_peak - base);
  }
  unlink(path.c_str());
  if (!ok && !emit) state.SkipWithError("the reader refused the generated file");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  state.counters["svf_MB"] = static_cast<double>(size) / (1 << 20);
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["maxrss_MB"] = maxrss_mb();
  if (emit) {
    state.counters["compiled"] = ok ? 1 : 0;
    state.counters["qbx_bytes"] = static_cast<double>(image);
  }
}

void run(benchmark::State& state, bool emit) {
  const size_t mb = static_cast<size_t>(state.range(0));
  const uint32_t max_bits = static_cast<uint32_t>(state.range(1));
  run_text(state, max_bits ? make_svf(mb << 20, max_bits) : make_rows_svf(mb << 20), emit);
}

// The shapes the compile goals are set on: 0, long scans (65536 bits, TDI,
// TDO and MASK in lines of 64 digits); 1, statement-dense (a blank device
// written word by word). Both compile into a program the player loads.
void run_shape(benchmark::State& state, bool emit) {
  const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
  run_text(state, state.range(1) ? qbx::shapes::dense(bytes) : qbx::shapes::long_scans(bytes), emit);
}

void BM_SvfRead(benchmark::State& state) { run(state, false); }
void BM_SvfCompile(benchmark::State& state) { run(state, true); }
void BM_SvfReadShape(benchmark::State& state) { run_shape(state, false); }
void BM_SvfCompileShape(benchmark::State& state) { run_shape(state, true); }

// MB of text, longest scan in bits (0: the row-by-row file). The same
// longest scan over 4 and 16 MB shows that the reader's memory follows the
// scan, not the file. The random scans do not fit a program the player
// loads (compiled=0: the emitter refuses them as soon as they cannot fit);
// the row-by-row files do.
BENCHMARK(BM_SvfRead)->Args({4, 200000})->Args({16, 200000})->Args({4, 4096})->Args({4, 0})->Args({16, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SvfCompile)->Args({4, 200000})->Args({16, 200000})->Args({4, 4096})->Args({4, 0})->Args({16, 0})
    ->Unit(benchmark::kMillisecond);
// MiB of text, shape (0: long scans, 1: statement-dense).
BENCHMARK(BM_SvfReadShape)->ArgsProduct({{1, 10, 50}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SvfCompileShape)->ArgsProduct({{1, 10, 50}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
