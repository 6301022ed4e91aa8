// Run reports checked against the installed JSON Schema with the Debian
// python3-jsonschema (tests/support/validate_report.py).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace qbx::test {

// The validator's complaints about the reports, "" when every one conforms.
inline std::string schema_errors(const std::vector<std::filesystem::path>& reports) {
  const std::string source = QBXPLAY_SOURCE_DIR;
  std::vector<std::string> args{source + "/tests/support/validate_report.py", source + "/app/qbxplay-report.schema.json"};
  for (const std::filesystem::path& p : reports) args.push_back(p.string());
  TempDir dir;
  ToolRun r = run_executable("/usr/bin/python3", args, dir.path);
  return r.status == 0 ? "" : r.out + r.err + " (status " + std::to_string(r.status) + ")";
}

}  // namespace qbx::test
