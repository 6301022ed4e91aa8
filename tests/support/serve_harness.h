// Runs `qbxtool serve` in the background on a free 127.0.0.1 port (or a unix
// socket) and OpenOCD or any other program against it with a time limit.
// Every child is killed when its object goes, so a failing test leaves no
// server behind.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/run_tool.h"

namespace qbx::test {

// The environment a child gets: env on top of PATH and the sanitizer
// settings, nothing else from the test's own environment.
inline std::vector<std::string> child_environment(std::map<std::string, std::string> env) {
  if (const char* path = std::getenv("PATH")) env.emplace("PATH", path);
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env.emplace(name, v);
  std::vector<std::string> out;
  for (auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Starts exe (a path, or a name looked up in PATH) in dir with its standard
// output and error going to the files given; standard input is /dev/null.
inline pid_t spawn_child(const std::string& exe, const std::vector<std::string>& args,
                         const std::filesystem::path& dir, const std::map<std::string, std::string>& env,
                         const std::filesystem::path& out_file, const std::filesystem::path& err_file) {
  std::vector<std::string> envs = child_environment(env);
  pid_t pid = fork();
  if (pid != 0) return pid;
  // Its own process group, so a stop reaches everything it started.
  setpgid(0, 0);
  if (chdir(dir.c_str()) != 0) _exit(127);
  int o = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int n = open("/dev/null", O_RDONLY);
  if (o < 0 || e < 0 || n < 0) _exit(127);
  dup2(n, 0);
  dup2(o, 1);
  dup2(e, 2);
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (const std::string& s : envs)
    if (s.rfind("PATH=", 0) == 0) setenv("PATH", s.c_str() + 5, 1);
  execvpe(exe.c_str(), argv.data(), envp.data());
  _exit(127);
}

// Waits for pid up to timeout; kills its process group when the time is up.
// Returns the exit status, or -1 when it was killed (by a signal or here).
inline int wait_child(pid_t pid, std::chrono::milliseconds timeout, bool* timed_out = nullptr) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int st = 0;
  for (;;) {
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) break;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      if (timed_out) *timed_out = true;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (timed_out) *timed_out = false;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

struct TimedRun : ToolRun {
  bool timed_out = false;
};

// Runs a program to its end, at most timeout long.
inline TimedRun run_with_timeout(const std::string& exe, const std::vector<std::string>& args,
                                 const std::filesystem::path& dir,
                                 const std::map<std::string, std::string>& env,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  static int counter = 0;
  std::string tag = std::to_string(getpid()) + "-" + std::to_string(++counter);
  std::filesystem::path out = dir / (".run-out-" + tag), err = dir / (".run-err-" + tag);
  TimedRun r;
  pid_t pid = spawn_child(exe, args, dir, env, out, err);
  r.status = wait_child(pid, timeout, &r.timed_out);
  r.out = slurp(out);
  r.err = slurp(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

// OpenOCD with the project's configuration for the server at where: a TCP
// port number, or "unix:PATH". commands run after the configuration.
inline TimedRun run_openocd(const std::string& where, const std::vector<std::string>& commands,
                            const std::filesystem::path& dir, const std::string& board = "",
                            std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  std::vector<std::string> args;
  if (where.rfind("unix:", 0) == 0)
    args = {"-c", "set QBX_UNIX " + where.substr(5)};
  else
    args = {"-c", "set QBX_PORT " + where};
  if (!board.empty()) args.insert(args.end(), {"-c", "set QBX_BOARD " + board});
  args.insert(args.end(), {"-f", QBXPLAY_SOURCE_DIR "/contrib/openocd/qbxtool.cfg"});
  for (const std::string& c : commands) args.insert(args.end(), {"-c", c});
  return run_with_timeout("openocd", args, dir, {}, timeout);
}

// True when OpenOCD can be run here.
inline bool openocd_available() {
  TempDir d;
  TimedRun r = run_with_timeout("openocd", {"--version"}, d.path, {}, std::chrono::seconds(20));
  return r.status == 0;
}

// qbxtool serve in the background. The environment defaults to the
// simulated board (QBXPLAY_PORTS=sim).
class ServeProcess {
 public:
  ServeProcess() = default;
  ~ServeProcess() { kill_now(); }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  // Starts the server with args (the board, --once, ...) and, unless args
  // name --listen or --unix, --listen 127.0.0.1:0. Waits until it listens.
  // False when it ended or said nothing within the time limit.
  bool start(const std::vector<std::string>& args, const std::filesystem::path& dir,
             std::map<std::string, std::string> env = {},
             std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    if (!env.count("QBXPLAY_PORTS")) env["QBXPLAY_PORTS"] = "sim";
    std::vector<std::string> full{"serve"};
    full.insert(full.end(), args.begin(), args.end());
    bool has_address = false;
    for (const std::string& a : args) has_address |= a == "--listen" || a == "--unix";
    if (!has_address) full.insert(full.end(), {"--listen", "127.0.0.1:0"});
    static int counter = 0;
    std::string tag = std::to_string(getpid()) + "-" + std::to_string(++counter);
    out_file_ = dir / (".serve-out-" + tag);
    err_file_ = dir / (".serve-err-" + tag);
    pid_ = spawn_child(QBXTOOL_EXE, full, dir, env, out_file_, err_file_);
    static const std::regex listening("listening on (127\\.0\\.0\\.1:([0-9]+)|unix:(\\S+))");
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      std::smatch m;
      std::string err = stderr_text();
      if (std::regex_search(err, m, listening)) {
        where_ = m[2].matched ? m[2].str() : "unix:" + m[3].str();
        return true;
      }
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // The TCP port number, or "unix:PATH".
  const std::string& where() const { return where_; }
  std::string stderr_text() const { return slurp(err_file_); }
  std::string stdout_text() const { return slurp(out_file_); }
  bool running() {
    if (pid_ < 0) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      pid_ = -1;
      return false;
    }
    return true;
  }

  // Sends sig (unless 0) and waits for the end; the exit status, or -1.
  int stop(int sig = SIGTERM, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    if (pid_ >= 0) {
      if (sig) kill(pid_, sig);
      status_ = wait_child(pid_, timeout);
      pid_ = -1;
    }
    return status_;
  }
  // Waits for a server that ends by itself (--once).
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) { return stop(0, timeout); }

 private:
  void kill_now() {
    if (pid_ >= 0) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    std::error_code ec;
    if (!out_file_.empty()) std::filesystem::remove(out_file_, ec);
    if (!err_file_.empty()) std::filesystem::remove(err_file_, ec);
  }

  pid_t pid_ = -1;
  int status_ = -1;
  std::string where_;
  std::filesystem::path out_file_, err_file_;
};

}  // namespace qbx::test
