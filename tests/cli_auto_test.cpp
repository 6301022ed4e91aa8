// The auto retry and the delay factor on the real executable with the null
// backend, whose pseudo-random TDO makes every compare fail.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/run.h"
#include "platform/interrupt.h"
#include "support/harness.h"
#include "support/run_tool.h"

namespace qbx {
namespace {

using Bytes = std::vector<uint8_t>;
using test::run_qbxplay;
using test::TempDir;

const Bytes kSignature = {'_', '_', '_', '_', '1', '2', '.', '0'};
// A 32-bit DR scan that expects 0xAAAAAAAA on TDO under a full mask.
const Bytes kFailingScan = {0x19, 0x20, 0x12, 0x20, 0x13, 0, 0, 0, 0, 0x14, 0xAA, 0xAA, 0xAA, 0xAA, 0x70};

Bytes program(const Bytes& before, const Bytes& body) {
  Bytes b = kSignature;
  b.push_back(0xF2);
  b.insert(b.end(), before.begin(), before.end());
  b.insert(b.end(), body.begin(), body.end());
  b.push_back(0x7F);
  return b;
}

int count_of(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// The first port written by each bring-up, in trace order: it tells which
// boards were tried.
std::vector<std::string> bring_up_marks(const std::string& trace) {
  std::vector<std::string> marks;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line == "W 002E 55" || line == "W 0C3B 00" || line == "W 0C2B 00" || line == "WL 0CF8 8000F8E4")
      marks.push_back(line);
  }
  return marks;
}

TEST(AutoRetry, EarlyVerificationFailureTriesEveryBoardInOrder) {
  TempDir dir;
  test::write_file(dir.path / "a.qbx", program({}, kFailingScan));
  auto r = run_qbxplay({"auto", "a.qbx"}, dir.path, {{"QBXPLAY_TRACE", "t.txt"}});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(count_of(r.out, "\nProcessing virtual machine file (a.qbx)... \n"), 10);
  EXPECT_EQ(count_of(r.out, "Failed: verification fail"), 1);
  // robin, egret (layout 4); heron, falcon (layout 1); kestrel, plover
  // (configuration pair); raven, finch, wren (configuration pair); osprey
  // (decode window), whose window is restored at the end.
  std::vector<std::string> expected = {"W 0C3B 00", "W 0C3B 00", "W 0C2B 00", "W 0C2B 00", "W 002E 55",
                                       "W 002E 55", "W 002E 55", "W 002E 55", "W 002E 55", "WL 0CF8 8000F8E4",
                                       "WL 0CF8 8000F8E4"};
  EXPECT_EQ(bring_up_marks(test::slurp(dir.path / "t.txt")), expected);
}

TEST(AutoRetry, NoRetryOnceAThousandBytesWereRead) {
  TempDir dir;
  Bytes skip = {0x64, 0xE8, 0x07};  // OP_SKIP 1000 bytes
  skip.resize(skip.size() + 1000, 0x00);
  test::write_file(dir.path / "a.qbx", program(skip, kFailingScan));
  auto r = run_qbxplay({"auto", "a.qbx"}, dir.path);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(count_of(r.out, "Processing virtual machine file"), 1);
}

TEST(AutoRetry, OnlyVerificationFailuresAreRetried) {
  TempDir dir;
  test::write_file(dir.path / "a.qbx", program({0x00}, {}));  // opcode 0x00: file error
  auto r = run_qbxplay({"auto", "a.qbx"}, dir.path);
  EXPECT_EQ(r.status, 252);
  EXPECT_EQ(count_of(r.out, "Processing virtual machine file"), 1);
  EXPECT_NE(r.out.find("\nFailed: file error\n"), std::string::npos);
}

TEST(AutoRetry, AnAutoBeyondTheListChoosesNoBoardAndReadsNothingPast) {
  TempDir dir;
  test::write_file(dir.path / "a.qbx", program({}, kFailingScan));
  std::vector<std::string> args(12, "auto");
  args.push_back("a.qbx");
  auto r = run_qbxplay(args, dir.path, {{"QBXPLAY_TRACE", "t.txt"}});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(count_of(r.out, "Processing virtual machine file"), 1);
  // No board: its bring-up and pins touch no port.
  EXPECT_EQ(test::slurp(dir.path / "t.txt"), "D 1\n");
}

TEST(AutoRetry, BoardAfterAutoKeepsAutoModeOn) {
  TempDir dir;
  test::write_file(dir.path / "a.qbx", program({}, kFailingScan));
  auto r = run_qbxplay({"auto", "-board", "kestrel", "a.qbx"}, dir.path, {{"QBXPLAY_TRACE", "t.txt"}});
  // kestrel first, then the auto list goes on from its second entry.
  EXPECT_EQ(count_of(r.out, "Processing virtual machine file"), 10);
  EXPECT_EQ(bring_up_marks(test::slurp(dir.path / "t.txt")).front(), "W 002E 55");
}

TEST(DelayFactor, ScalesEveryWait) {
  struct Case {
    const char* t;
    const char* expected_last;
  };
  for (Case c : {Case{"150", "D 2\n"}, Case{"50", "D 1\n"}, Case{"-1", "D 656\n"}}) {
    TempDir dir;
    test::write_file(dir.path / "a.qbx", program({}, {}));
    auto r = run_qbxplay({"-t", c.t, "-board", "heron", "a.qbx"}, dir.path, {{"QBXPLAY_TRACE", "t.txt"}});
    EXPECT_EQ(r.status, 0) << c.t;
    std::string trace = test::slurp(dir.path / "t.txt");
    ASSERT_GE(trace.size(), std::string(c.expected_last).size());
    // The wait after the closing chain reset: 1 ms times the factor.
    EXPECT_EQ(trace.substr(trace.rfind('\n', trace.size() - 2) + 1), c.expected_last) << c.t;
  }
}

}  // namespace
}  // namespace qbx

