// Throughput of the JTAG bit loops on each port layout, on a backend that
// only counts port accesses and, as the hardware and null backends do,
// takes them in blocks. Counters: shifted bits per second, port writes
// (and TDO reads) per shifted bit, and cpu_share: the CPU time per bit
// against the time its port accesses take on a board at about 1 us each
// (the counting backend's own calls included).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "board/catalogue.h"
#include "common/context.h"
#include "jtag/shift.h"
#include "platform/ports.h"

namespace qbx {
namespace {

class CountingBackend final : public PortBackend {
 public:
  uint64_t writes = 0;
  uint64_t reads = 0;
  uint8_t in8(uint16_t) override {
    ++reads;
    return 0;
  }
  void out8(uint16_t, uint8_t) override { ++writes; }
  uint32_t in32(uint16_t) override { return 0; }
  void out32(uint16_t, uint32_t) override {}
  void delay_ms(uint16_t) override {}
  bool takes_blocks() const override { return true; }
  void run_block(const PortOp* ops, uint32_t n, uint8_t* read) override {
    uint32_t r = 0;
    for (uint32_t i = 0; i < n; ++i) r += ops[i].is_read();
    for (uint32_t i = 0; i < r; ++i) read[i] = 0;
    reads += r;
    writes += n - r;
  }
};

constexpr uint16_t kScanBits = 8192;
constexpr const char* kBoards[] = {"heron", "finch", "kestrel", "robin"};  // layouts 1-4

enum Pattern { CONSTANT, ALTERNATING, RANDOM };

uint8_t pattern_byte(Pattern p, uint32_t i) {
  switch (p) {
    case CONSTANT: return 0xFF;
    case ALTERNATING: return 0x55;
    default: return static_cast<uint8_t>((i * 2654435761u) >> 13);
  }
}

void fill(Buffer& b, uint32_t size, Pattern p) {
  b.data = std::make_unique<uint8_t[]>(size);
  b.size = size;
  for (uint32_t i = 0; i < size; ++i) b.data[i] = pattern_byte(p, i);
}

struct Bench {
  CountingBackend ports;
  Platform platform{&ports};
  Context ctx;
  explicit Bench(int board) {
    ctx.platform = &platform;
    ctx.board.board_code = *lookup_board_name(kBoards[board]);
    board_bring_up(ctx);
    // Every bit clocked, the last one too, so the per-bit figures are exact.
    ctx.interp.flow_flags = FLOW_CASCADE;
  }
  void report(benchmark::State& state) {
    const double bits = static_cast<double>(state.iterations()) * kScanBits;
    state.counters["bits_per_s"] = benchmark::Counter(bits, benchmark::Counter::kIsRate);
    state.counters["writes_per_bit"] = static_cast<double>(ports.writes) / bits;
    state.counters["reads_per_bit"] = static_cast<double>(ports.reads) / bits;
    const double port_seconds = static_cast<double>(ports.writes + ports.reads) * 1e-6;
    state.counters["cpu_share"] =
        benchmark::Counter(port_seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(kBoards[state.range(0)]);
  }
};

void BM_ShiftSend(benchmark::State& state) {
  Bench b(static_cast<int>(state.range(0)));
  fill(b.ctx.interp.tdi_buffer, kScanBits / 8 + 2, static_cast<Pattern>(state.range(1)));
  b.ports.writes = b.ports.reads = 0;
  for (auto _ : state) benchmark::DoNotOptimize(shift_send(b.ctx, kScanBits));
  b.report(state);
}

// A verify scan: every bit compared against expected data under a mask.
void BM_ShiftCompare(benchmark::State& state) {
  Bench b(static_cast<int>(state.range(0)));
  const Pattern p = static_cast<Pattern>(state.range(1));
  fill(b.ctx.interp.tdi_buffer, kScanBits / 8 + 2, p);
  fill(b.ctx.interp.tdo_buffer, kScanBits / 8 + 2, CONSTANT);
  fill(b.ctx.interp.mask_buffer, kScanBits / 8 + 2, CONSTANT);
  b.ctx.interp.data_flags = DATA_HAS_TDI | DATA_HAS_TDO | DATA_HAS_MASK;
  b.ports.writes = b.ports.reads = 0;
  for (auto _ : state) benchmark::DoNotOptimize(shift_compare(b.ctx, kScanBits));
  b.report(state);
}

// A read scan: all-zero mask, bytes read feed the fingerprint.
void BM_ShiftRead(benchmark::State& state) {
  Bench b(static_cast<int>(state.range(0)));
  fill(b.ctx.interp.tdi_buffer, kScanBits / 8 + 2, static_cast<Pattern>(state.range(1)));
  fill(b.ctx.interp.tdo_buffer, kScanBits / 8 + 2, CONSTANT);
  b.ctx.interp.mask_buffer.data = std::make_unique<uint8_t[]>(kScanBits / 8 + 2);
  b.ctx.interp.mask_buffer.size = kScanBits / 8 + 2;
  b.ctx.interp.data_flags = DATA_HAS_TDI | DATA_HAS_TDO | DATA_HAS_MASK;
  b.ports.writes = b.ports.reads = 0;
  for (auto _ : state) benchmark::DoNotOptimize(shift_compare(b.ctx, kScanBits));
  b.report(state);
}

void BM_ShiftCapture(benchmark::State& state) {
  Bench b(static_cast<int>(state.range(0)));
  fill(b.ctx.interp.tdi_buffer, kScanBits / 8 + 2, static_cast<Pattern>(state.range(1)));
  fill(b.ctx.interp.tdo_buffer, kScanBits / 8 + 2, CONSTANT);
  fill(b.ctx.interp.keep_mask_buffer, kScanBits / 8 + 2, ALTERNATING);
  b.ctx.interp.data_flags = DATA_HAS_TDI | DATA_HAS_KEEP_MASK;
  b.ports.writes = b.ports.reads = 0;
  for (auto _ : state) benchmark::DoNotOptimize(shift_capture(b.ctx, kScanBits));
  b.report(state);
}

// Board x TDI pattern (0 constant, 1 alternating, 2 random).
void Args(benchmark::internal::Benchmark* bm) {
  bm->ArgNames({"board", "tdi"});
  for (int board = 0; board < 4; ++board)
    for (int p = 0; p < 3; ++p) bm->Args({board, p});
}

BENCHMARK(BM_ShiftSend)->Apply(Args);
BENCHMARK(BM_ShiftCompare)->Apply(Args);
BENCHMARK(BM_ShiftRead)->Apply(Args);
BENCHMARK(BM_ShiftCapture)->Apply(Args);

}  // namespace
}  // namespace qbx

BENCHMARK_MAIN();
