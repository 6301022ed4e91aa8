// The simulator's state file: round trip, factory start, and the damaged and
// other-board files that must be refused and left alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/factory.h"
#include "sim/sim_backend.h"
#include "support/run_tool.h"

namespace qbx {
namespace {

using sim::SimBackend;
using sim::SimOptions;

// Captures what the backend says on its report stream.
struct Report {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  ~Report() {
    std::fclose(f);
    std::free(buf);
  }
  std::string text() {
    std::fflush(f);
    return std::string(buf, len);
  }
};

struct StateRig {
  test::TempDir dir;
  std::string path = (dir.path / "board.state").string();

  // Runs one simulator session on board; edit changes the devices.
  template <typename Edit>
  bool session(const char* board, BoardCode code, Edit edit, std::string* said = nullptr) {
    Report r;
    SimBackend sim(SimOptions{board, path, "", r.f});
    bool ok = sim.board_chosen(code, false);
    if (ok) edit(sim);
    sim.finish();
    if (said) *said = r.text();
    return ok;
  }
  std::vector<uint8_t> bytes() {
    std::string s = test::slurp(path);
    return std::vector<uint8_t>(s.begin(), s.end());
  }
};

void no_edit(SimBackend&) {}

TEST(SimState, ContentsAndUsercodesSurviveARun) {
  StateRig rig;
  ASSERT_TRUE(rig.session("heron", 0x18, [](SimBackend& s) {
    s.board().chain()[0].array[5] = 0x12;
    s.board().chain()[1].array.back() = 0x34;
    s.board().chain()[1].usercode = 0xCAFEF00D;
  }));
  ASSERT_TRUE(std::filesystem::exists(rig.path));
  ASSERT_TRUE(rig.session("heron", 0x18, [](SimBackend& s) {
    EXPECT_EQ(s.board().chain()[0].array[5], 0x12);
    EXPECT_EQ(s.board().chain()[1].array.back(), 0x34);
    EXPECT_EQ(s.board().chain()[1].usercode, 0xCAFEF00Du);
    EXPECT_EQ(s.board().chain()[0].usercode, sim::factory_usercode("heron", 0));
  }));
  // Nothing but the state file is left in the directory.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(rig.dir.path)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(SimState, MissingFileStartsFromTheFactoryAndIsCreated) {
  StateRig rig;
  ASSERT_TRUE(rig.session("finch", 0x20, [](SimBackend& s) {
    std::vector<uint8_t> factory(s.board().chain()[1].array.size());
    sim::factory_fill("finch", 1, factory.data(), factory.size());
    EXPECT_EQ(s.board().chain()[1].array, factory);
  }));
  EXPECT_TRUE(std::filesystem::exists(rig.path));
}

TEST(SimState, WithoutAStateFileNothingIsSaved) {
  test::TempDir dir;
  SimBackend sim(SimOptions{"heron", "", "", stderr});
  ASSERT_TRUE(sim.board_chosen(0x18, false));
  sim.board().chain()[0].array[0] = 0;
  sim.finish();
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
  SimBackend again(SimOptions{"heron", "", "", stderr});
  EXPECT_NE(again.board().chain()[0].array[0], 0) << "every run starts from the factory";
}

struct Damage {
  const char* name;
  void (*spoil)(std::vector<uint8_t>&);
};

const Damage kDamages[] = {
    {"Empty", [](std::vector<uint8_t>& b) { b.clear(); }},
    {"Garbage", [](std::vector<uint8_t>& b) { b.assign(300, 0xA5); }},
    {"Truncated", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); }},
    {"LastByteMissing", [](std::vector<uint8_t>& b) { b.pop_back(); }},
    {"FlippedArrayBit", [](std::vector<uint8_t>& b) { b[b.size() / 2] ^= 0x10; }},
    {"ExtraByte", [](std::vector<uint8_t>& b) { b.push_back(0); }},
    {"NoNewlines", [](std::vector<uint8_t>& b) { b.assign(4096, 'x'); }},
};

class SimDamagedState : public ::testing::TestWithParam<Damage> {};

TEST_P(SimDamagedState, IsRefusedWithOneErrorLineAndLeftAlone) {
  StateRig rig;
  ASSERT_TRUE(rig.session("kestrel", 0x28, no_edit));
  std::vector<uint8_t> damaged = rig.bytes();
  GetParam().spoil(damaged);
  test::write_file(rig.path, damaged);
  std::string said;
  EXPECT_FALSE(rig.session("kestrel", 0x28, no_edit, &said));
  EXPECT_EQ(said.rfind("Error: ", 0), 0u) << said;
  EXPECT_NE(said.find("damaged"), std::string::npos) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
  EXPECT_EQ(rig.bytes(), damaged);
}

