// Output files of qbxtool, written whole or not at all: the bytes go to a
// fresh temporary file beside the target (a name nobody else can hold), are
// synced, and the file is renamed into place only when all of that worked.
// A failed write leaves neither the target changed nor a temporary behind.
#pragma once

#include <cstddef>
#include <string>

namespace qbxtool {

// The folder a path names a file in ("." for a bare name).
std::string folder_of(const std::string& path);

// False, with the reason in *error, when anything failed.
bool write_whole_file(const std::string& path, const void* data, size_t size, std::string* error);

}  // namespace qbxtool
