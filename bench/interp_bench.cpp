// Cost of the whole player per shifted bit: a program of long DR scans with
// compressed TDI data, played through the loader (decode, dispatch, field
// decoding, progress line, shift loops) on a backend that only counts.
// Counter s_per_bit is the tool's own time per bit, to be compared with
// one real port access (about a microsecond on the boards).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board/catalogue.h"
#include "common/context.h"
#include "image/loader.h"
#include "platform/ports.h"

namespace qbx {
namespace {

class CountingBackend : public PortBackend {
 public:
  uint64_t accesses = 0;
  uint8_t in8(uint16_t) override { return ++accesses, 0; }
  void out8(uint16_t, uint8_t) override { ++accesses; }
  uint32_t in32(uint16_t) override { return ++accesses, 0; }
  void out32(uint16_t, uint32_t) override { ++accesses; }
  void delay_ms(uint16_t) override {}
};

constexpr uint16_t kScanBits = 4096;
constexpr int kScans = 64;

// ____12.0, compression on, data size, then kScans DR scans whose TDI field
// alternates a run of 0xFF bytes and a fill-and-bitmap form.
std::vector<uint8_t> make_program() {
  std::vector<uint8_t> p = {'_', '_', '_', '_', '1', '2', '.', '0', 0xF1, 0x19, 0x80, 0x20};
  const uint8_t n[] = {0x80, 0x20};  // 4096
  for (int s = 0; s < kScans; ++s) {
    p.push_back(0x12);
    p.insert(p.end(), n, n + 2);
    p.push_back(0x13);
    if (s % 2 == 0) {
      p.insert(p.end(), {0x02, 0xFF, 0xFF, 0x03});  // 0xFF then 511 more
    } else {
      p.insert(p.end(), {0xFF, 0x00});  // fill 0x00, 512 flag bits: every 8th byte literal
      for (int i = 0; i < 64; ++i) p.insert(p.end(), {0xAD, 0x00});  // 1, 0x5A, seven 0 flags
    }
    p.push_back(0x70);
  }
  p.push_back(0x7F);
  return p;
}

void BM_PlayLongScans(benchmark::State& state, const char* board) {
  const std::vector<uint8_t> program = make_program();
  std::FILE* devnull = std::fopen("/dev/null", "w");
  uint64_t accesses = 0;
  for (auto _ : state) {
    CountingBackend ports;
    Context ctx;
    Platform platform{&ports};
    ctx.platform = &platform;
    ctx.out = devnull;
    ctx.board.board_code = *lookup_board_name(board);
    board_bring_up(ctx);
    ctx.run.builtin_mode = true;
    ctx.board.builtin_image = program.data();
    ctx.interp.image_size = static_cast<uint32_t>(program.size());
    const ResultCode rc = load_and_play(ctx, "bench");
    if (rc != RC_PASS) state.SkipWithError(("program failed: " + std::to_string(rc)).c_str());
    accesses += ports.accesses;
  }
  std::fclose(devnull);
  const double bits = static_cast<double>(state.iterations()) * kScans * kScanBits;
  state.counters["bits_per_s"] = benchmark::Counter(bits, benchmark::Counter::kIsRate);
  state.counters["s_per_bit"] =
      benchmark::Counter(bits, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["accesses_per_bit"] = static_cast<double>(accesses) / bits;
}

BENCHMARK_CAPTURE(BM_PlayLongScans, heron, "heron")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlayLongScans, finch, "finch")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlayLongScans, kestrel, "kestrel")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlayLongScans, robin, "robin")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qbx
