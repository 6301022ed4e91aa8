// Runs the real qbxplay and qbxtool executables in a directory with a chosen
// environment and collects their standard output, standard error and exit
// status.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace qbx::test {

struct ToolRun {
  std::string out;
  std::string err;
  int status = -1;  // exit status 0..255, or -1 when killed by a signal
  bool timed_out = false;  // killed at the time limit
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A fresh empty directory under the system's temporary folder, removed when
// the object goes.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qbxplay-test-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// Runs exe (a path, or a name looked up in PATH) with args in dir to its
// end, with env on top of a clean environment (child_environment). After
// timeout the child is killed and the run counts as timed out.
inline ToolRun run_in_dir(const std::string& exe, const std::vector<std::string>& args,
                          const std::filesystem::path& dir, const std::map<std::string, std::string>& env,
                          std::chrono::milliseconds timeout, bool own_group) {
  static std::atomic<int> counter{0};
  const std::string tag = std::to_string(getpid()) + "-" + std::to_string(++counter);
  ChildSetup setup;
  setup.dir = dir;
  setup.env = env;
  setup.out = dir / (".run-out-" + tag);
  setup.err = dir / (".run-err-" + tag);
  setup.own_group = own_group;
  Child child(exe, args, setup);
  ToolRun r;
  r.status = child.wait(timeout);
  r.timed_out = child.timed_out();
  r.out = slurp(setup.out);
  r.err = slurp(setup.err);
  std::error_code ec;
  std::filesystem::remove(setup.out, ec);
  std::filesystem::remove(setup.err, ec);
  return r;
}

// Longer than any test of the tool runs, shorter than the test's own time
// limit: a hung child is gone before its test is.
constexpr std::chrono::seconds kToolTimeLimit{240};

// Runs the executable exe with args in dir. QBXPLAY_PORTS defaults to null
// so that no test can reach a port by accident.
inline ToolRun run_executable(const char* exe, const std::vector<std::string>& args,
                              const std::filesystem::path& dir, std::map<std::string, std::string> env = {}) {
  if (!env.count("QBXPLAY_PORTS")) env["QBXPLAY_PORTS"] = "null";
  return run_in_dir(exe, args, dir, env, kToolTimeLimit, false);
}

inline ToolRun run_qbxplay(const std::vector<std::string>& args, const std::filesystem::path& dir,
                           std::map<std::string, std::string> env = {}) {
  return run_executable(QBXPLAY_EXE, args, dir, std::move(env));
}

#ifdef QBXTOOL_EXE
inline ToolRun run_qbxtool(const std::vector<std::string>& args, const std::filesystem::path& dir,
                           std::map<std::string, std::string> env = {}) {
  return run_executable(QBXTOOL_EXE, args, dir, std::move(env));
}
#endif

}  // namespace qbx::test
