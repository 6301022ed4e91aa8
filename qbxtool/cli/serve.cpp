// qbxtool serve: the board's JTAG lines for remote_bitbang clients (OpenOCD
// and others). The board is brought up as qbxplay brings it up, through the
// same port layer; clients then drive the lines through write_pin and
// read_pin, one client at a time.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/catalogue.h"
#include "common/context.h"
#include "image/loader.h"
#include "platform/interrupt.h"
#include "qbxtool/bridge/bitbang_session.h"
#include "qbxtool/cli/commands.h"
#include "qbxtool/bridge/serve_reader.h"
#include "qbxtool/bridge/serve_socket.h"
#include "wiring/wiring.h"

namespace qbxtool {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* DEFAULT_LISTEN = "127.0.0.1:3335";
// The lines get at most this long between two looks at the signals and at
// what the reader has read, whatever a byte costs (a trace, a waveform, a
// real board's port accesses): Ctrl-C is taken within a slice.
constexpr std::chrono::microseconds SLICE_TIME{200};
constexpr size_t APPLY_CHUNK = 64;  // bytes between two looks at the clock
// Bytes received and not yet applied. A client may run this far ahead of
// the board (OpenOCD sends whole clock runs without waiting for an answer);
// one that goes beyond is ended.
constexpr size_t QUEUE_CEILING = 64u << 20;
// Answers a client has not read yet; beyond this the server applies no more
// of its commands until it catches up.
constexpr size_t MAX_PENDING_REPLY = 32u << 20;
// How long the answers still due may take to leave when a session ends:
// without progress for this long, the rest is given up (and counted).
constexpr int REPLY_DRAIN_MS = 5000;
constexpr int REPLY_DRAIN_ENDING_MS = 1000;  // when the server itself is ending
constexpr unsigned DEFAULT_IDLE_TIMEOUT_S = 600;
constexpr uint32_t AUTO_RETRY_LIMIT = 1000;  // image bytes read before a fail counts as early
// Tests only: nanoseconds of extra time per applied byte, to make the
// server the slow side of a session.
constexpr const char* TEST_DELAY_ENV = "QBXTOOL_SERVE_TEST_DELAY_NS";
// Tests only: milliseconds the server stays away each time it has applied
// all it had, as on a machine too loaded to run it in between; what came
// meanwhile is then applied at full speed.
constexpr const char* TEST_STALL_ENV = "QBXTOOL_SERVE_TEST_STALL_MS";
// Tests only: milliseconds the reader of the client's bytes is late each
// time they arrive, as a thread the machine does not schedule for a while.
constexpr const char* TEST_LATE_READER_ENV = "QBXTOOL_SERVE_TEST_LATE_READER_MS";

const char* const HELP_START =
    "usage: qbxtool serve (-board NAME | auto) [--listen HOST:PORT | --unix PATH] [--once]\n"
    "                     [--idle-timeout SECONDS]\n"
    "\n"
    "Brings the board up as qbxplay does and serves its JTAG lines to remote_bitbang\n"
    "clients such as OpenOCD ('adapter driver remote_bitbang'). In the standard build\n"
    "the board is the simulated one (QBXPLAY_PORTS, QBXPLAY_TRACE and QBXPLAY_SIM_*\n"
    "apply as for qbxplay).\n"
    "\n";
// The option lines come between, from the table of options.
const char* const HELP_END =
    "\n"
    "One client at a time: a second one is told the board is busy and closed. When\n"
    "a client leaves, the chain is reset (five clocks with TMS high) and the server\n"
    "waits for the next. Commands are read as fast as the client sends them (up to\n"
    "64 MiB ahead of the board) and applied at the board's pace; answers still due\n"
    "are sent before a session is closed. On the simulated board the PLDs' erase\n"
    "and program steps take their time on the wall clock, as on a real one. The\n"
    "board is torn down when the server ends: Ctrl-C, SIGTERM, or --once. A\n"
    "connection that sends nothing before it closes is no session. The boards have\n"
    "no TRST or SRST line: those commands change nothing, and neither do the LED\n"
    "commands. Newlines are ignored; any other byte that is no remote_bitbang\n"
    "command ends that client's session.\n"
    "\n"
    "Example:  qbxtool serve -board heron &\n"
    "          QBX_BOARD=heron openocd -f contrib/openocd/qbxtool.cfg \\\n"
    "                  -c 'init; scan_chain; shutdown'\n"
    "Exit status: 0 when the server ended, 1 when it could not start, found no board,\n"
    "or could not write its trace, waveform or state file, 2 for bad usage.\n";

void say(const char* fmt, const std::string& a = {}, const std::string& b = {}) {
  std::fputs("qbxtool serve: ", stderr);
  std::fprintf(stderr, fmt, a.c_str(), b.c_str());
  std::fputc('\n', stderr);
}

struct Options {
  qbx::BoardCode code = 0;
  bool auto_mode = false;
  std::string listen;
  bool have_listen = false;
  std::string unix_path;
  bool once = false;
  unsigned idle_timeout_s = DEFAULT_IDLE_TIMEOUT_S;
};

bool parse_seconds(const std::string& s, unsigned* out) {
  if (s.empty() || s.size() > 7) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  *out = static_cast<unsigned>(std::stoul(s));
  return true;
}

std::string take_board(Options& o, const std::string& v) {
  std::string name = v;
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto code = qbx::lookup_board_name(name);
  if (!code) return "no board named '" + v + "'";
  o.code = *code;
  o.auto_mode = false;
  return {};
}

std::string take_auto(Options& o, const std::string&) {
  o.code = qbx::auto_board_list[0];
  o.auto_mode = true;
  return {};
}

std::string take_listen(Options& o, const std::string& v) {
  if (!valid_host_port(v)) return "'" + v + "' is not HOST:PORT (a port of 0 to 65535)";
  o.listen = v;
  o.have_listen = true;
  return {};
}

std::string take_unix(Options& o, const std::string& v) {
  if (v.empty() || v.size() > unix_path_max())
    return "the socket path must have 1 to " + std::to_string(unix_path_max()) + " characters";
  o.unix_path = v;
  return {};
}

constexpr const char* IDLE_TIMEOUT_NEEDS = "a whole number of seconds (0: never)";

std::string take_idle_timeout(Options& o, const std::string& v) {
  if (!parse_seconds(v, &o.idle_timeout_s)) return std::string("--idle-timeout needs ") + IDLE_TIMEOUT_NEEDS;
  return {};
}

const Syntax<Options> SYNTAX = {
    {
        {"-board", "NAME", "a board name", take_board, "the board, by nickname or model name (heron, sbc-3, ...)"},
        {"auto", nullptr, nullptr, take_auto,
         "find the board as qbxplay's auto mode does, by playing the\n"
         "built-in identification image on each board of the list"},
        {"--listen", "HOST:PORT", "HOST:PORT", take_listen,
         "TCP address (default 127.0.0.1:3335; port 0 takes a free\n"
         "one). Any address but a loopback one lets whoever reaches\n"
         "it reprogram the board."},
        {"--unix", "PATH", "a path", take_unix, "a unix socket instead, created with mode 0600"},
        {"--once", nullptr, nullptr, set_flag<&Options::once>, "end after the first client's session"},
        {"--idle-timeout", "SECONDS", IDLE_TIMEOUT_NEEDS, take_idle_timeout,
         "\nend a session after SECONDS without a byte from the\n"
         "client (default 600; 0: never), so that a client that\n"
         "went quiet does not hold the board for ever"},
    },
    nullptr,
    "unexpected argument '%s'",
    /*dash_dash=*/false,
    /*dash_is_word=*/false,
    /*column=*/22,
};

int parse(const std::vector<std::string>& args, Options* o) {
  if (const int rc = read_args(serve_command, SYNTAX, args, o)) return rc;
  if (o->code == 0) return usage_error(serve_command, "choose the board with -board NAME or auto");
  if (o->have_listen && !o->unix_path.empty())
    return usage_error(serve_command, "--listen and --unix exclude each other");
  if (!o->have_listen) o->listen = DEFAULT_LISTEN;
  return -1;
}

// Auto mode: the identification image of each listed board in turn, with
// qbxplay's retry rule. Returns the chosen code of the board found, or 0.
qbx::BoardCode find_board(qbx::Context& ctx) {
  std::FILE* quiet = std::fopen("/dev/null", "w");
  ctx.out = quiet ? quiet : stderr;
  ctx.run.builtin_mode = true;
  ctx.run.auto_mode = true;
  ctx.run.auto_index = 1;
  qbx::BoardCode found = 0;
  for (;;) {
    const qbx::BoardCode trying = static_cast<qbx::BoardCode>(ctx.board.board_code);
    qbx::board_bring_up(ctx);
    qbx::ResultCode rc = qbx::load_and_play(ctx, "id");
    if (qbx::interrupt_requested()) break;
    if (rc >= 0) {
      found = trying;
      break;
    }
    uint8_t next = qbx::AUTO_LIST_END;
    if (ctx.interp.image_pos < AUTO_RETRY_LIMIT) next = qbx::auto_board_list[ctx.run.auto_index];
    if (next == qbx::AUTO_LIST_END || rc != qbx::RC_VERIFY_FAIL) break;
    ++ctx.run.auto_index;
    ctx.board.board_code = next;
  }
  ctx.run.builtin_mode = false;
  ctx.out = stderr;
  if (quiet) std::fclose(quiet);
  return found;
}

uint64_t test_setting(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : 0;
}

// Holds the lines back to delay_ns per byte since the session's start.
// It sleeps rather than spins, so that a slowed server leaves the machine's
// time to its client.
class TestPace {
 public:
  explicit TestPace(uint64_t delay_ns) : delay_ns_(delay_ns) {}
  void start() {
    start_ = Clock::now();
    bytes_ = 0;
  }
  void applied(size_t n) {
    if (!delay_ns_) return;
    bytes_ += n;
    const Clock::time_point due = start_ + std::chrono::nanoseconds(delay_ns_ * bytes_);
    const Clock::time_point now = Clock::now();
    if (due - now < std::chrono::microseconds(100)) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(due - now).count();
    timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
  }

