// qbxtool decompile: the TAP-level operations it writes against what the
// simulated board's wires saw while qbxplay played the same file (VCD
// decoded by wire_ops.h), the SVF text it writes for the things SVF cannot
// say, and its refusals with their byte offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <string>
#include <vector>

#include "format/qbx_writer.h"
#include "qbxtool/inspect/oracle_play.h"
#include "qbxtool/inspect/tap_recorder.h"
#include "support/run_tool.h"
#include "support/qbx_files.h"
#include "support/random_program.h"
#include "support/wire_ops.h"

namespace {

using qbx::test::decode_vcd_file;
using qbx::test::run_qbxplay;
using qbx::test::run_qbxtool;
using qbx::test::slurp;
using qbx::test::TempDir;
using qbx::test::WireOp;
using qbxfmt::TapOp;

struct Recorded {
  std::vector<TapOp> ops;
  bool refused = false;
  uint32_t at = 0;
  std::string reason;
};

Recorded record(const std::vector<uint8_t>& image) {
  qbxtool::TapRecorder rec;
  qbxtool::OracleOptions opt;
  opt.observer = &rec;
  qbxtool::oracle_play(image, 0x18, opt);
  rec.finish();
  return Recorded{rec.ops(), rec.refused(), rec.refused_at(), rec.reason()};
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  const std::string s = slurp(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// What the wire shows of the recorded operations: the scans, how often the
// chain is reset and how many clocks it spends in Run-Test/Idle.
struct WireSummary {
  std::vector<WireOp> scans;
  uint64_t resets = 0, idle_clocks = 0;
};

// Resets and idle clocks count from the first scan on: before it, the chain
// of a layout-4 board sees no reset at all (its TMS port is not written for
// the first TMS-high clocks, as the level record starts with every line
// high), whatever the file says.
WireSummary summary_of(const std::vector<WireOp>& wire) {
  WireSummary s;
  for (const WireOp& op : wire) {
    if (op.kind == WireOp::Kind::Scan) s.scans.push_back(op);
    if (s.scans.empty()) continue;
    if (op.kind == WireOp::Kind::Reset) ++s.resets;
    if (op.kind == WireOp::Kind::Idle) s.idle_clocks += op.clocks;
  }
  return s;
}

TEST(QbxtoolDecompile, OperationsAreWhatTheWiresSeeWhenQbxplayPlaysTheFile) {
  TempDir dir;
  // Not falcon_v2: its repeat fails once on the simulated board by design,
  // so the wire shows a second attempt the path of a successful update does
  // not have.
  for (const qbx::test::QbxFile& c : qbx::test::shipped_qbx_files()) {
    SCOPED_TRACE(c.path);
    const Recorded rec = record(read_bytes(c.path));
    ASSERT_FALSE(rec.refused) << rec.reason;
    const auto run = run_qbxplay({"-board", c.board, c.path}, dir.path,
                                 {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_VCD", "play.vcd"}});
    ASSERT_EQ(run.status, 0) << run.out;
    const WireSummary wire = summary_of(decode_vcd_file((dir.path / "play.vcd").string()));

    std::vector<const TapOp*> scans;
    uint64_t idle = 0, resets = 0;
    for (const TapOp& op : rec.ops) {
      if (op.kind == TapOp::Kind::Scan) scans.push_back(&op);
      if (scans.empty()) continue;
      if (op.kind == TapOp::Kind::Clocks && op.run == qbxfmt::Tap::IDLE) idle += op.count;
      if (op.kind == TapOp::Kind::Move && op.end == qbxfmt::Tap::RESET) ++resets;
    }
    EXPECT_EQ(resets, wire.resets);
    EXPECT_EQ(idle, wire.idle_clocks);
    ASSERT_EQ(scans.size(), wire.scans.size());
    for (size_t i = 0; i < scans.size(); ++i) {
      const TapOp& s = *scans[i];
      const WireOp& w = wire.scans[i];
      ASSERT_EQ(s.ir, w.ir) << "scan " << i;
      ASSERT_EQ(qbx::test::bits_text(s.tdi), w.tdi) << "scan " << i;
      if (!s.has_tdo) continue;
      for (uint32_t k = 0; k < s.tdi.length; ++k) {
        if (s.mask.get(k)) {
          ASSERT_EQ(s.tdo.get(k) ? '1' : '0', w.tdo[k]) << "scan " << i << " bit " << k;
        }
      }
    }
  }
}

// A program in the writer's terms, framed as an image.
std::vector<uint8_t> image_of(const qbxfmt::Program& p) { return qbxfmt::make_image("__QBX3.0", p.bytes); }

std::string decompile_text(const std::vector<uint8_t>& image, const std::vector<std::string>& extra, int* status,
                           std::string* err) {
  TempDir dir;
  qbx::test::write_file(dir.path / "in.qbx", image);
  std::vector<std::string> args = {"decompile"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("in.qbx");
  args.push_back("-o");
  args.push_back("-");
  const auto r = run_qbxtool(args, dir.path);
  *status = r.status;
  *err = r.err;
  return r.out;
}

using namespace qbxfmt;

Program start() {
  Program p;
  begin_program(p, true);
  put_op_number(p, OP_SET_DATA_SIZE, 64);
  put_no_fixed_bits(p);
  return p;
}

TEST(QbxtoolDecompile, CascadedScansAndScansGoingOnFromPauseBecomeOneSvfScan) {
  Program p = start();
  put_op_byte(p, OP_SET_DR_END_STATE, ST_DRPAUSE);
  put_op_byte(p, OP_MOVE_STATE, ST_IDLE);
  put_scan(p, OP_SCAN_DR, 8, {{FIELD_TDI, pack_bits({1, 0, 0, 0, 0, 0, 0, 1})}});
  // From Pause-DR the move table goes straight back to Shift-DR.
  put_scan(p, OP_SCAN_DR, 4, {{FIELD_TDI, pack_bits({1, 1, 0, 0})}});
  put_op_byte(p, OP_MOVE_STATE, ST_IDLE);
  put_op(p, OP_END_PROGRAM);
  int status = 0;
  std::string err;
  const std::string svf = decompile_text(image_of(p), {}, &status, &err);
  ASSERT_EQ(status, 0) << err;
  // 12 bits, first shifted at the right: 1000 0001 then 1100.
  EXPECT_NE(svf.find("ENDDR DRPAUSE;\nSDR 12 TDI (381);\nSTATE IDLE;\n"), std::string::npos) << svf;
  EXPECT_NE(svf.find("! qbxplay joins the next shifts on the wire"), std::string::npos) << svf;
}

TEST(QbxtoolDecompile, UsercodeCheckReadScanRepeatAndCompareModeThree) {
  Program p = start();
  put_op_byte(p, OP_SET_DR_END_STATE, ST_IDLE);
  put_op_byte(p, OP_SET_IR_END_STATE, ST_IDLE);
  put_op(p, OP_CHECK_USERCODE);
  put_scan(p, OP_SCAN_DR, 8, {{FIELD_TDI, zero_bits(8)}, {FIELD_TDO, pack_bits({1, 0, 1, 0, 0, 1, 0, 1})}});
  // Read mode: an all-zero mask.
  put_scan(p, OP_SCAN_DR, 8, {{FIELD_TDI, zero_bits(8)}, {FIELD_TDO, zero_bits(8)}, {FIELD_MASK, zero_bits(8)}});
  put_op_byte(p, OP_SET_COMPARE_MODE, 3);
  put_scan(p, OP_SCAN_IR, 4, {{FIELD_TDI, pack_bits({1, 0, 0, 0})}, {FIELD_TDO, pack_bits({1, 0, 0, 0})},
                              {FIELD_MASK, pack_bits({1, 1, 0, 0})}});
  Program body;
  body.compressed = true;
  put_op_number(body, OP_WAIT, 0x8000 | 7);
  put_op(body, OP_END_BODY);
  put_repeat(p, 5, body.bytes);
  put_op(p, OP_END_PROGRAM);
  int status = 0;
  std::string err;
  const std::string svf = decompile_text(image_of(p), {}, &status, &err);
  ASSERT_EQ(status, 0) << err;
  EXPECT_NE(svf.find("! USERCODE check: qbxplay expects A5 here"), std::string::npos) << svf;
  EXPECT_NE(svf.find("SDR 8 TDI (00);\nSDR 8 TDI (00);\n"), std::string::npos) << svf;
  EXPECT_NE(svf.find("! compare mode 3:"), std::string::npos) << svf;
  EXPECT_NE(svf.find("SIR 4 TDI (1) TDO (1) MASK (3);"), std::string::npos) << svf;
  EXPECT_NE(svf.find("! repeat of up to 5 attempts"), std::string::npos) << svf;
  EXPECT_NE(svf.find("RUNTEST IDLE 7.000000E-03 SEC ENDSTATE IDLE;"), std::string::npos) << svf;
  EXPECT_NE(err.find("warning: repeats become their first attempt"), std::string::npos) << err;
  EXPECT_NE(err.find("warning: compare mode 3 retries become a single check"), std::string::npos) << err;
  EXPECT_EQ(svf.back(), '\n');
}

TEST(QbxtoolDecompile, ReadModifyWriteAndBitLinksAreRefusedWithTheirOffsets) {
  Program p = start();
  const size_t scan_at = p.bytes.size();
  put_scan(p, OP_SCAN_DR, 8, {{FIELD_TDI, zero_bits(8)}, {FIELD_KEEP_MASK, ones_bits(8)}});
  put_op(p, OP_END_PROGRAM);
  std::vector<uint8_t> image = image_of(p);
  const size_t prefix = image.size() - p.bytes.size();
  int status = 0;
  std::string err;
  decompile_text(image, {}, &status, &err);
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("byte " + std::to_string(prefix + scan_at) + ": read-modify-write scan"), std::string::npos)
      << err;

  Program q = start();
  put_op_byte(q, OP_MOVE_STATE, ST_IDLE);
  const size_t links_at = q.bytes.size();
  put_bit_links(q, {{0, 6}});
  put_op(q, OP_END_PROGRAM);
  const std::string svf = decompile_text(image_of(q), {"--partial"}, &status, &err);
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(err.find("--partial: wrote standard output: the SVF of in.qbx up to byte " +
                     std::to_string(prefix + links_at) + "; left out from there on: bit links"),
            std::string::npos)
      << err;
  EXPECT_NE(svf.find("STATE IDLE;\n! --partial: written up to byte"), std::string::npos) << svf;

  // Without --partial nothing is written.
  TempDir dir;
  qbx::test::write_file(dir.path / "links.qbx", image_of(q));
  EXPECT_EQ(run_qbxtool({"decompile", "links.qbx"}, dir.path).status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.path / "links.svf"));
}

// A damaged file's first part is a valid SVF that performs half an update:
// it is refused whole, --partial or not, to a file or standard output.
TEST(QbxtoolDecompile, DamagedFileIsRefusedWithOrWithoutPartial) {
  TempDir dir;
  const std::string heron = slurp(qbx::test::example_path("heron_pld_b_v2"));
  ASSERT_GT(heron.size(), 8000u);
  qbx::test::write_file(dir.path / "cut.qbx", std::vector<uint8_t>(heron.begin(), heron.begin() + 8000));
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, {"--partial"}, {"--partial", "-o", "-"}, {"-o", "-"}}) {
    std::vector<std::string> args = {"decompile", "cut.qbx"};
    args.insert(args.end(), extra.begin(), extra.end());
    const qbx::test::ToolRun r = run_qbxtool(args, dir.path);
    SCOPED_TRACE(args.size());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cut.qbx: byte "), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path / "cut.svf"));
  }
}

TEST(QbxtoolDecompile, DamagedFileStopsWhereQbxplayStops) {
  Program p = start();
  put_op_byte(p, OP_MOVE_STATE, ST_IDLE);
  p.bytes.push_back(0x01);  // no such opcode
  std::vector<uint8_t> image = image_of(p);
  int status = 0;
  std::string err;
  decompile_text(image, {}, &status, &err);
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("byte " + std::to_string(image.size() - 1) + ": qbxplay stops here: file error"),
            std::string::npos)
      << err;
}

TEST(QbxtoolDecompile, WritesBesideTheInputByDefault) {
  TempDir dir;
  std::filesystem::copy_file(std::string(QBXPLAY_SOURCE_DIR) + "/examples/osprey_walk.qbx", dir.path / "w.qbx");
  const auto r = run_qbxtool({"decompile", "w.qbx"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string svf = slurp(dir.path / "w.svf");
  EXPECT_EQ(svf.rfind("! SVF (revision E) written by qbxtool decompile from w.qbx\n", 0), 0u) << svf.substr(0, 200);
  EXPECT_NE(svf.find("! loop of "), std::string::npos);
  EXPECT_EQ(run_qbxtool({"decompile"}, dir.path).status, 2);
}

// The file is written whole through a temporary of its own: a file the user
// keeps beside the output under a name like OUT.tmp is left alone, nothing
// stays behind, and an output that cannot be written is an error.
TEST(QbxtoolDecompile, OutputIsWrittenWholeAndTouchesNothingElse) {
  TempDir dir;
  std::filesystem::copy_file(std::string(QBXPLAY_SOURCE_DIR) + "/examples/osprey_walk.qbx", dir.path / "w.qbx");
  std::ofstream(dir.path / "out.svf.tmp") << "kept";
  ASSERT_EQ(run_qbxtool({"decompile", "w.qbx", "-o", "out.svf"}, dir.path).status, 0);
  EXPECT_EQ(slurp(dir.path / "out.svf.tmp"), "kept");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"out.svf", "out.svf.tmp", "w.qbx"}));

