#include "app/run.h"

#include <cctype>
#include <ctime>
#include <cstring>
#include <string>

#include "app/diagnostics.h"
#include "app/identify.h"
#include "app/journal.h"
#include "app/run_report.h"
#include "board/catalogue.h"
#include "image/loader.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/ports.h"

namespace qbx {
namespace {

constexpr const char* VERSION_TEXT = "1.09 (8/10/2010)";
constexpr size_t ARG_COPY_CHARS = 299;  // working copy: 300 with the terminator
constexpr size_t BOARD_VALUE_CHARS = 19;
constexpr uint32_t AUTO_RETRY_LIMIT = 1000;  // image bytes read before a fail counts as early
constexpr int CURSOR_ROW_LIMIT = 20;

constexpr int EXIT_USAGE = 1;
constexpr int EXIT_INTERRUPTED = 130;
constexpr int EXIT_CHAIN_LOST = 1;

int status_of(ResultCode rc) { return static_cast<uint8_t>(rc); }

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// The last four characters, lower-cased; empty when the argument is shorter.
std::string extension_of(const char* arg) {
  size_t n = std::strlen(arg);
  if (n < 4) return {};
  return lower(std::string_view(arg + n - 4, 4));
}

bool is_qbx_name(const char* arg) { return extension_of(arg) == ".qbx"; }

// The first file of the command line that fails what the loader checks
// before the chain is reached (check_file), or 0 when every file passes.
int first_unplayable(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i)
    if (is_qbx_name(argv[i]) && check_file(argv[i]) != RC_PASS) return i;
  return 0;
}

// Says on standard error, when a file after the first fails its check, that
// the files before it were not played either.
void note_set_not_played(const Context& ctx, const char* const* argv, int failing) {
  if (!ctx.diag) return;
  unsigned before = 0;
  for (int i = 1; i < failing; ++i) before += is_qbx_name(argv[i]) ? 1 : 0;
  if (before == 1)
    std::fprintf(ctx.diag, "%s fails its check, so the file before it was not played either: "
                           "a set of files is played whole or not at all\n", argv[failing]);
  else if (before > 1)
    std::fprintf(ctx.diag, "%s fails its check, so the %u files before it were not played either: "
                           "a set of files is played whole or not at all\n", argv[failing], before);
}

// Decimal conversion of the "-t" value: leading white space, an optional
// sign, digits up to the first non-digit; wraps to 16 bits.
uint16_t parse_delay(const char* s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = (*s++ == '-');
  uint16_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) v = static_cast<uint16_t>(v * 10u + static_cast<unsigned>(*s - '0'));
  return negative ? static_cast<uint16_t>(0u - v) : v;
}

void print_usage(std::FILE* out) {
  std::fputs("For daisy chain programming of all in-system programmable devices\n\n", out);
  std::fputs("Usage: qbxplay <auto | -board board_type> <id | file.qbx>\n", out);
  std::fputs("   Valid board types: SBC-3 (Heron), SBC-8 (Osprey), MOD-6 (Finch)\n", out);
  std::fputs("                      SBC-7 (Kestrel), MOD-30 (Falcon), MOD-18 (Raven)\n", out);
  std::fputs("                      MOD-16 (Wren), MODs-20 (Egret), MOD-26 (Robin)\n", out);
  std::fputs("\n", out);
}

// A factor above 10 is seldom meant (-t -1 is read as 65535): says what
// the value was read as and what it does to the waits.
void note_long_waits(const Context& ctx, const char* typed) {
  const unsigned scale = ctx.run.delay_scale, factor = 1 + scale / 100;
  if (!ctx.diag || factor <= 10) return;
  const std::string read_as = std::to_string(scale);
  if (read_as == typed)
    std::fprintf(ctx.diag, "-t %s: every wait of the run lasts %u times as long (1 + %u / 100)\n", typed, factor,
                 scale);
  else
    std::fprintf(ctx.diag, "-t %s is read as %u: every wait of the run lasts %u times as long (1 + %u / 100)\n",
                 typed, scale, factor, scale);
}

void take_auto_entry(Context& ctx) {
  ctx.board.board_code = auto_board_list[ctx.run.auto_index];
  if (auto_board_list[ctx.run.auto_index] != AUTO_LIST_END) ++ctx.run.auto_index;
}

