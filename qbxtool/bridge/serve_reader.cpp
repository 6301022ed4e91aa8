#include "qbxtool/bridge/serve_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace qbxtool {

namespace {
// Each read takes at most this much. The kernel stamps a read with the
// arrival of the last bytes it takes, so bytes that came before a client's
// pause keep their own time when this thread runs late, as long as the
// kernel kept them apart (it joins bytes that wait together, and they then
// share the later time): at most this many bytes before a pause take the
// later time, fewer than the clocks in Run-Test/Idle that go before a wait.
constexpr size_t STAMPED_READ = 512;
// Reads taken at one wake-up before the queue is handed over.
constexpr size_t READS_PER_WAKE = 256;

// When the bytes of the read just made arrived: the kernel's receive stamp
// moved onto the steady clock, or now when there is none.
std::chrono::steady_clock::time_point arrival(const msghdr& m) {
  const auto now = std::chrono::steady_clock::now();
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&m), c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec stamp{}, real{};
    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
    clock_gettime(CLOCK_REALTIME, &real);
    const int64_t ago = (int64_t{real.tv_sec} - stamp.tv_sec) * 1000000000 + (real.tv_nsec - stamp.tv_nsec);
    // A stamp from the future (the wall clock set back) or from long ago
    // (set forward) says nothing: the read is now.
    if (ago <= 0 || ago > int64_t{10} * 1000000000) return now;
    return now - std::chrono::nanoseconds(ago);
  }
  return now;
}

void signal_fd(int fd) {
  const uint64_t one = 1;
  (void)!write(fd, &one, sizeof one);
}
}  // namespace

void SessionReader::start(int fd) {
  stop();
  fd_ = fd;
  reads_.clear();
  seen_ = Taken{};
  seen_.last_byte = std::chrono::steady_clock::now();
  waiting_ = 0;
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  // Receive stamps where the socket has them (TCP does); without, each read
  // is stamped when it is made.
  const int on = 1;
  (void)setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  thread_ = std::thread(&SessionReader::run, this);
}

void SessionReader::join() {
  if (thread_.joinable()) thread_.join();
  if (stop_fd_ >= 0) close(stop_fd_);
  stop_fd_ = -1;
}

void SessionReader::stop() {
  if (stop_fd_ >= 0) signal_fd(stop_fd_);
  join();
}

void SessionReader::finish() { join(); }

SessionReader::Taken SessionReader::take(Chunks& queue) {
  std::lock_guard<std::mutex> hold(lock_);
  for (Chunk& r : reads_) queue.push_back(std::move(r));
  reads_.clear();
  return seen_;
}

void SessionReader::run() {
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::lock_guard<std::mutex> hold(lock_);
      seen_.error = errno;
      break;
    }
    if (p[1].revents) return;
    if (late_us_) usleep(late_us_);
    bool done = false;
    for (size_t n = 0; n < READS_PER_WAKE && !done; ++n) {
      uint8_t buf[STAMPED_READ];
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) * 2];
      iovec io{buf, sizeof buf};
      msghdr m{};
      m.msg_iov = &io;
      m.msg_iovlen = 1;
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      const ssize_t got = recvmsg(fd_, &m, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
      const auto arrived = got > 0 ? arrival(m) : std::chrono::steady_clock::now();
      done = got <= 0;
      std::lock_guard<std::mutex> hold(lock_);
      if (got == 0) {
        seen_.eof = true;
      } else if (got < 0) {
        seen_.error = errno;
      } else {
        reads_.push_back(Chunk{std::vector<uint8_t>(buf, buf + got), arrived});
        seen_.received += static_cast<uint64_t>(got);
        seen_.last_byte = arrived;
        const size_t waiting = waiting_ += static_cast<size_t>(got);
        if (waiting > seen_.peak_waiting) seen_.peak_waiting = waiting;
        if (waiting > ceiling_) seen_.over_ceiling = done = true;
      }
    }
    signal_fd(wake_fd_);
    if (done) return;
  }
  signal_fd(wake_fd_);
}

}  // namespace qbxtool
