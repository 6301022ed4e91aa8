// Generated SVF files in the shapes of vendor programming files, for the
// compile tests and benchmarks: row programming with address scans, the
// rows read back later, TDO with and without MASK, design data that repeats
// between rows, addresses that count; and statement-dense files of any size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/tap_ops.h"

namespace qbx::shapes {

struct Rng {
  uint64_t s;
  uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 33);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

inline std::string hex(const qbxfmt::Bits& b) { return qbxfmt::bits_to_svf_hex(b); }

inline qbxfmt::Bits number_bits(uint32_t v, uint32_t length) {
  qbxfmt::Bits b = qbxfmt::Bits::zeros(length);
  for (uint32_t k = 0; k < length && k < 32; ++k) b.set(k, (v >> k) & 1);
  return b;
}

// Design data of rows x bits as a fitter leaves it: erased (all ones) rows,
// a few kinds of rows used over and over, each copy with a bit or two of its
// own, mostly ones with some cleared bits.
inline std::vector<qbxfmt::Bits> design_rows(uint32_t rows, uint32_t bits, uint32_t seed) {
  Rng r{seed};
  std::vector<qbxfmt::Bits> kinds;
  for (int k = 0; k < 6; ++k) {
    qbxfmt::Bits b = qbxfmt::Bits::ones(bits);
    for (uint32_t i = 0; i < bits; ++i) {
      if (r.below(8) == 0) b.set(i, false);
    }
    kinds.push_back(b);
  }
  std::vector<qbxfmt::Bits> out;
  for (uint32_t row = 0; row < rows; ++row) {
    if (r.below(4) == 0) {
      out.push_back(qbxfmt::Bits::ones(bits));
      continue;
    }
    qbxfmt::Bits b = kinds[r.below(static_cast<uint32_t>(kinds.size()))];
    for (uint32_t f = r.below(3); f > 0; --f) {
      const uint32_t i = r.below(bits);
      b.set(i, !b.get(i));
    }
    out.push_back(b);
  }
  return out;
}

inline std::string max7000s_head() {
  return "// MAX 7000S-shaped programming file (generated)\nTRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\n"
         "STATE IDLE;\nFREQUENCY 1E6 HZ;\nSIR 10 TDI(059);\nSDR 32 TDI(FFFFFFFF) TDO(01280000) MASK(0FFFFFFF);\n"
         "SIR 10 TDI(2CE);\nRUNTEST 20 TCK;\nSIR 10 TDI(092);\nRUNTEST 2.0E-1 SEC;\n";
}

// MAX 7000S shape: IR 10 bits; each row loads a counting address, then its
// data, then waits for the program pulse; then every row is read back
// against its data (under a mask when masked).
inline std::string max7000s(uint32_t rows, bool masked, uint32_t seed = 7) {
  const uint32_t bits = 352;
  const std::vector<qbxfmt::Bits> data = design_rows(rows, bits, seed);
  std::string s = max7000s_head();
  for (uint32_t row = 0; row < rows; ++row) {
    s += "SIR 10 TDI(105);\nSDR 13 TDI(" + hex(number_bits(row, 13)) + ");\nSIR 10 TDI(104);\n";
    s += "SDR 352 TDI(" + hex(data[row]) + ");\nRUNTEST 15000 TCK;\n";
  }
  qbxfmt::Bits mask = qbxfmt::Bits::ones(bits);
  for (uint32_t i = 0; i < bits; i += 11) mask.set(i, false);
  for (uint32_t row = 0; row < rows; ++row) {
    s += "SIR 10 TDI(105);\nSDR 13 TDI(" + hex(number_bits(row, 13)) + ");\nSIR 10 TDI(205);\nRUNTEST 20 TCK;\n";
    qbxfmt::Bits expect = data[row];
    if (masked) {
      for (uint32_t i = 0; i < bits; ++i) {
        if (!mask.get(i)) expect.set(i, false);
      }
    }
    s += "SDR 352 TDI(" + hex(qbxfmt::Bits::zeros(bits)) + ") TDO(" + hex(expect) + ")";
    s += masked ? " MASK(" + hex(mask) + ");\n" : ";\n";
  }
  return s + "SIR 10 TDI(201);\nRUNTEST 100 TCK;\nSIR 10 TDI(3FF);\nSTATE IDLE;\n";
}

// MAX II shape: IR 10 bits; the address is loaded once per page of 16-bit
// words, each word shifted and followed by its program pulse (an SDR and a
// RUNTEST per word: many short statements); then every page is read back
// word by word.
inline std::string maxii(uint32_t pages, bool masked, uint32_t seed = 11, uint32_t words = 32) {
  const std::vector<qbxfmt::Bits> data = design_rows(pages, 16 * words, seed);
  std::string s = "// MAX II-shaped programming file (generated)\nTRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\n"
                  "STATE IDLE;\nSIR 10 TDI(006);\nSDR 32 TDI(FFFFFFFF) TDO(020A10DD) MASK(0FFFFFFF);\n"
                  "SIR 10 TDI(2CC);\nRUNTEST 20 TCK;\nSIR 10 TDI(2F2);\nRUNTEST 5.0E-1 SEC;\n";
  auto word = [&](uint32_t page, uint32_t w) {
    qbxfmt::Bits b = qbxfmt::Bits::zeros(16);
    for (uint32_t k = 0; k < 16; ++k) b.set(k, data[page].get(w * 16 + k));
    return b;
  };
  for (uint32_t page = 0; page < pages; ++page) {
    s += "SIR 10 TDI(203);\nRUNTEST 20 TCK;\nSDR 13 TDI(" + hex(number_bits(page * words, 13)) + ");\n";
    s += "SIR 10 TDI(2F4);\nRUNTEST 20 TCK;\n";
    for (uint32_t w = 0; w < words; ++w) s += "SDR 16 TDI(" + hex(word(page, w)) + ");\nRUNTEST 1800 TCK;\n";
  }
  for (uint32_t page = 0; page < pages; ++page) {
    s += "SIR 10 TDI(203);\nRUNTEST 20 TCK;\nSDR 13 TDI(" + hex(number_bits(page * words, 13)) + ");\n";
    s += "SIR 10 TDI(205);\nRUNTEST 20 TCK;\n";
    for (uint32_t w = 0; w < words; ++w) {
      s += "SDR 16 TDI(FFFF) TDO(" + hex(word(page, w)) + ")" + (masked ? " MASK(FFFF);\n" : ";\n");
      s += "RUNTEST 20 TCK;\n";
    }
  }
  return s + "SIR 10 TDI(201);\nRUNTEST 100 TCK;\nSIR 10 TDI(3FF);\nSTATE IDLE;\n";
}

// XC2C256 shape: IR 8 bits; each row is its data with its 8-bit address
// (Gray code) in one scan, then a wait; then each address is loaded and its
// row read back under a mask.
inline std::string xc2c(uint32_t rows, uint32_t seed = 3) {
  const uint32_t bits = 1364;
  const std::vector<qbxfmt::Bits> data = design_rows(rows, bits, seed);
  std::string s = "// XC2C256-shaped programming file (generated)\nTRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\n"
                  "STATE IDLE;\nSIR 8 TDI(01);\nSDR 32 TDI(00000000) TDO(06D5E093) MASK(0FFF8FFF);\n"
                  "SIR 8 TDI(E8);\nRUNTEST 100 TCK;\nSIR 8 TDI(ED);\nRUNTEST 1.0E-1 SEC;\nSIR 8 TDI(EA);\n";
  auto with_address = [&](const qbxfmt::Bits& d, uint32_t row) {
    qbxfmt::Bits b = qbxfmt::Bits::zeros(bits + 8);
    const uint32_t gray = row ^ (row >> 1);
    for (uint32_t k = 0; k < 8; ++k) b.set(k, (gray >> (7 - k)) & 1);
    for (uint32_t k = 0; k < bits; ++k) b.set(8 + k, d.get(k));
    return b;
  };
  for (uint32_t row = 0; row < rows; ++row) {
    s += "SDR " + std::to_string(bits + 8) + " TDI(" + hex(with_address(data[row], row)) + ");\n";
    s += "RUNTEST 1.0E-2 SEC;\n";
  }
  s += "SIR 8 TDI(EE);\n";
  qbxfmt::Bits mask = qbxfmt::Bits::ones(bits);
  for (uint32_t i = 0; i < bits; i += 17) mask.set(i, false);
  for (uint32_t row = 0; row < rows; ++row) {
    s += "SDR 8 TDI(" + hex(number_bits(row ^ (row >> 1), 8)) + ");\nRUNTEST 20 TCK;\n";
    qbxfmt::Bits expect = data[row];
    for (uint32_t i = 0; i < bits; ++i) {
      if (!mask.get(i)) expect.set(i, false);
    }
    s += "SDR " + std::to_string(bits) + " TDI(" + hex(qbxfmt::Bits::zeros(bits)) + ") TDO(" + hex(expect) +
         ") MASK(" + hex(mask) + ");\n";
  }
  return s + "SIR 8 TDI(FF);\nRUNTEST 100 TCK;\n";
}

// A statement-dense file of about target bytes: a blank device written word
// by word (MAX II shape, erased words), so that any size compiles into a
// program the player loads.
inline std::string dense(size_t target) {
  std::string s = "// statement-dense file (generated)\nTRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\n";
  for (uint32_t page = 0; s.size() < target; ++page) {
    s += "SIR 10 TDI(203);\nRUNTEST 20 TCK;\nSDR 13 TDI(" + hex(number_bits(page & 0x1FFF, 13)) + ");\n";
    s += "SIR 10 TDI(2F4);\nRUNTEST 20 TCK;\n";
    for (int w = 0; w < 32; ++w) s += "SDR 16 TDI(FFFF);\nRUNTEST 1800 TCK;\n";
  }
  return s;
}

// A file of about target bytes of long scans (TDI, TDO and MASK in lines of
// 64 digits, as vendor tools wrap them): two rows written and read back
// over and over, so that any size compiles into a program the player loads.
inline std::string long_scans(size_t target) {
  Rng r{5};
  std::vector<qbxfmt::Bits> data(2, qbxfmt::Bits::ones(65536));
  for (qbxfmt::Bits& b : data) {
    for (uint32_t i = 0; i < 65536; ++i) {
      if (r.below(64) == 0) b.set(i, false);
    }
  }
  std::string s = "// long scans (generated)\nTRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\nHIR 8 TDI(FF);\n";
  auto wrapped = [](const std::string& h) {
    std::string w;
    for (size_t i = 0; i < h.size(); i += 64) w += (i ? "\n\t" : "") + h.substr(i, 64);
    return w;
  };
  std::vector<std::string> text;
  for (const qbxfmt::Bits& b : data) text.push_back(wrapped(hex(b)));
  const std::string mask = wrapped(hex(qbxfmt::Bits::ones(65536)));
  for (uint32_t row = 0; s.size() < target; ++row) {
    s += "SIR 8 TDI(A5);\nSDR 65536 TDI(" + text[row % 2] + ");\nRUNTEST 1.0E-3 SEC;\n";
    s += "SDR 65536 TDI(" + text[(row + 1) % 2] + ")\n  TDO(" + text[row % 2] + ")\n  MASK(" + mask + ");\n";
  }
  return s;
}

}  // namespace qbx::shapes
