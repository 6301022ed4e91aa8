// qbxtool serve: the board's JTAG lines for remote_bitbang clients (OpenOCD
// and others). The board is brought up as qbxplay brings it up, through the
// same port layer; clients then drive the lines through write_pin and
// read_pin, one client at a time.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "board/catalogue.h"
#include "common/context.h"
#include "image/loader.h"
#include "platform/interrupt.h"
#include "qbxtool/bitbang_session.h"
#include "qbxtool/commands.h"
#include "qbxtool/serve_socket.h"
#include "sim/ports_env.h"

namespace qbxtool {
namespace {

constexpr const char* DEFAULT_LISTEN = "127.0.0.1:3335";
// Size of one recv, 65,536 bytes. Commands beyond it stay in the socket for the next poll round,
// so the loop gets back to its signal test between chunks.
constexpr size_t READ_CHUNK = 64 * 1024;
// Answers a client has not read yet; beyond this the server stops reading
// from it until it catches up.
constexpr size_t MAX_PENDING_REPLY = 16u << 20;
constexpr uint32_t AUTO_RETRY_LIMIT = 1000;  // image bytes read before a fail counts as early

const char* const HELP =
    "usage: qbxtool serve (-board NAME | auto) [--listen HOST:PORT | --unix PATH] [--once]\n"
    "\n"
    "Brings the board up as qbxplay does and serves its JTAG lines to remote_bitbang\n"
    "clients such as OpenOCD ('adapter driver remote_bitbang'). In the standard build\n"
    "the board is the simulated one (QBXPLAY_PORTS, QBXPLAY_TRACE and QBXPLAY_SIM_*\n"
    "apply as for qbxplay).\n"
    "\n"
    "  -board NAME         the board, by nickname or model name (heron, sbc-3, ...)\n"
    "  auto                find the board as qbxplay's auto mode does, by playing the\n"
    "                      built-in identification image on each board of the list\n"
    "  --listen HOST:PORT  TCP address (default 127.0.0.1:3335; port 0 takes a free\n"
    "                      one). Any address but a loopback one lets whoever reaches\n"
    "                      it reprogram the board.\n"
    "  --unix PATH         a unix socket instead, created with mode 0600\n"
    "  --once              end after the first client's session\n"
    "\n"
    "One client at a time: a second one is told the board is busy and closed. When a\n"
    "client leaves, the chain is reset (five clocks with TMS high) and the server waits\n"
    "for the next. The board is torn down when the server ends: Ctrl-C, SIGTERM, or\n"
    "--once. The boards have no TRST or SRST line: those commands change nothing, and\n"
    "neither do the LED commands. Newlines are ignored; any other byte that is no\n"
    "remote_bitbang command ends that client's session.\n"
    "\n"
    "Example:  qbxtool serve -board heron &\n"
    "          openocd -f contrib/openocd/qbxtool.cfg -c 'init; scan_chain; shutdown'\n"
    "Exit status: 0 when the server ended, 1 when it could not start, found no board\n"
    "or the simulated board could not save its state file, 2 for bad usage.\n";

// fmt must be a literal with at most two %s and no other conversion; printf ignores a or b when
// the format doesn't use them.
void say(const char* fmt, const std::string& a = {}, const std::string& b = {}) {
  std::fputs("qbxtool serve: ", stderr);
  std::fprintf(stderr, fmt, a.c_str(), b.c_str());
  std::fputc('\n', stderr);
}

// A code of 0 means no board chosen yet, and an empty unix_path means TCP.
struct Options {
  qbx::BoardCode code = 0;
  bool auto_mode = false;
  std::string listen;
  std::string unix_path;
  bool once = false;
};

// Returns -1 to go on, otherwise the exit status of the usage error. When -board and auto are both
// given, the later one wins, since each sets both code and auto_mode.
int parse(const std::vector<std::string>& args, Options* o) {
  bool have_listen = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-board") {
      if (++i >= args.size()) return usage_error(serve_command, "-board needs a board name");
      std::string name = args[i];
      // Only A to Z are folded, so "Heron" is looked up as "heron"; the error message below keeps
      // the spelling the user typed.
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      auto code = qbx::lookup_board_name(name);
      if (!code) return usage_error(serve_command, "no board named '" + args[i] + "'");
      o->code = *code;
      o->auto_mode = false;
    } else if (a == "auto") {
      // The first candidate comes from here; find_board starts its own index at 1 and so goes on
      // with the second.
      o->code = qbx::auto_board_list[0];
      o->auto_mode = true;
    } else if (a == "--listen") {
      if (++i >= args.size()) return usage_error(serve_command, "--listen needs HOST:PORT");
      o->listen = args[i];
      have_listen = true;
    } else if (a == "--unix") {
      if (++i >= args.size()) return usage_error(serve_command, "--unix needs a path");
      o->unix_path = args[i];
      if (o->unix_path.empty()) return usage_error(serve_command, "--unix needs a path");
    } else if (a == "--once") {
      o->once = true;
    } else {
      return usage_error(serve_command, "unexpected argument '" + a + "'");
    }
  }
  if (o->code == 0) return usage_error(serve_command, "choose the board with -board NAME or auto");
  if (have_listen && !o->unix_path.empty())
    return usage_error(serve_command, "--listen and --unix exclude each other");
  if (!have_listen) o->listen = DEFAULT_LISTEN;
  return -1;
}