// Scans the arguments into the run settings. Returns -1 to go on, or the
// exit status of a command-line error (its message already printed).
int scan_arguments(Context& ctx, int argc, const char* const* argv) {
  std::FILE* out = ctx.out;
  for (int i = 1; i < argc; ++i) {
    std::string copy = lower(std::string_view(argv[i]).substr(0, ARG_COPY_CHARS));
    if (copy == "-t" && i == 1) {
      if (++i >= argc) {
        std::fputs("Error: delay value not given\n\n", out);
        return status_of(RC_OPTION_ERROR);
      }
      ctx.run.delay_scale = parse_delay(argv[i]);
      if (ctx.run.delay_scale == 0) {
        std::fputs("Error: delay value must be a number greater than zero\n\n", out);
        return status_of(RC_OPTION_ERROR);
      }
      note_long_waits(ctx, argv[i]);
    } else if (copy == "-t") {
      std::fputs("Error: delay option -t must be the first argument\n\n", out);
      return EXIT_USAGE;
    } else if (copy == "auto") {
      ctx.run.auto_mode = true;
      take_auto_entry(ctx);
    } else if (copy == "-board") {
      if (++i >= argc) {
        std::fputs("Error: board value not given\n\n", out);
        return status_of(RC_OPTION_ERROR);
      }
      std::string value = lower(argv[i]);
      auto code = value.size() <= BOARD_VALUE_CHARS ? lookup_board_name(value) : std::nullopt;
      if (!code) {
        std::fprintf(out, "Error: %s is not a valid board choice.\n\n", value.c_str());
        return status_of(RC_OPTION_ERROR);
      }
      ctx.board.board_code = *code;
      std::fprintf(out, "Board chosen: %s\n", value.c_str());
    } else if (copy == "-v") {
      ctx.run.verbose = true;
    } else if (copy == "id") {
      ctx.run.builtin_mode = true;
      break;
    } else if (!is_qbx_name(argv[i])) {
      std::fputs("Error: QBX files must end with the extension *.qbx\n\n", out);
      return EXIT_USAGE;
    }
  }
  if (ctx.board.board_code == 0) {
    std::fputs("Error: Board type must be chosen with -board parameter.\n\n", out);
    return EXIT_USAGE;
  }
  return -1;
}

void print_fail_banner(std::FILE* out) {
  std::fputs("+=======+\n", out);
  std::fputs("| FAIL! |\n", out);
  std::fputs("+=======+\n", out);
}

// Auto mode leaves a board whose play failed early for the next one: the
// failure says the file is not for that board.
bool auto_retries(const Context& ctx, ResultCode rc) {
  return ctx.run.auto_mode && rc == RC_VERIFY_FAIL && ctx.interp.image_pos < AUTO_RETRY_LIMIT &&
         auto_board_list[ctx.run.auto_index] != AUTO_LIST_END;
}

// The play of a file that an interrupt cut short.
struct CutPlay {
  const char* name = nullptr;  // as typed; null when no play was cut
  uint32_t at = 0;             // image bytes read
  bool recorded = false;       // in the journal: the next play runs in full
};

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  gmtime_r(&now, &t);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &t);
  return text;
}

// The journal's view of the file being played.
struct JournalPlay {
  const char* name = nullptr;
  std::string folder, key;
  bool began = false;  // recorded when it went on to program
};

void record_programming_begins(Context& ctx, void* arg) {
  JournalPlay& p = *static_cast<JournalPlay*>(arg);
  std::string error;
  p.began = journal_record(p.folder, p.key,
                           "a play of " + std::string(p.name) + " began programming on " + utc_now() +
                               " and did not end",
                           &error);
  if (!p.began && ctx.diag && !p.folder.empty())
    std::fprintf(ctx.diag,
                 "Error: the update could not be recorded before programming: %s; if it does not end, played "
                 "again the file may take its USERCODE for an update in place and stop before verifying\n",
                 error.c_str());
}

