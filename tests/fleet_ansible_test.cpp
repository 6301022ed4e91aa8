// The Ansible collection end to end: the fleet playbook over twelve
// simulated boards of all ten types (local connection, forks > 1), twice;
// one board reached over a real sshd on 127.0.0.1; the modules' refusals
// and their documentation. Each board has its own folder, simulated board
// and state file; the state files are read back to check that the fetched
// reports and the summary say what really happened to the boards.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/pld_family.h"
#include "support/ansible.h"
#include "support/child_process.h"
#include "support/report_schema.h"
#include "support/run_tool.h"

namespace qbx {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string kPlaybook = std::string(QBXPLAY_SOURCE_DIR) + "/contrib/ansible/playbooks/fleet_update.yml";
const std::string kDatabase = std::string(QBXPLAY_SOURCE_DIR) + "/qbxplay.id";

#ifdef QBXPLAY_STATIC_EXE
// The binary that the ssh test has copied to its board, a static build where there is one. The
// local fleet inventory names QBXPLAY_EXE instead.
const std::string kBoardBinary = QBXPLAY_STATIC_EXE;
#else
const std::string kBoardBinary = QBXPLAY_EXE;
#endif

// The update file comes from the build tree, named after the board: heron gives
// fleet/heron_v3.qbx.
std::string fleet_file(const std::string& board) {
  return std::string(QBXPLAY_BINARY_DIR) + "/fleet/" + board + "_v3.qbx";
}

// The USERCODE the fleet update of a board programs: 0x5D0300nn, nn its
// place in the family table from 1.
uint32_t fleet_usercode(const std::string& board) {
  // Counts table entries up to the match, so the third board gives 0x5D030003. A board that is not
  // in the table gives 0, which no listed board can have.
  uint32_t n = 0;
  for (const pld::BoardChain& c : pld::BOARD_CHAINS) {
    ++n;
    if (board == c.board) return 0x5D030000u | n;
  }
  return 0;
}

// The USERCODE of the device nearest TDO in a simulated board's state file
// (the one the fleet updates program), or nothing for a missing file.
std::optional<uint32_t> state_usercode(const fs::path& state) {
  // The file starts with a text line and a text header that names the board and its device count.
  // Binary records follow, one for each device: 8 bytes, then the row data. The text is parsed
  // first because the record sizes depend on the board.
  const std::string bytes = test::slurp(state);
  if (bytes.empty()) return std::nullopt;
  std::istringstream in(bytes);
  std::string line, board, word;
  std::getline(in, line);
  in >> word >> board >> word;
  int devices = 0;
  in >> devices;
  // Eats the single character after the count, so that tellg below gives the offset of the first
  // binary byte.
  in.get();
  const pld::BoardChain* chain = nullptr;
  for (const pld::BoardChain& c : pld::BOARD_CHAINS)
    if (board == c.board) chain = &c;
  // With an unknown board or a different device count the record offsets would be wrong, so
  // nothing is returned.
  if (!chain || devices != chain->device_count) return std::nullopt;
  size_t at = static_cast<size_t>(in.tellg());
  uint32_t usercode = 0;
  // Each pass starts the value afresh, so the last device in the chain supplies the result.
  for (int d = 0; d < devices; ++d) {
    usercode = 0;
    // The USERCODE is bytes 4 to 7 of the record, low byte first: 03 00 03 5D gives 0x5D030003.
    // The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended into the higher
    // bits.
    for (int i = 0; i < 4; ++i) usercode |= uint32_t{static_cast<uint8_t>(bytes[at + 4 + i])} << (8 * i);
    // Steps over the 8 leading bytes and this device's rows, whose number and width differ by
    // device.
    at += 8 + size_t{chain->devices[d]->rows} * chain->devices[d]->row_bytes;
  }
  return usercode;
}

// An empty text gives a null value instead of a parse exception, so a caller can report the lack
// of a report with is_object(). Malformed text still throws.
json read_json(const fs::path& p) {
  const std::string text = test::slurp(p);
  return text.empty() ? json() : json::parse(text);
}

// "board01 : ok=8 changed=0 unreachable=0 failed=0 ..." of the play recap.
std::map<std::string, std::map<std::string, int>> play_recap(const std::string& out) {
  // Keyed by host, then by counter name: the line above gives recap["board01"]["ok"] = 8. Lines of
  // any other shape are skipped, so the complete playbook output can be passed in.
  std::map<std::string, std::map<std::string, int>> recap;
  std::regex line(R"(^(\S+)\s+:\s+((?:\w+=\d+\s*)+)$)");
  std::regex count(R"((\w+)=(\d+))");
  std::istringstream in(out);
  std::string l;
  while (std::getline(in, l)) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    // A named copy is needed because the regex iterator keeps pointing into the string while the
    // loop runs.
    const std::string counts = m[2];
    for (std::sregex_iterator it(counts.begin(), counts.end(), count), end; it != end; ++it)
      recap[m[1]][(*it)[1]] = std::stoi((*it)[2]);
  }
  return recap;
}

