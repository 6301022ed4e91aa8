#include "sim/remote_chain.h"

#include "platform/interrupt.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qbx::sim {

namespace {

constexpr size_t SEND_BATCH = 64 * 1024;
constexpr int ANSWER_TIMEOUT_MS = 30000;
constexpr int CONNECT_TIMEOUT_MS = 10000;

// connect() with a time limit, so that an address that never answers is an
// error in seconds rather than after the system's own retries. 0 or errno.
int connect_within(int fd, const sockaddr* addr, socklen_t len) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  int result = 0;
  if (connect(fd, addr, len) != 0) {
    result = errno;
    if (result == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int r;
      do r = poll(&p, 1, CONNECT_TIMEOUT_MS); while (r < 0 && errno == EINTR);
      socklen_t l = sizeof result;
      if (r == 0) result = ETIMEDOUT;
      else if (r < 0) result = errno;
      else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &l) != 0) result = errno;
    }
  }
  fcntl(fd, F_SETFL, flags);
  return result;
}

int connect_unix(const std::string& path, std::string* error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    *error = "the socket path must have 1 to " + std::to_string(sizeof addr.sun_path - 1) + " characters";
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  *error = std::strerror(errno);
  if (fd >= 0) close(fd);
  return -1;
}

int connect_tcp(const std::string& host_port, std::string* error) {
  size_t colon = host_port.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= host_port.size()) {
    *error = "not HOST:PORT or unix:PATH";
    return -1;
  }
  std::string host = host_port.substr(0, colon), port = host_port.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list); rc != 0) {
    *error = gai_strerror(rc);
    return -1;
  }
  int last_errno = ECONNREFUSED;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    last_errno = connect_within(fd, ai->ai_addr, ai->ai_addrlen);
    if (last_errno == 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      freeaddrinfo(list);
      return fd;
    }
    close(fd);
  }
  freeaddrinfo(list);
  *error = std::strerror(last_errno);
  return -1;
}

// A server that refuses the session (qbxtool serve with another client)
// answers with a line of text instead of a TDO level.
constexpr char BUSY_WORD[] = "busy";
constexpr size_t REFUSAL_TEXT_MAX = 200;
constexpr int REFUSAL_TEXT_WAIT_MS = 1000;
constexpr uint16_t SLEEP_SLICE_MS = 10;

class RemoteChain : public Chain {
 public:
  RemoteChain(int fd, std::string where, std::FILE* report)
      : fd_(fd), where_(std::move(where)), report_(report) {}
  ~RemoteChain() override { end_session(); }

  // The first answer, before any line is driven: a busy server says so
  // here, and a server that is no remote_bitbang server is found out.
  bool handshake(std::string* error) {
    pending_.push_back('R');
    char answer = 0;
    if (send_pending(false) && receive(&answer, false)) {
      if (answer == '0' || answer == '1') {
        tdo_ = answer == '1';
        return true;
      }
      *error = refusal(answer);
    } else {
      *error = why_;
    }
    close(fd_);
    fd_ = -1;
    return false;
  }

  void drive(bool tck, bool tms, bool tdi, uint64_t /*now_us*/) override {
    if (failed_) return;
    pending_.push_back(static_cast<char>('0' + (tck ? 4 : 0) + (tms ? 2 : 0) + (tdi ? 1 : 0)));
    if (pending_.size() >= SEND_BATCH) send_pending();
  }

  bool read_tdo() override {
    if (failed_) return tdo_;
    pending_.push_back('R');
    if (!send_pending()) return tdo_;
    char answer = 0;
    if (!receive(&answer)) return tdo_;
    if (answer != '0' && answer != '1') {
      fail(refusal(answer));
      return tdo_;
    }
    tdo_ = answer == '1';
    return tdo_;
  }

  bool tdo_level() const override { return tdo_; }