// Auto mode: the identification image of each listed board in turn, with
// qbxplay's retry rule. Returns the chosen code of the board found, or 0.
qbx::BoardCode find_board(qbx::Context& ctx) {
  // What the identification plays print is discarded. If /dev/null cannot be opened it goes to
  // stderr instead, and the search still runs.
  std::FILE* quiet = std::fopen("/dev/null", "w");
  ctx.out = quiet ? quiet : stderr;
  ctx.run.builtin_mode = true;
  ctx.run.auto_mode = true;
  ctx.run.auto_index = 1;
  qbx::BoardCode found = 0;
  for (;;) {
    // Kept before bring-up and play, so the result is the code taken from the list, whatever the
    // context holds afterwards.
    const qbx::BoardCode trying = static_cast<qbx::BoardCode>(ctx.board.board_code);
    qbx::board_bring_up(ctx);
    qbx::ResultCode rc = qbx::load_and_play(ctx, "id");
    // Tested before the result, so an interrupted play is not taken for an answer. The caller gets
    // 0 and tells this from "no board" by asking interrupt_requested itself.
    if (qbx::interrupt_requested()) break;
    if (rc >= 0) {
      found = trying;
      break;
    }
    // The next board is tried only after a verify failure with fewer than 1000 image bytes read. A
    // failure at position 999 moves on; one at 1000, or an error of another kind, ends the search
    // even if boards remain in the list.
    uint8_t next = qbx::AUTO_LIST_END;
    if (ctx.interp.image_pos < AUTO_RETRY_LIMIT) next = qbx::auto_board_list[ctx.run.auto_index];
    if (next == qbx::AUTO_LIST_END || rc != qbx::RC_VERIFY_FAIL) break;
    ++ctx.run.auto_index;
    ctx.board.board_code = next;
  }
  ctx.run.builtin_mode = false;
  // Put back before quiet is closed, so the context never holds a closed stream.
  ctx.out = stderr;
  if (quiet) std::fclose(quiet);
  return found;
}

class Server {
 public:
  Server(qbx::Context& ctx, Listener& l, bool once) : ctx_(ctx), listener_(l), once_(once) {}

  // Serves until a signal, or the first session's end with --once.
  void run(const sigset_t& unblocked) {
    // served_ is set by end_session alone. A client refused as busy doesn't count as the one
    // session of --once.
    while (!qbx::interrupt_requested() && !(once_ && served_)) {
      pollfd fds[2] = {{listener_.fd, POLLIN, 0}, {client_, 0, 0}};
      nfds_t n = 1;
      if (client_ >= 0) {
        // POLLOUT is asked for only while replies wait, as an idle socket is nearly always
        // writable and would wake the loop at once. At 16 MiB pending, POLLIN is dropped, but
        // POLLOUT is then set, so the client is still being waited on.
        fds[1].events = static_cast<short>((reply_.empty() ? 0 : POLLOUT) |
                                           (reply_.size() < MAX_PENDING_REPLY ? POLLIN : 0));
        n = 2;
      }
      // ppoll swaps the signal mask and waits in one step. A signal that arrives after the loop's
      // test stays pending until here and ends the wait with EINTR; with a plain poll and
      // unblocked signals it could slip in between and leave the server waiting.
      if (ppoll(fds, n, nullptr, &unblocked) < 0) {
        if (errno == EINTR) continue;
        say("poll failed: %s", std::strerror(errno));
        break;
      }
      // The client first: one that has left frees the board for a newcomer
      // waiting in the same round.
      if (n == 2 && client_ >= 0 && fds[1].revents) serve_client(fds[1].revents);
      if (fds[0].revents & POLLIN) accept_client();
    }
    if (client_ >= 0) end_session("the server is ending");
  }

 private:
  void accept_client() {
    // Non-blocking, so a client that is slow to read or send gives EAGAIN instead of stalling the
    // loop.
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
    // A client whose goodbye is already waiting to be read has left.
    for (int i = 0; i < 4 && client_ >= 0; ++i) {
      pollfd p{client_, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0 || !p.revents) break;
      serve_client(p.revents);
    }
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
    say("client connected");
  }

