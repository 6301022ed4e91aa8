#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace qbx {
namespace {

constexpr int MAX_POSITION = 9999;  // no terminal is larger; bounds the parse

// Reads one decimal of 1 to MAX_POSITION from s, moving s past it.
bool parse_count(const char*& s, int* out) {
  int v = 0;
  const char* start = s;
  while (*s >= '0' && *s <= '9') {
    v = v * 10 + (*s++ - '0');
    if (v > MAX_POSITION) return false;
  }
  *out = v;
  return s != start && v > 0;
}

// "row;colR", the rest of a cursor position report.
bool parse_position(const char* s, int* row, int* col) {
  return parse_count(s, row) && *s++ == ';' && parse_count(s, col) && *s == 'R';
}

}  // namespace

CursorPos console_get_cursor(std::FILE* out) {
  CursorPos pos;
  int out_fd = fileno(out);
  if (out_fd < 0 || !isatty(out_fd)) return pos;
  // The terminal that shows our output is the one to ask; it need not be the
  // controlling terminal, and out itself may be open for writing only.
  const char* tty_name = ttyname(out_fd);
  if (!tty_name) return pos;
  int tty = open(tty_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return pos;
  struct termios saved {};
  if (tcgetattr(tty, &saved) != 0) {
    close(tty);
    return pos;
  }
  struct termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(tty, TCSANOW, &raw);
  std::fflush(out);
  static const char query[] = "\033[6n";
  if (write(tty, query, sizeof query - 1) == static_cast<ssize_t>(sizeof query - 1)) {
    // The answer is ESC [ row ; col R. A terminal that does not answer within
    // a moment leaves the position unknown.
    char buf[32];
    size_t len = 0;
    while (len < sizeof buf - 1) {
      struct pollfd p {tty, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) break;
      ssize_t n = read(tty, buf + len, 1);
      if (n <= 0) break;
      if (buf[len++] == 'R') break;
    }
    buf[len] = '\0';
    int r = 0, c = 0;
    const char* esc = std::strchr(buf, '\033');
    if (esc && esc[1] == '[' && parse_position(esc + 2, &r, &c)) {
      pos.row = r;
      pos.col = c;
      pos.valid = true;
    }
  }
  tcsetattr(tty, TCSANOW, &saved);
  close(tty);
  return pos;
}

void console_set_cursor(std::FILE* out, const CursorPos& pos) {
  if (!pos.valid) return;
  std::fprintf(out, "\033[%d;%dH", pos.row, pos.col);
  std::fflush(out);
}

}  // namespace qbx
