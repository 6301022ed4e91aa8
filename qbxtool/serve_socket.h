// The listening socket of `qbxtool serve`: a TCP address (HOST:PORT) or a
// unix socket path, and the set-up every accepted client gets.
#pragma once

#include <string>

namespace qbxtool {

struct Listener {
  int fd = -1;
  std::string where;      // "127.0.0.1:3335" with the port bound, or "unix:PATH"
  std::string unix_path;  // removed when the server ends; empty for TCP
  bool loopback = true;   // only this machine can connect
};

// Binds and listens on HOST:PORT (port 0: any free port, read back into
// where). False with a reason in *error.
bool listen_tcp(const std::string& host_port, Listener* out, std::string* error);
// Creates the socket at path with mode 0600. A path that exists and is not
// a socket is left alone (error); a socket nobody answers on is replaced.
bool listen_unix(const std::string& path, Listener* out, std::string* error);
// Closes the socket and removes a unix socket's path.
void close_listener(Listener& l);

// Non-blocking, no Nagle delay, large receive buffer.
void prepare_client(int fd);

}  // namespace qbxtool
