// OpenOCD playing a long SVF file (every row of egret's two PLDs read back
// and compared twice: about 400 kilobits of scans) through `qbxtool serve`
// on the simulated board, against the same through a minimal server that
// answers every 'R' with '0' and does nothing else. The ratio of the two
// times says how much the server and the simulated board add to what
// OpenOCD and the socket cost anyway.
//
//   build/bench/qbxtool_serve_bench [--benchmark_repetitions=3]
//
// The file's masks are 0, so that the minimal server's answers pass too:
// OpenOCD still reads every TDO bit back.
//
// The same for a programming file of the shape vendors write (both of
// egret's PLDs erased, every row written with a RUNTEST of 10,003 clocks
// after it, then read back): the server's counter "peak_waiting" is the
// most bytes that waited in its queue, received and not yet applied.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "support/pld_svf.h"
#include "support/serve_harness.h"

namespace {

using qbx::test::ServeProcess;
using qbx::test::TempDir;

constexpr int PASSES = 2;

// The least a remote_bitbang server can do: read whole buffers, answer
// every 'R' of a buffer in one write, TCP_NODELAY; one client, then done.
class MinimalServer {
 public:
  MinimalServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int big = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 1);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve_one(); });
  }
  ~MinimalServer() {
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  void serve_one() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return;
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    static char buf[64 * 1024];
    std::string reply;
    for (;;) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.clear();
      bool quit = false;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == 'R') reply.push_back('0');
        if (buf[i] == 'Q') quit = true;
      }
      if (!reply.empty()) (void)!send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      if (quit) break;
    }
    close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

struct Files {
  TempDir dir;
  std::string svf, programming;
  Files() {
    svf = (dir.path / "read-back.svf").string();
    std::ofstream(svf) << qbx::test::svf_read_back("egret", PASSES, false);
    programming = (dir.path / "programming.svf").string();
    std::ofstream(programming) << qbx::test::svf_vendor_update("egret", false);
  }
};

Files& files() {
  static Files f;
  return f;
}

bool play(benchmark::State& state, const std::string& port, const std::string& svf) {
  qbx::test::ToolRun r = qbx::test::run_openocd(
      port, {"init", "svf -quiet " + svf, "shutdown"}, files().dir.path, "",
      std::chrono::seconds(300));
  if (r.timed_out || r.status != 0 || r.err.find("svf file programmed failed") != std::string::npos) {
    state.SkipWithError(("openocd failed: " + r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0)).c_str());
    return false;
  }
  return true;
}

void set_counters(benchmark::State& state) {
  const qbx::pld::BoardChain& c = qbx::test::svf_board_chain("egret");
  double bits = 0;
  for (int d = 0; d < c.device_count; ++d) bits += double(c.devices[d]->rows) * c.devices[d]->row_bytes * 8;
  state.counters["scan_bits"] = bits * PASSES;
  state.counters["bits/s"] = benchmark::Counter(bits * PASSES, benchmark::Counter::kIsIterationInvariantRate);
}

// file: 0 the read-back, 1 the programming file.
const std::string& file_of(benchmark::State& state) {
  return state.range(0) == 0 ? files().svf : files().programming;
}

void BM_OpenOcdSvf_ThroughServe(benchmark::State& state) {
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ServeProcess server;
    if (!server.start({"-board", "egret", "--once"}, files().dir.path)) {
      state.SkipWithError("qbxtool serve did not start");
      return;
    }
    state.ResumeTiming();
    if (!play(state, server.where(), file_of(state))) return;
    state.PauseTiming();
    server.wait();
    static const std::regex waiting("at most ([0-9]+) waiting");
    std::smatch m;
    const std::string log = server.stderr_text();
    if (std::regex_search(log, m, waiting)) peak = std::max(peak, std::stod(m[1].str()));
    state.ResumeTiming();
  }
  if (state.range(0) == 0) set_counters(state);
  state.counters["peak_waiting"] = peak;
}

void BM_OpenOcdSvf_MinimalServer(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto server = std::make_unique<MinimalServer>();
    state.ResumeTiming();
    if (!play(state, std::to_string(server->port()), file_of(state))) return;
    state.PauseTiming();
    server.reset();
    state.ResumeTiming();
  }
  if (state.range(0) == 0) set_counters(state);
}

BENCHMARK(BM_OpenOcdSvf_MinimalServer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenOcdSvf_ThroughServe)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
