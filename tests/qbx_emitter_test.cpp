// The QBX emitter at the wire level: TAP-level operations in, an image out,
// played by the real qbxplay on the simulated heron board (two PLDs, 16 IR
// bits, a 2-bit DR in BYPASS); what the chain saw is decoded from the
// board's VCD and the trace's waits, and compared with what the operations
// ask for.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

#include "format/tap_ops.h"
#include "interp_fixture.h"
#include "qbxtool/compiler/qbx_emitter.h"
#include "support/run_tool.h"
#include "support/wire_ops.h"

namespace qbx::test {
namespace {

using qbxfmt::Bits;
using qbxfmt::Tap;
using qbxfmt::TapOp;
using qbxtool::EmitOptions;
using qbxtool::QbxEmitter;

// Shift-order text ('0'/'1', first bit first) to bits.
Bits bits(const std::string& s) {
  Bits b = Bits::zeros(static_cast<uint32_t>(s.size()));
  for (size_t k = 0; k < s.size(); ++k) b.set(static_cast<uint32_t>(k), s[k] == '1');
  return b;
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TapOp scan(bool ir, const std::string& tdi, Tap end = Tap::IDLE) {
  TapOp o;
  o.kind = TapOp::Kind::Scan;
  o.ir = ir;
  o.tdi = bits(tdi);
  o.end = end;
  return o;
}
TapOp sir(const std::string& tdi, Tap end = Tap::IDLE) { return scan(true, tdi, end); }
TapOp sdr(const std::string& tdi, Tap end = Tap::IDLE) { return scan(false, tdi, end); }
TapOp checked(TapOp o, const std::string& tdo, const std::string& mask = "") {
  o.has_tdo = true;
  o.tdo = bits(tdo);
  o.mask = mask.empty() ? Bits::ones(o.tdi.length) : bits(mask);
  return o;
}
TapOp move(Tap end, std::vector<Tap> path = {}) {
  TapOp o;
  o.kind = TapOp::Kind::Move;
  o.end = end;
  o.path = std::move(path);
  return o;
}
TapOp clocks(uint64_t n, Tap run = Tap::IDLE, Tap end = Tap::IDLE) {
  TapOp o;
  o.kind = TapOp::Kind::Clocks;
  o.count = n;
  o.run = run;
  o.end = end;
  return o;
}
TapOp wait(double seconds, Tap run = Tap::IDLE, Tap end = Tap::IDLE) {
  TapOp o;
  o.kind = TapOp::Kind::Wait;
  o.seconds = seconds;
  o.run = run;
  o.end = end;
  return o;
}
TapOp frequency(double hz) {
  TapOp o;
  o.kind = TapOp::Kind::Frequency;
  o.hz = hz;
  return o;
}
TapOp fixed(bool ir, bool trailer, const std::string& tdi) {
  TapOp o;
  o.kind = TapOp::Kind::Fixed;
  o.ir = ir;
  o.trailer = trailer;
  o.tdi = bits(tdi);
  return o;
}

const std::string BYPASS = repeat("1", 16);

struct Emitted {
  bool ok = false;
  std::string error;
  std::vector<std::string> warnings;
  std::vector<uint8_t> image;
  qbxtool::EmitStats stats;
};

Emitted emit(const std::vector<TapOp>& ops, EmitOptions options = {}) {
  Emitted e;
  QbxEmitter em([&](const std::string& w) { e.warnings.push_back(w); }, options);
  for (const TapOp& op : ops) {
    if (!em.add(op, &e.error)) return e;
  }
  e.ok = em.finish(&e.image, &e.error);
  e.stats = em.stats();
  return e;
}

// Every TCK rising edge: the state it leads to, from Test-Logic-Reset.
std::vector<Tap> walk_vcd(const std::string& text) {
  std::vector<Tap> states;
  Tap s = Tap::RESET;
  bool tck = false, tms = true, new_tck = false, new_tms = true;
  std::istringstream in(text);
  std::string line;
  auto flush = [&] {
    if (new_tck && !tck) {
      s = qbxfmt::tap_next(s, new_tms);
      states.push_back(s);
    }
    tck = new_tck;
    tms = new_tms;
  };
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '$') continue;
    if (line[0] == '#') {
      flush();
      continue;
    }
    if (line.size() < 2 || (line[0] != '0' && line[0] != '1')) continue;
    if (line[1] == 'c') new_tck = line[0] == '1';
    if (line[1] == 'm') new_tms = line[0] == '1';
  }
  flush();
  (void)tms;
  return states;
}

struct Played {
  ToolRun run;
  std::vector<WireOp> ops;     // without the reset that ends every play
  std::vector<Tap> walk;       // the state after every clock
  std::vector<unsigned> waits; // milliseconds of each delay, without the play's closing one
};

Played play(const std::vector<uint8_t>& image) {
  TempDir dir;
  write_file(dir.path / "p.qbx", image);
  const std::string vcd = (dir.path / "w.vcd").string(), trace = (dir.path / "t.txt").string();
  Played p;
  p.run = run_qbxplay({"-board", "heron", "p.qbx"}, dir.path,
                      {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_VCD", vcd}, {"QBXPLAY_TRACE", trace}});
  const std::string text = slurp(vcd);
  p.ops = decode_vcd(text);
  if (!p.ops.empty() && p.ops.back().kind == WireOp::Kind::Reset) p.ops.pop_back();
  p.walk = walk_vcd(text);
  std::istringstream t(slurp(trace));
  std::string line;
  while (std::getline(t, line)) {
    if (line.size() > 2 && line[0] == 'D') p.waits.push_back(static_cast<unsigned>(std::stoul(line.substr(2))));
  }
  if (!p.waits.empty()) p.waits.pop_back();
  return p;
}

// Scans and idle runs as lines, TDO left out ("sir 16 1111...", "idle 5").
std::string lines(const std::vector<WireOp>& ops, bool with_tdo = false) {
  std::string s;
  for (const WireOp& op : ops) {
    if (op.kind == WireOp::Kind::Reset) {
      s += "reset\n";
    } else if (op.kind == WireOp::Kind::Idle) {
      s += "idle " + std::to_string(op.clocks) + "\n";
    } else {
      s += std::string(op.ir ? "sir " : "sdr ") + op.tdi + (with_tdo ? " " + op.tdo : "") + "\n";
    }
  }
  return s;
}

// The Capture, Update, Test-Logic-Reset and Run-Test/Idle states a walk
// enters, in order.
std::string landmarks(const std::vector<Tap>& walk) {
  std::string s;
  Tap prev = Tap::RESET;
  for (size_t i = 0; i < walk.size(); ++i) {
    const Tap t = walk[i];
    const bool mark = t == Tap::DRCAPTURE || t == Tap::IRCAPTURE || t == Tap::DRUPDATE || t == Tap::IRUPDATE ||
                      ((t == Tap::RESET || t == Tap::IDLE) && t != prev);
    if (mark) s += std::string(qbxfmt::tap_svf_name(t)) + " ";
    prev = t;
  }
  return s;
}

// ---- what the chain sees ----

struct WireCase {
  const char* name;
  std::vector<TapOp> ops;
  std::string expected;  // lines() of the play
};

TEST(QbxEmitterWire, ScansEndStatesAndClocksReachTheChainAsAsked) {
  const std::string ir_a = "1000000011000000", dr2 = "10";
  const WireCase cases[] = {
      {"an IR scan then a DR scan", {sir(BYPASS), sdr(dr2)}, "sir " + BYPASS + "\nsdr 10\n"},
      // The pause of the scan's own register: a new scan each time, as
      // SVF has it, not one long shift.
      {"DR scans ending in Pause-DR", {sir(BYPASS), sdr("10", Tap::DRPAUSE), sdr("01", Tap::DRPAUSE), sdr("11")},
       "sir " + BYPASS + "\nsdr 10\nsdr 01\nsdr 11\n"},
      {"IR scans ending in Pause-IR", {sir(ir_a, Tap::IRPAUSE), sir(BYPASS, Tap::IRPAUSE), sdr("11")},
       "sir " + ir_a + "\nsir " + BYPASS + "\nsdr 11\n"},
      // ENDIR DRPAUSE: Update-IR, then Capture-DR on the way to Pause-DR;
      // the next DR scan updates that empty capture and captures anew.
      {"an IR scan ending in Pause-DR", {sir(BYPASS, Tap::DRPAUSE), sdr("01")},
       "sir " + BYPASS + "\nsdr \nsdr 01\n"},
      {"a DR scan ending in Pause-IR", {sir(BYPASS), sdr("01", Tap::IRPAUSE), sir(ir_a)},
       "sir " + BYPASS + "\nsdr 01\nsir \nsir " + ir_a + "\n"},
      {"an IR scan ending in Test-Logic-Reset", {sir(BYPASS, Tap::RESET), sdr(repeat("0", 64))},
       "sir " + BYPASS + "\nreset\nsdr " + repeat("0", 64) + "\n"},
      {"clocks in Run-Test/Idle", {sir(BYPASS), clocks(100)}, "sir " + BYPASS + "\nidle 100\n"},
      {"clocks over 65535 split", {sir(BYPASS), clocks(70000), sdr("11")},
       "sir " + BYPASS + "\nidle 70000\nsdr 11\n"},
      {"clocks in Pause-DR, then Run-Test/Idle", {clocks(7, Tap::DRPAUSE, Tap::IDLE), clocks(3)},
       "sdr \nidle 3\n"},
      {"headers and trailers around the scans",
       {fixed(true, false, "111"), fixed(true, true, "1"), fixed(false, false, "0"), fixed(false, true, "1"),
        sir(ir_a), sdr("01")},
       "sir 111" + ir_a + "1\nsdr 0011\n"},
      {"a header switched off again",
       {fixed(false, false, "11"), sir(BYPASS), sdr("0"), fixed(false, false, ""), sdr("0")},
       "sir " + BYPASS + "\nsdr 110\nsdr 0\n"},
      {"a DR scan of no bits", {sir(BYPASS), sdr("")}, "sir " + BYPASS + "\nsdr \n"},
      {"a DR scan of no bits with a header", {fixed(false, false, "01"), sir(BYPASS), sdr(""), sdr("1")},
       "sir " + BYPASS + "\nsdr 01\nsdr 011\n"},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    Emitted e = emit(c.ops);
    ASSERT_TRUE(e.ok) << e.error;
    Played p = play(e.image);
    EXPECT_EQ(p.run.status, 0) << p.run.out << p.run.err;
    EXPECT_EQ(lines(p.ops), c.expected);
  }
}

TEST(QbxEmitterWire, ResetClocksStayInTestLogicReset) {
  Emitted e = emit({sir(BYPASS), clocks(10, Tap::RESET, Tap::RESET), clocks(2)});
  ASSERT_TRUE(e.ok) << e.error;
  Played p = play(e.image);
  ASSERT_EQ(p.run.status, 0);
  // After the scan: into Test-Logic-Reset, at least 10 clocks there, then
  // Run-Test/Idle with 2 clocks.
  size_t from = 0;
  for (size_t i = 0; i < p.walk.size(); ++i) {
    if (p.walk[i] == Tap::IRUPDATE) from = i;
  }
  size_t in_reset = 0;
  for (size_t i = from + 1; i < p.walk.size(); ++i) in_reset += p.walk[i] == Tap::RESET && p.walk[i - 1] == Tap::RESET;
  EXPECT_GE(in_reset, 10u);
  EXPECT_EQ(lines(p.ops), "sir " + BYPASS + "\nreset\nidle 2\n");
}

TEST(QbxEmitterWire, WaitsLastAtLeastTheTimeAsked) {
  struct Case {
    double seconds;
    std::vector<unsigned> ms;
  } cases[] = {
      {1e-3, {1}}, {165e-6, {1}}, {2.5e-3, {3}}, {0.1, {100}}, {40.0, {32767, 7233}}, {0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    Emitted e = emit({sir(BYPASS), wait(c.seconds)});
    ASSERT_TRUE(e.ok) << e.error;
    Played p = play(e.image);
    EXPECT_EQ(p.run.status, 0);
    EXPECT_EQ(p.waits, c.ms);
  }
}

TEST(QbxEmitterWire, ExplicitPathsPassTheSameLandmarks) {
  using T = Tap;
  struct Case {
    const char* name;
    std::vector<TapOp> before;
    TapOp path;
    std::string marks;  // landmarks of the whole play, the path's in the middle
  } cases[] = {
      {"the vendors' Pause-IR to Idle through an empty DR capture",
       {sir(BYPASS, T::IRPAUSE)},
       move(T::IDLE, {T::IREXIT2, T::IRUPDATE, T::DRSELECT, T::DRCAPTURE, T::DREXIT1, T::DRUPDATE, T::IDLE}),
       "IDLE IRCAPTURE [IRUPDATE DRCAPTURE DRUPDATE IDLE] DRCAPTURE DRUPDATE IDLE RESET "},
      {"Idle to Pause-DR and on to Test-Logic-Reset",
       {sir(BYPASS)},
       move(T::RESET, {T::DRSELECT, T::DRCAPTURE, T::DREXIT1, T::DRPAUSE, T::DREXIT2, T::DRUPDATE, T::DRSELECT,
                       T::IRSELECT, T::RESET}),
       "IDLE IRCAPTURE IRUPDATE IDLE [DRCAPTURE DRUPDATE RESET] IDLE DRCAPTURE DRUPDATE IDLE RESET "},
      {"Test-Logic-Reset to Pause-IR",
       {sir(BYPASS, T::RESET)},
       move(T::IRPAUSE, {T::IDLE, T::DRSELECT, T::IRSELECT, T::IRCAPTURE, T::IREXIT1, T::IRPAUSE}),
       "IDLE IRCAPTURE IRUPDATE RESET [IDLE IRCAPTURE] IRUPDATE DRCAPTURE DRUPDATE IDLE RESET "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TapOp> ops = c.before;
    ops.push_back(c.path);
    ops.push_back(sdr("11"));
    Emitted e = emit(ops);
    ASSERT_TRUE(e.ok) << e.error;
    Played p = play(e.image);
    ASSERT_EQ(p.run.status, 0);
    std::string expected = c.marks;
    for (char br : {'[', ']'}) expected.erase(std::remove(expected.begin(), expected.end(), br), expected.end());
    EXPECT_EQ(landmarks(p.walk), expected);
  }
  // Two clocks in Idle on the path: the chain stays there for them.
  Emitted e = emit({sir(BYPASS), move(T::IDLE, {T::IDLE, T::IDLE}), sdr("11")});
  ASSERT_TRUE(e.ok);
  EXPECT_EQ(lines(play(e.image).ops), "sir " + BYPASS + "\nidle 2\nsdr 11\n");
}

// ---- checks ----

TEST(QbxEmitterWire, ChecksPassWhenTheChainAnswersAndFailOtherwise) {
  // The IR capture of both devices is 0x01, shifted least significant bit
  // first; in BYPASS each device gives its 0 first, then what went in.
  const std::string capture = "1000000010000000";
  struct Case {
    const char* name;
    std::vector<TapOp> ops;
    int status;
  } cases[] = {
      {"IR capture as expected", {checked(sir(BYPASS), capture)}, 0},
      {"IR capture differs", {checked(sir(BYPASS), "0000000010000000")}, 255},
      {"the differing bit masked off", {checked(sir(BYPASS), "0000000010000000", "0111111111111111")}, 0},
      {"bypass delays by two bits", {sir(BYPASS), checked(sdr("1101"), "0011")}, 0},
      {"bypass seen wrong", {sir(BYPASS), checked(sdr("1101"), "0001")}, 255},
      {"all bits masked off", {sir(BYPASS), checked(sdr("1101"), "1111", "0000")}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Emitted e = emit(c.ops);
    ASSERT_TRUE(e.ok) << e.error;
    EXPECT_EQ(play(e.image).run.status, c.status);
  }
}

std::string pseudo_random_bits(size_t n, uint32_t seed) {
  std::string s(n, '0');
  for (size_t k = 0; k < n; ++k) {
    seed = seed * 1103515245u + 12345u;
    s[k] = (seed >> 16) & 1 ? '1' : '0';
  }
  return s;
}

TEST(QbxEmitterWire, LongDataShiftIsOneCascadedShift) {
  const size_t n = 200000;
  const std::string tdi = pseudo_random_bits(n, 7);
  const std::string seen = "00" + tdi.substr(0, n - 2);
  std::string wrong = seen;
  wrong[140000] = wrong[140000] == '0' ? '1' : '0';  // in the third piece
  Emitted e = emit({sir(BYPASS), checked(sdr(tdi), seen), clocks(4)});
  ASSERT_TRUE(e.ok) << e.error;
  Played p = play(e.image);
  EXPECT_EQ(p.run.status, 0) << p.run.out;
  ASSERT_EQ(p.ops.size(), 3u) << lines(p.ops);
  EXPECT_EQ(p.ops[1].tdi, tdi);
  EXPECT_EQ(p.ops[1].tdo, seen);
  EXPECT_EQ(lines({p.ops[2]}), "idle 4\n");
  EXPECT_EQ(e.stats.bits_shifted, 16u + n);

  Emitted bad = emit({sir(BYPASS), checked(sdr(tdi), wrong)});
  ASSERT_TRUE(bad.ok);
  EXPECT_EQ(play(bad.image).run.status, 255);

  // With a header and a trailer, both go around the whole shift once.
  Emitted framed = emit({fixed(false, false, "1"), fixed(false, true, "01"), sir(BYPASS), sdr(tdi)});
  ASSERT_TRUE(framed.ok);
  Played pf = play(framed.image);
  ASSERT_EQ(pf.ops.size(), 2u);
  EXPECT_EQ(pf.ops[1].tdi, "1" + tdi + "01");
}

TEST(QbxEmitterWire, CheckRightAfterATwoPieceShiftReusesItsTdi) {
  // The player's TDO buffer holds the last piece's TDI over the start of
  // the first: only a cut where the last piece repeats the first bits lets
  // the check of the shift's own bits reuse it. Here the last 24 bits
  // repeat the first 24 (the last 16 do not repeat the first 16).
  const size_t n = 65544;
  const std::string head = "001011010011100101110001";
  const std::string written = head + pseudo_random_bits(n - 48, 3) + head;
  // Through the two bypass bits, this TDI gives back the written bits.
  const std::string sent = written.substr(2) + "00";
  Emitted e = emit({sir(BYPASS), sdr(written), checked(sdr(sent), written), clocks(2)});
  ASSERT_TRUE(e.ok) << e.error;
  EXPECT_GE(e.stats.reused_tdo, 1u);
  Played p = play(e.image);
  EXPECT_EQ(p.run.status, 0) << p.run.out;
  ASSERT_EQ(p.ops.size(), 4u) << lines(p.ops);
  EXPECT_EQ(p.ops[1].tdi, written);
  EXPECT_EQ(p.ops[2].tdi, sent);
  EXPECT_EQ(p.ops[2].tdo, written);

  std::string wrong = written;
  wrong[10] = wrong[10] == '0' ? '1' : '0';
  Emitted bad = emit({sir(BYPASS), sdr(written), checked(sdr(sent), wrong)});
  ASSERT_TRUE(bad.ok);
  EXPECT_EQ(play(bad.image).run.status, 255);
}

// ---- what QBX cannot express ----

TEST(QbxEmitterRefusals, EachRefusalSaysWhy) {
  TapOp hdr_checked = fixed(false, false, "1010");
  hdr_checked.has_tdo = true;
  hdr_checked.tdo = bits("1010");
  hdr_checked.mask = bits("0100");
  TapOp hdr_unchecked = hdr_checked;
  hdr_unchecked.mask = bits("0000");
  struct Case {
    const char* name;
    std::vector<TapOp> ops;
    const char* error;  // empty: accepted
  } cases[] = {
      {"an IR scan over 65535 bits", {sir(repeat("1", 65536))}, "cannot end without shifting an extra bit"},
      {"an IR scan of 65535 bits", {sir(repeat("1", 65535))}, ""},
      {"a frequency under 1 kHz", {frequency(999)}, "below 1 kHz"},
      {"a header checked under a mask", {hdr_checked}, "QBX cannot check header or trailer bits"},
      {"a header with TDO and an empty mask", {hdr_unchecked}, ""},
      {"a path through Shift-DR", {sir(BYPASS), move(Tap::DRPAUSE, {Tap::DRSELECT, Tap::DRCAPTURE, Tap::DRSHIFT, Tap::DREXIT1,
                                                       Tap::DRPAUSE})},
       "never clock in a shift state"},
      {"a path from Update-DR straight to Capture-DR",
       {sdr("1", Tap::DRPAUSE), move(Tap::DRPAUSE, {Tap::DREXIT2, Tap::DRUPDATE, Tap::DRSELECT, Tap::DRCAPTURE,
                                                    Tap::DREXIT1, Tap::DRPAUSE})},
       "without Run-Test/Idle"},
      {"a path that skips a state", {move(Tap::DRPAUSE, {Tap::DRSELECT, Tap::DRPAUSE})}, "cannot follow"},
      {"a scan ending in a shift state", {sdr("1", Tap::DRSHIFT)}, "is not stable"},
      {"a move to a state that is not stable", {move(Tap::DREXIT1)}, "not a stable state"},
      {"clocks ending in a state that is not stable", {clocks(3, Tap::IDLE, Tap::DRSELECT)}, "not stable"},
      {"a header over 65535 bits", {fixed(false, false, repeat("0", 65536))}, "at most 65535 bits"},
      {"a data scan over 65535 bits", {sdr(repeat("1", 65536))}, ""},
      {"clocks no image can hold", {clocks(uint64_t{1} << 62)}, "more loops of clocks than"},
      {"a wait no image can hold", {wait(1e300)}, "more loops of waits than"},
      {"a wait of a million seconds", {wait(1e6)}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Emitted e = emit(c.ops);
    if (*c.error == 0) {
      EXPECT_TRUE(e.ok) << e.error;
    } else {
      EXPECT_FALSE(e.ok);
      EXPECT_NE(e.error.find(c.error), std::string::npos) << e.error;
    }
  }
}

TEST(QbxEmitterRefusals, AProgramOverTheLoaderLimitGivesTheSizeItNeeds) {
  std::vector<TapOp> ops = {sir(BYPASS)};
  // Random data does not compress: 60 scans of 2000 bytes.
  for (uint32_t i = 0; i < 60; ++i) ops.push_back(sdr(pseudo_random_bits(16000, i)));
  Emitted e = emit(ops);
  ASSERT_FALSE(e.ok);
  EXPECT_NE(e.error.find("needs 1"), std::string::npos) << e.error;
  EXPECT_NE(e.error.find("at most 100000"), std::string::npos) << e.error;
}

TEST(QbxEmitterRefusals, RefusedAtTheOperationFromWhichTheProgramCannotFit) {
  QbxEmitter em(nullptr);
  std::string error;
  EXPECT_TRUE(em.add(sir(BYPASS), &error)) << error;
  // 32 KB of data no form compresses, four times over: the fourth cannot fit.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(em.add(sdr(pseudo_random_bits(1u << 18, i)), &error)) << i;
  EXPECT_FALSE(em.add(sdr(pseudo_random_bits(1u << 18, 3)), &error));
  EXPECT_NE(error.find("at most 100000"), std::string::npos) << error;
  // Nothing more is taken, and there is no image.
  EXPECT_FALSE(em.add(sir(BYPASS), &error));
  std::vector<uint8_t> image;
  EXPECT_FALSE(em.finish(&image, &error));
  EXPECT_TRUE(image.empty());
}

// Operand bytes count as field data does: each distinct header and each
// clock count is in any image at least once, so a file of them is refused
// where they no longer fit, not after the whole file.
TEST(QbxEmitterRefusals, DistinctHeadersAndClockCountsAreRefusedWhereTheyCannotFit) {
  struct Case {
    const char* what;
    std::function<std::vector<TapOp>(uint32_t)> ops;  // the i-th statement's operations
    uint32_t fits;                                   // how many fit
  };
  const Case cases[] = {
      {"headers of 8 KB", [](uint32_t i) { return std::vector<TapOp>{fixed(true, false, pseudo_random_bits(65535, i)), sir("1")}; },
       12},
      // 2 bytes up to 127 clocks, 3 up to 16383, then 4: 99,978 bytes.
      {"clock counts", [](uint32_t i) { return std::vector<TapOp>{clocks(i + 1)}; }, 29122},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QbxEmitter em(nullptr);
    std::string error;
    uint32_t i = 0;
    bool ok = true;
    for (; ok && i < 70000; ++i) {
      for (const TapOp& o : c.ops(i)) ok = ok && em.add(o, &error);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(i - 1, c.fits);
    EXPECT_NE(error.find("at most 100000"), std::string::npos) << error;
  }
}

// ---- frequency ----

TEST(QbxEmitterFrequency, NeverFasterThanAskedAndSaysWhenSlower) {
  struct Case {
    double hz;
    int khz;        // the player's setting after the program, 1000 when not set
    bool warning;
  } cases[] = {
      {1e6, 1000, false}, {900e3, 1000, false}, {0, 1000, false}, {899e3, 32, true},
      {32767, 32, true},  {16000, 16, false},   {1000, 1, false}, {1500, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    Emitted e = emit({frequency(c.hz), sir(BYPASS)});
    ASSERT_TRUE(e.ok) << e.error;
    EXPECT_EQ(!e.warnings.empty(), c.warning);
    // The setting as the player keeps it after playing the program.
    InterpBench b;
    const std::vector<uint8_t> program(e.image.begin() + 11, e.image.end());
    EXPECT_EQ(b.play(program), RC_PASS);
    const int khz = b.ctx.interp.tck_frequency_khz;
    EXPECT_EQ(khz, c.khz);
  }
  // Once slowed, a program cannot ask for full speed again: said once.
  Emitted e = emit({frequency(10e3), frequency(1e6), frequency(2e6)});
  ASSERT_TRUE(e.ok);
  EXPECT_EQ(e.warnings.size(), 1u);
}

}  // namespace
}  // namespace qbx::test

namespace qbx::test {
namespace {

// Rows as vendor files write them: the same instructions for every row,
// with an address, data, a check, a walking bit and a wait that change or
// not from row to row.
std::vector<TapOp> row_program(int rows) {
  const std::string capture = "1000000010000000";
  std::vector<TapOp> ops = {frequency(1e6)};
  for (int r = 0; r < rows; ++r) {
    ops.push_back(checked(sir(BYPASS), capture));
    std::string addr(16, '0');
    for (int k = 0; k < 16; ++k) addr[k] = (r >> k) & 1 ? '1' : '0';
    ops.push_back(sdr(addr + "0"));
    std::string hot(48, '0');
    hot[40 - r] = '1';
    ops.push_back(sdr(hot));
    // Data, then its check: in BYPASS the chain gives back what went in two
    // bits later, so the check is the data scan's TDI.
    const std::string data = "00" + pseudo_random_bits(30, static_cast<uint32_t>(r));
    ops.push_back(sdr(data));
    ops.push_back(checked(sdr(data.substr(2) + "00"), data));
    ops.push_back(wait(3e-3));
    ops.push_back(clocks(5));
  }
  return ops;
}

TEST(QbxEmitterLoops, LoopCompressedRowsPlayAsTheirUnrolledForm) {
  const std::vector<TapOp> ops = row_program(30);
  const EmitOptions looped{true, qbxtool::LoopPolicy::Always};
  Emitted compact = emit(ops, looped), plain = emit(ops, EmitOptions{false});
  ASSERT_TRUE(compact.ok) << compact.error;
  ASSERT_TRUE(plain.ok) << plain.error;
  EXPECT_GE(compact.stats.loops, 1u);
  EXPECT_EQ(compact.stats.reused_tdo, 30u);
  EXPECT_GE(compact.stats.shift_steps, 1u);
  EXPECT_EQ(compact.stats.plain_bytes, plain.image.size());
  EXPECT_LT(compact.image.size() * 2, plain.image.size());
  RecordProperty("compact_bytes", static_cast<int>(compact.image.size()));
  RecordProperty("plain_bytes", static_cast<int>(plain.image.size()));

  Played pc = play(compact.image), pp = play(plain.image);
  EXPECT_EQ(pc.run.status, 0) << pc.run.out;
  EXPECT_EQ(pp.run.status, 0) << pp.run.out;
  EXPECT_EQ(lines(pc.ops, true), lines(pp.ops, true));
  EXPECT_EQ(pc.waits, pp.waits);
  EXPECT_EQ(pc.walk, pp.walk);
  EXPECT_EQ(pc.waits.size(), 30u);

  // A wrong check in one row fails the looped program as it fails the
  // unrolled one.
  std::vector<TapOp> bad = ops;
  bad[7 * 17 + 5].tdo.set(9, !bad[7 * 17 + 5].tdo.get(9));
  Emitted bc = emit(bad, looped), bp = emit(bad, EmitOptions{false});
  ASSERT_TRUE(bc.ok && bp.ok);
  EXPECT_EQ(play(bc.image).run.status, 255);
  EXPECT_EQ(play(bp.image).run.status, 255);
}

}  // namespace
}  // namespace qbx::test

namespace qbx::test {
namespace {

// Random operation lists, with blocks repeated so that loops form: the
// compact image and the plain one must clock the same TMS and TDI at every
// edge and wait the same, on the player itself. The chain here answers 0
// on TDO, so every check expects 0 under its mask.
struct RandomOps {
  uint32_t seed;
  uint32_t next(uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  }
  Tap stable() {
    const Tap s[] = {Tap::RESET, Tap::IDLE, Tap::DRPAUSE, Tap::IRPAUSE};
    return s[next(4)];
  }
  std::string data(uint32_t n) {
    std::string s(n, '0');
    const uint32_t style = next(3);
    for (uint32_t k = 0; k < n; ++k) s[k] = style == 0 ? '0' : style == 1 ? (next(8) ? '1' : '0') : (next(2) ? '1' : '0');
    return s;
  }
  TapOp op() {
    switch (next(9)) {
      case 0: return fixed(next(2), next(2), data(next(12)));
      case 1: return move(stable());
      case 2: return clocks(next(20) == 0 ? 70000 : next(20), stable(), stable());
      case 3: return wait(next(3) * 0.0015, stable(), stable());
      case 4: return frequency(1e6);
      case 5: {
        std::string z(1 + next(100), '0');
        std::string mask = data(static_cast<uint32_t>(z.size()));
        return checked(sdr(data(static_cast<uint32_t>(z.size())), stable()), z, mask);
      }
      case 6: return sir(data(1 + next(40)), stable());
      case 7: {
        std::string hot(1 + next(60), '0');
        hot[next(static_cast<uint32_t>(hot.size()))] = '1';
        return sdr(hot, stable());
      }
      default: return sdr(data(next(20) == 0 ? 66000 + next(100) : 1 + next(300)), stable());
    }
  }
};

struct InProcess {
  ResultCode rc;
  std::string tms, tdi;
  std::vector<uint32_t> waits;
};

InProcess play_in_process(const std::vector<uint8_t>& image) {
  InterpBench b;
  b.use_pins();
  InProcess r;
  r.rc = b.play(std::vector<uint8_t>(image.begin() + 11, image.end()));
  const InterpBench::Edges e = b.edges();
  r.tms = e.tms;
  r.tdi = e.tdi;
  for (const Access& a : b.ports.log) {
    if (a.kind == Access::D) r.waits.push_back(a.value);
  }
  return r;
}

TEST(QbxEmitterLoops, RandomProgramsClockTheSameCompactAndPlain) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    RandomOps g{seed};
    std::vector<TapOp> ops;
    while (ops.size() < 60) {
      std::vector<TapOp> block;
      const uint32_t len = 1 + g.next(6);
      for (uint32_t i = 0; i < len; ++i) block.push_back(g.op());
      const uint32_t times = 1 + g.next(5);
      for (uint32_t t = 0; t < times; ++t) {
        for (TapOp o : block) {
          // Some fields change from one repetition to the next.
          if (o.kind == TapOp::Kind::Scan && !o.ir && g.next(2)) o.tdi = bits(g.data(o.tdi.length));
          ops.push_back(o);
        }
      }
    }
    // Operations the emitter refuses (none of these should be) would end
    // the list early; the rest must play.
    Emitted compact = emit(ops, EmitOptions{true, qbxtool::LoopPolicy::Always}), plain = emit(ops, EmitOptions{false});
    ASSERT_TRUE(compact.ok) << compact.error;
    ASSERT_TRUE(plain.ok) << plain.error;
    EXPECT_LE(compact.image.size(), plain.image.size());
    const InProcess c = play_in_process(compact.image), p = play_in_process(plain.image);
    EXPECT_EQ(c.rc, RC_PASS);
    EXPECT_EQ(p.rc, RC_PASS);
    EXPECT_TRUE(c.tms == p.tms) << "TMS differs from edge " << std::mismatch(c.tms.begin(), c.tms.end(), p.tms.begin()).first - c.tms.begin();
    EXPECT_TRUE(c.tdi == p.tdi) << "TDI differs from edge " << std::mismatch(c.tdi.begin(), c.tdi.end(), p.tdi.begin()).first - c.tdi.begin();
    EXPECT_EQ(c.waits, p.waits);
  }
}

}  // namespace
}  // namespace qbx::test

namespace qbx::test {
namespace {

TEST(QbxEmitterLoops, DataThatCompressesNowhereGoesPlain) {
  std::vector<TapOp> ops = {sir(BYPASS)};
  for (uint32_t i = 0; i < 40; ++i) ops.push_back(sdr(pseudo_random_bits(64 + i, 100 + i)));
  Emitted e = emit(ops);
  ASSERT_TRUE(e.ok);
  EXPECT_EQ(e.image.size(), e.stats.plain_bytes);
  EXPECT_EQ(e.image[11], 0xF2);  // compression off
}

}  // namespace
}  // namespace qbx::test
