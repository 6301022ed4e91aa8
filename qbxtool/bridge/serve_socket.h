// The listening socket of `qbxtool serve`: a TCP address (HOST:PORT) or a
// unix socket path, and the set-up every accepted client gets.
#pragma once

#include <sys/types.h>

#include <string>

namespace qbxtool {

struct Listener {
  int fd = -1;
  std::string where;      // "127.0.0.1:3335" with the port bound, or "unix:PATH"
  std::string unix_path;  // removed when the server ends; empty for TCP
  dev_t unix_dev = 0;     // the socket file made at unix_path, so that only
  ino_t unix_ino = 0;     // it is removed, not what replaced it since
  bool loopback = true;   // only this machine can connect
};

// s has the form HOST:PORT with a port of 0 to 65535 ([HOST] for IPv6).
bool valid_host_port(const std::string& s);
// The most characters a unix socket path may have.
size_t unix_path_max();

// Binds and listens on HOST:PORT (port 0: any free port, read back into
// where). False with a reason in *error.
bool listen_tcp(const std::string& host_port, Listener* out, std::string* error);
// Creates the socket at path with mode 0600. A path that exists and is not
// a socket is left alone (error); a socket nobody answers on is replaced.
bool listen_unix(const std::string& path, Listener* out, std::string* error);
// Closes the socket and removes a unix socket's path if it still holds the
// socket this server made there.
void close_listener(Listener& l);

// Non-blocking, no Nagle delay, large receive buffer.
void prepare_client(int fd);

}  // namespace qbxtool
