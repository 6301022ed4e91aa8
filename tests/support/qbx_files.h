// The QBX files the project ships, for tests that play, dump or decompile
// them: the built-in identification images as the build writes them, and
// the example updates, each with the board it is played on.
#pragma once

#include <string>
#include <vector>

namespace qbx::test {

// Built-in identification image n (1..6).
inline std::string builtin_image_path(int n) {
  return std::string(QBXPLAY_BINARY_DIR) + "/images/image" + std::to_string(n) + ".qbx";
}

// The board built-in image n (1..6) identifies.
inline const char* builtin_image_board(int n) {
  static const char* const boards[] = {"egret", "kestrel", "finch", "heron", "falcon", "osprey"};
  return boards[n - 1];
}

inline std::string example_path(const std::string& name) {
  return std::string(QBXPLAY_SOURCE_DIR) + "/examples/" + name + ".qbx";
}

struct QbxFile {
  std::string path;  // absolute, or relative to the directory a test runs in
  const char* board;
};

// The example updates that play through on the simulated board
// (heron_pld_b_v2, osprey_walk), then the six built-in images.
inline std::vector<QbxFile> shipped_qbx_files() {
  std::vector<QbxFile> files{{example_path("heron_pld_b_v2"), "heron"}, {example_path("osprey_walk"), "osprey"}};
  for (int n = 1; n <= 6; ++n) files.push_back({builtin_image_path(n), builtin_image_board(n)});
  return files;
}

}  // namespace qbx::test