 private:
  uint64_t delay_ns_;
  Clock::time_point start_;
  uint64_t bytes_ = 0;
};

// A SIGINT or SIGTERM waiting while the signals are blocked. ppoll lets it
// in only when it has to wait: with a client that never pauses, it returns
// ready descriptors every time and the signal would wait for ever.
bool stop_signal_pending(const sigset_t& stop_signals) {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  if (!sigismember(&pending, SIGINT) && !sigismember(&pending, SIGTERM)) return false;
  const timespec now{0, 0};
  (void)sigtimedwait(&stop_signals, nullptr, &now);
  return true;
}

// When the bytes being applied to the lines arrived: a simulated board's
// PLDs see the wall clock there, so that a client's pauses count on them as
// they were on the wire however far the server has fallen behind. max():
// no client's bytes are being applied, the present counts.
struct ArrivalClock {
  Clock::time_point at = Clock::time_point::max();
};

// One client at a time. Its bytes are read by a thread of their own the
// moment they arrive (SessionReader) and applied to the lines from the
// queue a slice at a time, so the client's sends never block while the
// board is busy; the order of line changes and answers is the client's.
class Server {
 public:
  Server(qbx::Context& ctx, Listener& l, const Options& o, ArrivalClock& arrival)
      : ctx_(ctx), listener_(l), arrival_(arrival), once_(o.once), idle_ms_(int64_t{o.idle_timeout_s} * 1000),
        pace_(test_setting(TEST_DELAY_ENV)),
        stall_us_(static_cast<useconds_t>(test_setting(TEST_STALL_ENV) * 1000)),
        wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
        reader_(wake_fd_, QUEUE_CEILING, static_cast<unsigned>(test_setting(TEST_LATE_READER_ENV) * 1000)) {}
  ~Server() {
    reader_.stop();
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  // Serves until a signal, or the first session's end with --once. Signals
  // are taken between two slices: a session is never cut in the middle of
  // a command.
  void run(const sigset_t& stop_signals, const sigset_t& unblocked) {
    if (wake_fd_ < 0) {
      say("cannot serve: %s", std::strerror(errno));
      return;
    }
    while (!qbx::interrupt_requested() && !(once_ && served_)) {
      pollfd fds[3] = {{listener_.fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {-1, POLLOUT, 0}};
      if (client_ >= 0 && pending_reply()) fds[2].fd = client_;
      timespec wait{};
      const timespec* timeout = nullptr;
      if (client_ >= 0 && can_apply()) {
        timeout = &wait;  // work queued: only look
      } else if (client_ >= 0 && idle_ms_ > 0) {
        const int64_t left = idle_ms_ - since_ms(seen_.last_byte);
        wait.tv_sec = left > 0 ? static_cast<time_t>(left / 1000) : 0;
        wait.tv_nsec = left > 0 ? static_cast<long>(left % 1000) * 1000000 : 0;
        timeout = &wait;
      }
      if (ppoll(fds, 3, timeout, &unblocked) < 0) {
        if (errno == EINTR) continue;
        say("poll failed: %s", std::strerror(errno));
        break;
      }
      if (stop_signal_pending(stop_signals)) qbx::set_interrupt_requested(true);
      if (qbx::interrupt_requested()) break;
      // The client first: one that has left frees the board for a newcomer
      // waiting in the same round.
      if (fds[1].revents & POLLIN) {
        uint64_t n = 0;
        (void)!read(wake_fd_, &n, sizeof n);
      }
      if (client_ >= 0) {
        if (fds[2].revents) flush();
        if (client_ >= 0) take();
        if (client_ >= 0) apply_slice();
        if (client_ >= 0 && idle_ms_ > 0 && queue_.empty() && !seen_.eof &&
            since_ms(seen_.last_byte) >= idle_ms_)
          end_session("client sent nothing for " + std::to_string(idle_ms_ / 1000) + " s", true);
      }
      if (fds[0].revents & POLLIN) accept_client();
    }
    settle_departed();
    if (client_ >= 0) end_session("the server is ending", true, REPLY_DRAIN_ENDING_MS);
  }

 private:
  static int64_t since_ms(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
  }
  size_t pending_reply() const { return reply_.size() - reply_pos_; }
  bool can_apply() const { return !queue_.empty() && pending_reply() < MAX_PENDING_REPLY; }

  void accept_client() {
    int fd = accept4(listener_.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory: the connection stays queued and the
      // listener readable; a pause keeps the server from spinning on it.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        say("cannot accept a client: %s", std::strerror(errno));
        usleep(100 * 1000);
      }
      return;
    }
    // A client that has closed its side has left: its session ends before
    // the newcomer is judged.
    settle_departed();
    if (client_ >= 0) {
      static const char busy[] = "qbxtool serve: busy: another client holds the board's JTAG lines\n";
      (void)!send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      close(fd);
      say("refused a second client: one client at a time");
      return;
    }
    prepare_client(fd);
    client_ = fd;
    session_ = std::make_unique<BitbangSession>(ctx_);
    queue_.clear();
    front_pos_ = 0;
    reader_.start(fd);
    pace_.start();
    seen_ = reader_.take(queue_);
    say("client connected");
  }

  // A client that has closed its side has left, even if the reader has not
  // told yet: what it sent is applied and its session ended as "left".
  void settle_departed() {
    if (client_ < 0) return;
    pollfd p{client_, POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return;
    reader_.finish();
    take();
    while (client_ >= 0 && can_apply()) apply_slice();
    if (client_ >= 0 && seen_.eof && queue_.empty()) end_session("client left", true);
  }

  // What the reader has read since the last look, into the queue.
  void take() {
    if (stall_us_ && queue_.empty()) usleep(stall_us_);
    seen_ = reader_.take(queue_);
    if (seen_.error) {
      end_session(std::string("client connection failed: ") + std::strerror(seen_.error), false);
    } else if (seen_.over_ceiling) {
      end_session("client sent more than " + std::to_string(QUEUE_CEILING >> 20) + " MiB ahead of the board",
                  true);
    }
  }

  void apply_slice() {
    const Clock::time_point until = Clock::now() + SLICE_TIME;
    while (client_ >= 0 && can_apply()) {
      const std::vector<uint8_t>& front = queue_.front().bytes;
      arrival_.at = queue_.front().arrived;
      const size_t n = std::min(APPLY_CHUNK, front.size() - front_pos_);
      SessionResult r = session_->feed(front.data() + front_pos_, n, reply_);
      front_pos_ += r.used;
      if (front_pos_ == front.size()) {
        queue_.pop_front();
        front_pos_ = 0;
      }
      reader_.applied(r.used);
      pace_.applied(r.used);
      if (r.reset_lines && !reset_told_) {
        reset_told_ = true;
        say("the board has no TRST or SRST line; the client's reset commands change nothing");
      }
      if (r.step == SessionStep::QUIT) {
        end_session("client quit", true);
        return;
      }
      if (r.step == SessionStep::BAD_BYTE) {
        char text[96];
        std::snprintf(text, sizeof text, "client sent byte 0x%02X, which is no remote_bitbang command",
                      r.bad_byte);
        end_session(text, true);
        return;
      }
      if (Clock::now() >= until) break;
    }
    if (client_ >= 0) flush();
    if (client_ >= 0 && seen_.eof && queue_.empty()) end_session("client left", true);
  }

  // Sends what the socket takes now.
  void flush() {
    while (pending_reply()) {
      ssize_t sent = send(client_, reply_.data() + reply_pos_, pending_reply(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EINTR) continue;
        end_session(std::string("client connection failed: ") + std::strerror(errno), false);
        return;
      }
      reply_pos_ += static_cast<size_t>(sent);
    }
    if (reply_pos_ == reply_.size()) {
      reply_.clear();
      reply_pos_ = 0;
    } else if (reply_pos_ >= (1u << 20)) {
      reply_.erase(0, reply_pos_);
      reply_pos_ = 0;
    }
  }

  // The answers still due, given drain_ms without progress to leave.
  // Returns how many were lost.
  size_t deliver_rest(int drain_ms) {
    while (pending_reply()) {
      pollfd p{client_, POLLOUT, 0};
      int r = poll(&p, 1, drain_ms);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || !(p.revents & POLLOUT)) break;
      ssize_t sent = send(client_, reply_.data() + reply_pos_, pending_reply(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (sent <= 0) break;
      reply_pos_ += static_cast<size_t>(sent);
    }
    return pending_reply();
  }

  // deliver: the connection still works, send the answers due first.
  void end_session(const std::string& why, bool deliver, int drain_ms = REPLY_DRAIN_MS) {
    reader_.stop();
    arrival_.at = Clock::time_point::max();
    const size_t lost = deliver ? deliver_rest(drain_ms) : pending_reply();
    close(client_);
    client_ = -1;
    session_.reset();
    reply_.clear();
    reply_pos_ = 0;
    queue_.clear();
    front_pos_ = 0;
    if (lost) say("%s", std::to_string(lost) + " answers to 'R' could not be delivered");
    if (seen_.received == 0 && why == "client left") {
      // A look at whether the socket is alive (another server's check), not
      // a session: nothing reached the lines.
      say("a client connected and left without a command");
      return;
    }
    chain_reset(ctx_);
    served_ = true;
    say("%s; chain reset (%s)", why,
        std::to_string(seen_.received) + " bytes received, at most " + std::to_string(seen_.peak_waiting) +
            " waiting");
  }

  qbx::Context& ctx_;
  Listener& listener_;
  ArrivalClock& arrival_;
  bool once_;
  int64_t idle_ms_;
  TestPace pace_;
  useconds_t stall_us_;
  int wake_fd_;
  SessionReader reader_;
  int client_ = -1;
  std::unique_ptr<BitbangSession> session_;
  SessionReader::Chunks queue_;  // taken from the reader
  size_t front_pos_ = 0;         // first byte of the front read not applied yet
  SessionReader::Taken seen_;
  std::string reply_;
  size_t reply_pos_ = 0;  // first answer not sent yet
  bool served_ = false;
  bool reset_told_ = false;
};

int run_serve(const std::vector<std::string>& args) {
  Options o;
  if (int status = parse(args, &o); status >= 0) return status;

  // The socket first: a busy port or a bad path stops the server before the
  // board is touched.
  Listener listener;
  std::string error;
  bool listening = o.unix_path.empty() ? listen_tcp(o.listen, &listener, &error)
                                       : listen_unix(o.unix_path, &listener, &error);
  if (!listening) {
    std::fprintf(stderr, "Error: %s\n", error.c_str());
    return EXIT_FAILED;
  }

  qbx::Context ctx;
  ctx.out = stderr;
  ArrivalClock arrival;  // outlives the wiring, whose board reads it to the end
  qbx::Wiring wiring;
  qbx::WiringOptions served;
  served.served = true;
  served.served_clock = [&arrival] { return arrival.at; };
  if (!qbx::open_wiring(ctx, &wiring, served)) {
    close_listener(listener);
    return EXIT_FAILED;
  }
  if (!wiring.backend->board_chosen(o.code, o.auto_mode)) {
    qbx::close_wiring(ctx, &wiring);
    close_listener(listener);
    return EXIT_FAILED;
  }
  qbx::install_interrupt_handlers();

  ctx.board.board_code = o.code;
  qbx::BoardCode board = o.code;
  bool ok = true;
  if (o.auto_mode) {
    board = find_board(ctx);
    if (board == 0 && !qbx::interrupt_requested()) {
      std::fputs("Error: no board of the auto list answered its identification image\n", stderr);
      ok = false;
    }
  } else {
    qbx::board_bring_up(ctx);
  }

  if (ok && !qbx::interrupt_requested()) {
    // A known chain before the first client: every TAP in Test-Logic-Reset,
    // the lines low.
    chain_reset(ctx);
    if (!listener.loopback)
      say("warning: listening on %s: whoever reaches this address can reprogram the board",
          listener.where);
    say("board %s, listening on %s", qbx::board_nickname(board), listener.where);
    sigset_t block, unblocked;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, &unblocked);
    sigdelset(&unblocked, SIGINT);
    sigdelset(&unblocked, SIGTERM);
    auto server = std::make_unique<Server>(ctx, listener, o, arrival);
    server->run(block, unblocked);
    sigprocmask(SIG_SETMASK, &unblocked, nullptr);
  }

  close_listener(listener);
  qbx::board_tear_down(ctx);
  say("board torn down");
  if (!qbx::close_wiring(ctx, &wiring)) ok = false;
  return ok ? EXIT_OK : EXIT_FAILED;
}

std::string help() { return HELP_START + option_help(SYNTAX) + HELP_END; }

}  // namespace

const Command serve_command = {"serve", "serve the board's JTAG lines to remote_bitbang clients (OpenOCD)",
                               help, [] { return option_texts(SYNTAX); }, run_serve};

}  // namespace qbxtool
