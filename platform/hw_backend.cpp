#include "platform/hw_backend.h"

#include <sys/io.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/delay.h"
#include "platform/port_access.h"

namespace qbx {
namespace {

// Grants this process access to count ports from first (CAP_SYS_RAWIO).
int ioperm_request(uint16_t first, uint16_t count) {
  return ioperm(first, count, 1) == 0 ? 0 : errno;
}

class HwBackend : public PortBackend {
 public:
  explicit HwBackend(BoardPortsOf ports_of) : ports_of_(std::move(ports_of)) {}
  uint8_t in8(uint16_t port) override { return inb(port); }
  void out8(uint16_t port, uint8_t value) override { outb(value, port); }
  uint32_t in32(uint16_t port) override { return inl(port); }
  void out32(uint16_t port, uint32_t value) override { outl(value, port); }
  // The bit loops' blocks, without a call per access.
  bool takes_blocks() const override { return true; }
  void run_block(const PortOp* ops, uint32_t n, uint8_t* reads) override {
    for (uint32_t i = 0; i < n; ++i) {
      if (ops[i].is_read())
        *reads++ = inb(ops[i].port());
      else
        outb(ops[i].value(), ops[i].port());
    }
  }
  void delay_ms(uint16_t ms) override { qbx::delay_ms(ms); }
  uint64_t now_ns() override { return monotonic_ns(); }
  void wait_until_ns(uint64_t t) override { spin_until_ns(t); }

  // The first and only place where port access is set up: nothing reaches a
  // port before the kernel has granted exactly these.
  bool board_chosen(BoardCode code, bool auto_mode) override {
    return request_port_ranges(ports_of_(code, auto_mode), ioperm_request, stderr);
  }

 private:
  BoardPortsOf ports_of_;
};

}  // namespace

std::unique_ptr<PortBackend> make_hw_backend(BoardPortsOf ports_of) {
  return std::make_unique<HwBackend>(std::move(ports_of));
}

}  // namespace qbx
