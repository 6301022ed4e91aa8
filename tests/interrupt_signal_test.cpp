// An interrupt during a play, end to end: the real executable on the
// simulated board or the null backend, a real SIGINT or SIGTERM sent in the
// middle of a long play; the trace must end with the chain reset and the
// board's tear-down, the output with where the play was interrupted, what
// to do, and the FAIL banner.
#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "interrupt_trace.h"
#include "support/child_process.h"
#include "support/run_tool.h"

namespace qbx {
namespace {

using test::ends_interrupted;
using test::ends_with;
using test::expect_reset_then;
using test::kOspreyRestore;
using test::lines_of;

// A loop whose body clocks 65535 times, run 65535 times: far longer than any
// test waits, so only the interrupt can end it.
const std::vector<uint8_t> kEndlessLoop = {'_', '_', '_', '_', '1', '2', '.', '0', 0xF2,
                                           0x32, 0x60, 0x05,               // body size 5
                                           0x33, 0xFF, 0xFF, 0x03,         // 65535 times
                                           0x1B, 0xFF, 0xFF, 0x03, 0x59,   // clock 65535; end
                                           0x7F};

// A flat run of 200 clock instructions of 65535 clocks each: long enough
// that the signal always arrives first, short enough to end by itself.
std::vector<uint8_t> long_flat_program() {
  std::vector<uint8_t> p = {'_', '_', '_', '_', '1', '2', '.', '0', 0xF2};
  for (int i = 0; i < 200; ++i) p.insert(p.end(), {0x1B, 0xFF, 0xFF, 0x03});
  p.push_back(0x7F);
  return p;
}

constexpr uint32_t kFlatProgramClocks = 200u * 65535u;

// Rising TCK edges among the writes to the layout 1 data port.
uint32_t clocks_given(const std::vector<std::string>& trace, const std::string& data_port) {
  const std::string prefix = "W " + data_port + " ";
  uint32_t rises = 0;
  bool tck = false;
  for (const std::string& line : trace) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    bool now = std::stoul(line.substr(prefix.size()), nullptr, 16) & 0x08;
    rises += now && !tck;
    tck = now;
  }
  return rises;
}

struct SignalledRun {
  int status = -1;  // exit status, or -1 when it did not exit by itself
  std::string out;
  std::vector<std::string> trace;
};

// Starts QBXPLAY_EXE in dir, waits until its trace file shows the play has
// begun, sends sig and collects the result. Files the child writes are
// capped, so a play that ignores the signal fails the test instead of
// filling the disk.
SignalledRun run_and_signal(const std::vector<std::string>& args, const test::TempDir& dir,
                            const std::map<std::string, std::string>& env, int sig) {
  SignalledRun r;
  std::string trace_path = (dir.path / "trace.txt").string();
  std::string out_path = (dir.path / "out.txt").string();
  test::ChildSetup setup;
  setup.dir = dir.path;
  setup.env = env;
  setup.env["QBXPLAY_TRACE"] = trace_path;
  setup.out = out_path;
  setup.file_size_cap = 512u << 20;
  test::Child child(QBXPLAY_EXE, args, setup);
  // The trace reaches the file a buffer at a time: some of it means the
  // board is up and the play is under way.
  child.wait_until(
      [&] {
        struct stat st {};
        return stat(trace_path.c_str(), &st) == 0 && st.st_size >= 65536;
      },
      std::chrono::seconds(30));
  child.signal(sig);  // unless it ended by itself
  r.status = child.wait(std::chrono::seconds(30));
  r.out = test::slurp(out_path);
  r.trace = lines_of(test::slurp(trace_path));
  return r;
}

struct SignalCase {
  const char* name;
  const char* board;
  const char* ports;
  int sig;
  bool loop;  // the endless loop, else the long flat program
  const char* data_port;
  std::vector<std::string> after_reset;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalDuringPlay : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalDuringPlay, StopsResetsTheChainAndExits130) {
  const SignalCase& c = GetParam();
  test::TempDir dir;
  test::write_file(dir.path / "long.qbx", c.loop ? kEndlessLoop : long_flat_program());
  SignalledRun r = run_and_signal({"-board", c.board, "long.qbx"}, dir,
                                  {{"QBXPLAY_PORTS", c.ports}}, c.sig);
  EXPECT_EQ(r.status, 130) << r.out;
  EXPECT_TRUE(ends_interrupted(r.out, "long.qbx", true)) << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
  EXPECT_EQ(r.out.find("Failed:"), std::string::npos);
  expect_reset_then(r.trace, c.data_port, c.after_reset);
  // Only the interrupt ends the loop; the flat program must not have run on
  // to its end either.
  if (!c.loop) {
    EXPECT_LT(clocks_given(r.trace, c.data_port), kFlatProgramClocks);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Plays, SignalDuringPlay,
    ::testing::Values(
        SignalCase{"osprey_sim_sigint_loop", "osprey", "sim", SIGINT, true, "0CCC", kOspreyRestore},
        SignalCase{"osprey_null_sigterm_flat", "osprey", "null", SIGTERM, false, "0CCC",
                   kOspreyRestore},
        SignalCase{"heron_sim_sigterm_loop", "heron", "sim", SIGTERM, true, "0C4C", {}},
        SignalCase{"heron_null_sigint_flat", "heron", "null", SIGINT, false, "0C4C", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Plays file on the simulated board with its trace going through a FIFO
// that the test reads, and sends sig once lines trace lines have come:
// qbxplay cannot run further ahead of the test than the pipe holds, so the
// signal arrives at a known part of the play. Returns the child's status.
int play_and_signal(const test::TempDir& dir, const std::string& file, std::map<std::string, std::string> env,
                    size_t at_line, int sig, const std::string& tag) {
  const std::filesystem::path fifo = dir.path / (tag + ".fifo");
  EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  test::ChildSetup setup;
  setup.dir = dir.path;
  setup.env = std::move(env);
  setup.env["QBXPLAY_TRACE"] = fifo.string();
  setup.out = dir.path / (tag + ".out");
  setup.err = dir.path / (tag + ".err");
  const int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  EXPECT_GE(rd, 0);
  test::Child child(QBXPLAY_EXE, {"-board", "heron", file}, setup);
  size_t lines = 0;
  bool signalled = false;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(rd, buf, sizeof buf);
    if (n > 0) {
      lines += static_cast<size_t>(std::count(buf, buf + n, '\n'));
      if (!signalled && lines >= at_line) {
        child.signal(sig);
        signalled = true;
      }
      continue;
    }
    if (!child.running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  close(rd);
  EXPECT_TRUE(signalled) << "the play ended after " << lines << " trace lines";
  return child.status();
}

// The heron update interrupted in its verify pass, after it has programmed
// the USERCODE: played again, the USERCODE check must not end the file as
// an update in place (the array was never verified), so the file programs
// and verifies in full and passes; only then does a third play find the
// USERCODE in place.
TEST(InterruptedUpdate, PlayedAgainProgramsAndVerifiesInFull) {
  test::TempDir dir;
  const std::string file = "heron_pld_b_v2.qbx";
  std::filesystem::copy_file(std::string(QBXPLAY_SOURCE_DIR) + "/examples/" + file, dir.path / file);
  const std::filesystem::path journal = dir.path / "journal";
  const std::map<std::string, std::string> env = {{"QBXPLAY_PORTS", "sim"},
                                                  {"QBXPLAY_SIM_STATE", (dir.path / "board.state").string()},
                                                  {"QBXPLAY_JOURNAL", journal.string()}};
  // A full play writes about 453,000 trace lines and starts verifying (byte
  // 7339, after the USERCODE is programmed at byte 7287) near the middle.
  EXPECT_EQ(play_and_signal(dir, file, env, 340000, SIGINT, "cut"), 130);
  const std::string out1 = test::slurp(dir.path / "cut.out");
  uint32_t at = 0;
  EXPECT_TRUE(ends_interrupted(out1, file, true, &at)) << out1.substr(out1.size() > 600 ? out1.size() - 600 : 0);
  EXPECT_GT(at, 7339u);
  EXPECT_LT(at, 15047u);
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(journal), {}), 1);

  const test::ToolRun again = test::run_qbxplay({"-board", "heron", file}, dir.path, env);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("USERCODE verification failed.  Continue programming......\n\n"), std::string::npos);
  EXPECT_NE(again.out.find("[15047/15047]"), std::string::npos) << "the file ran to its end";
  EXPECT_TRUE(ends_with(again.out, "\n+=======+\n| PASS! |\n+=======+\n"));
  EXPECT_NE(again.err.find(file + ": a play of " + file + " was interrupted at byte " + std::to_string(at)),
            std::string::npos)
      << again.err;
  EXPECT_TRUE(std::filesystem::is_empty(journal)) << "a pass clears the record";

  const test::ToolRun third = test::run_qbxplay({"-board", "heron", file}, dir.path, env);
  EXPECT_EQ(third.status, 1);
  EXPECT_NE(third.out.find("USERCODE verification passed.  Programming aborted. \n\n"), std::string::npos);
  EXPECT_TRUE(ends_with(third.out, "\n+=======+\n| PASS! |\n+=======+\n"));
}

// kill -9 in the middle of programming: no handler runs, yet the journal
// knows the play, recorded when its USERCODE check sent it on to program.
// The device then may hold the new USERCODE unverified (here: a second
// simulated board the update was played on in full, since the simulator
// saves its PLDs only at exit): the next play programs and verifies in full.
TEST(InterruptedUpdate, KilledPlayIsKnownToTheNext) {
  test::TempDir dir;
  const std::string file = "heron_pld_b_v2.qbx";
  std::filesystem::copy_file(std::string(QBXPLAY_SOURCE_DIR) + "/examples/" + file, dir.path / file);
  const std::filesystem::path journal = dir.path / "journal";
  std::map<std::string, std::string> updated = {{"QBXPLAY_PORTS", "sim"},
                                                {"QBXPLAY_SIM_STATE", (dir.path / "updated.state").string()},
                                                {"QBXPLAY_JOURNAL", (dir.path / "other").string()}};
  ASSERT_EQ(test::run_qbxplay({"-board", "heron", file}, dir.path, updated).status, 0);

  const std::map<std::string, std::string> env = {{"QBXPLAY_PORTS", "sim"},
                                                  {"QBXPLAY_SIM_STATE", (dir.path / "board.state").string()},
                                                  {"QBXPLAY_JOURNAL", journal.string()}};
  EXPECT_EQ(play_and_signal(dir, file, env, 200000, SIGKILL, "killed"), -1) << "killed, no exit status";
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(journal), {}), 1);

  updated["QBXPLAY_JOURNAL"] = journal.string();
  const test::ToolRun again = test::run_qbxplay({"-board", "heron", file}, dir.path, updated);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("USERCODE verification failed.  Continue programming......\n\n"), std::string::npos);
  EXPECT_NE(again.out.find("[15047/15047]"), std::string::npos) << "the file ran to its end";
  EXPECT_NE(again.err.find(file + ": a play of " + file + " began programming on "), std::string::npos) << again.err;
  EXPECT_NE(again.err.find(" and did not end; its USERCODE is not taken"), std::string::npos) << again.err;
  EXPECT_TRUE(std::filesystem::is_empty(journal)) << "a pass clears the record";
}

}  // namespace
}  // namespace qbx
