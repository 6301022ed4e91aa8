// The run report (QBXPLAY_REPORT) of the real qbxplay on the simulated
// board: a table of runs, each made twice in two identical folders, without
// and with a report. Standard output, exit status and the port trace must
// be byte for byte the same; the report must conform to the installed
// schema and say, field by field, what the run did.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/qbx_files.h"
#include "support/report_schema.h"
#include "support/run_tool.h"

namespace qbx {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

using test::schema_errors;

// What one play leaves to compare: the tool's output and status, the port trace, and the parsed
// report. A report that was asked for but never written also stays null, which the test body
// catches with an ASSERT.
struct Outcome {
  test::ToolRun run;
  std::string trace;
  json report;  // null without one
};

// A folder for one run: the update files and the database, a state file of
// the simulated board.
struct RunDir {
  test::TempDir dir;
  // Environment shared by every play in this folder; play() adds the trace and report variables to
  // a copy, so a play made by a prepare step does not change the next one.
  std::map<std::string, std::string> env;
  // Copies the database and the example update in, so that a prepare step may damage or remove
  // them without touching the source tree. An empty sim_board leaves QBXPLAY_SIM_BOARD unset.
  explicit RunDir(const std::string& sim_board) {
    fs::copy_file(fs::path(QBXPLAY_SOURCE_DIR) / "qbxplay.id", dir.path / "qbxplay.id");
    fs::copy_file(test::example_path("heron_pld_b_v2"), dir.path / "update.qbx");
    // The state file lies inside the folder, so what one play programs is still there for the next
    // play in the same folder, and the two folders of a test never share a board.
    env = {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_STATE", (dir.path / "board.state").string()}};
    if (!sim_board.empty()) env["QBXPLAY_SIM_BOARD"] = sim_board;
  }
  Outcome play(const std::vector<std::string>& args, bool with_report) {
    auto e = env;
    e["QBXPLAY_TRACE"] = (dir.path / "trace.txt").string();
    if (with_report) e["QBXPLAY_REPORT"] = (dir.path / "report.json").string();
    Outcome o;
    o.run = test::run_qbxplay(args, dir.path, e);
    o.trace = test::slurp(dir.path / "trace.txt");
    // A missing report is not parsed: the null value then fails the test with the tool's error
    // output instead of a parse exception.
    if (with_report && fs::exists(dir.path / "report.json")) o.report = json::parse(test::slurp(dir.path / "report.json"));
    return o;
  }
};

// One row of the table. prepare may be null; otherwise it runs on both folders before the compared
// plays. check sees only the report of the second folder, after the comparisons and the schema
// check.
struct ReportCase {
  const char* name;
  std::string sim_board;  // "" : the board chosen
  std::vector<std::string> args;
  std::function<void(RunDir&)> prepare;
  std::function<void(const json&, const RunDir&)> check;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

// EXPECT and not ASSERT, since the ASSERT macros work only in functions returning void. The result
// refers into r, which must outlive it.
const json& only_file(const json& r) {
  EXPECT_EQ(r["files"].size(), 1u);
  return r["files"][0];
}

// Flips the lowest bit of one byte, so the content always changes while the size stays: 0x41
// becomes 0x40, and 0x40 becomes 0x41. The offset must lie inside the file.
void damage_byte(const fs::path& p, size_t at) {
  std::string bytes = test::slurp(p);
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  test::write_file(p, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// Case names also become test names, so they must be unique and hold only letters, digits and
// underscores.
const std::vector<ReportCase> kCases = {
    {"pass", "", {"-board", "heron", "update.qbx"}, nullptr,
     [](const json& r, const RunDir& d) {
       EXPECT_EQ(r["format"], "qbxplay-report/1");
       EXPECT_EQ(r["tool"]["build"], "standard");
       EXPECT_EQ(r["ports"]["backend"], "sim");
       EXPECT_EQ(r["ports"]["simulated"], "simulated board heron");
       EXPECT_EQ(r["command_line"], json({QBXPLAY_EXE, "-board", "heron", "update.qbx"}));
       EXPECT_EQ(r["mode"], "files");
       // A braced list whose elements are all pairs starting with a string becomes a JSON object,
       // so the order of the keys does not matter here; the plain list of strings above becomes an
       // array, whose order does.
       EXPECT_EQ(r["board"], json({{"auto", false}, {"asked", "heron"}, {"used", "heron"}}));
       const json& f = only_file(r);
       EXPECT_EQ(f["outcome"], "passed");
       EXPECT_EQ(f["status"], 0);
       const std::string bytes = test::slurp(d.dir.path / "update.qbx");
       EXPECT_EQ(f["size"], bytes.size());
       EXPECT_EQ(f["signature"], "____12.0");
       EXPECT_EQ(f["crc"]["stored"], f["crc"]["computed"]);
       EXPECT_EQ(f["failure"], nullptr);
       EXPECT_EQ(r["exit_status"], 0);
       EXPECT_EQ(r["signal"], nullptr);
       // Compared as text, which agrees with the order in time as long as both stamps share one
       // fixed-width form with the largest unit first.
       EXPECT_LE(r["started"].get<std::string>(), r["ended"].get<std::string>());
     }},
    {"usercode_match", "", {"-t", "150", "-board", "heron", "update.qbx"},
     [](RunDir& d) { ASSERT_EQ(d.play({"-board", "heron", "update.qbx"}, false).run.status, 0); },
     [](const json& r, const RunDir&) {
       // The prepare step has already played the same update, and the state file kept its result,
       // so this second play finds the usercode in place.
       EXPECT_EQ(only_file(r)["outcome"], "usercode-match");
       EXPECT_EQ(only_file(r)["status"], 1);
       EXPECT_EQ(r["delay"], json({{"scale", 150}, {"factor", 2}}));
       EXPECT_EQ(r["exit_status"], 1);
     }},
    {"verification_failure_then_not_played", "osprey", {"-board", "heron", "update.qbx", "later.qbx"},
     [](RunDir& d) { fs::copy_file(d.dir.path / "update.qbx", d.dir.path / "later.qbx"); },
     [](const json& r, const RunDir&) {
       // The simulated board is osprey while the command line says heron, so the read-back cannot
       // match. The size is asserted first because both elements are indexed below.
       ASSERT_EQ(r["files"].size(), 2u);
       const json& f = r["files"][0];
       EXPECT_EQ(f["outcome"], "verify-failed");
       EXPECT_EQ(f["status"], 255);
       EXPECT_EQ(f["message"], "verification fail");
       const json& x = f["failure"];
       EXPECT_EQ(x["kind"], "verification");
       EXPECT_EQ(x["instruction"], "OP_SCAN_DR");
       EXPECT_EQ(x["register"], "data");
       EXPECT_EQ(x["length"], 96);
       EXPECT_EQ(x["expected"], "5AA5C33C1011054B1024054B");
       EXPECT_EQ(x["read"], "FFFFFFFFFFFFFFFFFFFFFFFF");
       EXPECT_EQ(x["mask"], "FFFFFFFFFFFFFFFFFFFFFFFF");
       // The mask is all ones and every bit read is 1, so the differing bits are the zeros of the
       // expected value: 96 bits less its 34 ones gives 62.
       EXPECT_EQ(x["differing_bits"], 62);
       EXPECT_EQ(x["svf"], nullptr);
       EXPECT_NE(x["hint"].get<std::string>().find("TDO read 1 on every bit"), std::string::npos);
       EXPECT_EQ(r["files"][1]["path"], "later.qbx");
       EXPECT_EQ(r["files"][1]["outcome"], "not-played");
       EXPECT_EQ(r["files"][1]["sha256"], f["sha256"]);  // a copy of the first file
       EXPECT_EQ(r["exit_status"], 255);
     }},
    {"verification_failure_with_source_map", "", {"-board", "heron", "f.qbx"},
     [](RunDir& d) {
       const std::string svf = "STATE RESET;\nSIR 16 TDI(FFFF);\nSDR 8 TDI(A5) TDO(00) MASK(FF);\n";
       test::write_file(d.dir.path / "f.svf", std::vector<uint8_t>(svf.begin(), svf.end()));
       // Compiling in the folder itself gives the play both f.qbx and what it needs to trace a
       // failure back to f.svf; the case before has no such source, and its svf field is null.
       ASSERT_EQ(test::run_qbxtool({"compile", "f.svf"}, d.dir.path).status, 0);
     },
     [](const json& r, const RunDir&) {
       const json& x = only_file(r)["failure"];
       EXPECT_EQ(x["svf"], json({{"file", "f.svf"}, {"line", 3}, {"statement", "SDR"}, {"first_bit", 0},
                                 {"expected_as_written", true}}));
       EXPECT_EQ(x["expected"], "00");
       EXPECT_EQ(x["mask"], "FF");
     }},
    {"damaged_file", "", {"-board", "heron", "update.qbx"},
     [](RunDir& d) { damage_byte(d.dir.path / "update.qbx", 200); },
     [](const json& r, const RunDir&) {
       const json& f = only_file(r);
       EXPECT_EQ(f["outcome"], "crc-error");
       // One flipped bit is enough to part the two checksums, whichever side of the comparison
       // byte 200 belongs to.
       EXPECT_NE(f["crc"]["stored"], f["crc"]["computed"]);
       EXPECT_EQ(r["exit_status"], 250);
     }},
    {"missing_file", "", {"-board", "heron", "gone.qbx"}, nullptr,
     [](const json& r, const RunDir&) {
       const json& f = only_file(r);
       EXPECT_EQ(f["outcome"], "not-found");
       EXPECT_EQ(f["size"], nullptr);
       EXPECT_EQ(f["failure"]["kind"], "not-loaded");
       EXPECT_EQ(f["failure"]["reason"], "No such file or directory");
       EXPECT_EQ(r["exit_status"], 254);
     }},
    {"auto_mode", "heron", {"auto", "update.qbx"}, nullptr,
     [](const json& r, const RunDir&) {
       EXPECT_EQ(r["board"]["auto"], true);
       EXPECT_EQ(r["board"]["asked"], "auto");
       EXPECT_EQ(r["board"]["used"], "heron");
       // The boards are tried in the order robin, egret, heron. The simulated board is fixed to
       // heron, so the first two must be left and the third kept.
       ASSERT_EQ(r["auto_attempts"].size(), 3u);
       EXPECT_EQ(r["auto_attempts"][0]["board"], "robin");
       EXPECT_EQ(r["auto_attempts"][0]["left"], true);
       EXPECT_EQ(r["auto_attempts"][1]["board"], "egret");
       EXPECT_EQ(r["auto_attempts"][2]["board"], "heron");
       EXPECT_EQ(r["auto_attempts"][2]["left"], false);
       EXPECT_EQ(r["auto_attempts"][2]["reason"], "settled on heron: the run passed there");
       EXPECT_EQ(only_file(r)["outcome"], "passed");
     }},
    {"id_found", "", {"-board", "heron", "id"}, nullptr,
     [](const json& r, const RunDir&) {
       EXPECT_EQ(r["mode"], "id");
       EXPECT_TRUE(r["files"].empty());
       const json& id = r["id"];
       EXPECT_EQ(id["fingerprints"], json({"437D5F4A", "5554CDB3"}));
       EXPECT_EQ(id["database"]["read"], true);
       EXPECT_EQ(id["found"], true);
       ASSERT_EQ(id["entries"].size(), 3u);
       // The first entry's id is the two fingerprints above joined by a dot, in chain order.
       EXPECT_EQ(id["entries"][0]["id"], "437D5F4A.5554CDB3");
       EXPECT_NE(id["entries"][0]["text"].get<std::string>().find("Heron (SBC-3) PLD set 1.00"), std::string::npos);
       EXPECT_EQ(id["template_written"], false);
     }},
    {"id_not_in_database", "", {"-board", "heron", "id"},
     [](RunDir& d) { fs::remove(d.dir.path / "qbxplay.id"); },
     [](const json& r, const RunDir& d) {
       const json& id = r["id"];
       EXPECT_EQ(id["database"]["read"], false);
       EXPECT_EQ(id["database"]["error"], "No such file or directory");
       EXPECT_EQ(id["found"], false);
       EXPECT_EQ(id["template_written"], true);
       EXPECT_TRUE(fs::exists(d.dir.path / "id.tmp"));
     }},
    {"command_line_error", "", {"-board", "heron", "notes.txt"}, nullptr,
     [](const json& r, const RunDir&) {
       // Even a refused command line leaves a report; fields that were never settled, such as the
       // mode and the board used, are null.
       EXPECT_EQ(r["arguments_accepted"], false);
       EXPECT_EQ(r["mode"], nullptr);
       EXPECT_EQ(r["board"]["used"], nullptr);
       EXPECT_EQ(r["exit_status"], 1);
     }},
};

class RunReport : public ::testing::TestWithParam<ReportCase> {};

// Plays the case in two folders prepared alike and compares them before looking into the report.
// Standard error is not compared, only shown when the report is missing.
TEST_P(RunReport, RecordsTheRunAndChangesNothingOfIt) {
  const ReportCase& c = GetParam();
  RunDir without(c.sim_board), with(c.sim_board);
  if (c.prepare) {
    // An ASSERT that fails inside a prepare function returns from that function only; the test is
    // marked failed but goes on to the plays.
    c.prepare(without);
    c.prepare(with);
  }
  const Outcome a = without.play(c.args, false);
  const Outcome b = with.play(c.args, true);
  EXPECT_EQ(a.run.out, b.run.out);
  EXPECT_EQ(a.run.status, b.run.status);
  EXPECT_EQ(a.trace, b.trace);
  ASSERT_FALSE(b.report.is_null()) << b.run.err;
  EXPECT_EQ(b.report["exit_status"], b.run.status);
  EXPECT_EQ(schema_errors({with.dir.path / "report.json"}), "");
  c.check(b.report, with);
  // Nothing but the report is left beside it.
  for (const auto& e : fs::directory_iterator(with.dir.path)) {
    // With position 0, rfind can match only at the start of the name, so npos means that no name
    // begins with ".report.json"; report.json itself has no leading dot and passes.
    EXPECT_EQ(e.path().filename().string().rfind(".report.json", 0), std::string::npos) << e.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, RunReport, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A long play ended by SIGINT: the report says so, and the run ends as it
// does without a report.
TEST(RunReportSignal, InterruptedPlayIsRecorded) {
  // The signature, then 200 runs of 65535 clocks, about 13.1 million in all, so that the play is
  // still going when the signal comes.
  std::vector<uint8_t> program = {'_', '_', '_', '_', '1', '2', '.', '0', 0xF2};
  for (int i = 0; i < 200; ++i) program.insert(program.end(), {0x1B, 0xFF, 0xFF, 0x03});
  program.push_back(0x7F);
  test::TempDir dir;
  test::write_file(dir.path / "long.qbx", program);
  const std::string trace = (dir.path / "trace.txt").string();
  test::ChildSetup setup;
  setup.dir = dir.path;
  setup.env = {{"QBXPLAY_PORTS", "null"}, {"QBXPLAY_TRACE", trace},
               {"QBXPLAY_REPORT", (dir.path / "report.json").string()}};
  setup.out = dir.path / "out.txt";
  // 536,870,912 bytes, 8192 times the trace size waited for below, so the cap is not reached
  // before the signal is sent.
  setup.file_size_cap = 512u << 20;
  test::Child child(QBXPLAY_EXE, {"-board", "heron", "long.qbx"}, setup);
  // A trace of 64 KiB proves that the play is under way; a signal sent right after the start could
  // arrive before it. While the trace does not exist yet, stat fails and the wait goes on.
  child.wait_until(
      [&] {
        struct stat st {};
        return stat(trace.c_str(), &st) == 0 && st.st_size >= 65536;
      },
      std::chrono::seconds(30));
  child.signal(SIGINT);
  // 130 is 128 plus 2, the number of SIGINT, as shells report a command ended by it.
  ASSERT_EQ(child.wait(std::chrono::seconds(30)), 130);
  const json r = json::parse(test::slurp(dir.path / "report.json"));
  EXPECT_EQ(schema_errors({dir.path / "report.json"}), "");
  EXPECT_EQ(r["signal"], "SIGINT");
  EXPECT_EQ(r["exit_status"], 130);
  EXPECT_EQ(r["ports"]["backend"], "null");
  EXPECT_EQ(only_file(r)["outcome"], "interrupted");
  // An interruption is an outcome of its own and not a failure, so no failure details are
  // recorded.
  EXPECT_EQ(only_file(r)["failure"], nullptr);
}

// A report that cannot be created ends the run before any port is touched,
// with one "Error:" line; a folder in the path's place is refused too.
TEST(RunReportPath, UnwritableReportEndsTheRunAtOnce) {
  test::TempDir dir;
  fs::create_directory(dir.path / "taken");
  // The first path has no parent folder, the second names an existing folder.
  for (const std::string& report : {(dir.path / "no-such-folder" / "r.json").string(), (dir.path / "taken").string()}) {
    const std::string trace = (dir.path / "trace.txt").string();
    test::ToolRun r = test::run_qbxplay({"-board", "heron", "id"}, dir.path,
                                        {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_TRACE", trace},
                                         {"QBXPLAY_REPORT", report}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Anchored at the start of the output; the system's reason after the last colon is left open,
    // as it differs between the two paths.
    EXPECT_EQ(r.err.rfind("Error: cannot create the report file " + report + ": ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // An empty trace shows that no port access came before the refusal.
    EXPECT_EQ(test::slurp(trace), "");
  }
}

}  // namespace
}  // namespace qbx
