// Runs `qbxtool serve` in the background on a free 127.0.0.1 port (or a unix
// socket) and OpenOCD or any other program against it with a time limit.
// Every child is killed when its object goes, so a failing test leaves no
// server behind.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/run_tool.h"

namespace qbx::test {

// Runs a program to its end, at most timeout long; it gets a process group
// of its own, all of which is killed when the time is up.
inline ToolRun run_with_timeout(const std::string& exe, const std::vector<std::string>& args,
                                 const std::filesystem::path& dir,
                                 const std::map<std::string, std::string>& env,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  return run_in_dir(exe, args, dir, env, timeout, true);
}

// OpenOCD with the project's configuration for the server at where: a TCP
// port number, or "unix:PATH". commands run after the configuration.
inline ToolRun run_openocd(const std::string& where, const std::vector<std::string>& commands,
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
  ToolRun r = run_with_timeout("openocd", {"--version"}, d.path, {}, std::chrono::seconds(20));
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
    ChildSetup setup;
    setup.dir = dir;
    setup.env = env;
    setup.out = out_file_;
    setup.err = err_file_;
    setup.own_group = true;
    child_.start(QBXTOOL_EXE, full, setup);
    static const std::regex listening("listening on (127\\.0\\.0\\.1:([0-9]+)|unix:(\\S+))");
    return child_.wait_until(
        [&] {
          std::smatch m;
          const std::string err = stderr_text();
          if (!std::regex_search(err, m, listening)) return false;
          where_ = m[2].matched ? m[2].str() : "unix:" + m[3].str();
          return true;
        },
        timeout);
  }

  // The TCP port number, or "unix:PATH".
  const std::string& where() const { return where_; }
  std::string stderr_text() const { return slurp(err_file_); }
  std::string stdout_text() const { return slurp(out_file_); }
  bool running() { return child_.running(); }

  // Sends sig (unless 0) and waits for the end; the exit status, or -1.
  int stop(int sig = SIGTERM, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    if (sig) child_.signal(sig);
    return child_.wait(timeout);
  }
  // Waits for a server that ends by itself (--once).
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) { return stop(0, timeout); }

 private:
  void kill_now() {
    child_.kill_now();
    std::error_code ec;
    if (!out_file_.empty()) std::filesystem::remove(out_file_, ec);
    if (!err_file_.empty()) std::filesystem::remove(err_file_, ec);
  }

  Child child_;
  std::string where_;
  std::filesystem::path out_file_, err_file_;
};

// OpenOCD with commands against `qbxtool serve -board board --once` (env on
// top of the simulated board; openocd_board as for run_openocd).
struct ServedOpenOcd {
  bool started = false;   // the server listened
  ToolRun openocd;        // OpenOCD's run, when the server started
  int serve_status = -1;  // the server's exit status once OpenOCD was done
  std::string serve_log;  // the server's standard error
};

inline ServedOpenOcd openocd_through_serve(const std::string& board, const std::vector<std::string>& commands,
                                           const std::filesystem::path& dir,
                                           const std::map<std::string, std::string>& env = {},
                                           const std::string& openocd_board = "") {
  ServedOpenOcd r;
  ServeProcess server;
  r.started = server.start({"-board", board, "--once"}, dir, env);
  if (r.started) {
    r.openocd = run_openocd(server.where(), commands, dir, openocd_board);
    r.serve_status = server.wait();
  }
  r.serve_log = server.stderr_text();
  return r;
}

}  // namespace qbx::test
