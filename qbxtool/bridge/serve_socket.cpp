/*
 * Opens the listening socket, over TCP or at a unix path, and fills the Listener that
 * close_listener later uses to undo it. listen_tcp tries the resolved addresses in turn until one
 * binds and listens, then reads the real address back. listen_unix probes a socket file already at
 * the path, removes it if the connection fails, then creates its own. Both return false with a
 * reason in *error and leave no descriptor open. prepare_client stands apart and works on accepted
 * descriptors.
 */
#include "qbxtool/bridge/serve_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qbxtool {

namespace {

// A client that writes faster than the board clocks must never find the
// buffer full: OpenOCD gives up on a write that would block.
constexpr int RECEIVE_BUFFER_BYTES = 4 << 20;
constexpr int BACKLOG = 4;

// The whole 127 block counts for IPv4. For IPv6 both the loopback address and a mapped IPv4
// address count, the latter when its first IPv4 byte, s6_addr[12], is 127.
bool is_loopback(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
    return (a >> 24) == 127;
  }
  if (sa->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
  }
  return false;
}

// Anything but AF_INET is read as IPv6, so sa must be of one of these two families. The brackets
// keep the port's colon apart from those of the address.
std::string address_text(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = "?";
  unsigned port = 0;
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
  inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
  port = ntohs(in6->sin6_port);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

bool split_host_port(const std::string& s, std::string* host, std::string* port) {
  // The last colon separates the port, so [::1]:3335 gives the host ::1 once its brackets are
  // dropped.
  size_t colon = s.rfind(':');
  if (colon == std::string::npos || colon + 1 >= s.size()) return false;
  *host = s.substr(0, colon);
  *port = s.substr(colon + 1);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
    *host = host->substr(1, host->size() - 2);
  if (host->empty()) return false;
  for (char c : *port)
    if (c < '0' || c > '9') return false;
  // The length is tested first and keeps std::stoul in range: five digits give at most 99999,
  // which is then compared with 65535.
  return port->size() <= 5 && std::stoul(*port) <= 65535;
}

}  // namespace

bool valid_host_port(const std::string& s) {
  std::string host, port;
  return split_host_port(s, &host, &port);
}

// One byte of sun_path is kept for the terminating null.
size_t unix_path_max() { return sizeof(sockaddr_un{}.sun_path) - 1; }

bool listen_tcp(const std::string& host_port, Listener* out, std::string* error) {
  std::string host, port;
  if (!split_host_port(host_port, &host, &port)) {
    *error = "'" + host_port + "' is not HOST:PORT";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list); rc != 0) {
    *error = "cannot resolve " + host + ": " + gai_strerror(rc);
    return false;
  }
  // The latest failure; it becomes the reason only when no address works.
  int last_errno = 0;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    int one = 1;
    // Lets a restarted server bind while connections of the earlier one are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int rcvbuf = RECEIVE_BUFFER_BYTES;
    // Set before listen, because accepted TCP sockets inherit the size and the window scale is
    // agreed during the handshake.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd, BACKLOG) != 0) {
      last_errno = errno;
      close(fd);
      continue;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    // With port 0 the kernel picks the port, so the number has to be read back.
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    out->fd = fd;
    out->where = address_text(reinterpret_cast<sockaddr*>(&bound));
    out->loopback = is_loopback(reinterpret_cast<sockaddr*>(&bound));
    out->unix_path.clear();
    freeaddrinfo(list);
    return true;
  }
  freeaddrinfo(list);
  *error = "cannot listen on " + host_port + ": " + std::strerror(last_errno ? last_errno : EADDRNOTAVAIL);
  return false;
}

bool listen_unix(const std::string& path, Listener* out, std::string* error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    *error = "the socket path must have 1 to " + std::to_string(sizeof addr.sun_path - 1) + " characters";
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link is refused as not a socket instead of being
  // followed.
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = path + " exists and is not a socket; not replacing it";
      return false;
    }
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (probe >= 0) close(probe);
    if (live) {
      *error = "a server already answers on " + path;
      return false;
    }
    unlink(path.c_str());
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("cannot create a socket: ") + std::strerror(errno);
    return false;
  }
  int rcvbuf = RECEIVE_BUFFER_BYTES;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  // Owner only from the moment the name appears.
  mode_t old = umask(0177);
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int bind_errno = errno;
  umask(old);
  if (rc != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd, BACKLOG) != 0) {
    // The error is picked before unlink and close can change errno. The path is removed only if
    // bind succeeded, because only then did this call create it.
    int e = rc != 0 ? bind_errno : errno;
    if (rc == 0) unlink(path.c_str());
    close(fd);
    *error = "cannot listen on " + path + ": " + std::strerror(e);
    return false;
  }
  // close_listener compares these numbers before it unlinks the path.
  if (lstat(path.c_str(), &st) == 0) {
    out->unix_dev = st.st_dev;
    out->unix_ino = st.st_ino;
  }
  out->fd = fd;
  out->where = "unix:" + path;
  out->unix_path = path;
  out->loopback = true;
  return true;
}

// A file that has replaced the socket has another inode and stays. Resetting fd and unix_path
// makes a second call do nothing.
void close_listener(Listener& l) {
  if (l.fd >= 0) close(l.fd);
  l.fd = -1;
  struct stat st {};
  if (!l.unix_path.empty() && lstat(l.unix_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
      st.st_dev == l.unix_dev && st.st_ino == l.unix_ino)
    unlink(l.unix_path.c_str());
  l.unix_path.clear();
}

void prepare_client(int fd) {
  // O_NONBLOCK is added to the flags already set, so these must be read first.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails harmlessly on unix sockets
  int rcvbuf = RECEIVE_BUFFER_BYTES;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
}

}  // namespace qbxtool
