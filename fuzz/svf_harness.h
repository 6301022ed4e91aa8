// Compiles arbitrary bytes as an SVF file the way the SVF fuzzer does (the
// reader fed in chunks, its operations handed to the QBX emitter, then the
// image made), so that a kept finding replays in the test suite exactly as
// it ran under the fuzzer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "qbxtool/compiler/qbx_emitter.h"
#include "qbxtool/svf/svf_reader.h"

namespace qbx::fuzz {

struct SvfOutcome {
  bool read = false;      // the reader accepted the whole text
  bool compiled = false;  // and the emitter made an image of it
  uint64_t ops = 0;
  std::vector<uint8_t> image;
};

// Limits smaller than the tool's, so that one input stays fast: scans of up
// to 1 Mbit (longer than one QBX scan, so cascades are reached).
inline qbxtool::SvfLimits svf_fuzz_limits() {
  qbxtool::SvfLimits l;
  l.max_scan_bits = 1u << 20;
  l.max_statement_bytes = 1u << 20;
  l.max_words = 1024;
  l.max_seconds = 100;
  return l;
}

// The chunk size comes from the input's length, so every input is read
// whole and a split in the middle of any token is reached.
inline SvfOutcome compile_svf_bytes(const uint8_t* data, size_t size) {
  SvfOutcome o;
  qbxtool::EmitOptions options;
  options.map = true;  // the source map's bookkeeping is fuzzed too
  qbxtool::QbxEmitter emitter([](const std::string&) {}, options);
  qbxtool::SvfReader reader(
      [&](const qbxfmt::TapOp& op, const qbxtool::SvfMessage& where, std::string* error) {
        ++o.ops;
        emitter.statement(where.pos.line, "S");
        return emitter.add(op, error);
      },
      [](const qbxtool::SvfMessage&) {}, svf_fuzz_limits());
  const size_t chunk = 1 + size % 61;
  const char* text = reinterpret_cast<const char*>(data);
  bool ok = true;
  for (size_t i = 0; ok && i < size; i += chunk) ok = reader.feed(text + i, std::min(chunk, size - i));
  o.read = ok && reader.finish();
  if (!o.read) return o;
  std::string error;
  o.compiled = emitter.finish(&o.image, &error);
  return o;
}

}  // namespace qbx::fuzz
