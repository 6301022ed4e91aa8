// The console cursor on a real pseudo-terminal: the position query and its
// answer, the restore sequence, and silence when the output is no terminal.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <thread>

#include "platform/console.h"
#include "support/param_name.h"

namespace qbx {
namespace {

// A pseudo-terminal whose slave side is the tool's output.
struct Pty {
  int master = -1, slave = -1;
  std::FILE* out = nullptr;
  Pty() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) out = fdopen(slave, "w");
  }
  ~Pty() {
    if (out) std::fclose(out);
    if (master >= 0) close(master);
  }
  // What the terminal received, waiting up to wait_ms for the first byte.
  std::string received(int wait_ms) {
    std::string s;
    char buf[64];
    pollfd p {master, POLLIN, 0};
    while (poll(&p, 1, s.empty() ? wait_ms : 20) > 0) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      s.append(buf, static_cast<size_t>(n));
    }
    return s;
  }
};

struct AnswerCase {
  const char* answer;  // what the terminal sends back; null: no answer
  bool valid;
  int row, col;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << (c.answer ? "answer" : "no answer"); }

class CursorQuery : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(CursorQuery, AsksTheTerminalAndReadsItsAnswer) {
  const AnswerCase& c = GetParam();
  Pty pty;
  ASSERT_NE(pty.out, nullptr);
  std::string query;
  std::thread terminal([&] {
    query = pty.received(2000);
    if (c.answer) {
      std::string a = c.answer;
      ASSERT_EQ(write(pty.master, a.data(), a.size()), static_cast<ssize_t>(a.size()));
    }
  });
  termios before {}, after {};
  tcgetattr(pty.slave, &before);
  CursorPos pos = console_get_cursor(pty.out);
  terminal.join();
  tcgetattr(pty.slave, &after);
  EXPECT_EQ(query, "\033[6n");
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "the terminal is left as it was";
  EXPECT_EQ(pos.valid, c.valid);
  if (c.valid) {
    EXPECT_EQ(pos.row, c.row);
    EXPECT_EQ(pos.col, c.col);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CursorQuery,
    ::testing::Values(AnswerCase{"\033[12;34R", true, 12, 34}, AnswerCase{"\033[1;1R", true, 1, 1},
                      AnswerCase{"\033[120;200R", true, 120, 200},
                      // keys typed before the answer are passed over
                      AnswerCase{"ab\033[3;4R", true, 3, 4},
                      AnswerCase{"\033[0;5R", false, 0, 0}, AnswerCase{"\033[7R", false, 0, 0},
                      // numbers too large for any terminal are no position
                      AnswerCase{"\033[99999999999999999999;5R", false, 0, 0},
                      AnswerCase{"\033[5;;5R", false, 0, 0},
                      // a terminal that does not answer
                      AnswerCase{nullptr, false, 0, 0}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) {
      return info.param.answer ? test::param_name(info.param.answer) : std::string("no_answer");
    });

TEST(CursorRestore, MovesTheCursorToTheSavedPosition) {
  Pty pty;
  ASSERT_NE(pty.out, nullptr);
  console_set_cursor(pty.out, CursorPos{20, 7, true});
  EXPECT_EQ(pty.received(2000), "\033[20;7H");
}

TEST(CursorRestore, AnUnknownPositionPrintsNothing) {
  Pty pty;
  ASSERT_NE(pty.out, nullptr);
  console_set_cursor(pty.out, CursorPos{});
  EXPECT_EQ(pty.received(100), "");
}

TEST(CursorQuery, OutputThatIsNoTerminalIsNeitherAskedNorMoved) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  CursorPos pos = console_get_cursor(file);
  EXPECT_FALSE(pos.valid);
  console_set_cursor(file, pos);
  std::fflush(file);
  EXPECT_EQ(std::ftell(file), 0L);
  std::fclose(file);
}

}  // namespace
}  // namespace qbx
