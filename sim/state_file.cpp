/*
 * Turns the contents of a board's devices into one byte image and back. Saving and the writability
 * check build the same image with encode and differ in the helper they hand it to. Loading reads
 * the whole file into memory and then narrows down: header lines, checksum, owner, device count,
 * exact length, device types. The devices are changed after the last of these checks has passed,
 * so a refused file leaves the board as it was.
 */
#include "sim/state_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/file_replace.h"

namespace qbx::sim {

namespace {

constexpr const char* MAGIC = "QBXSIM-STATE 1\n";
// Bounds the memory load_state uses: reading stops after the 4096-byte piece that takes the total
// past 1 MiB, and what was read still has to pass the checks.
constexpr size_t MAX_STATE_BYTES = 1u << 20;

// The XOR comes before the multiplication, which is what makes it FNV-1a. The product wraps modulo
// 2^32 by design, and for n = 0 the starting value comes back unchanged.
uint32_t fnv1a(const uint8_t* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 16777619u;
  }
  return h;
}

// Shifting makes the file independent of the host's byte order: 0x12345678 is stored as 78 56 34
// 12.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The caller must make sure four bytes are there. Each byte is widened before its shift, so a top
// byte of 0x80 or more does not land in the sign bit of an int.
uint32_t get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::vector<uint8_t> encode(const BoardModel& board) {
  std::string head = std::string(MAGIC) + "board " + board.name() + "\ndevices " +
                     std::to_string(board.chain().size()) + "\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  for (const Pld& d : board.chain()) {
    put32(out, d.type().idcode);
    put32(out, d.usercode);
    out.insert(out.end(), d.array.begin(), d.array.end());
  }
  // The checksum is computed before put32 appends it, so it covers every earlier byte but not
  // itself.
  put32(out, fnv1a(out.data(), out.size()));
  return out;
}

// Reads one "\n"-ended line starting at *pos, bounded by the data's end.
bool read_line(const std::vector<uint8_t>& data, size_t* pos, std::string* line) {
  size_t end = *pos;
  while (end < data.size() && end - *pos < 64 && data[end] != '\n') ++end;
  // A line may hold up to 64 characters before its newline. On failure neither *pos nor *line has
  // changed.
  if (end >= data.size() || data[end] != '\n') return false;
  line->assign(data.begin() + static_cast<long>(*pos), data.begin() + static_cast<long>(end));
  *pos = end + 1;
  return true;
}

}  // namespace

StateLoad load_state(BoardModel& board, const std::string& path, std::string* reason) {
  std::error_code ec;
  // An error from exists is not taken as absence: the path goes on to the open below, so a file
  // that cannot be examined is not mistaken for a first run.
  if (!std::filesystem::exists(path, ec) && !ec) return StateLoad::ABSENT;
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    // There is something, but we cannot read it: never write over it.
    *reason = "the simulator state file " + path + " cannot be read";
    return StateLoad::DAMAGED;
  }
  std::vector<uint8_t> data;
  char buf[4096];
  // The last, short read sets the stream's fail state but still delivers bytes, and gcount keeps
  // that tail.
  while (f.read(buf, sizeof buf) || f.gcount() > 0) {
    data.insert(data.end(), buf, buf + f.gcount());
    if (data.size() > MAX_STATE_BYTES) break;
  }
  auto damaged = [&](const char* what) {
    *reason = "the simulator state file " + path + " is damaged (" + what + ")";
    return StateLoad::DAMAGED;
  };
  size_t pos = 0;
  std::string magic, board_line, count_line;
  if (!read_line(data, &pos, &magic) || magic + "\n" != MAGIC) return damaged("not a state file");
  if (!read_line(data, &pos, &board_line) || board_line.rfind("board ", 0) != 0)
    return damaged("no board line");
  if (!read_line(data, &pos, &count_line)) return damaged("no device count");
  // The size test comes first, so that the subtraction cannot wrap and the four checksum bytes lie
  // after the header.
  if (data.size() < pos + 4 || fnv1a(data.data(), data.size() - 4) != get32(&data[data.size() - 4]))
    return damaged("checksum mismatch");
  std::string owner = board_line.substr(6);
  if (owner != board.name()) {
    *reason = "the simulator state file " + path + " belongs to board " + owner +
              ", not to the simulated board " + board.name();
    return StateLoad::OTHER_BOARD;
  }
  if (count_line != "devices " + std::to_string(board.chain().size()))
    return damaged("wrong device count");
  // The length is worked out from the board's own arrays, so the two loops below need no bounds
  // checks. Two devices of 100 array bytes each need pos + 4 + 2 * 108 = pos + 220 bytes.
  size_t need = pos + 4;
  for (const Pld& d : board.chain()) need += 8 + d.array.size();
  if (data.size() != need) return damaged("wrong length");
  const size_t body = pos;
  // This pass compares IDCODEs and stores nothing. With a single pass, a mismatch in the second
  // device would be found after the first had been overwritten.
  for (const Pld& d : board.chain()) {
    if (get32(&data[pos]) != d.type().idcode) return damaged("wrong device type");
    pos += 8 + d.array.size();
  }
  pos = body;
  for (Pld& d : board.chain()) {
    d.usercode = get32(&data[pos + 4]);
    std::memcpy(d.array.data(), &data[pos + 8], d.array.size());
    pos += 8 + d.array.size();
  }
  return StateLoad::LOADED;
}

namespace {

std::string cannot_write(const std::string& path, int error) {
  return "cannot write the simulator state file " + path + ": " + std::strerror(error);
}

}  // namespace

bool save_state(const BoardModel& board, const std::string& path, std::string* reason) {
  // A run killed while saving leaves its temporary; the next save clears it.
  remove_stale_temporaries(path);
  const std::vector<uint8_t> bytes = encode(board);
  int error = 0;
  if (replace_file(path, bytes.data(), bytes.size(), &error)) return true;
  *reason = cannot_write(path, error);
  return false;
}

bool check_state_writable(const BoardModel& board, const std::string& path, std::string* reason) {
  const std::vector<uint8_t> bytes = encode(board);
  int error = 0;
  if (try_replace_file(path, bytes.data(), bytes.size(), &error)) return true;
  *reason = cannot_write(path, error);
  return false;
}

}  // namespace qbx::sim
