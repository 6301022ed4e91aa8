// qbxtool decompile: the SVF file that makes any SVF player do to the chain
// what qbxplay does when it plays a QBX file on the path of a successful
// update. The file is played by the player itself on the oracle board
// (oracle_play.h) while a TapRecorder follows the chain.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/run.h"
#include "qbxtool/commands.h"
#include "qbxtool/output_file.h"
#include "qbxtool/oracle_play.h"
#include "qbxtool/svf_writer.h"
#include "qbxtool/tap_recorder.h"

namespace qbxtool {
namespace {

// Any board will do: the layouts differ in ports, not in what the chain sees.
constexpr qbx::BoardCode DECOMPILE_BOARD = 0x18;

std::string default_output(const std::string& in) {
  std::filesystem::path p(in);
  std::string ext = p.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".qbx") p.replace_extension(".svf");
  else p += ".svf";
  return p.string();
}

// Plays image again and writes its SVF to out ("-": standard output) as the
// play goes: standard output gets it piece by piece, a file whole through
// its temporary. Every piece goes out through put, where a failed write is
// seen.
bool write_decompiled(const std::vector<uint8_t>& image, const std::vector<std::string>& header,
                      const std::string& last_comment, const std::string& out, std::string* error) {
  std::string whole;
  bool lost = false;
  const auto put = [&](const std::string& s) {
    if (out != "-") {
      whole += s;
    } else if (!lost && std::fwrite(s.data(), 1, s.size(), stdout) != s.size()) {
      lost = true;
    }
  };
  SvfWriter svf(header);
  TapRecorder rec([&](const qbxfmt::TapOp& op) {
    svf.op(op);
    if (svf.pending() >= (1u << 16)) put(svf.take());
  });
  OracleOptions opt;
  opt.observer = &rec;
  opt.step_budget = PLAY_STEP_LIMIT;
  oracle_play(image, DECOMPILE_BOARD, opt);
  rec.finish();
  if (!last_comment.empty()) {
    qbxfmt::TapOp c;
    c.kind = qbxfmt::TapOp::Kind::Comment;
    c.text = last_comment;
    svf.op(c);
  }
  put(svf.take());
  if (out != "-") return write_whole_file(out, whole.data(), whole.size(), error);
  if (std::fflush(stdout) != 0) lost = true;
  if (lost) *error = "Error: the SVF could not be written to standard output";
  return !lost;
}

int run_decompile(const std::vector<std::string>& args) {
  bool partial = false;
  std::string in, out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--partial") {
      partial = true;
    } else if (a == "-o") {
      if (++i >= args.size()) return usage_error(decompile_command, "-o needs a file name");
      out = args[i];
    } else if (!a.empty() && a[0] == '-') {
      return usage_error(decompile_command, "unknown option " + a);
    } else if (in.empty()) {
      in = a;
    } else {
      return usage_error(decompile_command, "one QBX file at a time");
    }
  }
  if (in.empty()) return usage_error(decompile_command, "no QBX file given");
  if (out.empty()) out = default_output(in);

  std::vector<uint8_t> image;
  std::string error;
  if (!read_qbx_file(in, &image, &error)) {
    std::fprintf(stderr, "qbxtool decompile: %s\n", error.c_str());
    return EXIT_FAILED;
  }
  // A first play settles whether the file can be written, and keeps nothing;
  // the second writes it.
  TapRecorder rec([](const qbxfmt::TapOp&) {});
  OracleOptions opt;
  opt.observer = &rec;
  opt.step_budget = PLAY_STEP_LIMIT;
  const OracleResult r = oracle_play(image, DECOMPILE_BOARD, opt);
  rec.finish();

  bool stopped = rec.refused();
  std::string why;
  uint32_t where = 0;
  if (rec.refused()) {
    why = rec.reason();
    where = rec.refused_at();
  } else if (r.cut_short) {
    stopped = true;
    where = r.image_pos;
    why = "the play goes on past " + std::to_string(PLAY_STEP_LIMIT) + " instructions; decompile stops there";
  } else if (r.rc < 0) {
    stopped = true;
    where = r.stop_offset();
    why = std::string("qbxplay stops here: ") + qbx::result_message(r.rc) + (r.failure.empty() ? "" : ": " + r.failure);
  }
  if (stopped) {
    std::fprintf(stderr, "qbxtool decompile: %s: byte %u: %s\n", in.c_str(), static_cast<unsigned>(where),
                 why.c_str());
    if (!partial) return EXIT_FAILED;
  }
  for (const std::string& w : rec.warnings()) {
    std::fprintf(stderr, "qbxtool decompile: %s: warning: %s\n", in.c_str(), w.c_str());
  }

  std::vector<std::string> header = {
      "SVF (revision E) written by qbxtool decompile from " + std::filesystem::path(in).filename().string(),
      "What qbxplay does to the chain on the path of a successful update: every check passes,",
      "a USERCODE check finds the device not yet programmed.",
  };
  if (r.rc == qbx::RC_USERCODE_MATCH) header.push_back("qbxplay ends the file early here: the USERCODE check cannot fail.");
  const std::string last =
      stopped ? "--partial: written up to byte " + std::to_string(where) + " of the file: " + why : std::string();
  if (!write_decompiled(image, header, last, out, &error)) {
    std::fprintf(stderr, "qbxtool decompile: %s\n", error.c_str());
    return EXIT_FAILED;
  }
  return EXIT_OK;
}

}  // namespace

const Command decompile_command = {
    "decompile", "write the SVF of what a QBX file does to the chain",
    "usage: qbxtool decompile [--partial] FILE.qbx [-o OUT.svf]\n"
    "\n"
    "Plays FILE.qbx with qbxplay's own player on an in-process board whose chain\n"
    "answers every check as the file expects, and writes an SVF file (revision E)\n"
    "that an SVF player plays with the same shifts (headers and trailers\n"
    "included), TDO checks under the same masks, clocks, waits (at least as long,\n"
    "no -t factor), state moves and end states. Loops are unrolled. Shifts that\n"
    "qbxplay joins on the wire become one SVF scan. Repeats and compare mode 3\n"
    "retries become their first attempt; a USERCODE check becomes its scan\n"
    "without the check; messages become comments. Read-modify-write scans and\n"
    "bit links cannot be said in SVF: the file is refused with the byte offset,\n"
    "or with --partial written up to there. No port is touched. The SVF is\n"
    "written as the play goes; a scan is held whole until it ends, so one longer\n"
    "than 4194304 bits (shifts joined on the wire) is refused, as is a play past\n"
    "10000000 instructions (counting one more per byte of a body replayed).\n"
    "\n"
    "  -o OUT.svf   output file (default: FILE with .svf; - for standard output)\n"
    "  --partial    write what comes before a part SVF cannot say\n"
    "\n"
    "Example: qbxtool decompile examples/heron_pld_b_v2.qbx -o heron.svf\n"
    "\n"
    "Exit status: 0 written, 1 refused or failed (nothing written), 2 bad usage.\n",
    run_decompile};

}  // namespace qbxtool
