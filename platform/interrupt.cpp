#include "platform/interrupt.h"

#include <unistd.h>

#include <csignal>

namespace qbx {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;
volatile std::sig_atomic_t g_signal = 0;  // the first signal that asked to stop

// The notice of a long wait: written once, from the handler, by write(2),
// which may be called there.
const char* volatile g_notice = nullptr;
volatile size_t g_notice_len = 0;
volatile int g_notice_fd = -1;

extern "C" void on_signal(int sig) {
  if (!g_interrupted) g_signal = sig;
  g_interrupted = 1;
  const char* text = g_notice;
  if (text) {
    g_notice = nullptr;
    ssize_t ignored = write(g_notice_fd, text, g_notice_len);
    (void)ignored;
  }
}

}  // namespace

void install_interrupt_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  // Restart interrupted writes of the output instead of losing them.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A terminal or pipe that goes away must not end an update half-way: the
  // run goes on to its end, its output that cannot be written is dropped,
  // and the exit status still tells the result.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGHUP, &ignore, nullptr);
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool interrupt_requested() { return g_interrupted != 0; }
int interrupt_signal() { return g_interrupted ? static_cast<int>(g_signal) : 0; }
void set_interrupt_requested(bool on) { g_interrupted = on ? 1 : 0; }

void set_interrupt_notice(int fd, const char* text, size_t len) {
  g_notice = nullptr;
  g_notice_fd = fd;
  g_notice_len = len;
  g_notice = text;
}

void clear_interrupt_notice() { g_notice = nullptr; }

}  // namespace qbx
