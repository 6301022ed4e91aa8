// The data files an installed qbxplay comes with, found beside the running
// executable: PREFIX/share/qbxplay/ for PREFIX/bin/qbxplay, wherever the
// package or `cmake --install` put it.
#pragma once

#include <filesystem>

namespace qbx {

// share/qbxplay/NAME beside the running executable's bin/ folder, or an
// empty path when there is no such file (a build folder, say).
std::filesystem::path installed_data_file(const char* name);

}  // namespace qbx
