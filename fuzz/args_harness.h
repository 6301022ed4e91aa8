// Runs arbitrary command lines through the whole run sequence the way the
// command-line fuzzer does, so that a kept finding replays in the test suite
// exactly as it ran under the fuzzer. The input is split at NUL bytes into
// at most 16 arguments. Plays run on the budgeted stand-in board of
// play_harness.h, in a folder of the harness's own, so that "id" writes its
// id.tmp there and file names find nothing of the tree's.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/run.h"
#include "fuzz/play_harness.h"

namespace qbx::fuzz {

constexpr size_t MAX_ARGS = 16;

// No input: no arguments. Otherwise every NUL ends an argument, so "a\0"
// is the two arguments "a" and "".
inline std::vector<std::string> split_args(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"qbxplay"};
  if (size == 0) return args;
  std::string cur;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != 0) {
      cur.push_back(static_cast<char>(data[i]));
      continue;
    }
    args.push_back(cur);
    cur.clear();
    if (args.size() > MAX_ARGS) return args;
  }
  args.push_back(cur);
  return args;
}

// Two files a command line can name: a.qbx only shifts and passes, b.qbx
// compares against TDO from the read generator and fails.
inline void write_args_file(const char* name, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(name, "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::perror(name);
    std::abort();
  }
}

// The harness's own folder, entered for each input only: the fuzzer itself
// reads its corpus and writes its findings relative to where it started.
struct ArgsFolder {
  char path[32] = "/tmp/qbxfuzz-args-XXXXXX";
  int home = -1;

  ArgsFolder() {
    home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home < 0 || !mkdtemp(path) || chdir(path) != 0) {
      std::perror("fuzz folder");
      std::abort();
    }
    write_args_file("a.qbx", {'_', '_', 'Q', 'B', 'X', '2', '.', '0', 0xF2, 0x19, 0x20, 0x11, 0x08,
                              0x13, 0xA5, 0x70, 0x7F});
    write_args_file("b.qbx", {'_', '_', 'Q', 'B', 'X', '2', '.', '0', 0xF2, 0x19, 0x08, 0x12, 0x08,
                              0x14, 0xFF, 0x70, 0x7F});
    leave();
  }
  ~ArgsFolder() {
    enter();
    for (const char* f : {"a.qbx", "b.qbx", "id.tmp"}) std::remove(f);
    leave();
    rmdir(path);
  }
  void enter() {
    if (chdir(path) != 0) std::abort();
  }
  void leave() {
    if (fchdir(home) != 0) std::abort();
  }
};

// Runs the tool on the command line in data inside the folder; returns its
// exit status.
inline int run_args(const uint8_t* data, size_t size) {
  static ArgsFolder folder;
  folder.enter();
  std::vector<std::string> args = split_args(data, size);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  set_interrupt_requested(false);
  Budget budget;
  BudgetBackend ports(budget, static_cast<uint32_t>(size) | 1u);
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (!sink) std::abort();
  int status;
  {
    Context ctx;
    Platform platform{&ports};
    ctx.platform = &platform;
    ctx.out = sink;
    ctx.diag = sink;
    status = run_tool(ctx, static_cast<int>(args.size()), argv.data());
  }
  std::fclose(sink);
  set_interrupt_requested(false);
  std::remove("id.tmp");
  folder.leave();
  return status;
}

}  // namespace qbx::fuzz
