// qbxplay: plays QBX files on the JTAG chain of the board it runs on.
#include <cstdio>
#include <string>

#include "app/journal.h"
#include "app/run.h"
#include "app/run_report.h"
#include "platform/interrupt.h"
#include "platform/stdout_check.h"
#include "wiring/wiring.h"

int main(int argc, char** argv) {
  qbx::Context ctx;
  // The report is checked first: a path that cannot take it ends the run
  // before the wiring opens anything.
  qbx::RunReport report;
  if (!qbx::open_report_from_env(&report, argc, argv)) return 1;
  if (report.active) ctx.record = &report.record;
  qbx::Wiring wiring;
  if (!qbx::open_wiring(ctx, &wiring)) return 1;
  if (!qbx::quiet_from_env()) ctx.diag = stderr;
  ctx.run.journal_folder = qbx::journal_folder_from_env();
  qbx::install_interrupt_handlers();

  int status = qbx::run_tool(ctx, argc, argv);

  std::fflush(stdout);
  // A trace with lines missing, or a backend that could not finish its own
  // work (the simulator saving its state file), must not leave a pass
  // behind: what the run was to record is lost. So must a report that
  // cannot be put in place.
  if (!qbx::close_wiring(ctx, &wiring) && status == 0) status = 1;
  const qbx::ReportPorts ports{qbx::hardware_build(), wiring.backend_name, wiring.backend->simulated()};
  if (!qbx::finish_report(report, ctx, status, ports) && status == 0) status = 1;
  // The status stays the run's result; a report the user may not have seen
  // whole is said on standard error.
  std::string why;
  if (!qbx::close_standard_output(&why)) {
    std::fprintf(stderr, "Error: standard output could not be written (%s): qbxplay's report is incomplete; "
                 "the exit status is still the run's result\n", why.c_str());
  }
  return status;
}
