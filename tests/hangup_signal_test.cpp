// A lost terminal (SIGHUP) or a reader of the output that goes away
// (SIGPIPE) in the middle of an update, on the real executable and the
// simulated heron: the run goes on to its end, the state file holds the
// programmed PLD, the port trace is byte for byte that of an undisturbed
// run (so it ends with the chain reset), and the exit status is the result.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "interrupt_trace.h"
#include "support/child_process.h"
#include "support/run_tool.h"

namespace qbx {
namespace {

namespace fs = std::filesystem;

const fs::path SOURCE_DIR = QBXPLAY_SOURCE_DIR;

struct Update {
  test::TempDir dir;
  std::string trace = (dir.path / "trace.txt").string();
  std::string state = (dir.path / "heron.state").string();
  std::string out = (dir.path / "out.txt").string();
  std::string file = (SOURCE_DIR / "examples" / "heron_pld_b_v2.qbx").string();

  test::Child child;

  // Starts the update with stdout on out_fd (-1: the file out.txt).
  void start(int out_fd, int close_in_child = -1) {
    test::ChildSetup setup;
    setup.dir = dir.path;
    setup.env = {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_TRACE", trace}, {"QBXPLAY_SIM_STATE", state}};
    setup.out_fd = out_fd;
    setup.out = out;
    setup.err = "/dev/null";
    setup.close_fd = close_in_child;
    child.start(QBXPLAY_EXE, {"-board", "heron", file}, setup);
  }

  off_t trace_size() const {
    struct stat st {};
    return stat(trace.c_str(), &st) == 0 ? st.st_size : 0;
  }

  // Waits until the trace shows the play under way; false if the process
  // ended first.
  bool wait_for_play() {
    return child.wait_until([&] { return trace_size() >= 65536; }, std::chrono::seconds(30));
  }

  int finish() { return child.wait(std::chrono::seconds(60)); }

  // The update reached the PLD: identification shows PLD B's new version.
  void expect_programmed() {
    fs::copy_file(SOURCE_DIR / "qbxplay.id", dir.path / "qbxplay.id");
    test::ToolRun id = test::run_qbxplay({"-board", "heron", "id"}, dir.path,
                                         {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_STATE", state}});
    EXPECT_NE(id.out.find("PLD B (QPL-240) bus logic 2.00"), std::string::npos) << id.out;
  }

  // The same update, undisturbed, in a directory of its own.
  static const std::string& undisturbed_trace() {
    static const std::string trace = [] {
      test::TempDir d;
      test::run_qbxplay({"-board", "heron", (SOURCE_DIR / "examples" / "heron_pld_b_v2.qbx").string()}, d.path,
                        {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_TRACE", "t.txt"}, {"QBXPLAY_SIM_STATE", "s"}});
      return test::slurp(d.path / "t.txt");
    }();
    return trace;
  }

  void expect_trace_of_a_whole_run() {
    const std::string got = test::slurp(trace);
    EXPECT_TRUE(got == undisturbed_trace()) << got.size() << " trace bytes, undisturbed "
                                           << undisturbed_trace().size();
    std::vector<std::string> lines = test::lines_of(got);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "D 1") << "the chain reset ends the trace";
  }
};

TEST(LostTerminal, SighupDuringAnUpdateDoesNotCutItShort) {
  Update u;
  u.start(-1);
  ASSERT_TRUE(u.wait_for_play()) << "the play must be under way when the signal comes";
  const off_t at_signal = u.trace_size();
  u.child.signal(SIGHUP);
  EXPECT_EQ(u.finish(), 0);
  EXPECT_GT(u.trace_size(), at_signal) << "the run went on after the signal";
  EXPECT_NE(test::slurp(u.out).find("| PASS! |"), std::string::npos);
  u.expect_trace_of_a_whole_run();
  u.expect_programmed();
}

TEST(LostTerminal, AReaderThatGoesAwayDoesNotCutTheUpdateShort) {
  Update u;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  u.start(fds[1], fds[0]);
  close(fds[1]);
  // Read the first of the output, as a `head` would, then go away while the
  // progress line still has a long way to go.
  std::string got;
  char buf[512];
  while (got.find("Progress:") == std::string::npos) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  const off_t at_close = u.trace_size();
  close(fds[0]);
  EXPECT_NE(got.find("Processing virtual machine file"), std::string::npos) << got;
  EXPECT_EQ(u.finish(), 0) << "SIGPIPE must not end the run";
  EXPECT_GT(u.trace_size(), at_close);
  u.expect_trace_of_a_whole_run();
  u.expect_programmed();
}

}  // namespace
}  // namespace qbx
