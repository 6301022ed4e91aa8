// qbxplay: plays QBX files on the JTAG chain of the board it runs on.
#include <cstdio>

#include "app/run.h"
#include "platform/interrupt.h"
#include "wiring/wiring.h"

int main(int argc, char** argv) {
  qbx::Context ctx;
  qbx::Wiring wiring;
  if (!qbx::open_wiring(ctx, &wiring)) return 1;
  if (!qbx::quiet_from_env()) ctx.diag = stderr;
  qbx::install_interrupt_handlers();

  int status = qbx::run_tool(ctx, argc, argv);

  std::fflush(stdout);
  // A trace with lines missing, or a backend that could not finish its own
  // work (the simulator saving its state file), must not leave a pass
  // behind: what the run was to record is lost.
  if (!qbx::close_wiring(ctx, &wiring) && status == 0) status = 1;
  return status;
}
