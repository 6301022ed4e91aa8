// A lost terminal (SIGHUP) or a reader of the output that goes away
// (SIGPIPE) in the middle of an update, on the real executable and the
// simulated heron: the run goes on to its end, the state file holds the
// programmed PLD, the port trace is byte for byte that of an undisturbed
// run (so it ends with the chain reset), and the exit status is the result.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "interrupt_trace.h"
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

  // Starts the update with stdout on out_fd (-1: the file out.txt).
  pid_t start(int out_fd, int close_in_child = -1) {
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.path.c_str()) != 0) _exit(127);
      if (close_in_child >= 0) close(close_in_child);
      if (out_fd >= 0) {
        dup2(out_fd, 1);
        close(out_fd);
      } else if (!freopen(out.c_str(), "w", stdout)) {
        _exit(127);
      }
      if (!freopen("/dev/null", "r", stdin) || !freopen("/dev/null", "w", stderr)) _exit(127);
      std::vector<std::string> envs = {"QBXPLAY_PORTS=sim", "QBXPLAY_TRACE=" + trace,
                                       "QBXPLAY_SIM_STATE=" + state};
      for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = std::getenv(name)) envs.push_back(std::string(name) + "=" + v);
      std::vector<char*> envp;
      for (auto& e : envs) envp.push_back(e.data());
      envp.push_back(nullptr);
      std::vector<std::string> args = {QBXPLAY_EXE, "-board", "heron", file};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execve(QBXPLAY_EXE, argv.data(), envp.data());
      _exit(127);
    }
    return pid;
  }

  off_t trace_size() const {
    struct stat st {};
    return stat(trace.c_str(), &st) == 0 ? st.st_size : 0;
  }

  // Waits until the trace shows the play under way; false if the process
  // ended first.
  bool wait_for_play(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
      if (trace_size() >= 65536) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  static int finish(pid_t pid) {
    int st = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &st, WNOHANG) != pid) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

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
  pid_t pid = u.start(-1);
  ASSERT_TRUE(u.wait_for_play(pid)) << "the play must be under way when the signal comes";
  const off_t at_signal = u.trace_size();
  kill(pid, SIGHUP);
  EXPECT_EQ(Update::finish(pid), 0);
  EXPECT_GT(u.trace_size(), at_signal) << "the run went on after the signal";
  EXPECT_NE(test::slurp(u.out).find("| PASS! |"), std::string::npos);
  u.expect_trace_of_a_whole_run();
  u.expect_programmed();
}

TEST(LostTerminal, AReaderThatGoesAwayDoesNotCutTheUpdateShort) {
  Update u;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = u.start(fds[1], fds[0]);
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
  EXPECT_EQ(Update::finish(pid), 0) << "SIGPIPE must not end the run";
  EXPECT_GT(u.trace_size(), at_close);
  u.expect_trace_of_a_whole_run();
  u.expect_programmed();
}

}  // namespace
}  // namespace qbx
