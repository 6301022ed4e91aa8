// A directory in which the real executables run on the simulated boards
// with the shipped qbxplay.id and a state file, so that an update played
// there shows in a later identification; and the identification results
// qbxplay prints.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace qbx::test {

struct SimDir {
  TempDir dir;
  SimDir() {
    std::filesystem::copy_file(std::filesystem::path(QBXPLAY_SOURCE_DIR) / "qbxplay.id", dir.path / "qbxplay.id");
  }
  // qbxplay with args on the simulated board (sim_board: QBXPLAY_SIM_BOARD,
  // unless empty), its state kept in board.state.
  ToolRun play(const std::vector<std::string>& args, const std::string& sim_board = "") {
    std::map<std::string, std::string> env{{"QBXPLAY_PORTS", "sim"},
                                           {"QBXPLAY_SIM_STATE", (dir.path / "board.state").string()}};
    if (!sim_board.empty()) env["QBXPLAY_SIM_BOARD"] = sim_board;
    return run_qbxplay(args, dir.path, env);
  }
#ifdef QBXTOOL_EXE
  // Writes svf to the file name and compiles it with qbxtool.
  ToolRun compile(const std::string& name, const std::string& svf) {
    write_file(dir.path / name, std::vector<uint8_t>(svf.begin(), svf.end()));
    return run_qbxtool({"compile", name}, dir.path);
  }
#endif
};

// The identifiers after "PLD ID results: ", or "" when there are none.
inline std::string id_list(const std::string& out) {
  const std::string head = "PLD ID results: ";
  size_t at = out.find(head);
  if (at == std::string::npos) return "";
  at += head.size();
  return out.substr(at, out.find('\n', at) - at);
}

}  // namespace qbx::test
