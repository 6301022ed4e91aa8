// qbxtool decompile: the SVF file that makes any SVF player do to the chain
// what qbxplay does when it plays a QBX file on the path of a successful
// update. The file is played by the player itself on the oracle board
// (inspect/oracle_play.h) while a TapRecorder follows the chain.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/run.h"
#include "qbxtool/cli/commands.h"
#include "qbxtool/cli/output_file.h"
#include "qbxtool/inspect/oracle_play.h"
#include "qbxtool/svf/svf_writer.h"
#include "qbxtool/inspect/tap_recorder.h"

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
// play goes, a piece at a time: standard output gets it directly (a lost
// write shows when qbxtool closes it), a file through the output writer,
// which puts it in place only when all of it is written.
bool write_decompiled(const std::vector<uint8_t>& image, const std::vector<std::string>& header,
                      const std::string& last_comment, const std::string& out, std::string* error) {
  OutputFile file;
  if (out != "-" && !file.open(out, error)) return false;
  const auto put = [&](const std::string& s) {
    if (out != "-") {
      file.write(s.data(), s.size());
    } else {
      std::fwrite(s.data(), 1, s.size(), stdout);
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
  return out == "-" || file.commit(error);
}

struct Options {
  std::string in, out;
  bool partial = false;
};

const Syntax<Options> SYNTAX = {
    {
        {"-o", "OUT.svf", "a file name", set_text<&Options::out>,
         "output file (default: FILE with .svf; - for standard output)"},
        {"--partial", nullptr, nullptr, set_flag<&Options::partial>, "write what comes before a part SVF cannot say"},
    },
    take_qbx_file<&Options::in>,
    "unknown option %s",
    /*dash_dash=*/false,
    /*dash_is_word=*/false,
    /*column=*/15,
};

int run_decompile(const std::vector<std::string>& args) {
  Options o;
  if (const int rc = read_args(decompile_command, SYNTAX, args, &o)) return rc;
  if (o.in.empty()) return usage_error(decompile_command, "no QBX file given");
  const std::string& in = o.in;
  const bool partial = o.partial;
  const std::string out = o.out.empty() ? default_output(in) : o.out;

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

  // A file qbxplay stops on is damaged: its first part would be a valid SVF
  // that performs half an update. It is refused whole, --partial or not; so
  // is one whose play goes on past the tools' limit.
  if (r.cut_short) {
    std::fprintf(stderr, "qbxtool decompile: %s: the play goes on past %llu instructions; not written\n", in.c_str(),
                 static_cast<unsigned long long>(PLAY_STEP_LIMIT));
    return EXIT_FAILED;
  }
  if (r.rc < 0) {
    std::fprintf(stderr, "qbxtool decompile: %s: byte %u: qbxplay stops here: %s%s\n", in.c_str(),
                 static_cast<unsigned>(r.stop_offset()), qbx::result_message(r.rc),
                 r.failure.empty() ? "" : (": " + r.failure).c_str());
    if (partial) std::fprintf(stderr, "qbxtool decompile: a damaged file is not written, --partial or not\n");
    return EXIT_FAILED;
  }
  // --partial is for what SVF cannot say, in a file that plays through.
  const bool stopped = rec.refused();
  const std::string why = rec.reason();
  const uint32_t where = rec.refused_at();
  if (stopped && !partial) {
    std::fprintf(stderr, "qbxtool decompile: %s: byte %u: %s\n", in.c_str(), static_cast<unsigned>(where),
                 why.c_str());
    return EXIT_FAILED;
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
  if (stopped) {
    std::fprintf(stderr,
                 "qbxtool decompile: --partial: wrote %s: the SVF of %s up to byte %u; left out from there on: %s\n",
                 out == "-" ? "standard output" : out.c_str(), in.c_str(), static_cast<unsigned>(where), why.c_str());
  }
  return EXIT_OK;
}

std::string help() {
  return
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
    "or with --partial written up to there (and said so on standard error). A\n"
    "damaged file, one qbxplay stops on, is refused with or without --partial.\n"
    "No port is touched. The SVF is written as the play goes; a scan is held\n"
    "whole until it ends, so one longer than 16777216 bits (shifts joined on the\n"
    "wire) is refused, as is a play past 10000000 instructions (counting one more\n"
    "per byte of a body replayed and per 64 bits shifted).\n"
    "\n" +
    option_help(SYNTAX) +
    "\n"
    "Example: qbxtool decompile examples/heron_pld_b_v2.qbx -o heron.svf\n"
    "\n"
    "Exit status: 0 written, 1 refused or failed (nothing written), 2 bad usage.\n";
}

}  // namespace

const Command decompile_command = {
    "decompile", "write the SVF of what a QBX file does to the chain",
    help,
    [] { return option_texts(SYNTAX); },
    run_decompile};

}  // namespace qbxtool