  // Both flush and the read can end the session, which sets client_ to -1 and frees session_;
  // hence the test after each flush before either is used again.
  void serve_client(short revents) {
    if (revents & POLLOUT) flush();
    if (client_ < 0) return;
    // Hang-up and error are read too: recv hands over bytes still queued, then reports the end or
    // the error, which ends the session.
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t got = recv(client_, buffer_, sizeof buffer_, 0);
      if (got == 0) {
        end_session("client left");
        return;
      }
      if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        end_session(std::string("client connection failed: ") + std::strerror(errno));
        return;
      }
      SessionResult r = session_->feed(buffer_, static_cast<size_t>(got), reply_);
      // Told once per server run, not once per client.
      if (r.reset_lines && !reset_told_) {
        reset_told_ = true;
        say("the board has no TRST or SRST line; the client's reset commands change nothing");
      }
      // Sent before the quit or bad byte is acted on, so replies already produced get their chance
      // to leave first.
      flush();
      if (client_ < 0) return;
      if (r.step == SessionStep::QUIT) {
        end_session("client quit");
      } else if (r.step == SessionStep::BAD_BYTE) {
        char text[96];
        std::snprintf(text, sizeof text, "client sent byte 0x%02X, which is no remote_bitbang command",
                      r.bad_byte);
        end_session(text);
      }
    }
  }

  // Sends until reply_ is empty or the socket is full; the rest waits for POLLOUT. With 100 bytes
  // pending and 60 taken, the last 40 stay at the front for the next try.
  void flush() {
    while (!reply_.empty()) {
      ssize_t sent = send(client_, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        if (errno == EINTR) continue;
        end_session(std::string("client connection failed: ") + std::strerror(errno));
        return;
      }
      reply_.erase(0, static_cast<size_t>(sent));
    }
  }

  // Needs an open client. Replies get one last try without waiting, then are cleared so the next
  // client cannot receive them. The session object goes before the chain is reset.
  void end_session(const std::string& why) {
    if (!reply_.empty()) (void)!send(client_, reply_.data(), reply_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    reply_.clear();
    close(client_);
    client_ = -1;
    session_.reset();
    chain_reset(ctx_);
    served_ = true;
    say("%s; chain reset", why);
  }

  // The context and listener are borrowed and must outlive the server.
  qbx::Context& ctx_;
  Listener& listener_;
  bool once_;
  int client_ = -1;
  // Set exactly while client_ is not -1; accept_client and end_session change the two together.
  std::unique_ptr<BitbangSession> session_;
  std::string reply_;
  bool served_ = false;
  bool reset_told_ = false;
  uint8_t buffer_[READ_CHUNK];
};

// Resources are taken in the order socket, trace, backend, board, and each early return releases
// those already held.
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
  std::FILE* trace = nullptr;
  if (!qbx::open_trace_from_env(&trace)) {
    close_listener(listener);
    return EXIT_FAILED;
  }
  std::unique_ptr<qbx::PortBackend> backend = qbx::choose_backend_from_env();
  if (!backend || !backend->board_chosen(o.code, o.auto_mode)) {
    if (trace) std::fclose(trace);
    close_listener(listener);
    return EXIT_FAILED;
  }
  // Holds plain pointers to the backend and trace, so both must last until the board is torn down.
  qbx::Platform platform{backend.get(), trace};
  ctx.platform = &platform;
  // Installed before the first bring-up, so Ctrl-C during the board search sets the interrupt flag
  // and still reaches the tear-down below.
  qbx::install_interrupt_handlers();

  ctx.board.board_code = o.code;
  qbx::BoardCode board = o.code;
  bool ok = true;
  if (o.auto_mode) {
    board = find_board(ctx);
    // An interrupt during the search is not an error: ok stays true, serving is skipped and the
    // tear-down still runs.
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
    // Signals are taken only while waiting, so a session is never cut between
    // two commands of one buffer.
    sigset_t block, unblocked;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, &unblocked);
    // The mask for ppoll is the earlier one with both signals removed, so they get through even if
    // the process was started with them blocked.
    sigdelset(&unblocked, SIGINT);
    sigdelset(&unblocked, SIGTERM);
    // On the heap because the object contains the 64 KiB read buffer.
    auto server = std::make_unique<Server>(ctx, listener, o.once);
    server->run(unblocked);
    sigprocmask(SIG_SETMASK, &unblocked, nullptr);
  }

  close_listener(listener);
  // Reached after a failed or interrupted search as well, since bring-up has run by then.
  qbx::board_tear_down(ctx);
  say("board torn down");
  if (trace) std::fclose(trace);
  // Asked last, after the tear-down; a failure here makes the exit status 1 even when serving went
  // well.
  if (!backend->finish()) ok = false;
  return ok ? EXIT_OK : EXIT_FAILED;
}

}  // namespace

const Command serve_command = {"serve", "serve the board's JTAG lines to remote_bitbang clients (OpenOCD)",
                               HELP, run_serve};

}  // namespace qbxtool
