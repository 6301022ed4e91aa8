// The QBX format library: numbers, data field forms (decoded by the
// player's own field decoder), the CRC and the image frame.
#include <gtest/gtest.h>

#include "format/crc.h"
#include "format/field_forms.h"
#include "format/image_frame.h"
#include "format/numbers.h"
#include "format/opcodes.h"
#include "image/loader.h"
#include "interp_fixture.h"
#include "support/run_tool.h"

namespace qbx::test {
namespace {

using namespace qbxfmt;

// A number is stored 7 bits to a byte, low bits first, with the high bit set when another byte
// follows. E8 07 is 104 + 7 * 128 = 1000.
TEST(FormatNumbers, WrittenShortestAndReadAsThePlayerReadsThem) {
  // The last three cases exceed 16 bits and keep the low 16: C0 84 3D is 1000000, which reads as
  // 16960. They are not what the writer would produce, so they are just read.
  struct Case {
    Bytes bytes;
    uint16_t value;
    bool shortest;  // what put_number writes for value
  } cases[] = {
      {{0x05}, 5, true},
      {{0x7F}, 127, true},
      {{0x80, 0x01}, 128, true},
      {{0xE8, 0x07}, 1000, true},
      {{0xFF, 0x7F}, 16383, true},
      {{0x80, 0x80, 0x01}, 16384, true},
      {{0xFF, 0xFF, 0x03}, 65535, true},
      {{0x80, 0x80, 0x04}, 0, false},
      {{0xC0, 0x84, 0x3D}, 16960, false},
      {{0xFF, 0xFF, 0xFF, 0x01}, 65535, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    size_t pos = 0;
    // Starts at 1 so that the case with value 0 shows that the reader really stored a result.
    uint16_t v = 1;
    EXPECT_EQ(read_number(c.bytes.data(), c.bytes.size(), &pos, &v), NumberRead::Ok);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(pos, c.bytes.size());
    if (!c.shortest) continue;
    Bytes out;
    put_number(out, c.value);
    EXPECT_EQ(out, c.bytes);
    EXPECT_EQ(number_size(c.value), c.bytes.size());
  }
  // Bounded by the data: a continuation bit at the end is a named error.
  const Bytes cut = {0x80, 0x81};
  size_t pos = 0;
  uint16_t v = 0;
  EXPECT_EQ(read_number(cut.data(), cut.size(), &pos, &v), NumberRead::Truncated);
  // Both bytes were consumed before the data ran out.
  EXPECT_EQ(pos, 2u);
  pos = 0;
  // With a size of 0 the reader must report the end without looking at the data.
  EXPECT_EQ(read_number(cut.data(), 0, &pos, &v), NumberRead::Truncated);
}

// What the player's decoder makes of one TDI field of bits bits.
Bytes player_decodes(const Bytes& field, uint16_t bits, bool compressed) {
  // Wraps the field in a minimal program, plays it and returns the TDI buffer. The compression
  // opcode has to match the way the field was written. A failed play gives an empty result, which
  // cannot equal the expected data.
  Bytes program = {compressed ? COMPRESSION_ON : COMPRESSION_OFF, OP_SET_DATA_SIZE};
  put_number(program, bits);
  program.push_back(OP_SCAN_DR);
  put_number(program, bits);
  program.push_back(FIELD_TDI);
  program.insert(program.end(), field.begin(), field.end());
  program.insert(program.end(), {FIELD_END, OP_END_PROGRAM});
  InterpBench b;
  if (b.play(program) != RC_PASS) return {};
  const uint8_t* d = b.ctx.interp.tdi_buffer.data.get();
  // Rounds up to whole bytes, so 65535 bits give 8192 bytes. The bytes are copied out before the
  // bench that owns the buffer goes away.
  return Bytes(d, d + (bits + 7) / 8);
}

// Data meant to suit different forms: runs of zeros or ones, repeated patterns, bytes with little
// structure, and lengths from 1 to 70000 bytes.
std::vector<Bytes> sample_data() {
  std::vector<Bytes> out = {
      {0x00},
      {0xFF},
      {0x55},
      Bytes(40, 0x00),
      Bytes(300, 0xFF),
      {0x00, 0x00, 0x00, 0x00, 0xAB},
      {0xFF, 0x12},
      {0x00, 0x5A, 0x00},
      {0xA5, 0x3C, 0xA5, 0x3C},
      {0x12, 0x31, 0x23},
      {0xAB, 0xCD, 0x00},
      {0x55, 0x55, 0x55, 0x55, 0x55, 0x55},
  };
  Bytes mixed;
  // Every seventh byte is the index and the rest are 0xFF, so runs of ones are broken at regular
  // places.
  for (int i = 0; i < 200; ++i) mixed.push_back(i % 7 == 0 ? static_cast<uint8_t>(i) : 0xFF);
  out.push_back(mixed);
  Bytes random;
  uint32_t seed = 1;
  for (int i = 0; i < 64; ++i) {
    // A fixed seed gives the same bytes in each run. Bits 16 to 23 are used because the low bits
    // of such a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    random.push_back(static_cast<uint8_t>(seed >> 16));
  }
  out.push_back(random);
  out.push_back(Bytes(70000, 0x00));  // a run longer than one count holds
  return out;
}

TEST(FormatFieldForms, EveryFormRoundTripsThroughThePlayersDecoder) {
  for (const Bytes& data : sample_data()) {
    // The bit count has to fit 16 bits. The 70000-byte sample is therefore cut to 65535 bits, and
    // the expected data to 8192 bytes.
    const uint16_t bits = static_cast<uint16_t>(std::min<size_t>(data.size() * 8, 0xFFFF));
    const Bytes want(data.begin(), data.begin() + (bits + 7) / 8);
    SCOPED_TRACE(testing::Message() << want.size() << " bytes from " << int(want[0]));
    // The bitmap form is tried with three parameters, among them the first data byte. The
    // encoder's own choice is in the list, so it is decoded as well.
    std::vector<FieldCode> codes = {{FieldForm::Plain, 0}, {FieldForm::ZeroRuns, 0}, {FieldForm::OneRuns, 0},
                                    {FieldForm::Bitmap, 0x00}, {FieldForm::Bitmap, 0xFF},
                                    {FieldForm::Bitmap, want[0]}, smallest_field(want.data(), want.size())};
    for (unsigned p = 3; p <= 8; ++p) codes.push_back({FieldForm::Pattern, static_cast<uint8_t>(p)});
    for (const FieldCode& c : codes) {
      // Some forms hold just certain data, such as a pattern that must repeat, and are passed over
      // where they do not fit.
      if (!field_fits(want.data(), want.size(), c)) continue;
      SCOPED_TRACE(testing::Message() << "form " << int(c.form) << " param " << int(c.param));
      Bytes field;
      put_field(field, want.data(), want.size(), c, true);
      // The size used for choosing a form must agree with what the writer really emits, or the
      // choice would rest on wrong numbers.
      EXPECT_EQ(field.size(), field_size(want.data(), want.size(), c, true));
      EXPECT_EQ(player_decodes(field, bits, true), want);
    }
    Bytes plain;
    put_field(plain, want.data(), want.size(), {}, false);
    // Without compression a field is the bare data, with no form byte in front.
    EXPECT_EQ(plain, want);
    EXPECT_EQ(player_decodes(plain, bits, false), want);
  }
}

TEST(FormatFieldForms, TheSmallestFormIsChosen) {
  // The size includes the form byte: three bytes without structure take 4 in plain form, while
  // four repeats of A5 3C shrink from 8 bytes to 3.
  struct Case {
    Bytes data;
    FieldForm form;
    size_t size;
  } cases[] = {
      {{0x5A, 0x11, 0x93}, FieldForm::Plain, 4},
      {Bytes(40, 0x00), FieldForm::ZeroRuns, 3},
      {Bytes(200, 0x00), FieldForm::Pattern, 3},
      {{0xA5, 0x3C, 0xA5, 0x3C, 0xA5, 0x3C, 0xA5, 0x3C}, FieldForm::Pattern, 3},
      {{0x00, 0x00, 0x00, 0x00, 0xAB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       FieldForm::ZeroRuns, 6},
  };
  for (const Case& c : cases) {
    const FieldCode got = smallest_field(c.data.data(), c.data.size());
    EXPECT_EQ(got.form, c.form);
    EXPECT_EQ(field_size(c.data.data(), c.data.size(), got, true), c.size);
  }
  // Never larger than any form that fits, and never a pattern of 0x55
  // nibbles (the loop escape stands there).
  for (const Bytes& data : sample_data()) {
    const FieldCode best = smallest_field(data.data(), data.size());
    EXPECT_FALSE(best.form == FieldForm::Pattern && best.param == DATA_ESCAPE);
    const size_t size = field_size(data.data(), data.size(), best, true);
    for (FieldCode c : {FieldCode{FieldForm::Plain, 0}, FieldCode{FieldForm::ZeroRuns, 0},
                        FieldCode{FieldForm::OneRuns, 0}, FieldCode{FieldForm::Bitmap, 0}}) {
      EXPECT_LE(size, field_size(data.data(), data.size(), c, true));
    }
    // The pattern length travels in one byte, so lengths are tried up to 254. The escape value is
    // left out because the encoder may not choose it even where it would be smaller.
    for (unsigned p = 3; p < 255; ++p) {
      const FieldCode c{FieldForm::Pattern, static_cast<uint8_t>(p)};
      if (p != DATA_ESCAPE && field_fits(data.data(), data.size(), c)) {
        EXPECT_LE(size, field_size(data.data(), data.size(), c, true));
      }
    }
  }
}

TEST(FormatFieldForms, APatternFitsExactlyTheDataThatRepeatsIt) {
  // Repeating data of every period and length, each with one nibble changed
  // anywhere or nowhere, against a nibble-by-nibble reading of the form.
  auto nib = [](const Bytes& d, size_t i) { return (i & 1) ? d[i / 2] & 0x0F : d[i / 2] >> 4; };
  uint32_t seed = 7;
  for (unsigned p = 3; p <= 11; ++p) {
    // Starts below one period: with p = 3 a single byte has just 2 nibbles, so no full pattern
    // fits and both must be zero.
    for (size_t n = 1; n <= 3 * p + 2; ++n) {
      Bytes d(n);
      for (size_t i = 0; i < 2 * n; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The first p nibbles are random, and each later one copies the nibble p places before it,
        // which is already written.
        const uint8_t v = i < p ? (seed >> 16) & 0x0F : nib(d, i - p);
        // Whole repeats cover the data and what is left over must be zero. With p = 3 and 4 bytes,
        // 8 / 3 * 3 = 6 nibbles repeat and the last 2 are zero.
        const size_t covered = 2 * n / p * p;
        d[i / 2] = static_cast<uint8_t>(d[i / 2] | ((i < covered ? v : 0) << ((i & 1) ? 0 : 4)));
      }
      // The last value, 2 * n, stands for unchanged data.
      for (size_t flaw = 0; flaw <= 2 * n; ++flaw) {
        Bytes e = d;
        // Flips one bit of one nibble, the high nibble for an even index and the low one for an
        // odd index.
        if (flaw < 2 * n) e[flaw / 2] ^= (flaw & 1) ? 0x01 : 0x10;
        bool fits = true;
        const size_t covered = 2 * n / p * p;
        // Worked out from the data because a flaw need not break the fit. With p = 3 and 2 bytes
        // there is one repeat, so a change in nibbles 0 to 2 just makes another pattern, while a
        // change in nibble 3 spoils the zero rest.
        for (size_t i = 0; i < 2 * n; ++i) fits = fits && nib(e, i) == (i < covered ? nib(e, i % p) : 0);
        EXPECT_EQ(field_fits(e.data(), n, {FieldForm::Pattern, static_cast<uint8_t>(p)}), fits)
            << "period " << p << ", " << n << " bytes, flaw at nibble " << flaw;
      }
    }
  }
}

TEST(FormatCrc, OneCrcForTheLoaderAndTheWriters) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(crc16(abc, 3), 0xDB53);
  Harness h;
  // Feeding the bytes one at a time through the loader's running CRC must end at the same value as
  // the single call above.
  for (uint8_t b : abc) crc16_update(h.ctx, b);
  EXPECT_EQ(h.ctx.interp.crc_accumulator, 0xDB53);
}

TEST(FormatFrame, TheStoredCrcIsNeverZero) {
  // A program whose CRC under the project's signature comes out 0.
  Bytes program = {COMPRESSION_OFF, OP_END_PROGRAM, 0, 0};
  bool found = false;
  for (uint32_t v = 0; v < 0x10000 && !found; ++v) {
    program[2] = static_cast<uint8_t>(v >> 8);
    program[3] = static_cast<uint8_t>(v);
    Bytes image;
    // Framing fails exactly when the CRC would come out 0, and it must then leave the image empty.
    found = !frame_image(OWN_SIGNATURE, program, &image);
    if (found) {
      EXPECT_TRUE(image.empty());
    }
  }
  // The loop stops without touching the program again, so it still holds the bytes that gave the
  // zero CRC.
  ASSERT_TRUE(found);
  const Bytes image = frame_image_any(program);
  // Eleven bytes stand before the program: the marker, two CRC bytes and the 8-byte signature.
  ASSERT_EQ(image.size(), 11u + program.size());
  EXPECT_EQ(image[0], CRC_PREFIX_MARKER);
  const uint16_t stored = static_cast<uint16_t>(image[1] << 8 | image[2]);
  EXPECT_NE(stored, 0);
  // The CRC is stored high byte first and covers the signature and the program, but not the marker
  // or itself.
  EXPECT_EQ(stored, crc16(image.data() + 3, image.size() - 3));
  // The signature is part of the CRC, so taking another one is how the framing gets away from 0
  // without changing the program.
  EXPECT_NE(std::string(image.begin() + 3, image.begin() + 11), OWN_SIGNATURE);

  // qbxplay checks it and plays it.
  TempDir dir;
  write_file(dir.path / "p.qbx", image);
  ToolRun r = run_qbxplay({"-board", "heron", "p.qbx"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("CRC passed"), std::string::npos) << r.out;

  // With its signature fixed, the image goes without the prefix rather than
  // with a stored 0x0000; qbxplay plays it on its signature alone.
  const Bytes own = make_image(OWN_SIGNATURE, program);
  Bytes unprefixed(OWN_SIGNATURE, OWN_SIGNATURE + 8);
  unprefixed.insert(unprefixed.end(), program.begin(), program.end());
  EXPECT_EQ(own, unprefixed);
  write_file(dir.path / "q.qbx", own);
  r = run_qbxplay({"-board", "heron", "q.qbx"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.out;
  // No mention of a CRC in the output shows that the image was played without that check.
  EXPECT_EQ(r.out.find("CRC"), std::string::npos) << r.out;
  // Any other program keeps its prefix.
  program[3] ^= 1;
  // The changed last byte gives a CRC other than 0, so both functions keep the usual signature and
  // build the same image.
  EXPECT_EQ(make_image(OWN_SIGNATURE, program), frame_image_any(program));
}

}  // namespace
}  // namespace qbx::test