// Loads and plays one file under the journal of unfinished plays: a file
// cut short, failed or never ended before is played without trusting its
// USERCODE check. A play is recorded when its USERCODE check sends it on to
// program, the record then says how it ended if it did not pass, and a pass
// clears it.
ResultCode play_file(Context& ctx, const char* name, size_t entry, CutPlay& cut) {
  ResultCode rc = load_image(ctx, name);
  if (rc != RC_PASS) return rc;
  JournalPlay play;
  play.name = name;
  play.folder = ctx.run.journal_folder;
  play.key = journal_key(ctx.interp.program_bytes.data(), ctx.interp.image_size);
  std::string before;
  const bool was_cut = journal_find(play.folder, play.key, &before);
  if (was_cut && ctx.diag) {
    std::fprintf(ctx.diag, "%s: %s; its USERCODE is not taken for an update in place: the file runs in full\n", name,
                 before.c_str());
  }
  ctx.run.usercode_untrusted = was_cut;
  ctx.run.past_usercode_check = false;
  ctx.run.programming_begins = record_programming_begins;
  ctx.run.programming_begins_arg = &play;
  rc = play_loaded_image(ctx);
  ctx.run.programming_begins = nullptr;
  ctx.run.programming_begins_arg = nullptr;
  ctx.run.usercode_untrusted = false;
  const bool interrupted = rc < 0 && interrupt_requested();
  if (rc >= 0) {
    if (was_cut || play.began) journal_clear(play.folder, play.key);
  } else if (!interrupted && auto_retries(ctx, rc)) {
    // Auto mode takes the failure for a wrong board: no update of this one,
    // so the journal stands as it was.
    std::string error;
    if (play.began && was_cut)
      journal_record(play.folder, play.key, before, &error);
    else if (play.began)
      journal_clear(play.folder, play.key);
  } else if (interrupted || ctx.run.past_usercode_check) {
    // The USERCODE may be written on a device never verified.
    const uint32_t at = ctx.interp.image_pos;
    std::string error;
    const std::string text = "a play of " + std::string(name) + (interrupted ? " was interrupted" : " failed") +
                             " at byte " + std::to_string(at) + " on " + utc_now();
    const bool recorded = journal_record(play.folder, play.key, text, &error);
    if (!recorded && ctx.diag) {
      std::fprintf(ctx.diag,
                   "Error: the %s play could not be recorded: %s; played again, the file may take its "
                   "USERCODE for an update in place and stop before verifying\n",
                   interrupted ? "interrupted" : "failed", error.c_str());
    }
    if (interrupted) {
      cut.name = name;
      cut.at = at;
      cut.recorded = recorded;
    }
  }
  std::string left;
  journal_find(play.folder, play.key, &left);
  record_file_journal(ctx, entry, was_cut ? before : std::string(), left);
  return rc;
}

void print_interrupted(std::FILE* out, const CutPlay& cut) {
  if (!cut.name) {
    std::fputs("\nInterrupted.\n", out);
    return;
  }
  std::fprintf(out, "\nInterrupted at byte %u of %s.\n", static_cast<unsigned>(cut.at), cut.name);
  std::fprintf(out, "The device may be half programmed: play %s again before the board is powered off%s.\n",
               cut.name, cut.recorded ? "; it will be programmed and verified in full" : "");
}

// One attempt: the identification run or every QBX file of the command line.
// last_name is the file played last (null for the built-in image).
ResultCode play_attempt(Context& ctx, int argc, const char* const* argv, unsigned& files_played,
                        const char*& last_name, CutPlay& cut) {
  last_name = nullptr;
  record_attempt_start(ctx);
  if (ctx.run.builtin_mode) {
    ++files_played;
    return run_identification(ctx);
  }
  // A set of files goes together: when a file fails its check, the run goes
  // straight to it, and its failure is the only play of the run.
  const int unplayable = first_unplayable(argc, argv);
  if (unplayable) note_set_not_played(ctx, argv, unplayable);
  ResultCode result = RC_PASS;
  size_t index = 0;
  for (int i = 1; i < argc; ++i) {
    if (!is_qbx_name(argv[i])) continue;
    // The report's entries follow the command line, the files skipped included.
    const size_t entry = index++;
    if (unplayable && i != unplayable) continue;
    ++files_played;
    std::fprintf(ctx.out, "\nProcessing virtual machine file (%s)... \n", argv[i]);
    last_name = argv[i];
    record_file_start(ctx, entry);
    result = play_file(ctx, argv[i], entry, cut);
    record_file_end(ctx, entry, result, interrupt_requested());
    if (ctx.interp.program_bytes_owned == 1) {
      std::vector<uint8_t>().swap(ctx.interp.program_bytes);
      ctx.interp.program_bytes_owned = 0;
    }
    if (result < 0 || interrupt_requested()) break;
  }
  return result;
}

