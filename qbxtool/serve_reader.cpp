/*
 * A background thread reads one descriptor in chunks and queues them under a lock, then signals a
 * wake descriptor so that another thread can collect them with the running totals. Reading ends at
 * end of stream, on an error, past the ceiling on waiting bytes, or when a stop is signalled
 * through an eventfd.
 */
#include "qbxtool/serve_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qbxtool {

namespace {
// Below the C library's threshold for memory of its own from the kernel:
// the reads reuse the heap instead of mapping and unmapping pages.
constexpr size_t READ_CHUNK = 64 * 1024;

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
  thread_ = std::thread(&SessionReader::run, this);
}

// The thread polls stop_fd_, so it is closed only once the thread has ended.
void SessionReader::join() {
  if (thread_.joinable()) thread_.join();
  if (stop_fd_ >= 0) close(stop_fd_);
  stop_fd_ = -1;
}

void SessionReader::stop() {
  if (stop_fd_ >= 0) signal_fd(stop_fd_);
  join();
}

// No stop is signalled: this blocks until the reading ends by itself.
void SessionReader::finish() { join(); }

// Chunks and totals are taken under one lock, so they agree with each other.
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
    // A stop wins over data that is ready, and wakes nobody.
    if (p[1].revents) return;
    std::vector<uint8_t> chunk(READ_CHUNK);
    ssize_t got = recv(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT);
    const auto arrived = std::chrono::steady_clock::now();
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    bool done = got <= 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (got == 0) {
        seen_.eof = true;
      } else if (got < 0) {
        seen_.error = errno;
      } else {
        // Shrinks the size, not the allocation: a 100-byte read still holds 64 KiB while queued,
        // but counts as 100 in waiting_.
        chunk.resize(static_cast<size_t>(got));
        reads_.push_back(Chunk{std::move(chunk), arrived});
        seen_.received += static_cast<uint64_t>(got);
        seen_.last_byte = arrived;
        const size_t waiting = waiting_ += static_cast<size_t>(got);
        if (waiting > seen_.peak_waiting) seen_.peak_waiting = waiting;
        // The chunk that crosses the ceiling is already queued, so it can still be taken.
        if (waiting > ceiling_) seen_.over_ceiling = done = true;
      }
    }
    signal_fd(wake_fd_);
    if (done) return;
  }
  // Reached only when poll fails; the other exits return from the loop.
  signal_fd(wake_fd_);
}

}  // namespace qbxtool
