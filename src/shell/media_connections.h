#pragma once
// The door of the loopback media server. Any local process can connect to it, so the connections
// it keeps are bounded: at most `max_connections` at a time (a further one is shut as soon as it
// is accepted), none idle for longer than `idle_seconds` before its first request or between two,
// and none that takes longer than that to send the head of a request (a trickle of bytes does not
// keep it open). While an answer is being written the connection is busy: a client reading
// slowly (a paused video) keeps it, within the bound on the number of connections.
//
// Main context only: the gate works on the context that is the thread default when it is made,
// the one the server runs on.

#include <libsoup/soup.h>

#include <cstddef>
#include <memory>

#include "shell/media_server.h"

namespace shell {

class ConnectionGate {
 public:
  // Watches the connections of `server`, which outlives the gate.
  ConnectionGate(SoupServer* server, ConnectionLimits limits);
  ~ConnectionGate();
  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;

  // Connections kept and not yet closed.
  std::size_t open_connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