// One inventory entry. The name also names the host's board folder and its report folder, and
// board selects both the option given to qbxplay and the update file.
struct Host {
  std::string name, board, sim_board;  // sim_board "": the board itself
};

// Twelve boards, all ten types, kestrel twice; board12 says osprey but its
// simulated board is a falcon.
std::vector<Host> fleet_hosts() {
  std::vector<Host> hosts;
  int n = 0;
  for (const pld::BoardChain& c : pld::BOARD_CHAINS) {
    // Two digits keep the names in the form board01 to board10, and the fixed names added below
    // continue the numbering.
    char name[16];
    std::snprintf(name, sizeof name, "board%02d", ++n);
    hosts.push_back({name, c.board, ""});
  }
  // A second kestrel uses the same update file as the first but has its own folder and state, so
  // neither can pass on the other's result.
  hosts.push_back({"board11", "kestrel", ""});
  hosts.push_back({"board12", "osprey", "falcon"});
  return hosts;
}

// The inventory and the checks both get the folder from here, so the state file that is read back
// is the one the playbook's qbxplay wrote.
fs::path host_dir(const fs::path& root, const Host& h) { return root / "boards" / h.name; }

// Builds the inventory as JSON. Settings common to the fleet go into the group's vars, where a
// test can replace them before writing the file. What differs by board goes into the host's own
// variables.
json fleet_inventory(const fs::path& root, const std::vector<Host>& hosts) {
  json hv = json::object();
  for (const Host& h : hosts) {
    json env = {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_STATE", (host_dir(root, h) / "board.state").string()}};
    // Set just for a host whose simulated hardware differs from what the inventory claims.
    if (!h.sim_board.empty()) env["QBXPLAY_SIM_BOARD"] = h.sim_board;
    hv[h.name] = {{"qbxplay_board", h.board},
                  {"qbxplay_files", {fleet_file(h.board)}},
                  {"qbxplay_dir", host_dir(root, h).string()},
                  {"qbxplay_environment", env}};
  }
  return {{"all",
           {{"vars",
             {{"ansible_connection", "local"},
              {"qbxplay_binary", QBXPLAY_EXE},
              {"qbxplay_database", kDatabase},
              {"qbxplay_reports", (root / "reports").string()}}},
            {"hosts", hv}}}};
}

// The temporary stream is closed at the end of the statement, so the text is in the file before a
// following command reads it. Existing contents are replaced.
void write_text(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// The summary line of a host: its columns split at runs of blanks.
std::vector<std::string> summary_row(const std::string& summary, const std::string& host) {
  std::istringstream in(summary);
  std::string l;
  while (std::getline(in, l)) {
    // The blank after the name keeps a host from matching a longer name that starts the same way.
    if (l.rfind(host + " ", 0) != 0) continue;
    std::vector<std::string> cols;
    // Two or more blanks separate columns, so a single blank inside a column does not split it.
    // The -1 below asks for the pieces between separators, not the separators.
    std::regex sep(R"(\s{2,})");
    for (std::sregex_token_iterator it(l.begin(), l.end(), sep, -1), end; it != end; ++it) cols.push_back(*it);
    return cols;
  }
  // A host without a line gives an empty row, so callers check the size or use at() before they
  // trust an index.
  return {};
}

// Checks one playbook run from three sides: Ansible's recap, the fetched reports with their
// summary, and the simulated boards' state files. A failed ASSERT leaves just this function, and
// the calling test goes on.
void expect_fleet_run(const test::ToolRun& run, const fs::path& root, const std::vector<Host>& hosts, bool first) {
  ASSERT_FALSE(run.timed_out);
  // ansible-playbook exits with 2 when a host has failed, which board12 does in both runs. The
  // failure message shows at most the last 6000 characters of the output.
  EXPECT_EQ(run.status, 2) << "one host fails\n" << run.out.substr(run.out.size() > 6000 ? run.out.size() - 6000 : 0);
  const auto recap = play_recap(run.out);
  const std::string summary = test::slurp(root / "reports" / "summary.txt");
  for (const Host& h : hosts) {
    SCOPED_TRACE(h.name + " " + h.board);
    const fs::path reports = root / "reports" / h.name;
    const std::optional<uint32_t> usercode = state_usercode(host_dir(root, h) / "board.state");
    const std::vector<std::string> row = summary_row(summary, h.name);
    // The columns are used by index below: 1 board, 2 result, 3 and 4 the fingerprints before and
    // after, 5 the outcome. The size must therefore be right before going on.
    ASSERT_EQ(row.size(), 6u) << summary;
    EXPECT_EQ(row[1], h.board);
    if (!h.sim_board.empty()) {
      // The wrong board: identification fails, nothing is played.
      EXPECT_EQ(recap.at(h.name).at("failed"), 1);
      EXPECT_EQ(row[2], "FAILED");
      // The failed identification still leaves its report, with the failing exit status in it. The
      // two later reports must be absent, because those steps may not run.
      EXPECT_EQ(read_json(reports / "identify-before.json")["exit_status"], 255);
      EXPECT_FALSE(fs::exists(reports / "update.json"));
      EXPECT_FALSE(fs::exists(reports / "identify-after.json"));
      // The state may be missing or may hold another USERCODE. What must not be there is the value
      // the osprey update would have programmed.
      EXPECT_FALSE(usercode && *usercode == fleet_usercode(h.board));
      continue;
    }
    EXPECT_EQ(recap.at(h.name).at("failed"), 0);
    // The board changes on the first run only; nothing else the playbook
    // does on a board counts as a change the second time.
    EXPECT_EQ(recap.at(h.name).at("changed"), first ? 4 : 0);
    const json update = read_json(reports / "update.json");
    ASSERT_TRUE(update.is_object());
    EXPECT_EQ(update["files"][0]["outcome"], first ? "passed" : "usercode-match");
    // A board that is already current makes qbxplay exit with 1, and the playbook has to count
    // that as ok and not as a failure.
    EXPECT_EQ(update["exit_status"], first ? 0 : 1);
    EXPECT_EQ(row[2], first ? "changed" : "ok");
    EXPECT_EQ(row[5], first ? "passed" : "usercode-match");
    // The state file holds what the report says was programmed.
    ASSERT_TRUE(usercode.has_value());
    // Checked after the second run too, where it shows that the skipped update left the programmed
    // value in place.
    EXPECT_EQ(*usercode, fleet_usercode(h.board));
    const json before = read_json(reports / "identify-before.json");
    const json after = read_json(reports / "identify-after.json");
    // Joins the fingerprints with dots, as the summary prints them: two values a and b become a.b.
    auto joined = [](const json& r) {
      std::string s;
      for (const auto& f : r["id"]["fingerprints"]) s += (s.empty() ? "" : ".") + f.get<std::string>();
      return s;
    };
    EXPECT_EQ(row[3], joined(before));
    EXPECT_EQ(row[4], joined(after));
    // The first run must change the identity of the board, and the second must leave it as it was.
    EXPECT_EQ(joined(before) != joined(after), first);
  }
  std::vector<fs::path> fetched;
  for (const auto& e : fs::recursive_directory_iterator(root / "reports"))
    if (e.path().extension() == ".json") fetched.push_back(e.path());
  // Eleven good boards have three reports each and the wrong one has a single report, 34 in all.
  // The second run expects the same number, so its reports must replace the first run's and not
  // pile up beside them.
  EXPECT_EQ(fetched.size(), 3u * 11 + 1);
  EXPECT_EQ(test::schema_errors(fetched), "");
  EXPECT_NE(summary.find(first ? "12 boards: 11 changed, 0 ok, 1 failed" : "12 boards: 0 changed, 11 ok, 1 failed"),
            std::string::npos)
      << summary;
}

// The Ansible tests skip themselves when either program is missing, so a machine without Ansible
// does not report failures.
bool ansible_installed() {
  return test::have_executable("ansible-playbook") && test::have_executable("ansible-galaxy");
}

TEST(FleetPlaybook, TwelveBoardsUpdateOnceThenStayCurrentAndTheWrongBoardFails) {
  if (!ansible_installed()) GTEST_SKIP() << "ansible-core is not installed";
  test::AnsibleHome home;
  ASSERT_EQ(home.setup_error, "");
  const fs::path root = home.dir.path;
  const std::vector<Host> hosts = fleet_hosts();
  write_text(root / "inventory.json", fleet_inventory(root, hosts).dump(1));
  // Both runs use the same folder, and the order matters: the state files left by the first run
  // are what make the second one find the boards current.
  for (bool first : {true, false}) {
    SCOPED_TRACE(first ? "first run" : "second run");
    const auto start = std::chrono::steady_clock::now();
    // Up to six hosts are handled at the same time, which works because no two of them share a
    // board folder or state file.
    test::ToolRun run = home.run({"ansible-playbook", "-i", "inventory.json", "-f", "6", kPlaybook});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The time and the summary are printed for the test log. No limit is set on the time.
    std::printf("fleet playbook, %s: %.1f s\n%s", first ? "first run" : "second run", seconds,
                test::slurp(root / "reports" / "summary.txt").c_str());
    expect_fleet_run(run, root, hosts, first);
    // The wrong board's message holds qbxplay's verification block.
    EXPECT_NE(run.out.find("fatal: [board12]"), std::string::npos);
    EXPECT_NE(run.out.find("Verification failed: the built-in identification image of osprey"), std::string::npos);
  }
}

// A port on 127.0.0.1 that was free a moment ago.
int free_port() {
  // The port is left at 0, so bind lets the kernel choose a free one and getsockname reads it
  // back. Closing the socket gives the port up again, and another process may take it before sshd
  // does, which is why TestSshd tries more than once.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// A successful connect means that something is listening. The connection is closed at once, since
// this is used just to poll for sshd's start.
bool accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// An sshd of its own on 127.0.0.1: throwaway host and client keys in the
// test's folder, only that client key let in, gone with the object (and
// after at most five minutes in any case).
struct TestSshd {
  fs::path dir;
  int port = 0;
  test::Child child;
  // Stays empty when the server is up. The constructor reports key and startup failures here, so a
  // test must check it before using the port.
  std::string error;

  explicit TestSshd(const fs::path& folder) : dir(folder) {
    fs::create_directories(dir);
    for (const char* key : {"host_key", "client_key"}) {
      // Run inside the folder, so the bare key names end up there as files, each with its .pub
      // beside it.
      test::ToolRun k = test::run_executable("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key}, dir);
      if (k.status != 0) error += k.out + k.err;
    }
    // The client's public key is the one entry, so no other key can log in.
    fs::copy_file(dir / "client_key.pub", dir / "authorized_keys");
    // sshd wants its privilege separation folder.
    std::error_code ec;
    // The error code form does not throw when the folder cannot be made. If sshd then refuses to
    // start, its log explains why.
    fs::create_directories("/run/sshd", ec);
    // Each attempt takes a new port and rewrites the configuration, in case the last port was
    // taken in between. A key generation error skips the attempts.
    for (int attempt = 0; attempt < 3 && error.empty(); ++attempt) {
      port = free_port();
      // Root may log in by key but not by password. StrictModes is off because sshd would
      // otherwise check the owner and mode of the key file and its folders, which a temporary
      // folder may not satisfy.
      write_text(dir / "sshd_config",
                 "ListenAddress 127.0.0.1\nPort " + std::to_string(port) + "\nHostKey " +
                     (dir / "host_key").string() + "\nAuthorizedKeysFile " + (dir / "authorized_keys").string() +
                     "\nPidFile " + (dir / "sshd.pid").string() +
                     "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
                     "PermitRootLogin prohibit-password\nUsePAM no\nStrictModes no\nSubsystem sftp internal-sftp\n"
                     "LogLevel ERROR\n");
      test::ChildSetup setup;
      setup.dir = dir;
      setup.err = dir / "sshd.log";
      setup.own_group = true;
      // -D keeps sshd in the foreground, so timeout can end it after 300 seconds even if the test
      // process dies first. -e sends its log to standard error, which setup directs to sshd.log.
      child.start("timeout", {"300", "/usr/sbin/sshd", "-D", "-e", "-f", (dir / "sshd_config").string()}, setup);
      // Returning here leaves error empty, which marks success. A server that does not answer
      // within ten seconds is killed before the next attempt.
      if (child.wait_until([&] { return accepts(port); }, std::chrono::seconds(10))) return;
      child.kill_now();
    }
    error += "sshd did not start: " + test::slurp(dir / "sshd.log");
  }
};

TEST(FleetPlaybook, OneBoardOverRealSsh) {
  if (!ansible_installed()) GTEST_SKIP() << "ansible-core is not installed";
  // The playbook logs in as root, and the server is started from this fixed path.
  if (geteuid() != 0 || !fs::exists("/usr/sbin/sshd")) GTEST_SKIP() << "needs root and the Debian sshd";
  test::AnsibleHome home;
  ASSERT_EQ(home.setup_error, "");
  const fs::path root = home.dir.path;
  // Must outlive the playbook run, because the server goes away with this object.
  TestSshd sshd(root / "ssh");
  ASSERT_EQ(sshd.error, "");
  const Host h{"sshboard", "heron", ""};
  json inventory = fleet_inventory(root, {h});
  // A reference into the inventory, so the assignments below change what is written to the file.
  // They replace the local connection and the binary that fleet_inventory set.
  json& vars = inventory["all"]["vars"];
  vars["ansible_connection"] = "ssh";
  vars["ansible_host"] = "127.0.0.1";
  vars["ansible_port"] = sshd.port;
  vars["ansible_user"] = "root";
  vars["ansible_ssh_private_key_file"] = (sshd.dir / "client_key").string();
  // Keeps Ansible's remote working files inside the test folder instead of root's home.
  vars["ansible_remote_tmp"] = (root / "remote-tmp").string();
  vars["qbxplay_binary"] = kBoardBinary;
  write_text(root / "inventory.json", inventory.dump(1));
  // No control master left behind; the throwaway host key is not remembered.
  const std::map<std::string, std::string> ssh_env{
      {"ANSIBLE_PIPELINING", "1"}, {"ANSIBLE_SSH_ARGS", "-F /dev/null -o ControlMaster=no -o ControlPersist=no -o StrictHostKeyChecking=no "
                           "-o UserKnownHostsFile=/dev/null -o IdentitiesOnly=yes -o ConnectTimeout=10"}};
  test::ToolRun run = home.run({"ansible-playbook", "-i", "inventory.json", kPlaybook}, ssh_env);
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 0) << run.out << run.err << test::slurp(sshd.dir / "sshd.log");
  // The binary on the board is the one copied there, and it updated the board.
  EXPECT_EQ(test::slurp(host_dir(root, h) / "qbxplay"), test::slurp(kBoardBinary));
  const json update = read_json(root / "reports" / h.name / "update.json");
  ASSERT_TRUE(update.is_object());
  EXPECT_EQ(update["files"][0]["outcome"], "passed");
  // The first word of the command line shows that the copy in the board's folder was run, not the
  // build tree's binary in its own place.
  EXPECT_EQ(update["command_line"][0], (host_dir(root, h) / "qbxplay").string());
  // A missing or unreadable state file gives no value, which compares unequal and fails the check.
  EXPECT_EQ(state_usercode(host_dir(root, h) / "board.state"), fleet_usercode("heron"));
  EXPECT_EQ(summary_row(test::slurp(root / "reports" / "summary.txt"), h.name).at(2), "changed");
}

// The modules refuse wrong options before anything is played: no report,
// no port access (the trace stays absent, or empty when qbxplay itself
// refused the board name); check mode is refused, not faked.
TEST(FleetModules, WrongOptionsAndCheckModePlayNothing) {
  if (!ansible_installed()) GTEST_SKIP() << "ansible-core is not installed";
  test::AnsibleHome home;
  ASSERT_EQ(home.setup_error, "");
  const fs::path root = home.dir.path;
  const std::string trace = (root / "trace.txt").string();
  const std::string good = fleet_file("heron");
  // Written as a dictionary without blanks, because Ansible splits module arguments at blanks.
  const std::string env = "environment={'QBXPLAY_PORTS':'sim','QBXPLAY_TRACE':'" + trace + "'}";
  // The flag separates the two kinds of refusal: by the module before qbxplay is started, or by
  // qbxplay itself.
  struct Refusal {
    std::string args, message;
    bool qbxplay_ran;
  };
  // Each case breaks one option and keeps the others good, so the message can be traced to that
  // option. The first lists a good file before the missing one, which must still stop the update.
  const std::vector<Refusal> refusals = {
      {"board=heron files=" + good + "," + (root / "gone.qbx").string(), "gone.qbx is not a file on the board", false},
      {"board=heron delay=70000 files=" + good, "delay must be 1 to 65535", false},
      {"board=heron files=" + (root / "notes.txt").string(), "does not end in .qbx", false},
      {"board=heron qbxplay=" + (root / "none").string() + " files=" + good, "is not an executable", false},
      {"board=pelican files=" + good, "Error: pelican is not a valid board choice.", true},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.args);
    // A trace left by an earlier case would look as if qbxplay had run in this one.
    fs::remove(trace);
    // The case that names its own qbxplay must not get a second value for the same option. The
    // others get the built one.
    std::string qbxplay = r.args.find("qbxplay=") == std::string::npos ? std::string(" qbxplay=") + QBXPLAY_EXE : "";
    test::ToolRun run = home.run({"ansible", "localhost", "-c", "local", "-m", "quorvane.qbxplay.update", "-a",
                                  r.args + qbxplay + " " + env});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.out.find("FAILED!"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(r.message), std::string::npos) << run.out;
    EXPECT_EQ(fs::exists(trace), r.qbxplay_ran);
    if (r.qbxplay_ran) {
      EXPECT_EQ(test::slurp(trace), "");
    }
  }
  fs::remove(trace);
  // These options would be accepted in a normal run, so the refusal can come just from --check.
  test::ToolRun check = home.run({"ansible", "localhost", "-c", "local", "--check", "-m", "quorvane.qbxplay.update",
                                  "-a", "board=heron qbxplay=" + std::string(QBXPLAY_EXE) + " files=" + good + " " + env});
  EXPECT_NE(check.out.find("FAILED!"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("check mode: qbxplay cannot tell"), std::string::npos) << check.out;
  EXPECT_FALSE(fs::exists(trace));
}

TEST(FleetModules, DocumentationAndInventoryExample) {
  if (!ansible_installed()) GTEST_SKIP() << "ansible-core is not installed";
  test::AnsibleHome home;
  ASSERT_EQ(home.setup_error, "");
  for (const char* module : {"quorvane.qbxplay.identify", "quorvane.qbxplay.update"}) {
    test::ToolRun doc = home.run({"ansible-doc", "--json", module});
    // Stops here on failure, since the output would not be the JSON that is parsed next.
    ASSERT_EQ(doc.status, 0) << doc.err;
    const json d = json::parse(doc.out)[module];
    EXPECT_TRUE(d["doc"]["options"].contains("board"));
    EXPECT_TRUE(d["doc"]["options"].contains("environment"));
    EXPECT_FALSE(d["examples"].get<std::string>().empty());
    EXPECT_TRUE(d["return"].contains("report"));
  }
  // Listing an inventory parses it without contacting a host, so the example may name boards that
  // do not exist here.
  test::ToolRun inv = home.run({"ansible-inventory", "-i",
                                std::string(QBXPLAY_SOURCE_DIR) + "/contrib/ansible/inventory.example.yml", "--list"});
  ASSERT_EQ(inv.status, 0) << inv.err;
  const json hv = json::parse(inv.out)["_meta"]["hostvars"];
  EXPECT_EQ(hv["line1-heron-01"]["qbxplay_board"], "heron");
  EXPECT_EQ(hv["spare-01"]["qbxplay_board"], "auto");
  test::ToolRun sim = home.run({"ansible-inventory", "-i",
                                std::string(QBXPLAY_SOURCE_DIR) + "/contrib/ansible/inventory.simulated.yml", "--list"});
  ASSERT_EQ(sim.status, 0) << sim.err;
  // The hostvars table has one entry for each host with variables, so this counts the boards of
  // the simulated inventory.
  EXPECT_EQ(json::parse(sim.out)["_meta"]["hostvars"].size(), 10u);
}

}  // namespace
}  // namespace qbx
