// qbxgen, the image generator: the same description gives the same bytes,
// and a description that disagrees with the PLD family table is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/run_tool.h"

namespace qbx {
namespace {

namespace fs = std::filesystem;

// Runs the qbxgen executable on a board description and judges it by exit status, error text and
// output files. One test regenerates everything from the repository's boards.txt into a temporary
// directory and compares it with the build tree. The other swaps one line of that description for
// a faulty one and expects a refusal. Both go through run_qbxgen, which creates the output folders
// first.
const fs::path SOURCE_DIR = QBXPLAY_SOURCE_DIR;
const fs::path BINARY_DIR = QBXPLAY_BINARY_DIR;
const fs::path QBXGEN = BINARY_DIR / "tools" / "qbxgen";

test::ToolRun run_qbxgen(const fs::path& boards, const fs::path& out) {
  fs::create_directories(out / "images");
  fs::create_directories(out / "examples");
  return test::run_executable(QBXGEN.c_str(), {boards.string(), (out / "images.cpp").string(),
                                               (out / "images").string(), (out / "examples").string()},
                              out);
}

// The files found in a set the list; each must equal the file of the same name in b.
void expect_same_files(const fs::path& a, const fs::path& b) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(a)) {
    EXPECT_EQ(test::slurp(e.path()), test::slurp(b / e.path().filename())) << e.path();
    ++n;
  }
  // With an empty folder the loop would pass without a single comparison.
  EXPECT_GT(n, 0u);
}

TEST(ImagesGenerator, SameDescriptionSameBytes) {
  test::TempDir tmp;
  test::ToolRun r = run_qbxgen(SOURCE_DIR / "tools" / "boards.txt", tmp.path);
  ASSERT_EQ(r.status, 0) << r.err;
  expect_same_files(tmp.path / "images", BINARY_DIR / "images");
  expect_same_files(tmp.path / "examples", BINARY_DIR / "examples");
  EXPECT_EQ(test::slurp(tmp.path / "images.cpp"),
            test::slurp(BINARY_DIR / "tools" / "builtin_images_generated.cpp"));
}

struct BadCase {
  const char* name;
  const char* line;  // replaces the line of image 5
  // Only has to occur somewhere in the error output, so the rest of the wording is free.
  const char* message;
};

TEST(ImagesGenerator, RefusesDescriptionsThatDisagreeWithTheFamily) {
  const BadCase cases[] = {
      {"wrong device", "image 5 2848 ____12.0 falcon : QPL-110", "not the chain of falcon"},
      {"missing device", "image 5 2848 ____12.0 heron : QPL-110", "not the chain of heron"},
      {"unknown board", "image 5 2848 ____12.0 gannet : QPL-240", "no board gannet"},
      {"board of another image", "image 5 2848 ____12.0 osprey : QPL-110", "osprey uses image 6"},
      {"short signature", "image 5 2848 ____12. falcon : QPL-240", "8 characters"},
      {"no colon", "image 5 2848 ____12.0 falcon QPL-240", "expected: image"},
      {"too small to hold it", "image 5 1000 ____12.0 falcon : QPL-240", "does not fit"},
  };
  const std::string boards = test::slurp(SOURCE_DIR / "tools" / "boards.txt");
  // Must match boards.txt character for character, double spaces included; realigning the columns
  // there means editing this string.
  const std::string image5 = "image 5  2848 ____12.0 falcon  : QPL-240";
  // If the line were not found, replace() below would get npos as its position and throw.
  ASSERT_NE(boards.find(image5), std::string::npos);
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    std::string text = boards;
    text.replace(text.find(image5), image5.size(), c.line);
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before qbxgen opens it.
    std::ofstream(tmp.path / "boards.txt") << text;
    test::ToolRun r = run_qbxgen(tmp.path / "boards.txt", tmp.path);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace qbx
