// The simulated board with an external chain (QBXPLAY_SIM_CHAIN): its GPIO
// block drives the chain of a remote_bitbang server. Identification through
// `qbxtool serve` on another simulated heron reads what the built-in chain
// reads; a server that cannot be reached stops qbxplay before any port
// access; one that goes away mid-run makes the run fail, also when the
// program itself compares nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "sim/remote_chain.h"
#include "support/serve_harness.h"
#include "support/wire_ops.h"

namespace qbx {
namespace {

using test::ServeProcess;
using test::TempDir;

// A listening socket on a free loopback port, closed with the object.
struct LoopbackListener {
  int fd = -1;
  int port = 0;
  LoopbackListener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) return;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~LoopbackListener() { close(fd); }
};

// A port nothing listens on: bound, then closed.
int closed_port() {
  LoopbackListener l;
  return l.port;
}

class RemoteChainRun : public ::testing::TestWithParam<bool> {};

TEST_P(RemoteChainRun, IdentificationThroughServeMatchesTheBuiltInChain) {
  const bool over_unix = GetParam();
  TempDir dir;
  std::filesystem::copy_file(QBXPLAY_SOURCE_DIR "/qbxplay.id", dir.path / "qbxplay.id");
  test::ToolRun builtin = test::run_qbxplay({"-board", "heron", "id"}, dir.path,
                                            {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_VCD", "builtin.vcd"}});
  ASSERT_EQ(builtin.status, 0) << builtin.out;

  ServeProcess server;
  std::vector<std::string> args{"-board", "heron", "--once"};
  if (over_unix) args.insert(args.end(), {"--unix", (dir.path / "chain.sock").string()});
  ASSERT_TRUE(server.start(args, dir.path, {{"QBXPLAY_SIM_VCD", "served.vcd"}})) << server.stderr_text();
  std::string where = over_unix ? server.where() : "127.0.0.1:" + server.where();
  test::ToolRun remote = test::run_qbxplay({"-board", "heron", "id"}, dir.path,
                                           {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_CHAIN", where}});
  EXPECT_EQ(remote.status, 0) << remote.err;
  EXPECT_EQ(remote.out, builtin.out);
  EXPECT_NE(remote.out.find("Heron (SBC-3) PLD set 1.00"), std::string::npos) << remote.out;
  // qbxplay ends its session with 'Q'; the --once server then ends.
  EXPECT_EQ(server.wait(), 0) << server.stderr_text();
  EXPECT_NE(server.stderr_text().find("client quit; chain reset"), std::string::npos) << server.stderr_text();
  // The chain behind the server saw every scan the board's own chain saw,
  // bit for bit.
  std::vector<test::WireOp> own = test::scans_only(test::decode_vcd_file((dir.path / "builtin.vcd").string()));
  std::vector<test::WireOp> served = test::scans_only(test::decode_vcd_file((dir.path / "served.vcd").string()));
  EXPECT_GT(own.size(), 100u);
  std::vector<test::WireOp> first(served.begin(), served.begin() + std::min<size_t>(served.size(), 5));
  EXPECT_TRUE(own == served) << "first scans seen by the served chain:\n" << test::describe(first);
}

INSTANTIATE_TEST_SUITE_P(Transports, RemoteChainRun, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "unix" : "tcp"; });

TEST(RemoteChain, UnreachableServerStopsBeforeAnyPortAccess) {
  TempDir dir;
  const std::string port = std::to_string(closed_port());
  for (const std::string& where :
       {"127.0.0.1:" + port, "unix:" + (dir.path / "nobody.sock").string(), std::string("no-port-here")}) {
    test::ToolRun r = test::run_qbxplay({"-board", "heron", "id"}, dir.path,
                                        {{"QBXPLAY_PORTS", "sim"},
                                         {"QBXPLAY_SIM_CHAIN", where},
                                         {"QBXPLAY_TRACE", "ports.trace"}});
    EXPECT_EQ(r.status, 1) << where;
    EXPECT_EQ(r.out, "") << where;
    EXPECT_EQ(r.err.rfind("Error: cannot reach the external chain at " + where + ": ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(test::slurp(dir.path / "ports.trace"), "") << where;
  }
}

// The server goes away while the identification reads the PLDs, after the
// IDCODE check, so that from there on the program compares nothing: killed,
// or ended by SIGTERM (then it resets the chain and saves its own state).
TEST(RemoteChain, ServerGoneMidRunFailsTheRun) {
  for (int sig : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(sig == SIGKILL ? "SIGKILL" : "SIGTERM");
    TempDir dir;
    std::filesystem::copy_file(QBXPLAY_SOURCE_DIR "/qbxplay.id", dir.path / "qbxplay.id");
    ServeProcess server;
    ASSERT_TRUE(server.start({"-board", "heron"}, dir.path, {{"QBXPLAY_SIM_STATE", "served.state"}}))
        << server.stderr_text();
    const std::string where = "127.0.0.1:" + server.where();
    test::ChildSetup setup;
    setup.dir = dir.path;
    setup.env = {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_CHAIN", where}};
    setup.out = dir.path / "out.txt";
    setup.err = dir.path / "err.txt";
    setup.own_group = true;
    test::Child player(QBXPLAY_EXE, {"-board", "heron", "id"}, setup);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.stderr_text().find("client connected") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int served = server.stop(sig);
    int status = player.wait(std::chrono::seconds(60));
    std::string out = test::slurp(dir.path / "out.txt"), err = test::slurp(dir.path / "err.txt");
    // A failure with the FAIL banner and no report read from a dead line.
    // (On a machine so slow that the server went before the IDCODE check,
    // that check fails instead: a failure too.)
    EXPECT_NE(status, 0) << out << err;
    EXPECT_NE(out.find("| FAIL! |"), std::string::npos) << out;
    EXPECT_EQ(out.find("| PASS! |"), std::string::npos) << out;
    EXPECT_EQ(out.find("PLD ID results: "), std::string::npos) << out;
    EXPECT_EQ(out.find("Interrupted."), std::string::npos) << out;
    if (out.find("\nFailed: the JTAG chain went away\n") != std::string::npos) {
      EXPECT_EQ(status, 1) << out << err;
    }
    size_t errors = 0;
    for (size_t p = 0; (p = err.find("Error: ", p)) != std::string::npos; ++p) ++errors;
    EXPECT_EQ(errors, 1u) << err;
    EXPECT_NE(err.find("Error: the external chain at " + where + ": "), std::string::npos) << err;
    EXPECT_NE(err.find("; the run stops at the next instruction"), std::string::npos) << err;
    if (sig == SIGTERM) {
      // The server's own board: the chain reset, torn down, state saved.
      EXPECT_EQ(served, 0) << server.stderr_text();
      EXPECT_NE(server.stderr_text().find("the server is ending; chain reset"), std::string::npos)
          << server.stderr_text();
      test::ToolRun id = test::run_qbxplay({"-board", "heron", "id"}, dir.path,
                                           {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_STATE", "served.state"}});
      EXPECT_EQ(id.status, 0) << id.err;
    }
  }
}

// A second client of a busy server: refused before any port access, one
// "Error: " line, status 1; the first client keeps the board.
TEST(RemoteChain, BusyServerIsAnError) {
  TempDir dir;
  ServeProcess server;
  ASSERT_TRUE(server.start({"-board", "heron"}, dir.path)) << server.stderr_text();
  const std::string where = "127.0.0.1:" + server.where();
  const int first = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(server.where())));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(first, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  char answer = 0;
  ASSERT_EQ(send(first, "R", 1, MSG_NOSIGNAL), 1);
  ASSERT_EQ(recv(first, &answer, 1, 0), 1);

  test::ToolRun r = test::run_qbxplay({"-board", "heron", "id"}, dir.path,
                                      {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_CHAIN", where}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: the external chain at " + where +
                       ": the server is busy: another client holds the board's JTAG lines\n");

  ASSERT_EQ(send(first, "R", 1, MSG_NOSIGNAL), 1);
  EXPECT_EQ(recv(first, &answer, 1, 0), 1);
  close(first);
  EXPECT_EQ(server.stop(SIGTERM), 0);
  EXPECT_NE(server.stderr_text().find("refused a second client"), std::string::npos) << server.stderr_text();
  EXPECT_NE(server.stderr_text().find("client left; chain reset"), std::string::npos) << server.stderr_text();
}

// In-process: the bytes the GPIO block sends for a clock and a read, after
// the one 'R' of the connection that finds out whether the server serves.
TEST(RemoteChain, SendsLineChangesAndReadsTdoWithR) {
  LoopbackListener l;
  std::string got;
  std::thread peer([&] {
    int c = accept(l.fd, nullptr, nullptr);
    if (c < 0) return;
    char b[64];
    for (const char* answer : {"1", "0"}) {
      size_t before = got.size();
      while (got.find('R', before) == std::string::npos) {
        ssize_t n = recv(c, b, sizeof b, 0);
        if (n <= 0) break;
        got.append(b, static_cast<size_t>(n));
      }
      (void)!send(c, answer, 1, MSG_NOSIGNAL);
    }
    while (got.back() != 'Q') {
      ssize_t n = recv(c, b, sizeof b, 0);
      if (n <= 0) break;
      got.append(b, static_cast<size_t>(n));
    }
    close(c);
  });
  std::string error;
  std::unique_ptr<sim::Chain> chain = sim::connect_remote_chain("127.0.0.1:" + std::to_string(l.port), &error);
  if (!chain) {
    peer.join();
    FAIL() << error;
  }
  EXPECT_TRUE(chain->tdo_level());
  chain->drive(false, true, false, 0);
  chain->drive(true, true, false, 1);
  chain->drive(false, true, true, 2);
  EXPECT_FALSE(chain->read_tdo());
  EXPECT_FALSE(chain->tdo_level());
  std::string reason;
  EXPECT_TRUE(chain->finish(&reason)) << reason;
  peer.join();
  EXPECT_EQ(got, "R263RQ");
}

}  // namespace
}  // namespace qbx
