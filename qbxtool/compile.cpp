// qbxtool compile: SVF in, QBX out. The SVF reader streams the input into
// TAP-level operations, the QBX emitter turns them into the image, and the
// image is written whole through a temporary file in the output's folder,
// renamed into place only when everything succeeded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qbxtool/args.h"
#include "qbxtool/commands.h"
#include "qbxtool/output_file.h"
#include "qbxtool/qbx_emitter.h"
#include "qbxtool/svf_reader.h"

namespace qbxtool {
namespace {

// Size of one read from the SVF. The input passes through in pieces of this size, while the
// finished image is held in memory as a whole.
constexpr size_t CHUNK = 64 * 1024;

// An empty in or out means "not given yet": take_in and take_out rely on that to refuse a second
// name, and read_options to fill in the default output.
struct Options {
  std::string in, out;
  bool quiet = false;
  bool plain = false;
};

// Only a dot inside the last path component counts as the start of an extension. "a/b.svf" gives
// "a/b.qbx", but "a.b/c" gives "a.b/c.qbx" because its dot lies before the slash, and "a/.svf"
// gives "a/.svf.qbx" because a dot right after the slash begins a hidden name.
std::string default_output(const std::string& in) {
  const size_t slash = in.find_last_of('/');
  const size_t dot = in.find_last_of('.');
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

// Returns the exit status, so that a caller can report and leave in one statement.
int fail(const std::string& text) {
  std::fprintf(stderr, "qbxtool compile: %s\n", text.c_str());
  return EXIT_FAILED;
}

// The returned text is the error to show; an empty string means the value was accepted.
std::string take_out(Options& o, const std::string& v) {
  if (!o.out.empty()) return "-o given twice";
  o.out = v;
  return {};
}

std::string take_in(Options& o, const std::string& v) {
  if (!o.in.empty()) return "one SVF file at a time ('" + o.in + "' and '" + v + "')";
  o.in = v;
  return {};
}

const Syntax<Options> SYNTAX = {
    {
        {"-o", "OUT.qbx", "a file name", take_out,
         "where to write (default: IN with .qbx in place of its\n"
         "extension). The file is written whole or not at all.",
         true},
        {"-q, --quiet", nullptr, nullptr, set_flag<&Options::quiet>, "no warnings and no closing summary"},
        {"--plain", nullptr, nullptr, set_flag<&Options::plain>, "no compression: every data field in its plain form"},
    },
    take_in,
    "unknown option '%s'",
    /*dash_dash=*/true,
    /*dash_is_word=*/true,
    /*column=*/16,
};

// EXIT_OK means go on; any other value is the exit status run_compile returns at once.
int read_options(const std::vector<std::string>& args, Options* o) {
  if (const std::string error = parse_args(SYNTAX, args, o); !error.empty())
    return usage_error(compile_command, error);
  if (o->in.empty()) return usage_error(compile_command, "no SVF file named");
  if (o->out.empty()) o->out = default_output(o->in);
  return EXIT_OK;
}

int run_compile(const std::vector<std::string>& args) {
  Options o;
  if (const int rc = read_options(args, &o)) return rc;

  // Opened without waiting, so that a pipe with no writer is refused like
  // any other name that is not a file, instead of holding the command.
  const int fd = open(o.in.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return fail("cannot open " + o.in + ": " + std::strerror(errno));
  struct stat in_stat, out_stat;
  if (fstat(fd, &in_stat) != 0 || !S_ISREG(in_stat.st_mode)) {
    close(fd);
    return fail(o.in + " is not a regular file");
  }
  // Non-blocking mode was wanted only for the open; the reads below are ordinary blocking ones.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // From here the stream owns the descriptor: later exits call fclose, and only a failed fdopen
  // still needs close.
  std::FILE* in = fdopen(fd, "rb");
  if (!in) {
    close(fd);
    return fail("cannot read " + o.in + ": " + std::strerror(errno));
  }
  // Device and inode are compared rather than names, so another spelling, a symlink or a hard link
  // to the input is caught too. An output that does not exist yet makes stat fail and passes. An
  // input already named x.qbx ends here when no -o is given, since its default output is itself.
  if (stat(o.out.c_str(), &out_stat) == 0 && out_stat.st_dev == in_stat.st_dev && out_stat.st_ino == in_stat.st_ino) {
    std::fclose(in);
    return fail("the output " + o.out + " is the input file");
  }

  // The emitter's warnings carry no position: they get the one of the
  // statement being compiled.
  SvfMessage current;
  const bool quiet = o.quiet;
  const std::string& name = o.in;
  EmitOptions options;
  options.compact = !o.plain;
  QbxEmitter emitter(
      [&](const std::string& text) {
        if (quiet) return;
        // Position and excerpt come from the statement last handed over; only the text is
        // replaced. A warning raised in emitter.finish would therefore carry the last operation's
        // position.
        SvfMessage w = current;
        w.text = text;
        print_message(name, "warning", w);
      },
      options);
  SvfReader reader(
      [&](const qbxfmt::TapOp& op, const SvfMessage& where, std::string* error) {
        // Must be set before emitter.add, which may call the warning function above while it runs.
        current = where;
        return emitter.add(op, error);
      },
      [&](const SvfMessage& w) {
        if (!quiet) print_message(name, "warning", w);
      });

  std::vector<char> buf(CHUNK);
  bool ok = true;
  for (;;) {
    // A short count means end of file or a read error. A file of exactly 128 KiB takes three
    // reads, the last returning 0, and feed is not called for that one.
    const size_t n = std::fread(buf.data(), 1, buf.size(), in);
    if (n > 0 && !reader.feed(buf.data(), n)) {
      ok = false;
      break;
    }
    if (n < buf.size()) {
      if (std::ferror(in)) {
        // Saved first because fclose may overwrite errno.
        const int e = errno;
        std::fclose(in);
        return fail("cannot read " + o.in + ": " + std::strerror(e));
      }
      break;
    }
  }
  std::fclose(in);
  // Skipped after a failed feed, so the error printed below is the one that stopped the reading.
  if (ok) ok = reader.finish();
  if (!ok) {
    print_message(o.in, "error", reader.error());
    return EXIT_FAILED;
  }

  std::vector<uint8_t> image;
  std::string error;
  // Errors found here concern the whole image and have no line or column, so they are printed
  // without print_message.
  if (!emitter.finish(&image, &error)) {
    std::fprintf(stderr, "%s: error: %s\n", o.in.c_str(), error.c_str());
    return EXIT_FAILED;
  }
  if (!write_whole_file(o.out, image.data(), image.size(), &error)) return fail(error);

  if (!quiet) {
    const EmitStats st = emitter.stats();
    const SvfStats& rs = reader.stats();
    std::string saving;
    // Also keeps the division below from a zero divisor. With 250 bytes against 1000 plain, saved
    // is 75 and the text reads "75.0% smaller than"; with 1 against 4000 it reads "99.975%" where
    // one decimal would show 100.0%. For a larger image the negative percentage is formatted but
    // not used.
    if (st.plain_bytes > 0 && st.plain_bytes != st.bytes) {
      char pct[32];
      const double saved = 100.0 * (1.0 - double(st.bytes) / double(st.plain_bytes));
      // Enough digits that a large saving does not read as all of it.
      std::snprintf(pct, sizeof pct, saved > 99.9 ? "%.3f%%" : "%.1f%%", saved);
      saving = st.bytes < st.plain_bytes ? std::string(pct) + " smaller than" : "larger than";
    } else {
      saving = "the same as";
    }
    std::fprintf(stderr,
                 "%s: %llu statements, %llu scans, %llu bits shifted; %llu bytes written to %s "
                 "(%s the plain form's %llu bytes)\n",
                 o.in.c_str(), static_cast<unsigned long long>(rs.statements),
                 static_cast<unsigned long long>(st.scans), static_cast<unsigned long long>(st.bits_shifted),
                 static_cast<unsigned long long>(st.bytes), o.out.c_str(), saving.c_str(),
                 static_cast<unsigned long long>(st.plain_bytes));
  }
  return EXIT_OK;
}

// The option lines come from the table that parse_args reads, so a new option needs its text only
// there.
std::string help() {
  return
    "usage: qbxtool compile IN.svf [-o OUT.qbx] [-q|--quiet] [--plain]\n"
    "\n"
    "Reads an SVF file (Serial Vector Format, revision E) and writes a QBX file\n"
    "that qbxplay plays with the same effect on the JTAG chain: the same shifts\n"
    "with the same TDI bits, the same TDO checks under the same masks, at least\n"
    "the clocks and waits asked for, and the same end states.\n"
    "\n" +
         option_help(SYNTAX) +
    "\n"
    "What the boards cannot do is refused with the reason: PIO and PIOMAP (no\n"
    "parallel test pins), RUNTEST with SCK counts and no min time (no system\n"
    "clock), frequencies below 1 kHz, headers or trailers that check TDO,\n"
    "programs larger than the player loads. TRST ON becomes a reset through\n"
    "TMS (the boards have no TRST line); MAXIMUM times cannot be honoured.\n"
    "\n"
    "Errors and warnings go to standard error as FILE:LINE:COLUMN: followed by\n"
    "the statement; at the end a summary line gives the statements, scans, bits\n"
    "shifted and bytes written against the plain form.\n"
    "\n"
    "Exit status: 0 written, 1 failed (nothing written), 2 bad usage.\n"
    "\n"
    "Example:\n"
    "  qbxtool compile erase_prog.svf && qbxplay -board heron erase_prog.qbx\n";
}

}  // namespace

// Stands outside the unnamed namespace because main.cpp takes its address for the command table.
const Command compile_command = {
    "compile", "compile an SVF file into a QBX file qbxplay plays",
    help,
    run_compile};

}  // namespace qbxtool
