/*
 * Gathers the facts of a run while it happens and turns them into one JSON document at its end.
 * open_report_from_env comes first and settles the path, command line and start time. The record_
 * hooks then fill ctx.record; record_file_given makes the file entries that later hooks reach by
 * index, so files must be given before they are started. finish_report has report_json build the
 * document with one helper per section, then replaces the report file. The hooks go by a null
 * ctx.record, finish_report by report.active.
 */
#include "app/run_report.h"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "app/diagnostics.h"
#include "app/identify.h"
#include "app/run.h"
#include "app/sha256.h"
#include "board/catalogue.h"
#include "format/crc.h"
#include "format/image_frame.h"
#include "interp/program.h"
#include "platform/file_replace.h"
#include "platform/interrupt.h"

namespace qbx {
namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

void report_error(const char* what, const std::string& path, int error) {
  std::fprintf(stderr, "Error: cannot %s the report file %s: %s\n", what, path.c_str(), std::strerror(error));
}

// Works in whole milliseconds: 1500 ms after the epoch splits into second 1 and remainder 500,
// giving 1970-01-01T00:00:01.500Z.
std::string utc_text(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  // strftime returns the length without the terminating null, so this write starts on that null
  // and joins the two parts.
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
  return text;
}

// A code without a nickname becomes JSON null; a null char pointer must not reach the json string
// constructor.
json board_json(uint16_t code) {
  const char* n = board_nickname(static_cast<BoardCode>(code));
  if (!n) return nullptr;
  return n;
}

std::string hex32(uint32_t v) {
  char t[9];
  // The cast matches %lX whatever type uint32_t is on the platform; 0x1A2B gives 00001A2B.
  std::snprintf(t, sizeof t, "%08lX", static_cast<unsigned long>(v));
  return t;
}

std::string hex16(uint16_t v) {
  char t[5];
  std::snprintf(t, sizeof t, "%04X", static_cast<unsigned>(v));
  return t;
}

// What the bytes of a QBX file say about it: size, digest, signature, CRC.
void describe_bytes(FileRun& f, const uint8_t* bytes, size_t n) {
  f.loaded = true;
  f.size = static_cast<uint32_t>(n);
  f.sha256 = sha256_hex(bytes, n);
  size_t sig = 0;
  // The length test comes first so that an empty file is not indexed.
  f.has_crc = n > 0 && bytes[0] == qbxfmt::CRC_PREFIX_MARKER;
  if (f.has_crc) {
    sig = qbxfmt::CRC_PREFIX_BYTES;
    // The stored CRC follows the marker high byte first: 0x12 0x34 reads as 0x1234. A file too
    // short to hold both bytes reports 0.
    f.stored_crc = n >= 3 ? static_cast<uint16_t>(bytes[1] << 8 | bytes[2]) : 0;
    // The sum covers only what follows the prefix, since the prefix holds the stored value itself.
    f.computed_crc = n > sig ? qbxfmt::crc16(bytes + sig, n - sig) : 0;
  }
  f.signature.clear();
  for (size_t i = sig; i < sig + qbxfmt::SIGNATURE_BYTES && i < n; ++i) {
    // Bytes outside printable ASCII become dots, which keeps the signature valid text for a JSON
    // string whatever the file holds.
    f.signature += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
  }
}

// A file the run did not load (not reached, or refused): its facts from
// the disk when it is a regular file of loadable size.
void describe_from_disk(FileRun& f) {
  struct stat st {};
  // Leaving here keeps loaded false and size 0, which file_json prints as nulls. The regular file
  // test also avoids opening a pipe, which could block.
  if (stat(f.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > qbxfmt::MAX_IMAGE_BYTES) {
    // Only the size is reported for an oversized file, without reading it. It is capped to fit 32
    // bits, so 5 GiB shows as 4294967295.
    f.size = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    return;
  }
  std::ifstream in(f.path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return;
  // This sets loaded as well, so from here on the flag means that the bytes are known, not that
  // the run played them.
  describe_bytes(f, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The order of the tests matters: an unstarted file has no meaningful result, and an interruption
// outranks whatever code the play returned.
const char* outcome_of(const FileRun& f) {
  if (!f.started) return "not-played";
  if (f.interrupted) return "interrupted";
  switch (f.result) {
    case RC_PASS: return "passed";
    case RC_USERCODE_MATCH: return "usercode-match";
    case RC_VERIFY_FAIL: return "verify-failed";
    case RC_FILE_NOT_FOUND: return "not-found";
    case RC_WRONG_FILE_TYPE: return "wrong-type";
    case RC_CRC_ERROR: return "crc-error";
    default: return "file-error";
  }
}

json failure_json(const FileRun& f) {
  FailureFacts v;
  // v may be used only after failure_facts returns true. An interrupted play has no failure to
  // explain, even with a negative result.
  if (f.interrupted || !failure_facts(f.failure, f.result, f.path.c_str(), f.failure_board, &v)) return nullptr;
  const FailureRecord& r = f.failure;
  json j;
  j["kind"] = v.kind == FailureFacts::Kind::VERIFY ? "verification"
              : v.kind == FailureFacts::Kind::FILE_ERROR ? "file-error"
                                                         : "not-loaded";
  j["text"] = v.place == "an unknown place" ? v.image : v.image + ", " + v.place;
  j["reason"] = r.reason.empty() ? json(nullptr) : json(r.reason);
  if (r.placed) {
    const OpEntry* op = find_op(r.opcode);
    j["offset"] = r.offset;
    j["instruction"] = op ? json(op->name) : json(nullptr);
    // Iterations and attempts are kept from 0 and reported from 1, so a stored 0 prints as 1.
    // Outside a loop or repeat the value is null.
    j["loop_iteration"] = r.in_loop ? json(r.loop_iteration + 1u) : json(nullptr);
    j["repeat_attempt"] = r.in_repeat ? json(r.repeat_attempt + 1u) : json(nullptr);
  } else {
    j["offset"] = j["instruction"] = j["loop_iteration"] = j["repeat_attempt"] = nullptr;
  }
  // The keys of this block are left out for other kinds of failure, unlike svf below, which is
  // always present and may be null.
  if (v.kind == FailureFacts::Kind::VERIFY) {
    j["register"] = v.register_kind;
    j["length"] = r.length;
    j["compared_bits"] = v.compared;
    j["differing_bits"] = r.differing;
    j["first_differing"] = v.positions;
    j["expected"] = qbxfmt::bits_to_svf_hex(v.expected);
    j["read"] = qbxfmt::bits_to_svf_hex(v.read);
    j["mask"] = qbxfmt::bits_to_svf_hex(v.mask);
    j["compare_attempts"] = r.attempts;
    j["hint"] = v.hint.empty() ? json(nullptr) : json(v.hint);
  }
  // The SVF statement of the failing scan, when the file's source map lies beside it.
  if (v.svf_line != 0) {
    j["svf"] = {{"file", v.svf_file},
                {"line", v.svf_line},
                {"statement", v.svf_what},
                {"first_bit", v.svf_from},
                {"expected_as_written", v.unmasked}};
  } else {
    j["svf"] = nullptr;
  }
  return j;
}

// Takes a copy because describe_from_disk fills in fields, while the caller's record is const.
json file_json(FileRun f) {
  if (!f.loaded) describe_from_disk(f);
  json j;
  j["path"] = f.path;
  // A size without loaded comes from a file too large to read. An empty file that was loaded still
  // reports 0, not null.
  j["size"] = f.loaded || f.size ? json(f.size) : json(nullptr);
  j["sha256"] = f.loaded ? json(f.sha256) : json(nullptr);
  j["signature"] = f.loaded ? json(f.signature) : json(nullptr);
  if (f.loaded && f.has_crc) {
    j["crc"] = {{"stored", hex16(f.stored_crc)}, {"computed", hex16(f.computed_crc)}};
  } else {
    j["crc"] = nullptr;
  }
  j["outcome"] = outcome_of(f);
  // The cast gives the code as an exit status byte: -1 becomes 255 and -7 becomes 249.
  j["status"] = f.started ? json(static_cast<uint8_t>(f.result)) : json(nullptr);
  j["message"] = f.started && !f.interrupted ? json(result_message(f.result)) : json(nullptr);
  j["seconds"] = f.seconds;
  j["failure"] = f.started && f.result < 0 ? failure_json(f) : json(nullptr);
  j["journal"] = {{"found", f.journal_found.empty() ? json(nullptr) : json(f.journal_found)},
                  {"left", f.journal_left.empty() ? json(nullptr) : json(f.journal_left)}};
  return j;
}

// Reads ctx.record without a null test, so an active report needs a context whose record is set.
json id_json(const Context& ctx) {
  const IdRun& id = ctx.record->id;
  if (!id.played) return nullptr;
  json j;
  json prints = json::array();
  for (int i = 0; i < ctx.id.id_count && i < 2; ++i) prints.push_back(hex32(ctx.id.id_results[i]));
  j["fingerprints"] = prints;
  j["database"] = {{"path", id.database},
                   {"read", id.database_read},
                   {"error", id.database_error.empty() ? json(nullptr) : json(id.database_error)}};
  // Starting from an explicit array makes an empty list print as [] instead of null.
  json entries = json::array();
  for (const IdEntry& e : id.entries) entries.push_back({{"id", e.key}, {"text", e.text}});
  j["entries"] = entries;
  j["found"] = !id.entries.empty();
  j["template_written"] = id.template_written;
  return j;
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return nullptr;
  }
}

// The json type keeps insertion order, so the order of these assignments is the order of keys in
// the document.
json report_json(const RunReport& report, const Context& ctx, int status, const ReportPorts& ports) {
  const RunRecord& rec = report.record;
  json j;
  j["format"] = REPORT_FORMAT;
  j["tool"] = {{"name", "qbxplay"}, {"version", PLAYER_VERSION}, {"build", ports.hardware_build ? "hardware" : "standard"}};
  j["ports"] = {{"backend", ports.backend},
                {"simulated", ports.simulated.empty() ? json(nullptr) : json(ports.simulated)}};
  j["command_line"] = report.command_line;
  const unsigned scale = ctx.run.delay_scale;
  // The division is between integers: scale 250 gives factor 3, while 50 gives 1, the same as 0.
  j["delay"] = {{"scale", scale}, {"factor", scale ? 1 + scale / 100 : 1}};
  j["arguments_accepted"] = rec.arguments_accepted;
  // When the arguments were refused, the mode in ctx is not reported as if it had been chosen.
  j["mode"] = !rec.arguments_accepted ? json(nullptr) : json(ctx.run.builtin_mode ? "id" : "files");
  const json asked = rec.auto_mode ? json("auto") : board_json(rec.board_asked);
  j["board"] = {{"auto", rec.auto_mode}, {"asked", asked}, {"used", board_json(rec.board_used)}};
  json attempts = json::array();
  for (const BoardAttempt& a : rec.attempts) {
    attempts.push_back({{"board", board_json(a.board_code)},
                        {"status", static_cast<uint8_t>(a.result)},
                        {"image_bytes_read", a.image_bytes_read},
                        {"left", a.left},
                        {"reason", a.reason}});
  }
  j["auto_attempts"] = attempts;
  json files = json::array();
  for (const FileRun& f : rec.files) files.push_back(file_json(f));
  j["files"] = files;
  j["id"] = id_json(ctx);
  j["exit_status"] = status;
  const char* sig = signal_name(interrupt_signal());
  j["signal"] = sig ? json(sig) : json(nullptr);
  j["started"] = utc_text(report.started);
  // Taken after the file entries are built, so the time spent reading and hashing unloaded files
  // counts as part of the run.
  j["ended"] = utc_text(std::chrono::system_clock::now());
  return j;
}

}  // namespace

bool open_report_from_env(RunReport* report, int argc, const char* const* argv) {
  const char* path = std::getenv("QBXPLAY_REPORT");
  if (!path || !*path) return true;
  report->path = path;
  report->started = std::chrono::system_clock::now();
  for (int i = 0; i < argc; ++i) report->command_line.push_back(argv[i]);
  struct stat st {};
  int error = EISDIR;
  // A directory is caught here because a temporary beside it could be made without trouble, and
  // only the final rename would fail. No call sets an error for this case, hence the preset
  // EISDIR.
  if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
    report_error("create", report->path, error);
    return false;
  }
  remove_stale_temporaries(report->path);
  // The report's temporary is made (and dropped) now, so a folder that
  // cannot take it ends the run before any port is touched.
  if (!try_replace_file(report->path, "", 0, &error)) {
    report_error("create", report->path, error);
    return false;
  }
  // Set only once the checks have passed; after a failed open, finish_report writes nothing.
  report->active = true;
  return true;
}

bool finish_report(RunReport& report, const Context& ctx, int status, const ReportPorts& ports) {
  if (!report.active) return true;
  // The whole text exists before the file is touched, so a failure while building it leaves an
  // earlier report in place.
  const std::string text = report_json(report, ctx, status, ports).dump(2) + "\n";
  int error = 0;
  if (!replace_file(report.path, text.data(), text.size(), &error)) {
    report_error("write", report.path, error);
    return false;
  }
  return true;
}

void record_file_given(Context& ctx, const char* path) {
  if (!ctx.record) return;
  // A path given twice gets two entries, which keeps indexes in step with the command line.
  ctx.record->files.emplace_back();
  ctx.record->files.back().path = path;
}

void record_arguments_accepted(Context& ctx) {
  if (!ctx.record) return;
  ctx.record->arguments_accepted = true;
  ctx.record->auto_mode = ctx.run.auto_mode;
  // Copied at acceptance, so the request stays apart from board_used, which each later try
  // overwrites.
  ctx.record->board_asked = ctx.board.board_code;
}

void record_board_tried(Context& ctx, uint16_t board_code) {
  if (ctx.record) ctx.record->board_used = board_code;
}

// An auto retry plays every file again: what the last attempt did counts.
void record_attempt_start(Context& ctx) {
  if (!ctx.record) return;
  for (FileRun& f : ctx.record->files) {
    // Only the path survives. A file the retry never reaches is then reported as not played,
    // whatever the previous attempt did with it.
    FileRun fresh;
    fresh.path = f.path;
    f = fresh;
  }
}

void record_auto_attempt(Context& ctx, uint16_t board_code, ResultCode rc, bool retry, bool late) {
  if (!ctx.record) return;
  // Read from the interpreter as it stands, so the call belongs after the attempt's play and
  // before the next one. Unlike the file entries, attempts accumulate over retries.
  const uint32_t read = ctx.interp.image_pos;
  ctx.record->attempts.push_back(
      BoardAttempt{board_code, rc, read, retry, auto_attempt_reason(board_code, rc, read, retry, late)});
}

void record_file_start(Context& ctx, size_t index) {
  if (!ctx.record || index >= ctx.record->files.size()) return;
  FileRun& f = ctx.record->files[index];
  // A copy is needed because f refers to the entry that the next line resets.
  const std::string path = f.path;
  f = FileRun{};
  f.path = path;
  f.started = true;
  f.journal_found.clear();
  f.journal_left.clear();
  // Holds the start reading until record_file_end turns it into a duration: start 100.0 and end
  // 102.5 leave 2.5. Each start therefore needs its end before the report is built.
  f.seconds = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void record_file_end(Context& ctx, size_t index, ResultCode rc, bool interrupted) {
  if (!ctx.record || index >= ctx.record->files.size()) return;
  FileRun& f = ctx.record->files[index];
  f.seconds = std::chrono::duration<double>(Clock::now().time_since_epoch()).count() - f.seconds;
  f.result = rc;
  f.interrupted = interrupted;
  // Must run while the interpreter still holds this file's bytes. Otherwise the entry stays
  // unloaded and file_json takes the facts from the disk.
  if (ctx.interp.program_bytes_owned == 1) describe_bytes(f, ctx.interp.program_bytes.data(), ctx.interp.image_size);
  if (rc < 0) {
    // Copied now, because ctx.failure is shared by all files and a later play may change it.
    f.failure = ctx.failure;
    f.failure_board = ctx.board.chosen_code;
  }
}

// Must follow record_file_start for the same index, which would clear both texts.
void record_file_journal(Context& ctx, size_t index, const std::string& found, const std::string& left) {
  if (!ctx.record || index >= ctx.record->files.size()) return;
  ctx.record->files[index].journal_found = found;
  ctx.record->files[index].journal_left = left;
}

}  // namespace qbx
