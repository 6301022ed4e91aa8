// The writer of qbxtool's whole output files against every kind of target a
// path can name: what ends up where, with which mode, and that nothing is
// replaced that is not a regular file; an output written piece by piece
// and given up or failing; the sweep of temporaries that killed
// writers left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "platform/file_replace.h"
#include "qbxtool/output_file.h"
#include "support/run_tool.h"
#include "support/small_mount.h"

namespace {

namespace fs = std::filesystem;
using qbx::test::slurp;
using qbx::test::TempDir;

const std::string kOutput = "new output\n";

// The stream is a temporary, so it is closed and its text on disk before chmod runs. The order
// matters: a new file gets its mode through the process umask, and a write can clear a set-user-ID
// bit, so only a chmod afterwards gives exactly the mode asked for, such as 04640.
void put(const fs::path& p, const std::string& text, mode_t mode) {
  std::ofstream(p, std::ios::binary) << text;
  chmod(p.c_str(), mode);
}

// Does not follow a link, so a symlink shows up as S_ISLNK rather than as what it points to. If
// the path does not exist, the zeroed struct comes back and its mode matches no file type.
struct stat lstat_of(const fs::path& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st;
}

// Names in dir other than the ones a case made: a temporary left behind.
std::vector<std::string> leftovers(const fs::path& dir, const std::vector<std::string>& known) {
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    // Works one way only: a name not in known is reported, a known name that is gone is not.
    // Subfolders are not entered.
    if (std::find(known.begin(), known.end(), n) == known.end()) left.push_back(n);
  }
  return left;
}

