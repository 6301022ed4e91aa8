// The VCD decoder of the test support, on a small program played by the
// real qbxplay on the simulated board: what it reports is what was shifted.
#include <gtest/gtest.h>

#include "format/qbx_writer.h"
#include "support/run_tool.h"
#include "support/wire_ops.h"

namespace qbx::test {
namespace {

using namespace qbxfmt;

TEST(WireOps, DecodesScansResetsAndIdleClocksOfAPlay) {
  Program p;
  begin_program(p, false);
  put_op_number(p, OP_SET_DATA_SIZE, 32);
  put_op_byte(p, OP_SET_IR_END_STATE, ST_IDLE);
  put_scan(p, OP_SCAN_IR, 8, {Field{FIELD_TDI, pack_bits({1, 0, 1, 0, 0, 1, 0, 1}), Form::Plain}});
  put_op_number(p, OP_CLOCK, 7);
  put_scan(p, OP_SCAN_DR, 12, {Field{FIELD_TDI, pack_bits({1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), Form::Plain}});
  put_op(p, OP_END_PROGRAM);
  TempDir dir;
  write_file(dir.path / "p.qbx", make_image("____12.0", p.bytes));
  const std::string vcd = (dir.path / "w.vcd").string();
  ToolRun r = run_qbxplay({"-board", "heron", "p.qbx"}, dir.path,
                          {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_VCD", vcd}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  const std::vector<WireOp> ops = decode_vcd_file(vcd);
  // The chain starts in Test-Logic-Reset, so the reset that opens the play
  // enters nothing; then the two scans with the clocks between them (the IR
  // scan ends in Run-Test/Idle), and the reset that closes the play.
  ASSERT_EQ(ops.size(), 4u) << describe(ops);
  EXPECT_EQ(describe(ops[0]), "sir 8 tdi=10100101 tdo=10000000");
  EXPECT_EQ(describe(ops[1]), "idle 7");
  EXPECT_FALSE(ops[2].ir);
  EXPECT_EQ(ops[2].tdi, "110000000001");
  EXPECT_EQ(ops[2].tdo.size(), 12u);
  EXPECT_EQ(ops[3].kind, WireOp::Kind::Reset);
  EXPECT_EQ(scans_only(ops).size(), 2u);
}

}  // namespace
}  // namespace qbx::test
