// The journal of interrupted updates: where it is kept, whatever the
// environment says, and a record made, found and cleared by its key.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/journal.h"
#include "support/run_tool.h"

namespace qbx {
namespace {

// Sets or unsets a variable for the life of the object.
struct EnvVar {
  std::string name;
  std::optional<std::string> old;
  EnvVar(const char* n, const char* value) : name(n) {
    if (const char* v = std::getenv(n)) old = v;
    if (value) setenv(n, value, 1);
    else unsetenv(n);
  }
  ~EnvVar() {
    if (old) setenv(name.c_str(), old->c_str(), 1);
    else unsetenv(name.c_str());
  }
};

TEST(Journal, FolderFollowsTheEnvironment) {
  struct Case {
    const char *journal, *xdg, *home;
    std::string root, user;  // the folder for root and for anyone else
  };
  const Case cases[] = {
      {"/j", "/x", "/h", "/j", "/j"},
      {"", "/x", "/h", "/var/lib/qbxplay", "/x/qbxplay"},
      {nullptr, nullptr, "/h", "/var/lib/qbxplay", "/h/.local/state/qbxplay"},
      {nullptr, "relative", "/h", "/var/lib/qbxplay", "/h/.local/state/qbxplay"},
      {nullptr, nullptr, nullptr, "/var/lib/qbxplay", ""},
  };
  for (const Case& c : cases) {
    EnvVar j("QBXPLAY_JOURNAL", c.journal), x("XDG_STATE_HOME", c.xdg), h("HOME", c.home);
    EXPECT_EQ(journal_folder_from_env(), geteuid() == 0 ? c.root : c.user)
        << (c.journal ? c.journal : "-") << " " << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
  }
}

TEST(Journal, RecordIsFoundByTheContentsAndCleared) {
  test::TempDir dir;
  const std::string folder = (dir.path / "state" / "qbxplay").string();
  const uint8_t a[] = {1, 2, 3}, b[] = {1, 2, 4};
  const std::string ka = journal_key(a, sizeof a), kb = journal_key(b, sizeof b);
  EXPECT_EQ(ka.size(), 16u);
  EXPECT_NE(ka, kb);
  std::string text, error;
  EXPECT_FALSE(journal_find(folder, ka, &text));
  ASSERT_TRUE(journal_record(folder, ka, "cut at byte 9", &error)) << error;
  EXPECT_TRUE(journal_find(folder, ka, &text));
  EXPECT_EQ(text, "cut at byte 9");
  EXPECT_FALSE(journal_find(folder, kb, &text));
  journal_clear(folder, ka);
  EXPECT_FALSE(journal_find(folder, ka, &text));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  // No folder: nothing found, nothing recorded, and the reason given.
  EXPECT_FALSE(journal_find("", ka, &text));
  EXPECT_FALSE(journal_record("", ka, "x", &error));
  EXPECT_NE(error.find("no journal folder"), std::string::npos);
}

}  // namespace
}  // namespace qbx
