// The record of unfinished updates. A play of a QBX file that is cut short
// (a signal, a lost chain, kill -9, a power cut) or fails after its USERCODE
// check sent it on to program may leave a device half programmed, with its
// USERCODE already written: played again, the file would take the USERCODE
// for an update in place and stop before programming or verifying. So such
// a play is recorded, keyed by the file's contents, as soon as it goes on to
// program, and the record then says how it ended; while the record stands,
// the file's USERCODE check does not count as a match and the file runs in
// full. A play of it that passes clears the record.
//
// Where the records are kept: QBXPLAY_JOURNAL if set, else /var/lib/qbxplay
// for root (on a board), else $XDG_STATE_HOME/qbxplay, else
// ~/.local/state/qbxplay. One small text file per such file, named by the
// 16 hex digits of its key, saying when it began, or where and when it was cut or failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qbx {

// The journal folder the environment names, or "" when there is none (no
// QBXPLAY_JOURNAL, not root, no XDG_STATE_HOME or HOME).
std::string journal_folder_from_env();

// The key of a file's contents (64-bit FNV-1a, as hex). Two files that
// share a key are taken for one: the cost is a full play where a USERCODE
// match would have ended it early, never the other way round.
std::string journal_key(const uint8_t* bytes, size_t size);

// The record of key in folder: true with its text when there is one.
bool journal_find(const std::string& folder, const std::string& key, std::string* text);
// Records key with text; false with the reason in *error.
bool journal_record(const std::string& folder, const std::string& key, const std::string& text, std::string* error);
// Removes the record of key, if any.
void journal_clear(const std::string& folder, const std::string& key);

}  // namespace qbx
