// qbxtool estimate: how long an update keeps a board busy, from a play by
// the player itself on a board whose chain answers every check as the file
// expects (inspect/oracle_play.h), per board of the catalogue or for the one named.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "app/run.h"
#include "board/catalogue.h"
#include "qbxtool/cli/commands.h"
#include "qbxtool/inspect/oracle_play.h"

namespace qbxtool {
namespace {

// Times a play of a QBX file, or of the built-in images, on one board or on each in the table, and
// prints a row for each. The options settle the list of boards and the image; each board then gets
// its own oracle_play, whose OracleResult supplies the outcome text, the port accesses and the
// time. One Caveats observer is shared by the plays and gathers what the notes under the table
// depend on. A failed play does not end the loop, but it does decide the exit status.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// What the play ended with, in a few words.
std::string outcome(const OracleResult& r) {
  // Tested before rc, since a play stopped by the step budget may not have a negative rc and would
  // then read as a pass.
  if (r.cut_short) return "cut short";
  if (r.rc == qbx::RC_USERCODE_MATCH) return "USERCODE match";
  if (r.rc >= 0) return "pass";
  std::string s = qbx::result_message(r.rc);
  // Only these two results get a byte offset; other failures show the message alone.
  if (r.rc == qbx::RC_FILE_ERROR || r.rc == qbx::RC_VERIFY_FAIL) {
    s += " at byte " + std::to_string(r.stop_offset());
  }
  return s;
}

// Notes what the oracle board cannot know, to say so under the table.
struct Caveats : qbx::PlayObserver {
  // Set during a play and never cleared, so one board that meets such a step is enough to bring up
  // the note.
  bool capture = false, repeat = false;
  void shift(const qbx::PlayView&, const qbx::ShiftView& s) override {
    if (s.kind == qbx::ShiftKind::Capture) capture = true;
  }
  void body_begin(const qbx::PlayView&, bool is_repeat, uint16_t) override {
    if (is_repeat) repeat = true;
  }
};

// An empty board_name means every board in the table; file and builtin exclude each other.
struct Options {
  std::string board_name, file;
  bool builtin = false;
};

// The help names the options in its usage lines only.
const Syntax<Options> SYNTAX = {
    {
        {"-board, --board", "NAME", "a board name", set_text<&Options::board_name>, nullptr},
        {"--builtin", nullptr, nullptr, set_flag<&Options::builtin>, nullptr},
    },
    take_qbx_file<&Options::file>,
    "unknown option %s",
    /*dash_dash=*/false,
    /*dash_is_word=*/true,
};

int run_estimate(const std::vector<std::string>& args) {
  Options o;
  if (const int rc = read_args(estimate_command, SYNTAX, args, &o)) return rc;
  const std::string& board_name = o.board_name;
  const std::string& file = o.file;
  const bool builtin = o.builtin;
  // True when both or neither are given: --builtin with a file compares true with true, no
  // arguments at all false with false. The flag then tells which message fits.
  if (builtin == !file.empty()) {
    return usage_error(estimate_command, builtin ? "--builtin takes no file" : "no QBX file given");
  }

  std::vector<qbx::BoardCode> boards;
  if (!board_name.empty()) {
    // Only the lookup gets the lower-cased name, so Heron and heron ask for the same board; the
    // error repeats it as typed.
    auto code = qbx::lookup_board_name(lower(board_name));
    if (!code) return usage_error(estimate_command, board_name + " is not a board name");
    boards.push_back(*code);
  } else {
    for (const qbx::BoardEntry& e : qbx::board_table) boards.push_back(e.code);
  }

  // Stays empty with --builtin, where opt.builtin tells the play what to use.
  std::vector<uint8_t> image;
  if (!builtin) {
    std::string error;
    if (!read_qbx_file(file, &image, &error)) {
      std::fprintf(stderr, "qbxtool estimate: %s\n", error.c_str());
      return EXIT_FAILED;
    }
    std::printf("%s (%zu bytes), played with every check passing:\n", file.c_str(), image.size());
  } else {
    std::printf("Built-in identification images, played with every check passing:\n");
  }
  // The widths match those of the row format in the loop; change both together.
  std::printf("%-8s %-6s %-24s %14s %10s  %s\n", "board", "layout", "result", "port accesses",
              "waits ms", "busy for about");
  bool all_passed = true;
  Caveats caveats;
  for (qbx::BoardCode code : boards) {
    // Made anew for each board, so each play has the full step budget.
    OracleOptions opt;
    opt.builtin = builtin;
    opt.step_budget = PLAY_STEP_LIMIT;
    opt.observer = &caveats;
    const OracleResult r = oracle_play(image, code, opt);
    if (r.rc < 0 || r.cut_short) all_passed = false;
    // Split into whole milliseconds and a three-digit rest: 12045 us prints as 12.045 ms, and
    // without the zero padding it would read 12.45.
    const uint64_t us = r.micros();
    std::printf("%-8s %-6d %-24s %14" PRIu64 " %10" PRIu64 "  %" PRIu64 ".%03" PRIu64 " ms\n",
                qbx::board_nickname(code), qbx::board_layout(code), outcome(r).c_str(), r.port_accesses,
                r.wait_ms, us / 1000, us % 1000);
  }
  std::printf("(each port access about 1 us, plus the waits as the file gives them, without -t)\n");
  if (caveats.repeat) std::printf("(repeats pass at their first attempt)\n");
  if (caveats.capture) {
    std::printf("(read-modify-write scans read zeros here; on layouts 2 to 4 the data a real chain\n"
                " returns changes how many writes the write-back takes)\n");
  }
  return all_passed ? EXIT_OK : EXIT_FAILED;
}

// The instruction limit is spelled out in this text, so it has to be changed along with
// PLAY_STEP_LIMIT.
std::string help() {
  return
    "usage: qbxtool estimate [-board NAME] FILE.qbx\n"
    "       qbxtool estimate [-board NAME] --builtin\n"
    "\n"
    "Plays FILE.qbx with qbxplay's own player on an in-process board whose chain\n"
    "answers every check as the file expects (a USERCODE check finds the device\n"
    "not yet programmed) and prints, for each board or the one named, the port\n"
    "accesses and waits qbxplay makes and the time the update keeps the board\n"
    "busy: about 1 us per port access plus the waits (no -t factor). --builtin\n"
    "times the boards' built-in identification images instead. No port is\n"
    "touched. A play past 10000000 instructions (counting one more per byte of a\n"
    "body replayed and per 64 bits shifted) is cut short.\n"
    "\n"
    "Example: qbxtool estimate -board heron --builtin\n"
    "\n"
    "Exit status: 0 every play passed, 1 a play failed or the file cannot be\n"
    "read, 2 bad usage.\n";
}

}  // namespace

const Command estimate_command = {
    "estimate", "time a QBX file keeps each board busy",
    help,
    [] { return option_texts(SYNTAX); },
    run_estimate};

}  // namespace qbxtool
