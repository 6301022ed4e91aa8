// The run report: QBXPLAY_REPORT=PATH makes qbxplay write one JSON document
// (format "qbxplay-report/1", described by qbxplay-report.schema.json) that
// says what the run did: tool and build, port backend, command line, boards
// asked for, tried and used, every QBX file with its outcome and, for a
// failure, the facts the diagnostics print; the identification results;
// exit status, signal and times.
//
// The file is written whole, as platform/file_replace.h writes files (a
// fresh temporary beside PATH, synced, renamed over it). Before any port is
// touched such a temporary is made and dropped, so a path that cannot take
// the report ends the run at once.
//
// The run sequence records into Context::record through the hooks below;
// each does nothing when no report was asked for.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "common/context.h"

namespace qbx {

constexpr const char* REPORT_FORMAT = "qbxplay-report/1";

struct RunReport {
  bool active = false;
  std::string path;  // QBXPLAY_REPORT
  std::vector<std::string> command_line;
  std::chrono::system_clock::time_point started;
  RunRecord record;
};

// QBXPLAY_REPORT unset or empty: true, the report stays inactive. Otherwise
// checks that the report can be written; false after one "Error: " line on
// standard error.
bool open_report_from_env(RunReport* report, int argc, const char* const* argv);

// The ports the run used, as main chose them.
struct ReportPorts {
  bool hardware_build = false;
  std::string backend;    // hw, sim or null
  std::string simulated;  // what stands in for the board; "" for real ports
};

// Writes the report of the run that ended with status and puts it in
// place. True when inactive; false after one "Error: " line on standard
// error.
bool finish_report(RunReport& report, const Context& ctx, int status, const ReportPorts& ports);

// Hooks of the run sequence, in the order it calls them. Files are counted
// from 0 in the order the command line gives them.
void record_file_given(Context& ctx, const char* path);
void record_arguments_accepted(Context& ctx);
void record_board_tried(Context& ctx, uint16_t board_code);
void record_attempt_start(Context& ctx);
void record_file_start(Context& ctx, size_t index);
void record_file_end(Context& ctx, size_t index, ResultCode rc, bool interrupted);
void record_file_journal(Context& ctx, size_t index, const std::string& found, const std::string& left);
void record_auto_attempt(Context& ctx, uint16_t board_code, ResultCode rc, bool retry, bool late);

}  // namespace qbx
