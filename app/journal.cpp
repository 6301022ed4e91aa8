/*
 * Keeps one small text file per key in a folder chosen from the environment. The caller gets the
 * folder and the key once and passes both to find, record and clear, so nothing is held here
 * between calls. An empty folder means there is no journal: find returns false, record fails with
 * a reason and clear does nothing.
 */
#include "app/journal.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/file_replace.h"

namespace qbx {
namespace {

constexpr size_t MAX_RECORD_BYTES = 4096;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string record_path(const std::string& folder, const std::string& key) { return folder + "/" + key; }

}  // namespace

std::string journal_folder_from_env() {
  // A variable set to an empty string counts as unset, here and below.
  if (std::string j = env("QBXPLAY_JOURNAL"); !j.empty()) return j;
  if (geteuid() == 0) return "/var/lib/qbxplay";
  // XDG says a relative value is to be ignored.
  if (std::string x = env("XDG_STATE_HOME"); !x.empty() && x[0] == '/') return x + "/qbxplay";
  if (std::string h = env("HOME"); !h.empty()) return h + "/.local/state/qbxplay";
  return "";
}

std::string journal_key(const uint8_t* bytes, size_t size) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) {
    h ^= bytes[i];
    h *= 1099511628211ull;
  }
  // Sixteen hex digits, zero-padded, and the terminator.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

bool journal_find(const std::string& folder, const std::string& key, std::string* text) {
  if (folder.empty()) return false;
  std::ifstream f(record_path(folder, key), std::ios::binary);
  if (!f) return false;
  char buf[MAX_RECORD_BYTES];
  f.read(buf, sizeof buf);
  // A record shorter than the buffer puts the stream in a failed state, so gcount gives the
  // length; a longer one is cut at MAX_RECORD_BYTES.
  std::string s(buf, static_cast<size_t>(f.gcount()));
  while (!s.empty() && s.back() == '\n') s.pop_back();
  *text = s;
  return true;
}

bool journal_record(const std::string& folder, const std::string& key, const std::string& text, std::string* error) {
  if (folder.empty()) {
    *error = "no journal folder (QBXPLAY_JOURNAL, XDG_STATE_HOME and HOME are unset)";
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string line = text + "\n";
  if (!ec) remove_stale_temporaries(record_path(folder, key));
  int e = 0;
  // If the folder could not be made, nothing is written and e stays 0, so the message comes from
  // ec.
  if (!ec && replace_file(record_path(folder, key), line.data(), line.size(), &e)) return true;
  *error = "cannot write " + record_path(folder, key) + ": " + (ec ? ec.message() : std::strerror(e));
  return false;
}

void journal_clear(const std::string& folder, const std::string& key) {
  if (!folder.empty()) unlink(record_path(folder, key).c_str());
}

}  // namespace qbx