INSTANTIATE_TEST_SUITE_P(Sim, SimDamagedState, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

TEST(SimState, FileOfAnotherBoardIsRefusedAndLeftAlone) {
  StateRig rig;
  ASSERT_TRUE(rig.session("finch", 0x20, no_edit));
  std::vector<uint8_t> finch = rig.bytes();
  std::string said;
  // wren has the same chain as finch: only the board name tells them apart.
  EXPECT_FALSE(rig.session("wren", 0x21, no_edit, &said));
  EXPECT_EQ(said.rfind("Error: ", 0), 0u);
  EXPECT_NE(said.find("belongs to board finch"), std::string::npos) << said;
  EXPECT_EQ(rig.bytes(), finch);
}

TEST(SimState, DirectoryInPlaceOfTheFileIsRefused) {
  StateRig rig;
  std::filesystem::create_directory(rig.path);
  std::string said;
  EXPECT_FALSE(rig.session("heron", 0x18, no_edit, &said));
  EXPECT_EQ(said.rfind("Error: ", 0), 0u) << said;
  EXPECT_TRUE(std::filesystem::is_directory(rig.path));
}

// A state file that could not be saved at the end is found at the start,
// before the run touches the board.
TEST(SimState, UnwritableTargetIsRefusedBeforeTheRun) {
  test::TempDir dir;
  Report r;
  std::string path = (dir.path / "missing-dir" / "state").string();
  SimBackend sim(SimOptions{"heron", path, "", r.f});
  EXPECT_FALSE(sim.board_chosen(0x18, false));
  EXPECT_TRUE(sim.finish()) << "a refused start has nothing to save";
  EXPECT_EQ(r.text(), "Error: cannot write the simulator state file " + path + ": No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path / "missing-dir"));
}

// A target that goes away during the run is still reported by finish.
TEST(SimState, TargetLostDuringTheRunIsReportedByFinish) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.path / "sub");
  Report r;
  std::string path = (dir.path / "sub" / "state").string();
  SimBackend sim(SimOptions{"heron", path, "", r.f});
  ASSERT_TRUE(sim.board_chosen(0x18, false));
  std::filesystem::remove_all(dir.path / "sub");
  EXPECT_FALSE(sim.finish());
  EXPECT_NE(r.text().find("Error: cannot write the simulator state file"), std::string::npos);
}

// The early check saves nothing: a valid file keeps its bytes and loads, an
// absent one stays absent until the end of the run, and no temporary file
// is left beside it.
TEST(SimState, TheEarlyCheckLeavesTheFileAsItIs) {
  StateRig rig;
  ASSERT_TRUE(rig.session("heron", 0x18, [](SimBackend& s) { s.board().chain()[0].usercode = 0x1234ABCD; }));
  const std::vector<uint8_t> saved = rig.bytes();
  {
    Report r;
    SimBackend sim(SimOptions{"heron", rig.path, "", r.f});
    ASSERT_TRUE(sim.board_chosen(0x18, false));
    EXPECT_EQ(rig.bytes(), saved);
    EXPECT_EQ(sim.board().chain()[0].usercode, 0x1234ABCDu);
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(rig.dir.path)) entries += e.path() != rig.path;
    EXPECT_EQ(entries, 0u) << "no temporary file left";
    EXPECT_TRUE(sim.finish());
  }
  std::filesystem::remove(rig.path);
  Report r;
  SimBackend sim(SimOptions{"heron", rig.path, "", r.f});
  ASSERT_TRUE(sim.board_chosen(0x18, false));
  EXPECT_TRUE(std::filesystem::is_empty(rig.dir.path));
}

// A state path that is a link (planted, or the user's own) is replaced by
// the saved file; the file it led to keeps its bytes.
TEST(SimState, SavingNeverWritesThroughALink) {
  StateRig rig;
  ASSERT_TRUE(rig.session("heron", 0x18, [](SimBackend& s) { s.board().chain()[0].usercode = 0x1234ABCD; }));
  const std::string kept = (rig.dir.path / "kept.state").string();
  std::filesystem::rename(rig.path, kept);
  const std::string before = test::slurp(kept);
  std::filesystem::create_symlink("kept.state", rig.path);
  ASSERT_TRUE(rig.session("heron", 0x18, [](SimBackend& s) { s.board().chain()[0].usercode = 0x55AA55AA; }));
  EXPECT_EQ(std::filesystem::symlink_status(rig.path).type(), std::filesystem::file_type::regular);
  EXPECT_EQ(test::slurp(kept), before);
  std::vector<uint8_t> now = rig.bytes();
  EXPECT_NE(std::string(now.begin(), now.end()), before);
}

// A run killed while saving leaves its temporary behind; the next save
// removes it once it is old and nobody holds it, and leaves a fresh one (a
// save at work in another run) alone.
TEST(SimState, TemporariesOfAKilledRunGoAtTheNextSave) {
  StateRig rig;
  const auto plant = [&](const char* name, bool old) {
    const std::filesystem::path p = rig.dir.path / name;
    test::write_file(p, {'h', 'a', 'l', 'f'});
    const timespec long_ago[2] = {{1, 0}, {1, 0}};
    if (old) utimensat(AT_FDCWD, p.c_str(), long_ago, 0);
  };
  plant(".board.state.tmp-k1lled", true);
  plant(".board.state.tmp-atw0rk", false);
  ASSERT_TRUE(rig.session("heron", 0x18, no_edit));
  EXPECT_FALSE(std::filesystem::exists(rig.dir.path / ".board.state.tmp-k1lled"));
  EXPECT_TRUE(std::filesystem::exists(rig.dir.path / ".board.state.tmp-atw0rk"));
  EXPECT_TRUE(std::filesystem::exists(rig.path));
}

}  // namespace
}  // namespace qbx