  // The chain lives on the wall clock: every line change before the wait
  // must have reached the devices (an answered 'R' says the server applied
  // them) before the wait's time runs.
  void wait_ms(uint16_t ms) override {
    if (failed_ || ms == 0) return;
    read_tdo();
    for (uint16_t left = ms; left > 0 && !failed_ && !interrupt_requested();) {
      const uint16_t part = left < SLEEP_SLICE_MS ? left : SLEEP_SLICE_MS;
      usleep(uint32_t{part} * 1000);
      left = static_cast<uint16_t>(left - part);
    }
  }

  bool failed() const override { return failed_; }

  // A failure has had its Error: line when it happened: nothing more to say.
  bool finish(std::string* /*reason*/) override {
    end_session();
    return !failed_;
  }

 private:
  // What to say of a server that answered 'R' with something else: the
  // text of its refusal when it sent one.
  std::string refusal(char first) {
    std::string text(1, first);
    while (text.size() < REFUSAL_TEXT_MAX && text.back() != '\n') {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, REFUSAL_TEXT_WAIT_MS) <= 0) break;
      char c = 0;
      if (recv(fd_, &c, 1, 0) != 1) break;
      text.push_back(c);
    }
    if (text.find(BUSY_WORD) != std::string::npos)
      return "the server is busy: another client holds the board's JTAG lines";
    char hex[64];
    std::snprintf(hex, sizeof hex, "answered 0x%02X to 'R'", static_cast<unsigned char>(first));
    return hex;
  }

  // during_run: a failure stops the play (a handshake failure is the
  // caller's to report).
  bool send_pending(bool during_run = true) {
    size_t done = 0;
    while (done < pending_.size()) {
      ssize_t n = send(fd_, pending_.data() + done, pending_.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        lost(std::string("connection lost (") + std::strerror(errno) + ")", during_run);
        return false;
      }
      done += static_cast<size_t>(n);
    }
    pending_.clear();
    return true;
  }

  bool receive(char* c, bool during_run = true) {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      int r = poll(&p, 1, ANSWER_TIMEOUT_MS);
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) {
        lost("no answer to 'R' within " + std::to_string(ANSWER_TIMEOUT_MS / 1000) + " s", during_run);
        return false;
      }
      ssize_t n = recv(fd_, c, 1, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n == 1) return true;
      lost(n == 0 ? "the server closed the connection" : std::string("connection lost (") + std::strerror(errno) + ")",
           during_run);
      return false;
    }
  }

  void lost(const std::string& why, bool during_run) {
    if (during_run) {
      fail(why);
    } else {
      why_ = why;
    }
  }

  // TDO reads high from now on, the level of an open line with its pull-up,
  // and the play is stopped: read on, a program without compares would
  // reach its PASS banner (or an identification its report) on a chain that
  // is no longer there. The tool reports the run as failed (failed()).
  void fail(const std::string& why) {
    if (failed_) return;
    failed_ = true;
    why_ = why;
    tdo_ = true;
    std::fprintf(report_, "Error: the external chain at %s: %s; the run stops at the next instruction\n",
                 where_.c_str(), why.c_str());
    set_interrupt_requested(true);
    std::fflush(report_);
    pending_.clear();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  void end_session() {
    if (fd_ < 0) return;
    if (!failed_) {
      pending_.push_back('Q');
      send_pending();
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  int fd_;
  std::string where_;
  std::FILE* report_;
  std::string pending_;
  bool tdo_ = true;
  bool failed_ = false;
  std::string why_;
};

}  // namespace

std::unique_ptr<Chain> connect_remote_chain(const std::string& where, std::string* error, std::FILE* report) {
  std::string reason;
  const bool is_unix = where.rfind("unix:", 0) == 0;
  int fd = is_unix ? connect_unix(where.substr(5), &reason) : connect_tcp(where, &reason);
  if (fd < 0) {
    *error = "cannot reach the external chain at " + where + ": " + reason;
    return nullptr;
  }
  auto chain = std::make_unique<RemoteChain>(fd, where, report);
  if (!chain->handshake(&reason)) {
    *error = "the external chain at " + where + ": " + reason;
    return nullptr;
  }
  return chain;
}

}  // namespace qbx::sim
