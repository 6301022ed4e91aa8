// The PLD identification report: plays the board's built-in image, prints
// the identifiers it read, looks them up in qbxplay.id and writes id.tmp when
// the board's set is not there. Files are taken from the current directory,
// the database from QBXPLAY_ID_FILE when that is set.
#pragma once

#include "common/context.h"

namespace qbx {

constexpr const char* ID_DATABASE_FILE = "qbxplay.id";
constexpr const char* ID_TEMPLATE_FILE = "id.tmp";

// The database read: QBXPLAY_ID_FILE when set, else qbxplay.id in the
// current directory. id.tmp is always written in the current directory.
const char* id_database_path();

// The whole identification run: returns the result of the built-in image, or
// RC_PASS once the report has been printed.
ResultCode run_identification(Context& ctx);

// The report on the identifiers already in ctx.id (list, database lookup,
// template). Always RC_PASS.
ResultCode report_identification(Context& ctx);

}  // namespace qbx
