// Inputs the fuzzers found faults with, replayed exactly as the fuzzers ran
// them (same stand-in board, same budget). Each must now end with the result
// it is listed with; every kept input must be listed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fuzz/iddb_harness.h"
#include "fuzz/play_harness.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFindings = fs::path(QBXPLAY_SOURCE_DIR) / "tests" / "fuzz_regressions";

std::vector<uint8_t> read_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

struct PlayFinding {
  const char* file;   // in fuzz_regressions/play
  const char* fault;  // what went wrong before the fix
  qbx::ResultCode rc; // how the play ends now
};

// Filled as the fuzzers find faults.
const std::vector<PlayFinding> kPlayFindings = {
};

struct DbFinding {
  const char* file;  // in fuzz_regressions/iddb
  const char* fault;
  int state;         // lookup state it ends in
};

const std::vector<DbFinding> kDbFindings = {
};

TEST(FuzzRegressions, PlayFindingsEndWithTheirResult) {
  for (const PlayFinding& f : kPlayFindings) {
    SCOPED_TRACE(std::string(f.file) + ": " + f.fault);
    fs::path path = kFindings / "play" / f.file;
    std::vector<uint8_t> bytes = read_bytes(path);
    ASSERT_TRUE(fs::exists(path));
    qbx::fuzz::PlayOutcome out =
        qbx::fuzz::play_file(path.c_str(), qbx::fuzz::setup_for(bytes.data(), bytes.size()));
    EXPECT_EQ(out.rc, f.rc);
  }
}

TEST(FuzzRegressions, DatabaseFindingsEndInTheirState) {
  for (const DbFinding& f : kDbFindings) {
    SCOPED_TRACE(std::string(f.file) + ": " + f.fault);
    std::vector<uint8_t> bytes = read_bytes(kFindings / "iddb" / f.file);
    EXPECT_EQ(qbx::fuzz::lookup_text(bytes.data(), bytes.size()), f.state);
  }
}

// A finding copied into the folder but not listed above would never run.
TEST(FuzzRegressions, EveryKeptInputIsListed) {
  std::set<std::string> listed;
  for (const PlayFinding& f : kPlayFindings) listed.insert(std::string("play/") + f.file);
  for (const DbFinding& f : kDbFindings) listed.insert(std::string("iddb/") + f.file);
  for (const char* kind : {"play", "iddb"}) {
    if (!fs::exists(kFindings / kind)) continue;
    for (const auto& e : fs::directory_iterator(kFindings / kind)) {
      if (e.path().filename() == ".keep") continue;
      std::string name = std::string(kind) + "/" + e.path().filename().string();
      EXPECT_TRUE(listed.count(name)) << name << " is kept but not listed";
    }
  }
}

}  // namespace
