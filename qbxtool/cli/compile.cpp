// qbxtool compile: SVF in, QBX out. The SVF reader streams the input into
// TAP-level operations, the QBX emitter turns them into the image, and the
// image is written whole through a temporary file in the output's folder,
// renamed into place only when everything succeeded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/catalogue.h"
#include "format/image_frame.h"
#include "format/source_map.h"
#include "qbxtool/cli/commands.h"
#include "qbxtool/inspect/oracle_play.h"
#include "qbxtool/cli/output_file.h"
#include "qbxtool/compiler/qbx_emitter.h"
#include "qbxtool/svf/svf_reader.h"

namespace qbxtool {
namespace {

constexpr size_t CHUNK = 64 * 1024;
constexpr int LAYOUTS = 4;

// What the command line asks for. take_out and take_in rely on out and in starting empty to notice
// a second one, and read_options fills in the defaults for out and map once all words are read.
struct Options {
  std::string in, out;
  std::string map;  // "" for beside the output
  bool no_map = false;
  bool quiet = false;
  bool plain = false;
  LoopPolicy loops = LoopPolicy::Auto;
  double board_tck_max_hz = 0;
};

// "400kHz", "4E5", "1 MHz", "32768Hz": Hz, or false.
bool parse_frequency(const std::string& text, double* hz) {
  const char* s = text.c_str();
  char* end = nullptr;
  // strtod takes the longest number it can: 4E5 is 400000 with no unit left, while 400kHz leaves
  // kHz at end.
  const double v = std::strtod(s, &end);
  // Written as !(v > 0) so that NaN is refused along with zero and negative values. end == s means
  // there was no number.
  if (end == s || !(v > 0) || !std::isfinite(v)) return false;
  std::string unit(end);
  size_t i = 0;
  while (i < unit.size() && unit[i] == ' ') ++i;
  unit = unit.substr(i);
  for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Stays 0 for an unknown unit, which refuses the text. No unit at all means Hz, and 1 MHz
  // becomes 1 * 1e6.
  double scale = 0;
  if (unit.empty() || unit == "hz") scale = 1;
  if (unit == "khz") scale = 1e3;
  if (unit == "mhz") scale = 1e6;
  if (scale == 0) return false;
  *hz = v * scale;
  return true;
}

// The statement's keyword: the first word of its excerpt, in upper case,
// into k (its room kept from one statement to the next).
void keyword_of(const std::string& excerpt, std::string* k) {
  k->clear();
  // Stops at the first character that is no ASCII letter, digit or underscore, so "sdr 8 TDI"
  // gives SDR. If that is the very first character, the keyword becomes a question mark.
  for (char c : excerpt) {
    const bool lower = c >= 'a' && c <= 'z';
    if (!lower && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9') && c != '_') break;
    *k += static_cast<char>(lower ? c - 'a' + 'A' : c);
  }
  if (k->empty()) *k = "?";
}

std::string seconds_text(uint64_t us) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f s", static_cast<double>(us) / 1e6);
  return b;
}

// What a slow clock costs: the estimate of each layout (on its first board
// of the catalogue) with the clock the file asks for and at full speed.
std::string frequency_cost(const std::vector<uint8_t>& slow, const std::vector<uint8_t>& fast) {
  std::string text;
  for (int layout = 1; layout <= LAYOUTS; ++layout) {
    std::string names;
    // 0 means no board found yet. The text names all boards of the layout, but the times come from
    // the first one alone.
    qbx::BoardCode first = 0;
    for (const qbx::BoardEntry& e : qbx::board_table) {
      if (qbx::board_layout(e.code) != layout) continue;
      if (!first) first = e.code;
      names += (names.empty() ? "" : ", ") + std::string(e.nickname);
    }
    if (!first) continue;
    const uint64_t with = oracle_play(slow, first).micros(), without = oracle_play(fast, first).micros();
    text += (text.empty() ? "" : "; ") + std::string("layout ") + std::to_string(layout) + " (" + names +
            ") " + seconds_text(with) + " and " + seconds_text(without);
  }
  return text;
}

std::string default_output(const std::string& in) {
  const size_t slash = in.find_last_of('/');
  const size_t dot = in.find_last_of('.');
  // A dot behind the last slash starts an extension, unless it directly follows that slash:
  // a/prog.svf gives a/prog.qbx, but out.d/prog has its only dot in the folder's name and gives
  // out.d/prog.qbx.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
    return in.substr(0, dot) + ".qbx";
  }
  return in + ".qbx";
}

void print_message(const std::string& file, const char* kind, const SvfMessage& m) {
  std::fprintf(stderr, "%s:%llu:%llu: %s: %s\n", file.c_str(), static_cast<unsigned long long>(m.pos.line),
               static_cast<unsigned long long>(m.pos.column), kind, m.text.c_str());
  if (!m.excerpt.empty()) std::fprintf(stderr, "    %s\n", m.excerpt.c_str());
}

int fail(const std::string& text) {
  std::fprintf(stderr, "qbxtool compile: %s\n", text.c_str());
  return EXIT_FAILED;
}

// A non-empty out marks an earlier -o. An empty value passes here and is then refused by
// parse_args through refuse_empty.
std::string take_out(Options& o, const std::string& v) {
  if (!o.out.empty()) return "-o given twice";
  o.out = v;
  return {};
}

// The empty value of a bare --loops= ends in the refusal too, so its row in the table needs no
// refuse_empty.
std::string take_loops(Options& o, const std::string& v) {
  if (v == "auto") {
    o.loops = LoopPolicy::Auto;
  } else if (v == "never") {
    o.loops = LoopPolicy::Never;
  } else if (v == "always") {
    o.loops = LoopPolicy::Always;
  } else {
    return "--loops= takes never, auto or always, not '" + v + "'";
  }
  return {};
}

std::string take_board_tck_max(Options& o, const std::string& v) {
  if (!parse_frequency(v, &o.board_tck_max_hz)) return "--board-tck-max: '" + v + "' is no frequency (e.g. 400kHz)";
  return {};
}

std::string take_in(Options& o, const std::string& v) {
  if (!o.in.empty()) return "one SVF file at a time ('" + o.in + "' and '" + v + "')";
  o.in = v;
  return {};
}

// The one table behind the parsing, the help text and the option list in compile_command. Help
// shows the rows in this order, and match_option takes the first row that fits.
const Syntax<Options> SYNTAX = {
    {
        {"-o", "OUT.qbx", "a file name", take_out,
         "where to write (default: IN with .qbx in place of its\n"
         "extension; - for standard output). The file is written\n"
         "whole or not at all.",
         true},
        {"--map", "FILE", "a file name", set_text<&Options::map>,
         "the source map there instead of OUT.qbx.map (with -o -\n"
         "there is none unless named)",
         true},
        {"--no-map", nullptr, nullptr, set_flag<&Options::no_map>, "no source map"},
        {"--loops=", "auto", nullptr, take_loops,
         "loops only when the file would not fit with room to spare\n"
         "without them (the default); never: none; always: every\n"
         "loop that saves bytes. qbxplay prints \"Compression flag\n"
         "not checked...\" at every loop iteration."},
        {"--board-tck-max", "FREQ", "a frequency", take_board_tck_max,
         "the board's TCK goes no faster than FREQ (400kHz,\n"
         "1MHz, 250000): FREQUENCY at or above it compiles to nothing"},
        {"-q, --quiet", nullptr, nullptr, set_flag<&Options::quiet>, "no warnings and no closing summary"},
        {"--plain", nullptr, nullptr, set_flag<&Options::plain>, "no compression: every data field in its plain form"},
    },
    take_in,
    "unknown option '%s'",
    /*dash_dash=*/true,
    /*dash_is_word=*/true,
    /*column=*/16,
};

int read_options(const std::vector<std::string>& args, Options* o) {
  // The order of these steps matters: the default output needs the input's name, and the default
  // map needs the output's. For a.svf alone, out becomes a.qbx and the map's path is derived from
  // that.
  if (const int rc = read_args(compile_command, SYNTAX, args, o)) return rc;
  if (o->in.empty()) return usage_error(compile_command, "no SVF file named");
  if (o->out.empty()) o->out = default_output(o->in);
  // Tested while map still holds only what the user named, before a default is filled in.
  if (o->no_map && !o->map.empty()) return usage_error(compile_command, "--map and --no-map together");
  // Standard output takes the image alone: a map only when one is named.
  if (o->map.empty() && !o->no_map && o->out != "-") o->map = qbxfmt::source_map_path(o->out);
  if (o->map == "-") return usage_error(compile_command, "the map goes to a file, not standard output");
  return EXIT_OK;
}

// Called once the program has passed MAX_IMAGE_BYTES, to show which statements to cut down. The
// sizes are those without loops, so they need not add up to the size that was refused.
void print_largest(const std::string& file, const QbxEmitter& emitter) {
  std::fprintf(stderr, "    the statements that take the most bytes (written without loops):\n");
  for (const StatementSize& big : emitter.largest_statements()) {
    std::fprintf(stderr, "    %s:%llu: %s, %llu bytes\n", file.c_str(), static_cast<unsigned long long>(big.line),
                 big.keyword.c_str(), static_cast<unsigned long long>(big.bytes));
  }
}

// Checks the names, then makes one pass in which the reader hands operations to the emitter, and
// last writes the image, the map and the summary. The output is not touched until reader and
// emitter have both finished without error, so a refused input leaves an existing output as it
// was.
int run_compile(const std::vector<std::string>& args) {
  Options o;
  if (const int rc = read_options(args, &o)) return rc;

  // Opened without waiting, so that a pipe with no writer is refused like
  // any other name that is not a file, instead of holding the command.
  const int fd = open(o.in.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return fail("cannot open " + o.in + ": " + std::strerror(errno));
  struct stat in_stat, out_stat;
  // Asked of the open descriptor and not of the name, so the file checked is the file read.
  if (fstat(fd, &in_stat) != 0 || !S_ISREG(in_stat.st_mode)) {
    close(fd);
    return fail(o.in + " is not a regular file");
  }
  // Only the open needed O_NONBLOCK; the other flags of the descriptor are kept.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Once this succeeds the stream owns fd, and fclose closes both.
  std::FILE* in = fdopen(fd, "rb");
  if (!in) {
    close(fd);
    return fail("cannot read " + o.in + ": " + std::strerror(errno));
  }
  // Compared by device and inode, so a hard link, a symbolic link or another path to the input is
  // caught as well. A target that does not exist yet fails stat and passes.
  for (const std::string* target : {&o.out, &o.map}) {
    if (*target == "-" || target->empty()) continue;
    if (stat(target->c_str(), &out_stat) == 0 && out_stat.st_dev == in_stat.st_dev &&
        out_stat.st_ino == in_stat.st_ino) {
      std::fclose(in);
      return fail("the output " + *target + " is the input file");
    }
  }

  // The emitter's warnings carry no position: they get the one of the
  // statement being compiled (they come only while an operation is added).
  const SvfMessage* current = nullptr;
  std::string keyword;
  const bool quiet = o.quiet;
  const std::string& name = o.in;
  EmitOptions options;
  options.compact = !o.plain;
  options.loops = o.loops;
  options.board_tck_max_hz = o.board_tck_max_hz;
  options.map = !o.map.empty();
  // The first FREQUENCY that slows TCK down, for the cost of it.
  bool finishing = false, slowed = false;
  SvfMessage slow_at;
  SvfPosition last_pos{0, 0};
  // The callbacks of the emitter and the reader capture the locals above by reference, so those
  // must be declared first and outlive both.
  QbxEmitter emitter(
      [&](const std::string& text) {
        if (quiet) return;
        SvfMessage w = current ? *current : SvfMessage{};
        w.text = text;
        print_message(name, "warning", w);
      },
      options);
  SvfReader reader(
      [&](const qbxfmt::TapOp& op, const SvfMessage& where, std::string* error) {
        // The FREQUENCY every SVF file ends with cannot be kept by QBX: the
        // warning at the statement that slowed the clock says so.
        if (finishing && op.kind == qbxfmt::TapOp::Kind::Frequency) return true;
        // Set only around the work on this operation and cleared before returning, so that a later
        // warning cannot use a message that may be gone.
        current = &where;
        // One statement can give several operations with the same position, so the emitter hears
        // of a new statement only when the line or the column changes. The column keeps two
        // statements on one line apart.
        if (where.pos.line != last_pos.line || where.pos.column != last_pos.column) {
          keyword_of(where.excerpt, &keyword);
          emitter.statement(where.pos.line, keyword);
          last_pos = where.pos;
        }
        const bool ok = emitter.add(op, error);
        // The emitter's count decides, not the operation's kind, because a FREQUENCY at or above
        // the board's maximum compiles to nothing.
        if (!slowed && emitter.stats().frequency_sets > 0) {
          slowed = true;
          // Copied, because the warning is printed long after this callback has returned.
          slow_at = where;
        }
        current = nullptr;
        return ok;
      },
      [&](const SvfMessage& w) {
        if (!quiet) print_message(name, "warning", w);
      });

  std::vector<char> buf(CHUNK);
  bool ok = true;
  for (;;) {
    const size_t n = std::fread(buf.data(), 1, buf.size(), in);
    if (n > 0 && !reader.feed(buf.data(), n)) {
      ok = false;
      break;
    }
    // A short count is either the end of the file or an error, and ferror tells which. errno is
    // kept in e before fclose can change it.
    if (n < buf.size()) {
      if (std::ferror(in)) {
        const int e = errno;
        std::fclose(in);
        return fail("cannot read " + o.in + ": " + std::strerror(e));
      }
      break;
    }
  }
  std::fclose(in);
  // Set before reader.finish, so that a Frequency operation produced there is skipped while those
  // met during feed still reach the emitter.
  finishing = true;
  if (ok) ok = reader.finish();
  if (!ok) {
    print_message(o.in, "error", reader.error());
    // Refused as soon as the program could no longer fit the loader.
    if (emitter.stats().bytes > qbxfmt::MAX_IMAGE_BYTES) print_largest(o.in, emitter);
    return EXIT_FAILED;
  }
  if (reader.stats().statements == 0) {
    std::fprintf(stderr, "%s: error: no SVF statement: a QBX file of it would do nothing and pass\n", o.in.c_str());
    return EXIT_FAILED;
  }

  std::vector<uint8_t> image;
  std::string error;
  if (!emitter.finish(&image, &error)) {
    std::fprintf(stderr, "%s: error: %s\n", o.in.c_str(), error.c_str());
    if (emitter.stats().bytes > qbxfmt::MAX_IMAGE_BYTES) {
      print_largest(o.in, emitter);
    }
    return EXIT_FAILED;
  }
  if (o.out == "-") {
    // Flushed here because fwrite may leave data in stdio's buffer, and a full disk or a closed
    // pipe would then show only later, after success was reported.
    if (std::fwrite(image.data(), 1, image.size(), stdout) != image.size() || std::fflush(stdout) != 0) {
      return fail(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
  } else if (!write_whole_file(o.out, image.data(), image.size(), &error)) {
    return fail(error);
  }
  // The image stands without its map: a map that cannot be written is
  // only a warning.
  if (!o.map.empty()) {
    // Written as it is made: a map can be far larger than its image.
    OutputFile map;
    // Opening, writing and committing can each fail, and each failure ends in a warning with the
    // exit status left at 0. When write_source_map fails, abort gives the temporary file up
    // instead of putting it in place.
    if (!map.open(o.map, &error)) {
      std::fprintf(stderr, "%s: warning: no map written: %s\n", o.in.c_str(), error.c_str());
    } else if (!emitter.write_source_map(o.in, [&](const void* d, size_t n) { map.write(d, n); })) {
      map.abort();
      std::fprintf(stderr, "%s: warning: no map written: its temporary file failed\n", o.in.c_str());
    } else if (!map.commit(&error)) {
      std::fprintf(stderr, "%s: warning: no map written: %s\n", o.in.c_str(), error.c_str());
    }
  }

  if (!quiet) {
    const EmitStats st = emitter.stats();
    const SvfStats& rs = reader.stats();
    if (slowed) {
      // Takes the position and excerpt of the statement that first slowed the clock. The estimate
      // plays two images for each layout that has a board, work that --quiet avoids.
      SvfMessage w = slow_at;
      w.text = "the clock set here stays slow for the rest of the run (QBX cannot set full speed again, so "
               "the files played after this one get it too); estimated time of this file with this clock and at "
               "full speed: " + frequency_cost(image, emitter.full_speed_image());
      print_message(o.in, "warning", w);
    }
    if (st.checks == 0) {
      std::fprintf(stderr, "%s: warning: checks nothing it reads: it passes on any board, even with no chain\n",
                   o.in.c_str());
    }
    std::string saving;
    // Testing plain_bytes first keeps the division below from dividing by zero.
    if (st.plain_bytes > 0 && st.plain_bytes != st.bytes) {
      char pct[32];
      // 250 bytes against 1000 plain ones give 75.0%. 3 against 10000 give 99.97, which one
      // decimal would round to 100.0%, so it is printed as 99.970%. For an image larger than the
      // plain form the value is negative and its text is not used.
      const double saved = 100.0 * (1.0 - double(st.bytes) / double(st.plain_bytes));
      // Enough digits that a large saving does not read as all of it.
      std::snprintf(pct, sizeof pct, saved > 99.9 ? "%.3f%%" : "%.1f%%", saved);
      saving = st.bytes < st.plain_bytes ? std::string(pct) + " smaller than" : "larger than";
    } else {
      saving = "the same as";
    }
    // qbxplay prints "Compression flag not checked..." at every iteration
    // of every loop.
    std::string loops = "no loops, so no \"Compression flag not checked...\" line from qbxplay";
    if (st.loops > 0) {
      loops = std::to_string(st.loops) + (st.loops == 1 ? " loop" : " loops") +
              ": qbxplay prints \"Compression flag not checked...\" " + std::to_string(st.loop_iterations) +
              (st.loop_iterations == 1 ? " time" : " times") + ", once per iteration";
    }
    std::fprintf(stderr,
                 "%s: %llu statements, %llu scans (%llu checking TDO), %llu bits shifted; %llu bytes written to %s "
                 "(%s the plain form's %llu bytes); %s\n",
                 o.in.c_str(), static_cast<unsigned long long>(rs.statements),
                 static_cast<unsigned long long>(st.scans), static_cast<unsigned long long>(st.checks),
                 static_cast<unsigned long long>(st.bits_shifted), static_cast<unsigned long long>(st.bytes),
                 o.out == "-" ? "standard output" : o.out.c_str(), saving.c_str(),
                 static_cast<unsigned long long>(st.plain_bytes), loops.c_str());
  }
  return EXIT_OK;
}

// The option lines come from SYNTAX at each call, so a changed row shows up here by itself. The
// usage lines and the prose around them are fixed text and have to be kept in step by hand.
std::string help() {
  return
    "usage: qbxtool compile IN.svf [-o OUT.qbx|-] [--map FILE|--no-map]\n"
    "                       [--loops=never|auto|always] [--board-tck-max FREQ]\n"
    "                       [-q|--quiet] [--plain]\n"
    "\n"
    "Reads an SVF file (Serial Vector Format, revision E) and writes a QBX file\n"
    "that qbxplay plays with the same effect on the JTAG chain: the same shifts\n"
    "with the same TDI bits, the same TDO checks under the same masks, at least\n"
    "the clocks and waits asked for, and the same end states.\n"
    "\n" +
    option_help(SYNTAX) +
    "\n"
    "The source map ties each instruction to its SVF line: qbxplay names the line\n"
    "and shows the statement's own TDO and MASK when a check fails, qbxtool dump\n"
    "shows it beside each instruction (format: man qbxtool).\n"
    "\n"
    "What the boards cannot do is refused with the reason: PIO and PIOMAP (no\n"
    "parallel test pins), RUNTEST with SCK counts and no min time (no system\n"
    "clock), frequencies below 1 kHz, headers or trailers that check TDO,\n"
    "programs larger than the 100000 bytes the player loads (the error names\n"
    "the largest statements), SVF files without a statement. TRST ON becomes a\n"
    "reset through TMS (the boards have no TRST line); MAXIMUM times cannot be\n"
    "honoured. A FREQUENCY that slows TCK keeps it slow for the rest of the run;\n"
    "the warning there gives the time on each port layout with it and without.\n"
    "\n"
    "Errors and warnings go to standard error as FILE:LINE:COLUMN: followed by\n"
    "the statement; at the end a summary line gives the statements, scans and\n"
    "checks, bits shifted, bytes written against the plain form and the\n"
    "\"Compression flag\" lines qbxplay will print. A file that checks nothing it\n"
    "reads is warned of.\n"
    "\n"
    "Exit status: 0 written (a map that cannot be written is only a warning),\n"
    "1 failed (nothing written), 2 bad usage.\n"
    "\n"
    "Example:\n"
    "  qbxtool compile erase_prog.svf && qbxplay -board heron erase_prog.qbx\n";
}

}  // namespace

// The extern declaration in commands.h gives this const object external linkage and lets
// read_options name it further up. The lambda captures nothing, so it converts to the plain
// function pointer that Command holds.
const Command compile_command = {
    "compile", "compile an SVF file into a QBX file qbxplay plays",
    help,
    [] { return option_texts(SYNTAX); },
    run_compile};

}  // namespace qbxtool
