// Ansible for the fleet tests: the collection in contrib/ansible built with
// ansible-galaxy and installed into a test folder, and ansible commands run
// with that collection, a HOME of their own and a time limit. The children
// get a process group of their own, so a run that hits its limit takes its
// forks and SSH clients with it.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace qbx::test {

constexpr std::chrono::seconds kAnsibleTimeLimit{200};

inline bool have_executable(const std::string& name) {
  const char* path = std::getenv("PATH");
  return find_executable(name, path ? path : "") != name;
}

struct AnsibleHome {
  TempDir dir;
  std::filesystem::path collections() const { return dir.path / "collections"; }
  std::string setup_error;  // why the collection could not be built or installed

  AnsibleHome() {
    const std::string source = std::string(QBXPLAY_SOURCE_DIR) + "/contrib/ansible";
    ToolRun built = run({"ansible-galaxy", "collection", "build", source, "--output-path", dir.path.string()});
    ToolRun installed = run({"ansible-galaxy", "collection", "install", "-p", collections().string(),
                             (dir.path / "quorvane-qbxplay-1.0.0.tar.gz").string()});
    if (built.status != 0 || installed.status != 0) setup_error = built.out + built.err + installed.out + installed.err;
  }

  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> e{{"HOME", dir.path.string()},
                                         {"LC_ALL", "C.UTF-8"},
                                         {"ANSIBLE_COLLECTIONS_PATH", collections().string()},
                                         {"ANSIBLE_LOCAL_TEMP", (dir.path / "local-tmp").string()},
                                         {"ANSIBLE_NOCOLOR", "1"},
                                         {"ANSIBLE_RETRY_FILES_ENABLED", "0"},
                                         {"ANSIBLE_PYTHON_INTERPRETER", "/usr/bin/python3"}};
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }

  // args[0] is the command (ansible, ansible-playbook, ...), run in the
  // home folder.
  ToolRun run(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) const {
    return run_in_dir(args[0], std::vector<std::string>(args.begin() + 1, args.end()), dir.path, env(extra),
                      kAnsibleTimeLimit, true);
  }
};

}  // namespace qbx::test
