// Runs one input through qbxtool's readers the way the tool fuzzer does
// (dump with its listing and oracle play, decompile to SVF, estimate on one
// board), bounded like the play target: each play by the same budget of
// port accesses, the listing by a budget of its own. A kept finding replays
// in the test suite exactly as it ran under the fuzzer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/play_harness.h"
#include "image/loader.h"
#include "qbxtool/inspect/dump.h"
#include "qbxtool/inspect/oracle_play.h"
#include "qbxtool/svf/svf_writer.h"
#include "qbxtool/inspect/tap_recorder.h"

namespace qbx::fuzz {

constexpr uint64_t LISTING_BUDGET = 20000;  // listed instructions per input

struct ToolOutcome {
  bool dumped_to_end = false;       // the listing reached OP_END_PROGRAM
  std::string end;                  // the listing's end record, as JSON
  ResultCode decompile_play = RC_PASS;
  bool decompile_refused = false;
  size_t svf_bytes = 0;
  ResultCode estimate_play = RC_PASS;
};

inline ToolOutcome run_tools(const uint8_t* data, size_t size) {
  ToolOutcome out;
  // The tools read files through the loader's limit; larger ones are refused.
  if (size > MAX_IMAGE_BYTES) return out;
  const std::vector<uint8_t> image(data, data + size);

  // The listing in both forms, each under the listing budget; its play is
  // bounded like the others.
  size_t listed = 0;
  const qbxtool::DumpSink count = [&](const std::string& s) { listed += s.size(); };
  qbxtool::DumpOptions d;
  d.listing_budget = LISTING_BUDGET;
  d.access_budget = PORT_BUDGET;
  const qbxtool::DumpResult listing = qbxtool::dump_listing("fuzz.qbx", image, d, count);
  d.json = true;
  qbxtool::dump_listing("fuzz.qbx", image, d, count);
  out.dumped_to_end = listing.to_end;
  out.end = listing.end;

  qbxtool::TapRecorder rec;
  qbxtool::OracleOptions o;
  o.observer = &rec;
  o.access_budget = PORT_BUDGET;
  out.decompile_play = qbxtool::oracle_play(image, 0x18, o).rc;
  rec.finish();
  out.decompile_refused = rec.refused();
  out.svf_bytes = qbxtool::write_svf(rec.ops(), {"fuzz"}).size();

  qbxtool::OracleOptions e;
  e.access_budget = PORT_BUDGET;
  out.estimate_play = qbxtool::oracle_play(image, setup_for(data, size).board, e).rc;
  return out;
}

}  // namespace qbx::fuzz
