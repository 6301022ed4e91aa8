// Shift, compare and capture at the pins, the read-mode fingerprint and the
// identification results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jtag/shift.h"
#include "jtag_trace.h"

namespace qbx {
namespace {

using test::bits_of;
using test::fill;
using test::JtagBench;
using test::shift_trace;
using Bytes = std::vector<uint8_t>;

// The fingerprint step in its nibble-table form, kept apart from the tool's
// own bitwise form so the two check each other.
uint32_t fingerprint_ref(uint32_t fp, const Bytes& fed) {
  static const uint16_t T[16] = {0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00, 0x2800, 0xE401,
                                 0xA001, 0x6C00, 0x7800, 0xB401, 0x5000, 0x9C01, 0x8801, 0x4400};
  // Each byte goes into the CRC held in the upper half, low nibble first. The result lands in the
  // lower half and the other CRC moves up for the next byte, so after three bytes the lower half
  // has taken the first and third and the upper half the second.
  for (uint8_t b : fed) {
    uint16_t crc = static_cast<uint16_t>(fp >> 16);
    crc = static_cast<uint16_t>((crc >> 4) ^ T[crc & 0xF] ^ T[b & 0xF]);
    crc = static_cast<uint16_t>((crc >> 4) ^ T[crc & 0xF] ^ T[b >> 4]);
    fp = (fp << 16) | crc;
  }
  return fp;
}

// Read mode feeds the fingerprint from the scan's last byte down to byte 0, while fingerprint_ref
// takes bytes in list order, so the expected data is turned round first.
Bytes reversed(Bytes v) { return Bytes(v.rbegin(), v.rend()); }

// ---------------------------------------------------------------- fixed bits

struct FixedCase {
  const char* name;
  uint8_t kind;
  uint16_t count;
  ResultCode rc;
  std::string trace;
};

// Bits leave from the top of byte 0: ten bits of {0x10, 0xC0} are 00010000 and then 11. A count of
// n puts n bits on TDI but makes n - 1 clocks, so a count of 1 leaves a lone data write. Two bytes
// hold 16 bits, so 17 is refused before the first write.
TEST(ShiftFixedBits, DrivesTheKindsBufferAndNeverClocksTheLastBit) {
  const FixedCase cases[] = {
      {"count 0", 6, 0, RC_PASS, ""},
      {"count 1", 6, 1, RC_PASS, "1"},
      {"header ir", 6, 4, RC_PASS, shift_trace({1, 0, 0, 0}, false, false)},
      {"trailer ir", 7, 4, RC_PASS, shift_trace({0, 1, 0, 0}, false, false)},
      {"header dr", 8, 4, RC_PASS, shift_trace({0, 0, 1, 0}, false, false)},
      {"trailer dr", 9, 4, RC_PASS, shift_trace({0, 0, 0, 1}, false, false)},
      {"into byte 1", 9, 10, RC_PASS, shift_trace({0, 0, 0, 1, 0, 0, 0, 0, 1, 1}, false, false)},
      {"past the buffer", 9, 17, RC_FILE_ERROR, ""},
      {"kind 5", 5, 1, RC_FILE_ERROR, ""},
      {"kind 10", 10, 1, RC_FILE_ERROR, ""},
  };
  for (const FixedCase& c : cases) {
    JtagBench b;
    // Each buffer has a different one of its first four bits set, so a kind that took the wrong
    // buffer would show in the trace.
    fill(b.ctx.interp.header_ir_buffer, {0x80, 0xC0});
    fill(b.ctx.interp.trailer_ir_buffer, {0x40, 0xC0});
    fill(b.ctx.interp.header_dr_buffer, {0x20, 0xC0});
    fill(b.ctx.interp.trailer_dr_buffer, {0x10, 0xC0});
    b.ctx.interp.flow_flags = FLOW_CASCADE;  // no say over fixed bits
    EXPECT_EQ(shift_fixed_bits(b.ctx, c.kind, c.count), c.rc) << c.name;
    EXPECT_EQ(b.trace(), c.trace) << c.name;
  }
}

// Kind 8 shifts from header_dr_buffer, which this test leaves unfilled. Zero bits do not need it
// and pass; three bits fail with nothing written.
TEST(ShiftFixedBits, AbsentBufferWithBitsToShiftIsAFileError) {
  JtagBench b;
  EXPECT_EQ(shift_fixed_bits(b.ctx, 8, 0), RC_PASS);
  EXPECT_EQ(shift_fixed_bits(b.ctx, 8, 3), RC_FILE_ERROR);
  EXPECT_EQ(b.trace(), "");
}

// ---------------------------------------------------------------------- send

struct SendCase {
  const char* name;
  uint16_t length;
  uint16_t flow_flags;
  // Leaving out DATA_HAS_TDI does not silence TDI: a buffer that is present is still driven. An
  // absent buffer gives zeros, while one that is present but too short is a file error.
  uint16_t data_flags;
  Bytes tdi;  // empty: no tdi_buffer
  ResultCode rc;
  std::string trace;
};

// A single 1 bit traces as "1" when held back and "1911" when cascaded: the data write, TCK high
// once, then low twice. Without cascade the last bit is left standing on TDI, unclocked.
TEST(ShiftSend, DrivesTdiBufferAndClocksTheLastBitOnlyInCascade) {
  const SendCase cases[] = {
      {"one bit", 1, 0, DATA_HAS_TDI, {0x80, 0}, RC_PASS, "1"},
      {"one bit cascaded", 1, FLOW_CASCADE, DATA_HAS_TDI, {0x80, 0}, RC_PASS, "1911"},
      {"nine bits", 9, 0, DATA_HAS_TDI, {0x81, 0x80},
       RC_PASS, shift_trace({1, 0, 0, 0, 0, 0, 0, 1, 1}, false, false)},
      {"nine bits cascaded", 9, FLOW_CASCADE, DATA_HAS_TDI, {0x81, 0x00},
       RC_PASS, shift_trace({1, 0, 0, 0, 0, 0, 0, 1, 0}, false, true)},
      {"no TDI field: buffer as it is", 4, 0, 0, {0xA0, 0}, RC_PASS,
       shift_trace({1, 0, 1, 0}, false, false)},
      {"no buffer: TDI low", 3, 0, 0, {}, RC_PASS, shift_trace({0, 0, 0}, false, false)},
      {"length 0", 0, FLOW_CASCADE, DATA_HAS_TDI, {0xFF, 0}, RC_PASS, ""},
      {"buffer too short", 17, 0, DATA_HAS_TDI, {0xFF, 0xFF}, RC_FILE_ERROR, ""},
  };
  for (const SendCase& c : cases) {
    JtagBench b;
    b.ctx.interp.flow_flags = c.flow_flags;
    b.ctx.interp.data_flags = c.data_flags;
    if (!c.tdi.empty()) fill(b.ctx.interp.tdi_buffer, c.tdi);
    EXPECT_EQ(shift_send(b.ctx, c.length), c.rc) << c.name;
    EXPECT_EQ(b.trace(), c.trace) << c.name;
  }
}

// ------------------------------------------------------------------- compare

struct CompareCase {
  const char* name;
  uint16_t length;
  uint16_t data_flags;
  uint16_t flow_flags;
  Bytes tdi, tdo, mask;  // empty: buffer absent
  // The top bit of each byte comes out first, and bits past the length are not part of the scan.
  Bytes chain;           // what TDO gives, as a bit string
  ResultCode rc;
  Bytes tdi_driven;      // expected TDI, as a bit string
};

constexpr uint16_t kTdiTdo = DATA_HAS_TDI | DATA_HAS_TDO;

// A set mask bit means compared. Counting from the first bit shifted, mask 0x0F leaves out bits
// 0-3, so chain 0x55 against 0xA5 passes, while 0xAD, which differs in bit 4 alone, fails. In the
// 12-bit scan the low half of byte 1 is outside, so 0x5F against 0x50 passes.
TEST(ShiftCompare, ComparesUnderTheMaskAndShiftsEveryBit) {
  const CompareCase cases[] = {
      {"all bits match", 8, kTdiTdo, 0, {0xC3, 0}, {0xA5, 0}, {}, {0xA5}, RC_PASS, {0xC3}},
      {"last bit differs", 8, kTdiTdo, 0, {0xC3, 0}, {0xA5, 0}, {}, {0xA4}, RC_VERIFY_FAIL, {0xC3}},
      {"first bit differs", 8, kTdiTdo, 0, {0xC3, 0}, {0xA5, 0}, {}, {0x25}, RC_VERIFY_FAIL, {0xC3}},
      {"second byte differs", 16, kTdiTdo, 0, {0, 0, 0}, {0xA5, 0x5A, 0}, {}, {0xA5, 0x5B},
       RC_VERIFY_FAIL, {0, 0}},
      {"mask 0F: bits 0-3 not compared", 8, kTdiTdo | DATA_HAS_MASK, 0, {0xC3, 0}, {0xA5, 0},
       {0x0F, 0}, {0x55}, RC_PASS, {0xC3}},
      {"mask 0F: bit 4 compared", 8, kTdiTdo | DATA_HAS_MASK, 0, {0xC3, 0}, {0xA5, 0}, {0x0F, 0},
       {0xAD}, RC_VERIFY_FAIL, {0xC3}},
      {"mask 0F: bit 7 compared", 8, kTdiTdo | DATA_HAS_MASK, 0, {0xC3, 0}, {0xA5, 0}, {0x0F, 0},
       {0xA4}, RC_VERIFY_FAIL, {0xC3}},
      {"mask per byte", 16, kTdiTdo | DATA_HAS_MASK, 0, {0, 0, 0}, {0xA5, 0x5A, 0},
       {0xFF, 0x00, 0}, {0xA5, 0x00}, RC_PASS, {0, 0}},
      {"partial last byte", 12, kTdiTdo, 0, {0xFF, 0xF0, 0}, {0xA5, 0x50, 0}, {},
       {0xA5, 0x5F}, RC_PASS, {0xFF, 0xF0}},
      {"no TDI field: tdi_buffer driven", 8, DATA_HAS_TDO, 0, {0x3C, 0}, {0x00, 0}, {}, {0x00},
       RC_PASS, {0x3C}},
      {"no tdi_buffer: TDI low", 8, DATA_HAS_TDO, 0, {}, {0x00, 0}, {}, {0x00}, RC_PASS, {0x00}},
  };
  for (const CompareCase& c : cases) {
    JtagBench b;
    b.ctx.interp.data_flags = c.data_flags;
    b.ctx.interp.flow_flags = c.flow_flags;
    if (!c.tdi.empty()) fill(b.ctx.interp.tdi_buffer, c.tdi);
    if (!c.tdo.empty()) fill(b.ctx.interp.tdo_buffer, c.tdo);
    if (!c.mask.empty()) fill(b.ctx.interp.mask_buffer, c.mask);
    b.chain_outputs(bits_of(c.chain, c.length));
    EXPECT_EQ(shift_compare(b.ctx, c.length), c.rc) << c.name;
    // The full trace is expected of the failing cases as well: a mismatch in the first bit must
    // not stop the scan, or the bits behind it would not reach the chain.
    EXPECT_EQ(b.trace(), shift_trace(bits_of(c.tdi_driven, c.length), true, false)) << c.name;
    EXPECT_EQ(b.output(), "") << c.name;
    // A compare that is no read leaves the expected data alone.
    for (size_t i = 0; i < c.tdo.size(); ++i) EXPECT_EQ(b.ctx.interp.tdo_buffer.data[i], c.tdo[i]);
  }
}

// Each group is a TDO read, the TDI write, TCK high once and low twice. The last group is complete
// here; without cascade it would have no clock.
TEST(ShiftCompare, CascadeClocksTheLastBit) {
  JtagBench b;
  b.ctx.interp.data_flags = kTdiTdo;
  b.ctx.interp.flow_flags = FLOW_CASCADE;
  fill(b.ctx.interp.tdi_buffer, {0xA0, 0});
  fill(b.ctx.interp.tdo_buffer, {0x00, 0});
  EXPECT_EQ(shift_compare(b.ctx, 3), RC_PASS);
  EXPECT_EQ(b.trace(), "r1911" "r0800" "r1911");
}

struct BoundsCase {
  const char* name;
  uint16_t length;
  uint16_t data_flags;
  Bytes tdi, tdo, mask;
};

// A scan needs its length rounded up to whole bytes, so 9 bits need 2. An all-zero mask turns the
// compare into a read with tdo_buffer as its destination, which is why that buffer must exist and
// be long enough even when DATA_HAS_TDO is not set.
TEST(ShiftCompare, BuffersTooShortOrMissingFailBeforeAnyPinMoves) {
  const BoundsCase cases[] = {
      {"tdi short", 16, kTdiTdo, {0xFF}, {0, 0, 0}, {}},
      {"tdo short", 9, kTdiTdo, {0, 0, 0}, {0}, {}},
      {"tdo absent", 8, kTdiTdo, {0, 0}, {}, {}},
      {"mask short", 9, kTdiTdo | DATA_HAS_MASK, {0, 0, 0}, {0, 0, 0}, {0xFF}},
      {"mask absent", 8, kTdiTdo | DATA_HAS_MASK, {0, 0}, {0, 0}, {}},
      {"read with no tdo", 8, DATA_HAS_MASK, {0, 0}, {}, {0, 0}},
      {"read into short tdo", 16, DATA_HAS_MASK | DATA_HAS_TDO, {0, 0}, {0}, {0, 0}},
  };
  for (const BoundsCase& c : cases) {
    JtagBench b;
    b.ctx.interp.data_flags = c.data_flags;
    if (!c.tdi.empty()) fill(b.ctx.interp.tdi_buffer, c.tdi);
    if (!c.tdo.empty()) fill(b.ctx.interp.tdo_buffer, c.tdo);
    if (!c.mask.empty()) fill(b.ctx.interp.mask_buffer, c.mask);
    EXPECT_EQ(shift_compare(b.ctx, c.length), RC_FILE_ERROR) << c.name;
    // The empty trace shows that the sizes are checked before the first write, so a refused scan
    // does not leave the chain half shifted.
    EXPECT_EQ(b.trace(), "") << c.name;
  }
}

// The mask is all zero, which would mean a read, yet with no bits there is nothing to read or
// feed. Cascade has no last bit to clock either.
TEST(ShiftCompare, LengthZeroShiftsNothingAndPasses) {
  JtagBench b;
  b.ctx.interp.data_flags = kTdiTdo | DATA_HAS_MASK;
  b.ctx.interp.flow_flags = FLOW_CASCADE;
  fill(b.ctx.interp.tdo_buffer, {0, 0});
  fill(b.ctx.interp.mask_buffer, {0, 0});
  b.ctx.id.id_fingerprint = 0x1234;
  EXPECT_EQ(shift_compare(b.ctx, 0), RC_PASS);
  EXPECT_EQ(b.trace(), "");
  EXPECT_EQ(b.ctx.id.id_fingerprint, 0x1234u);  // nothing fed
  EXPECT_EQ(b.ctx.id.id_count, 0);               // nothing stored
}

// ------------------------------------------------------------------ USERCODE

struct UsercodeCase {
  const char* name;
  bool read_mode;
  uint8_t chain;  // expected data is 0x5A
  ResultCode rc;
  const char* message;
};

// A match gets its own result code, while a mismatch is RC_PASS rather than a failure, so that
// programming can go on. The chain value 0x5B differs from 0x5A in the last bit alone, which is
// enough to count as a mismatch.
TEST(ShiftCompare, UsercodeCheckIsConsumedByTheNextCompare) {
  const UsercodeCase cases[] = {
      {"match", false, 0x5A, RC_USERCODE_MATCH,
       "USERCODE verification passed.  Programming aborted. \n\n"},
      {"mismatch", false, 0x5B, RC_PASS,
       "USERCODE verification failed.  Continue programming......\n\n"},
  };
  for (const UsercodeCase& c : cases) {
    JtagBench b;
    b.ctx.interp.data_flags = kTdiTdo | (c.read_mode ? DATA_HAS_MASK : 0);
    b.ctx.interp.flow_flags = FLOW_USERCODE_CHECK | FLOW_CASCADE;
    fill(b.ctx.interp.tdi_buffer, {0, 0});
    fill(b.ctx.interp.tdo_buffer, {0x5A, 0});
    fill(b.ctx.interp.mask_buffer, {0, 0});
    b.chain_outputs(bits_of({c.chain}, 8));
    EXPECT_EQ(shift_compare(b.ctx, 8), c.rc) << c.name;
    EXPECT_EQ(b.output(), c.message) << c.name;
    EXPECT_EQ(b.ctx.interp.flow_flags, FLOW_CASCADE) << c.name;  // only the check is cleared

    // The next compare is an ordinary one.
    b.ctx.interp.data_flags = kTdiTdo;
    // The first compare used up the check, so a mismatch is now a plain verify failure.
    fill(b.ctx.interp.tdo_buffer, {0x5A, 0});
    b.chain_outputs(bits_of({0x00}, 8));
    EXPECT_EQ(shift_compare(b.ctx, 8), RC_VERIFY_FAIL) << c.name;
    // Output builds up over both compares, so finding the same text again means the second one
    // added none.
    EXPECT_EQ(b.output(), c.message) << c.name;
  }
}

// A compare that looks at no bit is no USERCODE evidence: it passes, says
// nothing, and the check waits for the next compare, which decides.
TEST(ShiftCompare, AZeroBitCompareLeavesTheUsercodeCheckArmed) {
  struct Case {
    const char* name;
    uint16_t length;
    uint16_t flags;    // fields of the zero-bit compare
    uint8_t mask;      // mask byte 0 when DATA_HAS_MASK
    uint8_t next_chain;  // what the chain gives the deciding compare (0x5A expected)
    ResultCode next_rc;
    const char* message;
  };
  const Case cases[] = {
      {"read of 8 bits, then a match", 8, kTdiTdo | DATA_HAS_MASK, 0x00, 0x5A, RC_USERCODE_MATCH,
       "USERCODE verification passed.  Programming aborted. \n\n"},
      {"read of 8 bits, then a mismatch", 8, kTdiTdo | DATA_HAS_MASK, 0x00, 0x00, RC_PASS,
       "USERCODE verification failed.  Continue programming......\n\n"},
      {"scan of no bits", 0, kTdiTdo, 0x00, 0x5A, RC_USERCODE_MATCH,
       "USERCODE verification passed.  Programming aborted. \n\n"},
      {"mask set only past the scan's 4 bits", 4, kTdiTdo | DATA_HAS_MASK, 0x0F, 0x00, RC_PASS,
       "USERCODE verification failed.  Continue programming......\n\n"},
  };
  for (const Case& c : cases) {
    JtagBench b;
    b.ctx.interp.data_flags = c.flags;
    b.ctx.interp.flow_flags = FLOW_USERCODE_CHECK;
    fill(b.ctx.interp.tdi_buffer, {0, 0});
    fill(b.ctx.interp.tdo_buffer, {0x5A, 0});
    fill(b.ctx.interp.mask_buffer, {c.mask, 0});
    // The chain gives 0xFF against an expected 0x5A, so a bit counted by mistake would print the
    // failure message and use up the check. With 4 bits and mask 0x0F, the set mask bits belong to
    // bits 4-7, which are not shifted.
    b.chain_outputs(bits_of({0xFF}, 8));
    EXPECT_EQ(shift_compare(b.ctx, c.length), RC_PASS) << c.name;
    EXPECT_EQ(b.output(), "") << c.name;
    EXPECT_EQ(b.ctx.interp.flow_flags, FLOW_USERCODE_CHECK) << c.name << ": still armed";

    b.ctx.interp.data_flags = kTdiTdo;
    // A read replaces the expected 0x5A with what the chain gave, so it has to be put back before
    // the deciding compare.
    fill(b.ctx.interp.tdo_buffer, {0x5A, 0});
    b.chain_outputs(bits_of({c.next_chain}, 8));
    EXPECT_EQ(shift_compare(b.ctx, 8), c.next_rc) << c.name;
    EXPECT_EQ(b.output(), c.message) << c.name;
    EXPECT_EQ(b.ctx.interp.flow_flags, 0) << c.name << ": consumed by the deciding compare";
  }
}

// ----------------------------------------------------------------- read mode

// A read-mode bench: all-zero mask, expected data preset to 0xEE, TDI zero.
struct ReadBench : JtagBench {
  // nbytes is the size of the scan. The two bytes on top keep 0xEE unless a read writes past its
  // end.
  explicit ReadBench(size_t nbytes) {
    ctx.interp.data_flags = DATA_HAS_TDI | DATA_HAS_TDO | DATA_HAS_MASK;
    fill(ctx.interp.tdi_buffer, Bytes(nbytes + 2, 0));
    fill(ctx.interp.tdo_buffer, Bytes(nbytes + 2, 0xEE));
    fill(ctx.interp.mask_buffer, Bytes(nbytes + 2, 0));
  }
  // n may reach past the scan to show untouched bytes, but not beyond the nbytes + 2 that were
  // filled.
  Bytes tdo(size_t n) const {
    return Bytes(ctx.interp.tdo_buffer.data.get(), ctx.interp.tdo_buffer.data.get() + n);
  }
};

// 172 bits are 21 whole bytes and 4 bits over. A read writes back whole bytes alone, so byte 21
// keeps the 0x5A that was there. It still counts as one of the scan's 22 bytes and goes into the
// fingerprint ahead of byte 20.
TEST(ShiftCompareRead, Scan172BitsKeepsByte21AndFeedsItFirst) {
  ReadBench b(22);
  b.ctx.interp.tdo_buffer.data[21] = 0x5A;  // from the scan's TDO field
  Bytes chain;
  // The 22 values all differ, so a byte stored in the wrong place would show.
  for (int i = 0; i < 22; ++i) chain.push_back(static_cast<uint8_t>(i * 37 + 11));
  b.chain_outputs(bits_of(chain, 172));

  EXPECT_EQ(shift_compare(b.ctx, 172), RC_PASS);
  EXPECT_EQ(b.trace(), shift_trace(Bytes(172, 0), true, false));
  Bytes want(chain.begin(), chain.begin() + 21);
  want.push_back(0x5A);
  want.push_back(0xEE);
  want.push_back(0xEE);
  EXPECT_EQ(b.tdo(24), want);
  EXPECT_EQ(b.ctx.id.id_fingerprint, fingerprint_ref(0, reversed(Bytes(want.begin(), want.begin() + 22))));
  EXPECT_EQ(b.ctx.id.id_count, 0);
}

struct ReadLengthCase {
  uint16_t length;
  // The length divided by 8, rounded down: a partial last byte is not written.
  size_t whole_bytes;  // bytes written with what was read
  // The length rounded up. This decides whether a scan stores: 25 bits make 4 bytes just as 32 do,
  // while 33 make 5.
  size_t nbytes;       // bytes of the scan
  bool stores;
};

// A four-byte scan moves the fingerprint gathered so far into id_results and starts again from 0,
// without feeding its own bytes. The other sizes feed all their bytes, written or not: 33 bits
// feed the 0xEE still in byte 4, then the four bytes read.
TEST(ShiftCompareRead, FourByteScansStoreOthersFeedEveryByte) {
  const ReadLengthCase cases[] = {
      {8, 1, 1, false},  {24, 3, 3, false}, {25, 3, 4, true},
      {32, 4, 4, true},  {33, 4, 5, false}, {40, 5, 5, false},
  };
  const Bytes chain = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  for (const ReadLengthCase& c : cases) {
    ReadBench b(6);
    // A start value other than zero tells a stored fingerprint from one that was merely carried
    // on.
    b.ctx.id.id_fingerprint = 0xCAFEF00D;
    b.chain_outputs(bits_of(chain, c.length));
    EXPECT_EQ(shift_compare(b.ctx, c.length), RC_PASS) << c.length;
    Bytes want(chain.begin(), chain.begin() + c.whole_bytes);
    want.resize(8, 0xEE);
    EXPECT_EQ(b.tdo(8), want) << c.length;
    if (c.stores) {
      EXPECT_EQ(b.ctx.id.id_count, 1) << c.length;
      EXPECT_EQ(b.ctx.id.id_results[0], 0xCAFEF00Du) << c.length;
      EXPECT_EQ(b.ctx.id.id_fingerprint, 0u) << c.length;
    } else {
      EXPECT_EQ(b.ctx.id.id_count, 0) << c.length;
      EXPECT_EQ(b.ctx.id.id_fingerprint,
                fingerprint_ref(0xCAFEF00D, reversed(Bytes(want.begin(), want.begin() + c.nbytes))))
          << c.length;
    }
  }
}

// An 8-bit scan goes by mask byte 0, which is zero, so it still reads, and 0x77 replaces the
// preset 0xEE instead of failing against it.
TEST(ShiftCompareRead, OnlyTheScansBytesOfTheMaskDecideReadMode) {
  ReadBench b(2);
  b.ctx.interp.mask_buffer.data[1] = 0xFF;  // beyond an 8-bit scan
  b.chain_outputs(bits_of({0x77}, 8));
  EXPECT_EQ(shift_compare(b.ctx, 8), RC_PASS);
  EXPECT_EQ(b.tdo(1), Bytes{0x77});
}

// There is room for two results. A third four-byte read leaves the count at 2 and both entries as
// they were, but it clears the fingerprint just as a stored one does.
TEST(ShiftCompareRead, FirstStoreBeforeAnyReadIsZeroAndAThirdIsDropped) {
  ReadBench b(4);
  EXPECT_EQ(shift_compare(b.ctx, 32), RC_PASS);
  EXPECT_EQ(b.ctx.id.id_results[0], 0u);
  b.ctx.id.id_fingerprint = 0x22222222;
  shift_compare(b.ctx, 32);
  b.ctx.id.id_fingerprint = 0x33333333;
  shift_compare(b.ctx, 32);
  EXPECT_EQ(b.ctx.id.id_count, 2);
  EXPECT_EQ(b.ctx.id.id_results[0], 0u);
  EXPECT_EQ(b.ctx.id.id_results[1], 0x22222222u);
  EXPECT_EQ(b.ctx.id.id_fingerprint, 0u);
}

TEST(Fingerprint, TwoInterleavedCrcsOverAlternateBytes) {
  test::Harness h;
  for (uint8_t byte : {0x61, 0x62, 0x63}) fingerprint_update(h.ctx, byte);
  // The lower half, 0xB969, has taken 0x61 and 0x63; the upper half, 0xE981, has taken 0x62. This
  // fixed value does not depend on fingerprint_ref.
  EXPECT_EQ(h.ctx.id.id_fingerprint, 0xE981B969u);

  Bytes fed;
  for (int i = 0; i < 300; ++i) fed.push_back(static_cast<uint8_t>(i * 73 + (i >> 3)));
  // Both halves start non-zero, so the check also covers carrying on from an earlier value, with
  // 150 bytes going to each CRC.
  h.ctx.id.id_fingerprint = 0x0BADBEEF;
  for (uint8_t byte : fed) fingerprint_update(h.ctx, byte);
  EXPECT_EQ(h.ctx.id.id_fingerprint, fingerprint_ref(0x0BADBEEF, fed));
}

// ------------------------------------------------------------------- capture

struct CaptureBench : JtagBench {
  // An empty keep leaves out both the flag and the buffer, and empty links leave the table unset,
  // so hit() may be asked only about links that were passed in.
  CaptureBench(const Bytes& tdi, const Bytes& keep, const std::vector<BitLink>& links) {
    ctx.interp.data_flags = DATA_HAS_TDI | (keep.empty() ? 0 : DATA_HAS_KEEP_MASK);
    fill(ctx.interp.tdi_buffer, tdi);
    // Room past the scan, so a link that points outside it would show.
    fill(ctx.interp.tdo_buffer, Bytes(32, 0xFF));
    if (!keep.empty()) fill(ctx.interp.keep_mask_buffer, keep);
    if (!links.empty()) {
      ctx.interp.link_table = std::make_unique<BitLink[]>(links.size());
      for (size_t i = 0; i < links.size(); ++i) ctx.interp.link_table[i] = links[i];
      ctx.interp.link_count = static_cast<uint16_t>(links.size());
    }
  }
  uint8_t tdo(size_t i) const { return ctx.interp.tdo_buffer.data[i]; }
  uint8_t hit(size_t i) const { return ctx.interp.link_table[i].hit; }
};

// 12 bits cover 0x3C and the top half of 0xAF. Unlike a read-mode compare, a capture also writes
// the partial last byte, giving 0xA0. With no keep mask no bit is kept, so the link aimed at bit 3
// is not hit, and cascade does not make the last bit clock.
TEST(ShiftCapture, WithoutKeepMaskRecordsTdoAndNeverClocksTheLastBit) {
  CaptureBench b({0xF0, 0xF0, 0x00}, {}, {{0, 3, 0}});
  b.ctx.interp.flow_flags = FLOW_CASCADE;
  b.chain_outputs(bits_of({0x3C, 0xAF}, 12));
  EXPECT_EQ(shift_capture(b.ctx, 12), RC_PASS);
  EXPECT_EQ(b.trace(), shift_trace(bits_of({0xF0, 0xF0}, 12), true, false));
  EXPECT_EQ(b.tdo(0), 0x3C);
  EXPECT_EQ(b.tdo(1), 0xA0);  // bits past the scan cleared
  EXPECT_EQ(b.tdo(2), 0xFF);  // beyond the scan: untouched
  EXPECT_EQ(b.hit(0), 0);
}

struct LinkCase {
  const char* name;
  // Source bit, target bit and hit mark, with bits numbered from the first one shifted.
  std::vector<BitLink> links;
  uint8_t tdo;  // chain gives 0x80, TDI 0x08, keep bits 4 and 5
  std::vector<uint8_t> hits;
};

// A kept target marks the first row that names it as hit, and the first hit row in the table sets
// its target to the inverse of its source. With {0, 4} bit 0 is 1, so bit 4 drops and 0x88 becomes
// 0x80. Row {1, 5} is marked too but does not act; if it did, bit 5 would rise and give 0x84.
TEST(ShiftCapture, KeptBitsTakeTdiAndTheFirstHitLinkInvertsItsTarget) {
  // Captured before links: bits 0-3 and 6-7 from the chain, 4-5 from TDI:
  // 1000 10 00 = 0x88.
  const LinkCase cases[] = {
      {"no links", {}, 0x88, {}},
      {"two rows hit, first applied", {{0, 4, 0}, {1, 5, 0}, {2, 6, 0}}, 0x80, {1, 1, 0}},
      {"second row of one target not hit", {{1, 4, 0}, {0, 4, 0}}, 0x88, {1, 0}},
      {"hit kept from an earlier capture counts", {{1, 7, 1}, {0, 5, 0}}, 0x89, {1, 1}},
      {"source outside the scan: nothing", {{100, 4, 0}, {0, 5, 0}}, 0x88, {1, 1}},
      {"target outside the scan: nothing", {{0, 200, 1}, {0, 4, 0}}, 0x88, {1, 1}},
      {"target not kept: no hit", {{0, 3, 0}}, 0x88, {0}},
  };
  // An older hit mark counts even if its target is not kept now: {1, 7, 1} has a source of 0, so
  // bit 7 rises and gives 0x89. A hit row that points outside the scan still uses up the turn:
  // behind {0, 200, 1}, row {0, 4} is not applied, or the result would be 0x80.
  for (const LinkCase& c : cases) {
    CaptureBench b({0x08, 0}, {0x0C, 0}, c.links);
    b.chain_outputs(bits_of({0x80}, 8));
    EXPECT_EQ(shift_capture(b.ctx, 8), RC_PASS) << c.name;
    EXPECT_EQ(b.tdo(0), c.tdo) << c.name;
    // Bit 200 would fall in byte 25, inside the 32 bytes filled, so a stray write is caught here.
    for (size_t i = 1; i < 32; ++i) EXPECT_EQ(b.tdo(i), 0xFF) << c.name << " byte " << i;
    for (size_t i = 0; i < c.hits.size(); ++i) EXPECT_EQ(b.hit(i), c.hits[i]) << c.name << i;
    // TDI goes out as loaded; links change the captured copy and not what is driven.
    EXPECT_EQ(b.trace(), shift_trace(bits_of({0x08}, 8), true, false)) << c.name;
  }
}

// One byte holds 8 bits, so a length of 9 fails on whichever buffer was given a single byte. As
// with a compare, the sizes are checked before the chain is clocked.
TEST(ShiftCapture, BuffersTooShortOrMissingFailBeforeAnyPinMoves) {
  struct Case {
    const char* name;
    uint16_t length;
    Bytes tdi, tdo, keep;
  } const cases[] = {
      {"tdo absent", 8, {0, 0}, {}, {0, 0}},
      {"tdo short", 9, {0, 0}, {0}, {0, 0}},
      {"keep short", 9, {0, 0}, {0, 0}, {0}},
      {"tdi short", 9, {0}, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    JtagBench b;
    b.ctx.interp.data_flags = DATA_HAS_TDI | DATA_HAS_KEEP_MASK;
    if (!c.tdi.empty()) fill(b.ctx.interp.tdi_buffer, c.tdi);
    if (!c.tdo.empty()) fill(b.ctx.interp.tdo_buffer, c.tdo);
    if (!c.keep.empty()) fill(b.ctx.interp.keep_mask_buffer, c.keep);
    EXPECT_EQ(shift_capture(b.ctx, c.length), RC_FILE_ERROR) << c.name;
    EXPECT_EQ(b.trace(), "") << c.name;
  }
  // A length of 0 needs no buffers, so a bench with none filled passes.
  JtagBench b;
  EXPECT_EQ(shift_capture(b.ctx, 0), RC_PASS);
  EXPECT_EQ(b.trace(), "");
}

}  // namespace
}  // namespace qbx
