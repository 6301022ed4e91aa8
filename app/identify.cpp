#include "app/identify.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/id_database.h"
#include "app/installed_data.h"
#include "image/loader.h"
#include "platform/file_replace.h"

namespace qbx {
namespace {

unsigned long id_value(const Context& ctx, int i) { return ctx.id.id_results[i]; }

void print_id_list(Context& ctx) {
  std::fputs("   PLD ID results: ", ctx.out);
  // id_results has room for two; a count beyond that has nothing more to show.
  int shown = ctx.id.id_count < 2 ? ctx.id.id_count : 2;
  for (int i = 0; i < shown; ++i) {
    std::fprintf(ctx.out, i + 1 < shown ? "%08lX." : "%08lX", id_value(ctx, i));
  }
}

// The template entry for the board's set.
std::string template_text(const Context& ctx) {
  char text[160];
  if (ctx.id.id_count == 2 && id_value(ctx, 0) != 0) {
    std::snprintf(text, sizeof text,
                  "%08lX.%08lX: PLD Set version x.xx\n%08lX: PLD_A version x.xx\n"
                  "%08lX: PLD_B version x.xx\n",
                  id_value(ctx, 0), id_value(ctx, 1), id_value(ctx, 0), id_value(ctx, 1));
  } else {
    std::snprintf(text, sizeof text, "%08lX: PLD version x.xx\n", id_value(ctx, ctx.id.id_count == 2 ? 1 : 0));
  }
  return text;
}

void report_not_found(Context& ctx) {
  std::fputs("\nPLD Set version detail not found in qbxplay.id file.\n", ctx.out);
  // Replaced through a fresh temporary: an id.tmp that is a link leads
  // nowhere but to itself being replaced, whoever may write the folder.
  const std::string text = template_text(ctx);
  // A run killed while writing it leaves its temporary; this one clears it.
  remove_stale_temporaries(ID_TEMPLATE_FILE);
  int error = 0;
  if (!replace_file(ID_TEMPLATE_FILE, text.data(), text.size(), &error)) {
    // A template that did not reach the disk is not announced as created.
    if (ctx.diag) std::fprintf(ctx.diag, "id.tmp could not be written: %s\n", std::strerror(error));
    return;
  }
  if (ctx.record) ctx.record->id.template_written = true;
  std::fputs("Created id.tmp file to assist qbxplay.id entry addition.\n", ctx.out);
}

// qbxplay looks for the database only in the current directory: when it is
// not there, and no other is named, says where the installed one is.
void note_no_database(const Context& ctx, const char* path) {
  std::error_code ec;
  if (!ctx.diag || path != ID_DATABASE_FILE || std::filesystem::exists(path, ec) || ec) return;
  const std::string installed = installed_data_file(ID_DATABASE_FILE).string();
  if (installed.empty()) {
    std::fprintf(ctx.diag, "%s is read from the current directory only: copy the database installed with "
                           "qbxplay (share/qbxplay/%s under its prefix) here, or name it in QBXPLAY_ID_FILE\n",
                 ID_DATABASE_FILE, ID_DATABASE_FILE);
  } else {
    std::fprintf(ctx.diag, "%s is read from the current directory only: copy the installed database %s "
                           "here, or run with QBXPLAY_ID_FILE=%s\n",
                 ID_DATABASE_FILE, installed.c_str(), installed.c_str());
  }
}

}  // namespace

const char* id_database_path() {
  const char* p = std::getenv("QBXPLAY_ID_FILE");
  return p && *p ? p : ID_DATABASE_FILE;
}

ResultCode report_identification(Context& ctx) {
  print_id_list(ctx);
  std::fputs("\n\nQuorvane PLD version details", ctx.out);
  std::fputs("\n------------------------------", ctx.out);
  int set_state = ID_SET_SEARCHING;
  const char* path = id_database_path();
  if (ctx.record) {
    ctx.record->id.played = true;
    ctx.record->id.database = path;
  }
  if (std::FILE* db = std::fopen(path, "r")) {
    set_state = lookup_id_database(ctx, db);
    if (ctx.record) ctx.record->id.database_read = !std::ferror(db);
    std::fclose(db);
  } else {
    const int error = errno;
    if (ctx.record) ctx.record->id.database_error = std::strerror(error);
    if (ctx.diag) {
      std::fprintf(ctx.diag, "The identification database %s cannot be read: %s\n", path, std::strerror(error));
    }
  }
  note_no_database(ctx, path);
  if (set_state == ID_SET_SEARCHING) report_not_found(ctx);
  return RC_PASS;
}

ResultCode run_identification(Context& ctx) {
  std::fputs("\nReading PLD contents... \n", ctx.out);
  ResultCode rc = load_and_play(ctx, "id");
  if (rc != RC_PASS) return rc;
  return report_identification(ctx);
}

}  // namespace qbx
