// qbxtool serve against clients that misbehave: one that disconnects in the
// middle of a shift, one that sends garbage, a second client while the
// first holds the board, a signal during a session. The port trace of the
// simulated osprey shows how the chain and the board end: every TAP in
// Test-Logic-Reset with the lines low after each session, and the decode
// window restored last.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/tap.h"
#include "support/serve_harness.h"

namespace qbx {
namespace {

using sim::Tap;
using test::ServeProcess;
using test::TempDir;

// A remote_bitbang client of our own: raw bytes in, answers out.
class RawClient {
 public:
  explicit RawClient(const std::string& where) {
    if (where.rfind("unix:", 0) == 0) {
      fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::snprintf(a.sun_path, sizeof a.sun_path, "%s", where.c_str() + 5);
      connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
      fd_ = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(std::stoi(where)));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
  }
  ~RawClient() { close_now(); }
  bool connected() const { return connected_; }
  void send_text(const std::string& s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
  // Reads until n bytes came, the peer closed, or the time limit.
  std::string receive(size_t n, int timeout_ms = 20000) {
    std::string got;
    while (got.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) <= 0) break;
      char b[4096];
      ssize_t k = recv(fd_, b, std::min(sizeof b, n - got.size()), 0);
      if (k <= 0) break;
      got.append(b, static_cast<size_t>(k));
    }
    return got;
  }
  void close_now() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Commands that clock once with TMS at the level given, TDI low.
std::string clocks(const std::string& tms) {
  std::string s;
  for (char c : tms) s += c == '1' ? "26" : "04";
  return s;
}

// Reset, Run-Test/Idle, Select-DR, Capture-DR, Shift-DR, then three bits
// shifted with their TDO read, and the fourth clock left high.
const std::string INTO_SHIFT_DR = "0" + clocks("11111") + clocks("0100") + "15R04R15R" + "05";
// What those three reads see of osprey's IDCODE (0x1011054B): its bits 1
// to 3.
const std::string IDCODE_BITS = "110";

// The osprey port trace read back: the JTAG lines (data port 0x0CCC) after
// every write and the TAP state they lead to.
struct TraceRead {
  Tap tap = Tap::TEST_LOGIC_RESET;
  bool reached_shift_dr = false;
  int tck = 0, tms = 0, tdi = 0;
  int tms_high_rises_at_end = 0;  // rising edges with TMS high since the last low one
  bool writes_after_teardown = false;
  bool torn_down = false;  // the window restored: 0x0281 written to the decode register
  size_t sessions_reset = 0;
};

TraceRead read_trace(const std::filesystem::path& p) {
  TraceRead t;
  std::ifstream f(p);
  std::string kind, port, value;
  bool pci_select = false;
  while (f >> kind >> port) {
    if (kind == "D") continue;  // a wait: "D ms"
    f >> value;
    unsigned v = static_cast<unsigned>(std::stoul(value, nullptr, 16));
    if (kind == "WL" && port == "0CF8") pci_select = v == 0x8000F8E4u;
    if (kind == "WL" && port == "0CFC" && pci_select && (v & 0xFFFF) == 0x0281) t.torn_down = true;
    if (kind != "W" || port != "0CCC") continue;
    if (t.torn_down) t.writes_after_teardown = true;
    int tck = (v >> 3) & 1, tms = (v >> 2) & 1;
    if (tck && !t.tck) {
      t.tap = sim::tap_next(t.tap, tms);
      t.reached_shift_dr |= t.tap == Tap::SHIFT_DR;
      t.tms_high_rises_at_end = tms ? t.tms_high_rises_at_end + 1 : 0;
    }
    t.tck = tck;
    t.tms = tms;
    t.tdi = v & 1;
  }
  return t;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

class ServeSession : public ::testing::Test {
 protected:
  bool start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-board", "osprey"};
    args.insert(args.end(), extra.begin(), extra.end());
    return server.start(args, dir.path, {{"QBXPLAY_TRACE", trace_path().string()}});
  }
  std::filesystem::path trace_path() const { return dir.path / "ports.trace"; }

  // The end state every case must reach: the chain reset after the client,
  // the lines low, and the board torn down after the last JTAG write.
  void expect_sound_end(const TraceRead& t) {
    EXPECT_TRUE(t.reached_shift_dr) << "the client never got the chain into Shift-DR";
    EXPECT_EQ(t.tap, Tap::TEST_LOGIC_RESET) << sim::tap_name(t.tap);
    EXPECT_GE(t.tms_high_rises_at_end, 5);
    EXPECT_EQ(t.tck + t.tms + t.tdi, 0);
    EXPECT_TRUE(t.torn_down);
    EXPECT_FALSE(t.writes_after_teardown);
  }

  TempDir dir;
  ServeProcess server;
};

TEST_F(ServeSession, ClientGoneInTheMiddleOfAShift) {
  ASSERT_TRUE(start()) << server.stderr_text();
  {
    RawClient c(server.where());
    ASSERT_TRUE(c.connected());
    c.send_text(INTO_SHIFT_DR);
    ASSERT_EQ(c.receive(3).size(), 3u);
  }
  // The next client finds the server waiting for it.
  RawClient next(server.where());
  ASSERT_TRUE(next.connected());
  next.send_text("R");
  EXPECT_EQ(next.receive(1).size(), 1u);
  next.close_now();
  EXPECT_EQ(server.stop(SIGTERM), 0);
  std::string log = server.stderr_text();
  EXPECT_EQ(count_of(log, "client left; chain reset"), 2u) << log;
  expect_sound_end(read_trace(trace_path()));
}

TEST_F(ServeSession, GarbageEndsOnlyThatSession) {
  ASSERT_TRUE(start()) << server.stderr_text();
  {
    RawClient c(server.where());
    ASSERT_TRUE(c.connected());
    c.send_text(INTO_SHIFT_DR + "X15R");
    // The bytes before the bad one are answered; then the server closes.
    EXPECT_EQ(c.receive(100), IDCODE_BITS);
  }
  RawClient next(server.where());
  ASSERT_TRUE(next.connected());
  next.send_text("RQ");
  EXPECT_EQ(next.receive(1).size(), 1u);
  next.close_now();
  EXPECT_EQ(server.stop(SIGTERM), 0);
  std::string log = server.stderr_text();
  EXPECT_NE(log.find("client sent byte 0x58, which is no remote_bitbang command; chain reset"), std::string::npos)
      << log;
  EXPECT_NE(log.find("client quit; chain reset"), std::string::npos) << log;
  expect_sound_end(read_trace(trace_path()));
}

TEST_F(ServeSession, SecondClientIsToldTheBoardIsBusy) {
  ASSERT_TRUE(start()) << server.stderr_text();
  RawClient first(server.where());
  ASSERT_TRUE(first.connected());
  first.send_text(INTO_SHIFT_DR);
  ASSERT_EQ(first.receive(3).size(), 3u);

  RawClient second(server.where());
  ASSERT_TRUE(second.connected());
  std::string told = second.receive(200);
  EXPECT_EQ(told, "qbxtool serve: busy: another client holds the board's JTAG lines\n");

  // The first client keeps the board and its shift goes on where it was.
  first.send_text("4R");
  EXPECT_EQ(first.receive(1).size(), 1u);
  first.close_now();
  EXPECT_EQ(server.stop(SIGTERM), 0);
  std::string log = server.stderr_text();
  EXPECT_NE(log.find("refused a second client: one client at a time"), std::string::npos) << log;
  EXPECT_EQ(count_of(log, "chain reset"), 1u) << log;
  expect_sound_end(read_trace(trace_path()));
}

TEST_F(ServeSession, InterruptDuringASessionResetsAndTearsDown) {
  ASSERT_TRUE(start()) << server.stderr_text();
  RawClient c(server.where());
  ASSERT_TRUE(c.connected());
  c.send_text(INTO_SHIFT_DR + "r");
  ASSERT_EQ(c.receive(3).size(), 3u);
  EXPECT_EQ(server.stop(SIGINT), 0);
  // The client sees the server close the connection.
  EXPECT_EQ(c.receive(1), "");
  std::string log = server.stderr_text();
  EXPECT_NE(log.find("the server is ending; chain reset"), std::string::npos) << log;
  EXPECT_NE(log.find("reset commands change nothing"), std::string::npos) << log;
  EXPECT_NE(log.find("board torn down"), std::string::npos) << log;
  expect_sound_end(read_trace(trace_path()));
}

TEST_F(ServeSession, OnceEndsAfterTheFirstClient) {
  ASSERT_TRUE(start({"--once"})) << server.stderr_text();
  RawClient c(server.where());
  ASSERT_TRUE(c.connected());
  c.send_text(INTO_SHIFT_DR + "Q");
  EXPECT_EQ(c.receive(100), IDCODE_BITS);
  EXPECT_EQ(server.wait(), 0) << server.stderr_text();
  expect_sound_end(read_trace(trace_path()));
}

TEST_F(ServeSession, UnixSocketIsTheOwnersAlone) {
  std::string path = (dir.path / "jtag.sock").string();
  ASSERT_TRUE(start({"--unix", path, "--once"})) << server.stderr_text();
  EXPECT_EQ(server.where(), "unix:" + path);
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  RawClient c(server.where());
  ASSERT_TRUE(c.connected());
  c.send_text(INTO_SHIFT_DR + "Q");
  EXPECT_EQ(c.receive(100), IDCODE_BITS);
  EXPECT_EQ(server.wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(path)) << "the socket stays behind";
}

// A client that never stops sending: SIGTERM and SIGINT still end the
// server at once, with the chain reset, the board torn down last and the
// state file saved.
TEST_F(ServeSession, StopSignalsEndTheServerUnderAClientThatNeverPauses) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    const std::filesystem::path state = dir.path / "osprey.state";
    std::filesystem::remove(state);
    ASSERT_TRUE(server.start({"-board", "osprey"}, dir.path,
                             {{"QBXPLAY_TRACE", trace_path().string()}, {"QBXPLAY_SIM_STATE", state.string()}}))
        << server.stderr_text();
    RawClient c(server.where());
    ASSERT_TRUE(c.connected());
    c.send_text(INTO_SHIFT_DR);
    ASSERT_EQ(c.receive(3).size(), 3u);
    std::atomic<bool> stop{false};
    // About 3 MB/s: the server never runs out of work, and the client stays
    // well within what it may send ahead of the board.
    std::thread flood([&] {
      std::string clocks;
      for (int i = 0; i < 4096; ++i) clocks += "0426";
      while (!stop && ::send(c.fd(), clocks.data(), clocks.size(), MSG_NOSIGNAL) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto signalled = std::chrono::steady_clock::now();
    const int status = server.stop(sig, std::chrono::seconds(5));
    const auto took = std::chrono::steady_clock::now() - signalled;
    stop = true;
    c.close_now();
    flood.join();
    EXPECT_EQ(status, 0) << server.stderr_text();
    EXPECT_LT(took, std::chrono::seconds(2));
    const std::string log = server.stderr_text();
    EXPECT_NE(log.find("the server is ending; chain reset"), std::string::npos) << log;
    EXPECT_NE(log.find("board torn down"), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::exists(state));
    TraceRead t = read_trace(trace_path());
    EXPECT_TRUE(t.torn_down);
    EXPECT_FALSE(t.writes_after_teardown);
  }
}

// A client that sends nothing is ended after the idle time, and the board
// is free for the next one.
TEST_F(ServeSession, IdleClientIsEndedAfterTheIdleTimeout) {
  ASSERT_TRUE(start({"--idle-timeout", "1"})) << server.stderr_text();
  RawClient quiet(server.where());
  ASSERT_TRUE(quiet.connected());
  EXPECT_EQ(quiet.receive(1, 10000), "");  // closed by the server
  RawClient next(server.where());
  ASSERT_TRUE(next.connected());
  next.send_text("RQ");
  EXPECT_EQ(next.receive(1).size(), 1u);
  EXPECT_EQ(server.stop(SIGTERM), 0);
  const std::string log = server.stderr_text();
  EXPECT_NE(log.find("client sent nothing for 1 s; chain reset"), std::string::npos) << log;
  EXPECT_NE(log.find("client quit; chain reset"), std::string::npos) << log;
}

// Answers already due leave before the session is closed, however many the
// client has yet to read when its 'Q' is applied.
TEST_F(ServeSession, EveryAnswerIsDeliveredBeforeTheSessionCloses) {
  constexpr size_t READS = 16000000;
  ASSERT_TRUE(server.start({"-board", "osprey", "--once"}, dir.path)) << server.stderr_text();
  RawClient c(server.where());
  ASSERT_TRUE(c.connected());
  std::thread writer([&] {
    const std::string reads(1 << 20, 'R');
    size_t left = READS;
    while (left > 0) {
      const size_t n = std::min(left, reads.size());
      if (::send(c.fd(), reads.data(), n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return;
      left -= n;
    }
    (void)!::send(c.fd(), "Q", 1, MSG_NOSIGNAL);
  });
  size_t answers = 0, bad = 0;
  char b[1 << 16];
  for (;;) {
    pollfd p{c.fd(), POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;
    ssize_t k = recv(c.fd(), b, sizeof b, 0);
    if (k <= 0) break;
    for (ssize_t i = 0; i < k; ++i) bad += b[i] != '0' && b[i] != '1';
    answers += static_cast<size_t>(k);
  }
  writer.join();
  EXPECT_EQ(answers, READS);
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(server.wait(), 0) << server.stderr_text();
  EXPECT_EQ(server.stderr_text().find("could not be delivered"), std::string::npos) << server.stderr_text();
}

// The socket path is removed at the end only while it is still the
// server's own socket: a file the user put there since stays.
TEST_F(ServeSession, AFileAtTheSocketPathAfterTheStartSurvives) {
  const std::string path = (dir.path / "jtag.sock").string();
  ASSERT_TRUE(start({"--unix", path})) << server.stderr_text();
  ASSERT_TRUE(std::filesystem::remove(path));
  { std::ofstream(path) << "mine\n"; }
  EXPECT_EQ(server.stop(SIGTERM), 0);
  EXPECT_EQ(test::slurp(path), "mine\n");
}

// A trace or waveform that cannot be written is reported as qbxplay
// reports it: one "Error: " line, status 1. The waveform's header is written
// at the start, so that one stops the server before it listens.
TEST(ServeFiles, LostTraceOrWaveformFailsTheServer) {
  {
    TempDir dir;
    ServeProcess server;
    ASSERT_TRUE(server.start({"-board", "heron", "--once"}, dir.path, {{"QBXPLAY_TRACE", "/dev/full"}}))
        << server.stderr_text();
    RawClient c(server.where());
    ASSERT_TRUE(c.connected());
    c.send_text("0426RQ");
    EXPECT_EQ(c.receive(1).size(), 1u);
    EXPECT_EQ(server.wait(), 1) << server.stderr_text();
    const std::string log = server.stderr_text();
    EXPECT_NE(log.find("Error: cannot write the trace file /dev/full"), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "Error: "), 1u) << log;
  }
  TempDir dir;
  test::ToolRun r = test::run_with_timeout(QBXTOOL_EXE, {"serve", "-board", "heron", "--once"}, dir.path,
                                            {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_VCD", "/dev/full"}},
                                            std::chrono::seconds(30));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: cannot create the waveform file /dev/full"), std::string::npos) << r.err;
  EXPECT_EQ(count_of(r.err, "Error: "), 1u) << r.err;
}

// Refusals that must come before the board is touched: no trace at all.
TEST(ServeStart, RefusesBeforeAnyPortIsTouched) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  TempDir dir;
  { std::ofstream(dir.path / "notes.txt") << "keep me\n"; }
  const std::string notes = (dir.path / "notes.txt").string();
  const std::vector<Case> cases = {
      {{}, 2, "choose the board with -board NAME or auto"},
      {{"-board", "dodo"}, 2, "no board named 'dodo'"},
      {{"-board", "heron", "--listen", "127.0.0.1:0", "--unix", "x.sock"}, 2, "exclude each other"},
      {{"-board", "heron", "--listen", "nonsense"}, 2, "'nonsense' is not HOST:PORT"},
      {{"-board", "heron", "--listen", "127.0.0.1:99999"}, 2, "'127.0.0.1:99999' is not HOST:PORT"},
      {{"-board", "heron", "--unix", std::string(200, 's')}, 2, "the socket path must have 1 to 107 characters"},
      {{"-board", "heron", "--idle-timeout", "soon"}, 2, "--idle-timeout needs a whole number of seconds"},
      {{"-board", "heron", "--unix", notes}, 1, "exists and is not a socket; not replacing it"},
      {{"-board", "heron", "--bogus"}, 2, "unexpected argument '--bogus'"},
  };
  for (const Case& c : cases) {
    std::filesystem::path trace = dir.path / "t.trace";
    std::vector<std::string> args{"serve"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    test::ToolRun r = test::run_with_timeout(QBXTOOL_EXE, args, dir.path,
                                              {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_TRACE", trace.string()}},
                                              std::chrono::seconds(30));
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << "\n" << r.err;
    EXPECT_FALSE(std::filesystem::exists(trace) && std::filesystem::file_size(trace) > 0) << shown;
    std::filesystem::remove(trace);
  }
  EXPECT_EQ(test::slurp(notes), "keep me\n");
}

// Two servers cannot share a port or a socket: the second says so and ends,
// and the first keeps its socket.
TEST(ServeStart, BusyUnixSocketIsAnError) {
  TempDir dir;
  const std::string path = (dir.path / "jtag.sock").string();
  ServeProcess first;
  ASSERT_TRUE(first.start({"-board", "heron", "--once", "--unix", path}, dir.path)) << first.stderr_text();
  test::ToolRun r = test::run_with_timeout(QBXTOOL_EXE, {"serve", "-board", "heron", "--unix", path}, dir.path,
                                            {{"QBXPLAY_PORTS", "sim"}}, std::chrono::seconds(30));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: a server already answers on " + path), std::string::npos) << r.err;
  // The second server's look at the socket was no session: the --once
  // server still waits for its client.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(first.running()) << first.stderr_text();
  RawClient c(first.where());
  ASSERT_TRUE(c.connected());
  c.send_text("RQ");
  EXPECT_EQ(c.receive(1).size(), 1u);
  EXPECT_EQ(first.wait(), 0) << first.stderr_text();
  EXPECT_NE(first.stderr_text().find("a client connected and left without a command"), std::string::npos)
      << first.stderr_text();
}

TEST(ServeStart, BusyPortIsAnError) {
  TempDir dir;
  ServeProcess first;
  ASSERT_TRUE(first.start({"-board", "heron"}, dir.path)) << first.stderr_text();
  test::ToolRun r = test::run_with_timeout(QBXTOOL_EXE, {"serve", "-board", "heron", "--listen",
                                                          "127.0.0.1:" + first.where()},
                                            dir.path, {{"QBXPLAY_PORTS", "sim"}}, std::chrono::seconds(30));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: cannot listen on 127.0.0.1:" + first.where()), std::string::npos) << r.err;
}

// auto finds the simulated board as qbxplay's auto mode does.
TEST(ServeStart, AutoFindsTheSimulatedBoard) {
  TempDir dir;
  ServeProcess server;
  ASSERT_TRUE(server.start({"auto", "--once"}, dir.path, {{"QBXPLAY_SIM_BOARD", "kestrel"}}))
      << server.stderr_text();
  EXPECT_NE(server.stderr_text().find("board kestrel, listening on"), std::string::npos) << server.stderr_text();
  RawClient c(server.where());
  ASSERT_TRUE(c.connected());
  c.send_text("Q");
  EXPECT_EQ(server.wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path / "id.tmp"));
}

}  // namespace
}  // namespace qbx
