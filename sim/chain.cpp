#include "sim/chain.h"

namespace qbx::sim {

// Each device sees the TDO its neighbour nearer TDI drove since the last
// falling edge.
void PldChain::drive(bool tck, bool tms, bool tdi, uint64_t now_us) {
  if (tck == tck_) return;
  tck_ = tck;
  if (!tck) {
    for (Pld& d : devices) d.falling_edge();
    return;
  }
  bool in = tdi;
  for (Pld& d : devices) {
    bool out = d.tdo();
    d.rising_edge(tms, in, now_us);
    in = out;
  }
}

}  // namespace qbx::sim