// One row of the table: make prepares the folder, the write runs, then check and names judge the
// result. The name also becomes the test's suffix, so it must be unique and hold only letters,
// digits and underscores.
struct TargetCase {
  const char* name;
  std::function<void(const fs::path& dir)> make;  // sets up "out" (and more) in dir
  bool written;                                  // write_whole_file succeeds
  std::function<void(const fs::path& dir)> check;
  std::vector<std::string> names;                // what dir holds afterwards
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of dumping
// the struct's bytes.
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class OutputTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(OutputTarget, WritesWhereTheNameLeadsAndReplacesOnlyRegularFiles) {
  const TargetCase& c = GetParam();
  TempDir dir;
  // Fixes the mask so that the mode of a newly created file is predictable: 0666 without 022 is
  // 0644. The mask belongs to the whole process, so it is put back straight after the write,
  // before any check.
  const mode_t old_mask = umask(022);
  c.make(dir.path);
  std::string error;
  const bool ok = qbxtool::write_whole_file((dir.path / "out").string(), kOutput.data(), kOutput.size(), &error);
  umask(old_mask);
  EXPECT_EQ(ok, c.written) << error;
  if (!ok) {
    EXPECT_NE(error.find("out"), std::string::npos) << error;
  }
  c.check(dir.path);
  EXPECT_EQ(leftovers(dir.path, c.names), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Targets, OutputTarget,
    ::testing::Values(
        TargetCase{"new_file", [](const fs::path&) {}, true,
                   [](const fs::path& d) {
                     EXPECT_EQ(slurp(d / "out"), kOutput);
                     // Compares the whole st_mode, so the file type and every permission bit must
                     // match at once.
                     EXPECT_EQ(lstat_of(d / "out").st_mode, S_IFREG | 0644);
                   },
                   {"out"}},
        TargetCase{"file_of_mode_640_keeps_it",
                   [](const fs::path& d) { put(d / "out", "old", 04640); }, true,
                   [](const fs::path& d) {
                     EXPECT_EQ(slurp(d / "out"), kOutput);
                     // 0640 differs from the 0644 that the umask would give a new file, so this
                     // shows that the permissions were taken from the old file.
                     EXPECT_EQ(lstat_of(d / "out").st_mode, S_IFREG | 0640);  // no set-id bit
                   },
                   {"out"}},
        TargetCase{"hard_link_keeps_the_old_contents",
                   [](const fs::path& d) {
                     put(d / "other", "old", 0600);
                     // Both names now lead to one inode with a link count of 2.
                     fs::create_hard_link(d / "other", d / "out");
                   },
                   true,
                   [](const fs::path& d) {
                     EXPECT_EQ(slurp(d / "out"), kOutput);
                     // Truncating and rewriting in place would have changed this name too. The old
                     // text here, with the count down from 2 to 1, shows that "out" was pointed at
                     // a new inode.
                     EXPECT_EQ(slurp(d / "other"), "old");
                     EXPECT_EQ(lstat_of(d / "out").st_mode, S_IFREG | 0600);
                     EXPECT_EQ(lstat_of(d / "other").st_nlink, 1u);
                   },
                   {"out", "other"}},
        TargetCase{"symlink_to_a_file_replaces_the_file_keeps_the_link",
                   [](const fs::path& d) {
                     fs::create_directory(d / "sub");
                     put(d / "sub" / "real", "old", 0640);
                     // The link text is relative, so it resolves from the folder holding the link,
                     // not from the working directory of the test.
                     fs::create_symlink("sub/real", d / "out");
                   },
                   true,
                   [](const fs::path& d) {
                     EXPECT_TRUE(S_ISLNK(lstat_of(d / "out").st_mode));
                     EXPECT_EQ(fs::read_symlink(d / "out"), "sub/real");
                     EXPECT_EQ(slurp(d / "sub" / "real"), kOutput);
                     EXPECT_EQ(lstat_of(d / "sub" / "real").st_mode, S_IFREG | 0640);
                     // The outer check does not look inside "sub", so a temporary left beside the
                     // real file would be noticed only here.
                     EXPECT_EQ(leftovers(d / "sub", {"real"}), std::vector<std::string>{});
                   },
                   {"out", "sub"}},
        TargetCase{"symlink_to_nothing_refused",
                   [](const fs::path& d) { fs::create_symlink("missing", d / "out"); }, false,
                   [](const fs::path& d) {
                     EXPECT_TRUE(S_ISLNK(lstat_of(d / "out").st_mode));
                     EXPECT_FALSE(fs::exists(d / "missing"));
                   },
                   {"out"}},
        TargetCase{"folder_refused", [](const fs::path& d) { fs::create_directory(d / "out"); }, false,
                   [](const fs::path& d) { EXPECT_TRUE(fs::is_empty(d / "out")); }, {"out"}},
        TargetCase{"fifo_without_reader_refused_at_once",
                   [](const fs::path& d) { mkfifo((d / "out").c_str(), 0644); }, false,
                   [](const fs::path& d) { EXPECT_TRUE(S_ISFIFO(lstat_of(d / "out").st_mode)); }, {"out"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutputTarget, FifoWithAReaderGetsTheBytesInPlace) {
  TempDir dir;
  const fs::path fifo = dir.path / "out";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // The reader opens first, so the writer finds it there.
  const int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  // With O_NONBLOCK the open returns at once. A blocking open would wait for a writer, and the
  // writer is this same thread further down, so the test would hang.
  ASSERT_GE(rd, 0);
  // Needs a real thread: with a deferred task, wait_for would report deferred instead of ready.
  auto got = std::async(std::launch::async, [rd] {
    std::string s;
    char buf[256];
    for (;;) {
      const ssize_t n = read(rd, buf, sizeof buf);
      // On a non-blocking FIFO, read gives 0 while no writer has it open and -1 while a writer is
      // there but has sent nothing. A 0 therefore means the end only once some bytes have come;
      // before that the loop sleeps and tries again.
      if (n > 0) s.append(buf, static_cast<size_t>(n));
      else if (n == 0 && !s.empty()) break;
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return s;
  });
  std::string error;
  EXPECT_TRUE(qbxtool::write_whole_file(fifo.string(), kOutput.data(), kOutput.size(), &error)) << error;
  ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(got.get(), kOutput);
  // Closed only after get() has returned, because the reader thread uses rd until then.
  close(rd);
  EXPECT_TRUE(S_ISFIFO(lstat_of(fifo).st_mode));
  EXPECT_EQ(leftovers(dir.path, {"out"}), std::vector<std::string>{});
}

// A character device stays one: a null device made here, /dev/null itself
// and /dev/full (which refuses the bytes), named directly and through a
// link, through the real qbxtool.
TEST(OutputTarget, CharacterDevicesAreWrittenInPlaceNeverReplaced) {
  TempDir dir;
  const std::string heron = std::string(QBXPLAY_SOURCE_DIR) + "/examples/heron_pld_b_v2.qbx";
  std::vector<std::pair<std::string, bool>> targets = {{"/dev/null", true}, {"/dev/full", false}};
  // Making a device node needs privilege; where mknod is refused, this target is left out and the
  // others still run.
  if (mknod((dir.path / "mine").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) targets.push_back({"mine", true});
  fs::create_symlink("/dev/null", dir.path / "link");
  targets.push_back({"link", true});
  for (const auto& [target, accepted] : targets) {
    SCOPED_TRACE(target);
    const qbx::test::ToolRun r = qbx::test::run_qbxtool({"decompile", heron, "-o", target}, dir.path);
    EXPECT_EQ(r.status, accepted ? 0 : 1) << r.err;
    if (!accepted) {
      // The path can be spelled out because /dev/full is the one target in the list marked as not
      // accepted.
      EXPECT_NE(r.err.find("cannot write /dev/full"), std::string::npos) << r.err;
    }
    const fs::path p = target[0] == '/' ? fs::path(target) : dir.path / target;
    // stat follows links, so for "link" this looks at the device behind it; the link itself is
    // checked after the loop.
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  EXPECT_TRUE(S_ISLNK(lstat_of(dir.path / "link").st_mode));
}

TEST(OutputTarget, FolderThatCannotBeWrittenLeavesNothing) {
  // A read-only mount refuses root as well, which a folder's permission bits would not.
  qbx::test::SmallTmpfs ro(64 << 10, true);
  if (!ro.mounted()) GTEST_SKIP() << "no permission to mount a read-only folder";
  std::string error;
  EXPECT_FALSE(qbxtool::write_whole_file((ro.path() / "out").string(), kOutput.data(), kOutput.size(), &error));
  EXPECT_NE(error.find("Read-only file system"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_empty(ro.path()));
}

TEST(OutputTarget, FullDiskLeavesTheOldFileAndNoTemporary) {
  qbx::test::SmallTmpfs disk(64 << 10);
  if (!disk.mounted()) GTEST_SKIP() << "no permission to mount a small disk";
  put(disk.path() / "out", "old", 0644);
  // Must come after the old file is written, which needs space of its own.
  disk.fill_leaving(0);
  // 256 KiB is four times the 64 KiB mount, so the data could not fit even if the disk were empty.
  const std::string big(256 << 10, 'y');
  std::string error;
  EXPECT_FALSE(qbxtool::write_whole_file((disk.path() / "out").string(), big.data(), big.size(), &error));
  EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
  EXPECT_EQ(slurp(disk.path() / "out"), "old");
  EXPECT_EQ(leftovers(disk.path(), {"out", "filler"}), std::vector<std::string>{});
}

// An output written a piece at a time is in place only once committed: one
// given up (by abort or by going out of scope) or one whose writes fail
// leaves the path as it was and no temporary, while it is being written
// the old file is still there.
TEST(OutputStream, GivenUpOrFailedLeavesTheTargetAsItWas) {
  TempDir dir;
  put(dir.path / "old", "old", 0640);
  // Four rounds: each way of giving up, once over an existing file and once for a name that does
  // not exist yet.
  for (const bool explicit_abort : {true, false}) {
    SCOPED_TRACE(explicit_abort ? "abort" : "out of scope");
    for (const char* name : {"old", "new"}) {
      SCOPED_TRACE(name);
      const std::string path = (dir.path / name).string();
      {
        // The inner block ends the object's life before the check that follows it, so that check
        // sees the folder after the destructor has run, also when abort was called first.
        qbxtool::OutputFile out;
        std::string error;
        ASSERT_TRUE(out.open(path, &error)) << error;
        out.write(kOutput.data(), kOutput.size());
        out.write(kOutput.data(), kOutput.size());
        EXPECT_EQ(leftovers(dir.path, {"old"}).size(), 1u);  // the temporary
        if (explicit_abort) out.abort();
      }
      EXPECT_EQ(leftovers(dir.path, {"old"}), std::vector<std::string>{});
    }
  }
  EXPECT_EQ(slurp(dir.path / "old"), "old");
  EXPECT_EQ(lstat_of(dir.path / "old").st_mode, S_IFREG | 0640);

  qbx::test::SmallTmpfs disk(64 << 10);
  if (!disk.mounted()) GTEST_SKIP() << "no permission to mount a small disk";
  put(disk.path() / "out", "old", 0644);
  disk.fill_leaving(0);
  qbxtool::OutputFile out;
  std::string error;
  // Opening has to succeed on the full disk, as no data has been written yet; the lack of space
  // must show up later.
  ASSERT_TRUE(out.open((disk.path() / "out").string(), &error)) << error;
  const std::string piece(16 << 10, 'y');
  // 16 pieces of 16 KiB make 256 KiB, four times the mount. The results of the single writes are
  // not looked at, so commit has to report a failure that happened in any of them.
  for (int i = 0; i < 16; ++i) out.write(piece.data(), piece.size());
  EXPECT_FALSE(out.commit(&error));
  EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
  EXPECT_EQ(slurp(disk.path() / "out"), "old");
  EXPECT_EQ(leftovers(disk.path(), {"out", "filler"}), std::vector<std::string>{});
}

// Temporaries of "state": only an old, unlocked regular file of this user
// under the writer's own pattern goes.
TEST(StaleTemporaries, OnlyUnlockedOldOnesOfTheTargetGo) {
  TempDir dir;
  const auto age = [&](const char* name) {
    const fs::path p = dir.path / name;
    const timespec old[2] = {{1, 0}, {1, 0}};
    // Sets access and modification time to one second after the epoch. Without
    // AT_SYMLINK_NOFOLLOW, ageing the link would age "victim" instead. Call it after put, since
    // writing makes the file recent again.
    utimensat(AT_FDCWD, p.c_str(), old, AT_SYMLINK_NOFOLLOW);
  };
  // The one file that must go. Each of the other dot files differs from it in a single respect:
  // fresh, locked, another target's, or a symlink. Their suffixes are all six characters long too,
  // so length is not what spares them.
  put(dir.path / ".state.tmp-aB3dE9", "stale", 0600);
  age(".state.tmp-aB3dE9");
  put(dir.path / ".state.tmp-fresh1", "being written", 0600);
  put(dir.path / ".state.tmp-locked", "held", 0600);
  age(".state.tmp-locked");
  const int held = open((dir.path / ".state.tmp-locked").c_str(), O_RDONLY);
  // A flock lock belongs to the open file description, so it conflicts with another open of the
  // file even within this process. It lasts until the descriptor is closed, which is why that
  // waits until after the sweep.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  put(dir.path / ".other.tmp-aB3dE9", "another target's", 0600);
  age(".other.tmp-aB3dE9");
  put(dir.path / "victim", "keep", 0600);
  fs::create_symlink("victim", dir.path / ".state.tmp-link00");
  age(".state.tmp-link00");

  EXPECT_EQ(qbx::remove_stale_temporaries((dir.path / "state").string()), 1);
  close(held);
  EXPECT_EQ(leftovers(dir.path, {".state.tmp-fresh1", ".state.tmp-locked", ".other.tmp-aB3dE9", "victim",
                                 ".state.tmp-link00"}),
            std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir.path / ".state.tmp-aB3dE9"));
  // Had the sweep followed the link, this file would have been the one to suffer.
  EXPECT_EQ(slurp(dir.path / "victim"), "keep");
}

}  // namespace
