/*
 * Finds an installed data file by following the /proc link to the running executable; any failure
 * gives an empty path.
 */
#include "app/installed_data.h"

#include <system_error>

namespace qbx {

std::filesystem::path installed_data_file(const char* name) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // /usr/bin/qbxplay leads to /usr/share/qbxplay/NAME.
  const std::filesystem::path file = exe.parent_path().parent_path() / "share" / "qbxplay" / name;
  if (!std::filesystem::is_regular_file(file, ec)) return {};
  return file;
}

}  // namespace qbx
