// Inputs that showed faults under the fuzz harnesses, replayed exactly as the
// fuzzers run them (same stand-in board, same budget). Each must now end with
// the result it is listed with; every kept input must be listed. Also: the
// harness's budget really ends long programs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fuzz/args_harness.h"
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
  const char* file;    // in fuzz_regressions/play
  const char* fault;   // what went wrong before the fix
  qbx::ResultCode rc;  // how the play ends now
  uint64_t max_ports;  // port accesses it may take now; 0: not checked
};

const std::vector<PlayFinding> kPlayFindings = {
    // Compare mode 3, slowest clock, a 65535-bit compare that never matches:
    // the 30 retries ran on after the interrupt, 31 full scans in one
    // instruction (minutes under the sanitizers). Now the retry that spends
    // the budget is the last one.
    {"slow-retry-ignores-interrupt.qbx", "compare retries ignore the interrupt", qbx::RC_VERIFY_FAIL,
     3 * qbx::fuzz::PORT_BUDGET},
    // A repeat of 65535 attempts whose 16-byte body skips some 60000 bytes:
    // every attempt read them one by one past the end of the body, about
    // 2 * 10^9 reads before the output of the attempts spent the budget
    // (41 s for one input under the fuzzer). Now a skip stops where the body
    // ends.
    {"repeat-skips-past-body-end.qbx", "skip past the end of a body reads every byte",
     qbx::RC_FILE_ERROR, 0},
};

struct DbFinding {
  const char* file;  // in fuzz_regressions/iddb
  const char* fault;
  int state;         // lookup state it ends in
};

const std::vector<DbFinding> kDbFindings = {
};

struct ArgsFinding {
  const char* file;  // in fuzz_regressions/args
  const char* fault;
  int status;        // exit status it ends with
};

const std::vector<ArgsFinding> kArgsFindings = {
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
    if (f.max_ports) {
      EXPECT_LE(out.budget.ports, f.max_ports);
    }
  }
}

// Honest programs far longer than the budget end at the next instruction
// once it is spent, however their loops nest.
struct LongProgram {
  const char* name;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> unprefixed(std::vector<uint8_t> program) {
  static const char signature[] = "__QBX2.0";
  program.insert(program.begin(), signature, signature + 8);
  return program;
}

TEST(FuzzHarness, BudgetEndsLongProgramsAtAnInstruction) {
  const std::vector<LongProgram> programs = {
      // 65535 x 65535 clocks.
      {"loop of clocks",
       unprefixed({0xF2, 0x32, 0x60, 0x05, 0x33, 0xFF, 0xFF, 0x03, 0x1B, 0xFF, 0xFF, 0x03, 0x59, 0x7F})},
      // A repeat of 65535 attempts, each a loop of 65535 short clock runs and
      // a compare that fails (even length: TDO reads low).
      {"loop inside a repeat",
       unprefixed({0xF2, 0x19, 0x08, 0x66, 0xFF, 0xFF, 0x03, 0x10, 0x32, 0x60, 0x03, 0x33, 0xFF,
                   0xFF, 0x03, 0x1B, 0x40, 0x59, 0x12, 0x08, 0x14, 0xFF, 0x70, 0x59, 0x7F, 0x00})},
      // 65535 clocks at the slowest setting, on heron (the first byte and
      // the length choose it), where every pin write reaches a port.
      {"slow run of clocks",
       unprefixed({0xF2, 0x0B, 0x00, 0x1B, 0xFF, 0xFF, 0x03, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      // 65535 attempts of a short compare that fails.
      {"repeat of failing compares",
       unprefixed({0xF2, 0x19, 0x08, 0x66, 0xFF, 0xFF, 0x03, 0x06, 0x12, 0x08, 0x14, 0xFF, 0x70,
                   0x59, 0x7F, 0x00})},
  };
  fs::path dir = fs::temp_directory_path() / ("qbxplay-harness-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const LongProgram& p : programs) {
    SCOPED_TRACE(p.name);
    fs::path file = dir / "long.qbx";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(p.bytes.data()), static_cast<std::streamsize>(p.bytes.size()));
    qbx::fuzz::PlayOutcome out =
        qbx::fuzz::play_file(file.c_str(), qbx::fuzz::setup_for(p.bytes.data(), p.bytes.size()));
    EXPECT_TRUE(out.budget.spent) << out.budget.ports << " port accesses, " << out.budget.output
                                  << " bytes of output";
    // The interpreter's answer to the interrupt.
    EXPECT_EQ(out.rc, qbx::RC_FILE_ERROR);
    EXPECT_LT(out.budget.ports, 2 * qbx::fuzz::PORT_BUDGET);
    EXPECT_FALSE(qbx::interrupt_requested());
  }
  fs::remove_all(dir);
}

TEST(FuzzRegressions, DatabaseFindingsEndInTheirState) {
  for (const DbFinding& f : kDbFindings) {
    SCOPED_TRACE(std::string(f.file) + ": " + f.fault);
    std::vector<uint8_t> bytes = read_bytes(kFindings / "iddb" / f.file);
    EXPECT_EQ(qbx::fuzz::lookup_text(bytes.data(), bytes.size()), f.state);
  }
}

TEST(FuzzRegressions, CommandLineFindingsEndWithTheirStatus) {
  for (const ArgsFinding& f : kArgsFindings) {
    SCOPED_TRACE(std::string(f.file) + ": " + f.fault);
    std::vector<uint8_t> bytes = read_bytes(kFindings / "args" / f.file);
    EXPECT_EQ(qbx::fuzz::run_args(bytes.data(), bytes.size()), f.status);
  }
}

// A finding copied into the folder but not listed above would never run.
TEST(FuzzRegressions, EveryKeptInputIsListed) {
  std::set<std::string> listed;
  for (const PlayFinding& f : kPlayFindings) listed.insert(std::string("play/") + f.file);
  for (const DbFinding& f : kDbFindings) listed.insert(std::string("iddb/") + f.file);
  for (const ArgsFinding& f : kArgsFindings) listed.insert(std::string("args/") + f.file);
  for (const char* kind : {"play", "iddb", "args"}) {
    if (!fs::exists(kFindings / kind)) continue;
    for (const auto& e : fs::directory_iterator(kFindings / kind)) {
      if (e.path().filename() == ".keep") continue;
      std::string name = std::string(kind) + "/" + e.path().filename().string();
      EXPECT_TRUE(listed.count(name)) << name << " is kept but not listed";
    }
  }
}

}  // namespace
