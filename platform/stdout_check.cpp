#include "platform/stdout_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qbx {

bool close_standard_output(std::string* why) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  int e = errno;
  // An earlier write that failed left its mark; its errno is gone by now.
  const bool clean = !std::ferror(stdout);
  const bool closed = std::fclose(stdout) == 0;
  if (closed && flushed && clean) return true;
  if (e == 0) e = errno;
  *why = e != 0 ? std::strerror(e) : "a write failed";
  return false;
}

}  // namespace qbx
