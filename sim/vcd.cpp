/*
 * Writes the waveform as a list of level changes: open puts down the header and the starting
 * levels, sample adds the lines that differ from the last recorded ones, and close stamps the end.
 * They share the last levels and time, so the times given to sample must not run backwards. With
 * no file open, sample does nothing and close repeats the earlier outcome.
 */
#include "sim/vcd.h"

#include <cerrno>
#include <cinttypes>

namespace qbx::sim {

namespace {

// Identifier characters of the four variables.
constexpr char ID_TCK = 'c', ID_TMS = 'm', ID_TDI = 'i', ID_TDO = 'o';

}  // namespace

bool VcdWriter::open(const std::string& path, const std::string& board, const JtagLevels& initial) {
  file_ = std::fopen(path.c_str(), "w");
  if (!file_) return false;
  std::fprintf(file_,
               "$comment qbxplay simulated board %s $end\n"
               "$timescale 1us $end\n"
               "$scope module jtag $end\n"
               "$var wire 1 %c TCK $end\n"
               "$var wire 1 %c TMS $end\n"
               "$var wire 1 %c TDI $end\n"
               "$var wire 1 %c TDO $end\n"
               "$upscope $end\n"
               "$enddefinitions $end\n"
               "#0\n$dumpvars\n%d%c\n%d%c\n%d%c\n%d%c\n$end\n",
               board.c_str(), ID_TCK, ID_TMS, ID_TDI, ID_TDO, initial.tck, ID_TCK, initial.tms,
               ID_TMS, initial.tdi, ID_TDI, initial.tdo, ID_TDO);
  last_ = initial;
  last_time_ = 0;
  // A file that takes no data (a full disk) is found before the run.
  if (std::fflush(file_) != 0 || std::ferror(file_)) {
    // fclose may change errno, so the caller gets the error of the failed write.
    const int error = errno;
    std::fclose(file_);
    file_ = nullptr;
    errno = error;
    return false;
  }
  return true;
}

void VcdWriter::sample(uint64_t now_us, const JtagLevels& l) {
  if (!file_) return;
  if (l.tck == last_.tck && l.tms == last_.tms && l.tdi == last_.tdi && l.tdo == last_.tdo) return;
  // Changes within the same microsecond share one time stamp.
  if (now_us != last_time_) std::fprintf(file_, "#%" PRIu64 "\n", now_us);
  if (l.tck != last_.tck) std::fprintf(file_, "%d%c\n", l.tck, ID_TCK);
  if (l.tms != last_.tms) std::fprintf(file_, "%d%c\n", l.tms, ID_TMS);
  if (l.tdi != last_.tdi) std::fprintf(file_, "%d%c\n", l.tdi, ID_TDI);
  if (l.tdo != last_.tdo) std::fprintf(file_, "%d%c\n", l.tdo, ID_TDO);
  last_ = l;
  last_time_ = now_us;
}

bool VcdWriter::close(uint64_t end_us) {
  if (!file_) return !failed_;
  // The default end_us of 0 adds no stamp.
  if (end_us > last_time_) std::fprintf(file_, "#%" PRIu64 "\n", end_us);
  bool ok = !std::ferror(file_);
  // fclose stands first so that it runs even after an earlier error; it can also fail itself, when
  // it writes out the buffer.
  ok = (std::fclose(file_) == 0) && ok;
  file_ = nullptr;
  failed_ = !ok;
  return ok;
}

}  // namespace qbx::sim
