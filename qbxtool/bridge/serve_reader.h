// The reading side of one `qbxtool serve` session: a thread that takes the
// client's bytes off the socket the moment they arrive, so that the
// kernel's buffers never fill while the board applies what came before.
// OpenOCD 0.12 gives up on a send that would block, and over a unix socket
// the buffers hold only about 100 kB of its 512-byte writes, which it
// produces in about a millisecond.
//
// The server takes what was read with take() when wake_fd is readable:
// the reads themselves, moved and never copied, so that a client sending
// at full speed costs no more than the bytes' own memory. Each read carries
// the time it arrived, so that the board can see the client's pauses as
// they were on the wire however late it applies the bytes.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace qbxtool {

class SessionReader {
 public:
  // What the reader saw, handed over by take().
  struct Taken {
    bool eof = false;           // the client has sent everything
    int error = 0;              // errno of a failed read (the session is lost)
    bool over_ceiling = false;  // more than ceiling bytes waited to be applied
    uint64_t received = 0;      // bytes in the session so far
    size_t peak_waiting = 0;    // most bytes received and not yet applied
    std::chrono::steady_clock::time_point last_byte;
  };

  // wake_fd: an eventfd the reader adds 1 to after each read. late_us
  // (tests only): how long the reader waits each time bytes are there
  // before it reads them, as when its thread is not scheduled.
  SessionReader(int wake_fd, size_t ceiling, unsigned late_us = 0)
      : wake_fd_(wake_fd), ceiling_(ceiling), late_us_(late_us) {}
  ~SessionReader() { stop(); }
  SessionReader(const SessionReader&) = delete;
  SessionReader& operator=(const SessionReader&) = delete;

  // Reads fd until its end, an error, the ceiling or stop().
  void start(int fd);
  // Ends the reading (at once) and waits for the thread.
  void stop();
  // Waits for the reader to end by itself (the client has closed its side).
  void finish();
  struct Chunk {
    std::vector<uint8_t> bytes;
    std::chrono::steady_clock::time_point arrived;
  };
  using Chunks = std::deque<Chunk>;
  // Appends the reads since the last call to queue, in order.
  Taken take(Chunks& queue);
  // n bytes of those taken were applied to the lines.
  void applied(size_t n) { waiting_ -= n; }

 private:
  void run();
  void join();

  const int wake_fd_;
  const size_t ceiling_;
  const unsigned late_us_;
  int fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
  std::mutex lock_;
  Chunks reads_;  // not taken yet
  Taken seen_;
  std::atomic<size_t> waiting_{0};
};

}  // namespace qbxtool
