// dump, decompile and estimate on the files that cost them most (a short
// loop of a million state moves, 24 kB of scans reusing 65535 bits, a loop
// of long scans and clock runs), each under a memory limit: every run ends
// by itself, listed, written, refused or cut short, never killed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "format/numbers.h"
#include "format/qbx_writer.h"
#include "support/run_tool.h"

namespace {

using qbx::test::TempDir;

std::vector<uint8_t> image_of(const std::vector<uint8_t>& program) {
  return qbxfmt::make_image("__QBX3.0", program);
}

void put(std::vector<uint8_t>& p, std::initializer_list<uint8_t> bytes) { p.insert(p.end(), bytes); }

// OP_LOOP_SIZE, OP_LOOP count, body.
void loop(std::vector<uint8_t>& p, uint16_t count, const std::vector<uint8_t>& body) {
  put(p, {0x32, 0x60});
  qbxfmt::put_number(p, static_cast<uint16_t>(body.size()));
  p.push_back(0x33);
  qbxfmt::put_number(p, count);
  p.insert(p.end(), body.begin(), body.end());
}

std::vector<uint8_t> million_moves() {
  std::vector<uint8_t> body;
  for (int i = 0; i < 8; ++i) put(body, {0x10, 0x01, 0x10, 0x03});  // Idle, DRPause
  body.push_back(0x59);
  std::vector<uint8_t> p = {0xF2};
  loop(p, 65535, body);
  p.push_back(0x7F);
  return image_of(p);
}

// A 65535-bit scan, then DR scans of 65535 bits reusing its data until the
// file is 24 kB; joined on the wire unless they end in Idle.
std::vector<uint8_t> reuse_scans(bool joined) {
  std::vector<uint8_t> p = {0xF1};
  if (!joined) put(p, {0x02, 0x01});
  put(p, {0x19, 0xFF, 0xFF, 0x03, 0x12, 0xFF, 0xFF, 0x03, 0x13, 0x04, 0xA5, 0x5A, 0x70});
  while (p.size() < 24000) put(p, {0x12, 0xFF, 0xFF, 0x03, 0x18, 0x70});
  p.push_back(0x7F);
  return image_of(p);
}

std::vector<uint8_t> long_scans_in_a_loop() {
  std::vector<uint8_t> body = {0x12, 0x80, 0x20, 0x13, 0x04, 0xA5, 0x5A, 0x14, 0x04, 0xA5, 0x5A, 0x70,
                               0x1B, 0xFF, 0xFF, 0x03, 0x59};
  std::vector<uint8_t> p = {0xF1, 0x19, 0xFF, 0xFF, 0x03};
  loop(p, 2000, body);
  p.push_back(0x7F);
  return image_of(p);
}

// The address sanitizer reserves far more address space than any limit.
#if defined(__SANITIZE_ADDRESS__)
#define QBX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QBX_TEST_ASAN 1
#endif
#endif
#ifdef QBX_TEST_ASAN
constexpr rlim_t MEMORY_CAP = 0;
#else
constexpr rlim_t MEMORY_CAP = 256u << 20;
#endif

TEST(BoundedTools, TheCostliestFilesEndInTimeUnderAMemoryLimit) {
  TempDir dir;
  const struct {
    const char* name;
    std::vector<uint8_t> image;
  } files[] = {
      {"moves.qbx", million_moves()},
      {"reuse.qbx", reuse_scans(true)},
      {"reuse-idle.qbx", reuse_scans(false)},
      {"loop.qbx", long_scans_in_a_loop()},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"dump"}, {"dump", "--json"}, {"decompile", "-o", "-"}, {"estimate"}};
  for (const auto& f : files) {
    qbx::test::write_file(dir.path / f.name, f.image);
    for (std::vector<std::string> args : commands) {
      args.push_back(f.name);
      SCOPED_TRACE(f.name + std::string(" ") + args[0] + (args.size() > 2 ? " " + args[1] : ""));
      // Standard output is thrown away: the listings run to tens of megabytes.
      const int null_fd = open("/dev/null", O_WRONLY);
      ASSERT_GE(null_fd, 0);
      qbx::test::ChildSetup setup;
      setup.dir = dir.path;
      setup.env = {{"QBXPLAY_PORTS", "null"}};
      setup.out_fd = null_fd;
      setup.err = dir.path / "err.txt";
      setup.memory_cap = MEMORY_CAP;
      qbx::test::Child child(QBXTOOL_EXE, args, setup);
      const int status = child.wait(std::chrono::seconds(120));
      close(null_fd);
      EXPECT_FALSE(child.timed_out());
      EXPECT_TRUE(status == 0 || status == 1) << status << "\n" << qbx::test::slurp(setup.err);
    }
  }
}

}  // namespace