// Auto mode: why the board just tried was left, or kept.
void note_auto_attempt(Context& ctx, uint16_t tried, ResultCode result, bool retry, bool late) {
  report_auto_attempt(ctx, tried, result, retry, late);
  record_auto_attempt(ctx, tried, result, retry, late);
}

}  // namespace

const char* result_message(ResultCode code) {
  static const char* const messages[] = {"pass",
                                         "verification fail",
                                         "can't find the file",
                                         "wrong file type",
                                         "file error",
                                         "option error",
                                         "crc verification error",
                                         "no .QBX file specified on command-line"};
  int row = -code;
  if (row < 0 || row > 7) return "unknown result";
  return messages[row];
}

int run_tool(Context& ctx, int argc, const char* const* argv) {
  std::FILE* out = ctx.out;
  std::fprintf(out, "qbxplay QBX player version %s\n", PLAYER_VERSION);
  std::fprintf(out, "Quorvane version %s.\n", VERSION_TEXT);
  if (argc <= 1) {
    print_usage(out);
    return EXIT_USAGE;
  }
  for (int i = 1; i < argc; ++i)
    if (is_qbx_name(argv[i])) record_file_given(ctx, argv[i]);
  int status = scan_arguments(ctx, argc, argv);
  if (status >= 0) return status;
  record_arguments_accepted(ctx);

  if (!ctx.platform->backend->board_chosen(static_cast<BoardCode>(ctx.board.board_code),
                                          ctx.run.auto_mode))
    return EXIT_USAGE;
  // A standard build that ends up on a board must not pass for the hardware build.
  const std::string simulated = ctx.platform->backend->simulated();
  if (ctx.diag && !simulated.empty()) std::fprintf(ctx.diag, "%s: no real port is touched\n", simulated.c_str());

  unsigned files_played = 0;
  ResultCode result = RC_PASS;
  for (;;) {
    const uint16_t tried = ctx.board.board_code;
    record_board_tried(ctx, tried);
    board_bring_up(ctx);
    std::fflush(out);
    CursorPos saved = console_get_cursor(out);
    const char* played = nullptr;
    CutPlay cut;
    result = play_attempt(ctx, argc, argv, files_played, played, cut);
    if (interrupt_requested()) {
      // The loader has already reset the chain; say so and put the board
      // back. A chain that went away stopped the play itself (its Error:
      // line is out): a failure, never a pass nor an interrupt.
      const bool lost = ctx.platform->backend->chain_lost();
      if (lost)
        std::fputs("\nFailed: the JTAG chain went away\n", out);
      else
        print_interrupted(out, cut);
      print_fail_banner(out);
      board_tear_down(ctx);
      std::fflush(out);
      return lost ? EXIT_CHAIN_LOST : EXIT_INTERRUPTED;
    }
    if (files_played == 0) result = RC_NO_FILE;
    if (result >= 0) {
      if (!ctx.run.builtin_mode) std::fputs("\n+=======+\n| PASS! |\n+=======+\n", out);
      if (ctx.run.auto_mode) note_auto_attempt(ctx, tried, result, false, false);
      break;
    }
    const bool late = ctx.interp.image_pos >= AUTO_RETRY_LIMIT;
    const bool retry = auto_retries(ctx, result);
    if (retry) note_auto_attempt(ctx, tried, result, true, late);
    if (!retry) {
      std::fprintf(out, "\nFailed: %s\n", result_message(result));
      print_fail_banner(out);
      std::fflush(out);
      report_failure(ctx, result, played);
      if (ctx.run.auto_mode) note_auto_attempt(ctx, tried, result, false, late);
      break;
    }
    ctx.board.board_code = auto_board_list[ctx.run.auto_index++];
    if (saved.row > CURSOR_ROW_LIMIT) saved.row = CURSOR_ROW_LIMIT;
    console_set_cursor(out, saved);
  }
  board_tear_down(ctx);
  std::fflush(out);
  return status_of(result);
}

}  // namespace qbx
