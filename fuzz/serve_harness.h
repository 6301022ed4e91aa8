// Feeds client bytes to `qbxtool serve`'s command handling the way the serve
// fuzzer does, on a simulated board in-process (no sockets): the first byte
// picks the board, the rest is what clients send. A 'Q' or a byte that is no
// command ends that client's session as the server ends it (chain reset),
// and the bytes after it are the next client's.
//
// Checked after every session: one answer per 'R', each '0' or '1', and
// every simulated device back in Test-Logic-Reset with TCK, TMS and TDI low.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "board/catalogue.h"
#include "common/context.h"
#include "qbxtool/bridge/bitbang_session.h"
#include "sim/sim_backend.h"

namespace qbx::fuzz {

struct ServeOutcome {
  int sessions = 0;
  size_t answers = 0;
  const char* fault = nullptr;  // the first broken promise, or null
};

inline ServeOutcome serve_bytes(const uint8_t* data, size_t size) {
  ServeOutcome out;
  if (size == 0) return out;
  const BoardEntry& entry = board_table[data[0] % 10];
  std::FILE* quiet = std::fopen("/dev/null", "w");
  {
    sim::SimBackend sim(sim::SimOptions{entry.nickname, "", "", quiet ? quiet : stderr});
    Context ctx;
    ctx.out = quiet ? quiet : stderr;
    Platform platform{&sim};
    ctx.platform = &platform;
    sim.board_chosen(entry.code, false);
    ctx.board.board_code = entry.code;
    board_bring_up(ctx);
    qbxtool::chain_reset(ctx);

    size_t pos = 1;
    while (pos < size && !out.fault) {
      qbxtool::BitbangSession session(ctx);
      std::string reply;
      qbxtool::SessionResult r = session.feed(data + pos, size - pos, reply);
      size_t reads = 0;
      for (size_t i = pos; i < pos + r.used; ++i) reads += data[i] == 'R';
      if (reply.size() != reads) out.fault = "not one answer per 'R'";
      for (char c : reply)
        if (c != '0' && c != '1') out.fault = "an answer that is not '0' or '1'";
      if (r.used == 0 || pos + r.used > size) out.fault = "a session that took no bytes or too many";
      out.answers += reply.size();
      pos += r.used == 0 ? size : r.used;
      qbxtool::chain_reset(ctx);
      ++out.sessions;
      for (const sim::Pld& d : sim.board().chain())
        if (d.state() != sim::Tap::TEST_LOGIC_RESET) out.fault = "a device not in Test-Logic-Reset after the reset";
      sim::JtagLevels l = sim.board().levels();
      if (l.tck || l.tms || l.tdi) out.fault = "lines not low after the reset";
    }
    board_tear_down(ctx);
    sim.finish();
  }
  if (quiet) std::fclose(quiet);
  return out;
}

}  // namespace qbx::fuzz