// The auto retry on a terminal: every attempt saves the cursor after its
// bring-up and the next one starts from there, with the row lowered to 20.
namespace qbx {
namespace {

// Answers every cursor query of the tool with one fixed position and keeps
// everything the terminal received.
struct AnsweringTerminal {
  int master = -1, slave = -1;
  std::FILE* out = nullptr;
  std::string answer;
  std::string received;
  std::atomic<bool> stop{false};
  std::thread worker;

  explicit AnsweringTerminal(std::string reply) : answer(std::move(reply)) {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    out = fdopen(slave, "w");
    worker = std::thread([this] { serve(); });
  }
  ~AnsweringTerminal() {
    finish();
    if (out) std::fclose(out);
    if (master >= 0) close(master);
  }
  void serve() {
    size_t answered = 0;
    char buf[4096];
    for (;;) {
      // Once told to stop, keep reading until the terminal has been quiet
      // for a while: by then the tool's last output has arrived.
      const bool stopping = stop;
      pollfd p {master, POLLIN, 0};
      if (poll(&p, 1, stopping ? 300 : 20) <= 0) {
        if (stopping) break;
        continue;
      }
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      received.append(buf, static_cast<size_t>(n));
      for (size_t q; (q = received.find("\033[6n", answered)) != std::string::npos; answered = q + 4)
        if (write(master, answer.data(), answer.size()) < 0) return;
    }
  }
  // Stops answering once the tool's output has been drained.
  void finish() {
    if (!worker.joinable()) return;
    if (out) std::fflush(out);
    stop = true;
    worker.join();
  }
};

int count_in(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

TEST(AutoRetry, EachAttemptStartsFromTheCursorSavedAfterItsBringUp) {
  struct Case {
    const char* answer;
    const char* restore;
  };
  const Case cases[] = {{"\033[30;5R", "\033[20;5H"},  // below row 20: lowered to 20
                        {"\033[21;1R", "\033[20;1H"},
                        {"\033[20;9R", "\033[20;9H"},
                        {"\033[12;3R", "\033[12;3H"}};
  set_interrupt_requested(false);  // a play in this process starts uninterrupted
  for (const Case& c : cases) {
    SCOPED_TRACE(c.restore);
    TempDir dir;
    std::string file = (dir.path / "a.qbx").string();
    test::write_file(file, program({}, kFailingScan));
    AnsweringTerminal term(c.answer);
    ASSERT_NE(term.out, nullptr);
    test::RecordingBackend ports;
    Context ctx;
    Platform platform{&ports};
    ctx.platform = &platform;
    ctx.out = term.out;
    const char* argv[] = {"qbxplay", "auto", file.c_str()};
    EXPECT_EQ(run_tool(ctx, 3, argv), 255);
    term.finish();
    // Ten boards: ten saves, and a restore before each of the nine retries.
    EXPECT_EQ(count_in(term.received, "\033[6n"), 10);
    EXPECT_EQ(count_in(term.received, c.restore), 9);
    EXPECT_EQ(count_in(term.received, "\033["), 19) << "no other terminal sequence";
  }
}

}  // namespace
}  // namespace qbx
