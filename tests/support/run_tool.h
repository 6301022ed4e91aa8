// Runs the real qbxplay executable in a directory with a chosen environment
// and collects its standard output, standard error and exit status.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace qbx::test {

struct ToolRun {
  std::string out;
  std::string err;
  int status = -1;  // exit status 0..255, or -1 when killed by a signal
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

// Runs the executable exe with args in dir. env entries are added to (or replace
// those of) a clean environment that only keeps PATH and the sanitizer
// settings; QBXPLAY_PORTS defaults to null so that no test can reach a port
// by accident.
inline ToolRun run_executable(const char* exe, const std::vector<std::string>& args,
                              const std::filesystem::path& dir, std::map<std::string, std::string> env = {}) {
  if (!env.count("QBXPLAY_PORTS")) env["QBXPLAY_PORTS"] = "null";
  if (const char* path = std::getenv("PATH")) env.emplace("PATH", path);
  // Sanitizer settings reach the child too, so its reports land where the
  // sanitizer build collects them.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env.emplace(name, v);
  std::filesystem::path out_file = dir / ".stdout", err_file = dir / ".stderr";

  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int o = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int n = open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || n < 0) _exit(127);
    dup2(n, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<std::string> envs;
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> argv{const_cast<char*>(exe)};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
    execve(exe, argv.data(), envp.data());
    _exit(127);
  }
  ToolRun r;
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = slurp(out_file);
  r.err = slurp(err_file);
  std::filesystem::remove(out_file);
  std::filesystem::remove(err_file);
  return r;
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
