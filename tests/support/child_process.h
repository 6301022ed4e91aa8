// Child processes for the tests: a clean environment, a working directory,
// the standard streams on files or descriptors, optionally a process group
// of its own, and a wait with a time limit. A Child that goes kills what is
// left of it (and its group), so no child outlives a failed test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace qbx::test {

// A journal folder of interrupted plays for the children of this test
// process, made on first use and removed at its end: no test writes the
// real one (/var/lib/qbxplay as root).
inline const std::string& test_journal_folder() {
  struct Folder {
    std::string path;
    Folder() {
      std::string tmpl = (std::filesystem::temp_directory_path() / "qbxplay-journal-XXXXXX").string();
      if (mkdtemp(tmpl.data())) path = tmpl;
    }
    ~Folder() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path;
}

// The environment a child gets: env on top of PATH, the sanitizer settings
// and the test's journal folder, nothing else from the test's own
// environment. The sanitizer settings make a child's reports land where the
// sanitizer build collects them.
inline std::vector<std::string> child_environment(std::map<std::string, std::string> env) {
  env.emplace("QBXPLAY_JOURNAL", test_journal_folder());
  if (const char* path = std::getenv("PATH")) env.emplace("PATH", path);
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env.emplace(name, v);
  std::vector<std::string> out;
  for (auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// exe itself when it names a path, else the first executable of that name
// in the directories of path (a PATH value).
inline std::string find_executable(const std::string& exe, const std::string& path) {
  if (exe.find('/') != std::string::npos) return exe;
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    std::string d = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate = (d.empty() ? std::string(".") : d) + "/" + exe;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) return exe;
    start = end + 1;
  }
}

// How a child is started. Standard input is always /dev/null.
struct ChildSetup {
  std::filesystem::path dir;                    // working directory
  std::map<std::string, std::string> env;       // on top of child_environment's
  std::filesystem::path out, err;               // files for stdout and stderr; empty: the test's own
  int out_fd = -1;                              // >= 0: stdout on this descriptor instead of out
  int close_fd = -1;                            // >= 0: a descriptor the child must not keep open
  bool own_group = false;                       // a group of its own, so a kill reaches all it started
  rlim_t file_size_cap = 0;                     // > 0: no file the child writes grows past this
  rlim_t memory_cap = 0;                        // > 0: the child's address space stays below this
};

class Child {
 public:
  Child() = default;
  Child(const std::string& exe, const std::vector<std::string>& args, const ChildSetup& setup) {
    start(exe, args, setup);
  }
  ~Child() { kill_now(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts exe (a path, or a name looked up in PATH) with args. Everything
  // the child needs is built before the fork.
  bool start(const std::string& exe, const std::vector<std::string>& args, const ChildSetup& setup) {
    kill_now();
    status_ = -1;
    timed_out_ = false;
    std::vector<std::string> envs = child_environment(setup.env);
    std::string path;
    for (const std::string& s : envs)
      if (s.rfind("PATH=", 0) == 0) path = s.substr(5);
    const std::string file = find_executable(exe, path);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      if (setup.own_group) setpgid(0, 0);
      if (chdir(setup.dir.c_str()) != 0) _exit(127);
      if (setup.file_size_cap > 0) {
        rlimit cap{setup.file_size_cap, setup.file_size_cap};
        setrlimit(RLIMIT_FSIZE, &cap);
      }
      if (setup.memory_cap > 0) {
        rlimit cap{setup.memory_cap, setup.memory_cap};
        setrlimit(RLIMIT_AS, &cap);
      }
      if (setup.close_fd >= 0) close(setup.close_fd);
      if (!redirect(open("/dev/null", O_RDONLY), 0)) _exit(127);
      if (setup.out_fd >= 0) {
        if (!redirect(setup.out_fd, 1)) _exit(127);
      } else if (!setup.out.empty() && !redirect(open_for_writing(setup.out), 1)) {
        _exit(127);
      }
      if (!setup.err.empty() && !redirect(open_for_writing(setup.err), 2)) _exit(127);
      execve(file.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    own_group_ = setup.own_group;
    return pid_ > 0;
  }

  // False once the child has ended; status() then holds its result.
  bool running() {
    if (pid_ <= 0) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) != pid_) return true;
    ended(st);
    return false;
  }

  void signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }

  // Waits up to timeout for the end; when the time is up, kills the child
  // (and its group). The exit status, or -1 when it was killed, by a signal
  // or here.
  int wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill_now();
        timed_out_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status_;
  }

  // Polls until ready() holds (true), or the child ends or the time is up
  // (false).
  template <class Ready>
  bool wait_until(Ready ready, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ready()) return true;
      if (!running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Kills the child and everything in its group at once, and reaps it.
  void kill_now() {
    if (pid_ <= 0) return;
    if (own_group_) kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
    ended(st);
  }

  int status() const { return status_; }  // exit status, or -1
  bool timed_out() const { return timed_out_; }

 private:
  static int open_for_writing(const std::filesystem::path& p) {
    return open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  static bool redirect(int fd, int to) {
    if (fd < 0 || dup2(fd, to) < 0) return false;
    if (fd != to) close(fd);
    return true;
  }
  void ended(int st) {
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int status_ = -1;
  bool own_group_ = false;
  bool timed_out_ = false;
};

}  // namespace qbx::test