  const auto r = run_qbxtool({"decompile", "w.qbx", "-o", "no-such-folder/out.svf"}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write no-such-folder/out.svf: No such file or directory"), std::string::npos) << r.err;
}

}  // namespace

namespace {

using namespace qbxfmt;

TEST(QbxtoolDecompile, RandomProgramsRecordWhatTheWiresSee) {
  TempDir dir;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    qbx::test::RandomProgram gen(seed);
    const std::vector<uint8_t> image = gen.image();
    const Recorded rec = record(image);
    ASSERT_FALSE(rec.refused) << rec.reason;
    qbx::test::write_file(dir.path / "r.qbx", image);
    const auto run = run_qbxplay({"-board", "heron", "r.qbx"}, dir.path,
                                 {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_VCD", "r.vcd"}});
    ASSERT_EQ(run.status, 0) << run.out;
    const WireSummary wire = summary_of(decode_vcd_file((dir.path / "r.vcd").string()));
    std::vector<std::string> scans;
    uint64_t idle = 0, resets = 0;
    for (const TapOp& op : rec.ops) {
      if (op.kind == TapOp::Kind::Scan) {
        scans.push_back(std::string(op.ir ? "sir " : "sdr ") + qbx::test::bits_text(op.tdi));
      }
      if (op.kind == TapOp::Kind::Move && op.path.empty() && op.end != qbxfmt::Tap::RESET &&
          op.end != qbxfmt::Tap::IDLE) {
        // A Pause reached without a shift: a scan of no bits on the wire.
        scans.push_back(std::string(op.end == qbxfmt::Tap::IRPAUSE ? "sir " : "sdr "));
      }
      if (scans.empty()) continue;
      if (op.kind == TapOp::Kind::Clocks && op.run == qbxfmt::Tap::IDLE) idle += op.count;
      if (op.kind == TapOp::Kind::Move && op.end == qbxfmt::Tap::RESET) ++resets;
    }
    std::vector<std::string> seen;
    for (const WireOp& w : wire.scans) seen.push_back(std::string(w.ir ? "sir " : "sdr ") + w.tdi);
    ASSERT_EQ(scans, seen);
    EXPECT_EQ(idle, wire.idle_clocks);
    EXPECT_EQ(resets, wire.resets);
  }
}

}  // namespace
